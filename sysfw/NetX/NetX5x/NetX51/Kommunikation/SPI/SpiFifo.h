// Bytes through a netX SPI unit's FIFO, the one transfer routine of the
// drivers that use a unit byte by byte (the serial flash beside the link,
// the FPGA's configuration flash).
#pragma once
#include "common/types.h"
#include "platform/netx51/spi.h"

namespace sysfw {

// ulN bytes out and as many in, in pieces of the FIFO's depth; each piece's
// end is waited for at most ulWaitUs. Where pubOut is null ubFill goes out;
// pubIn may be null (the bytes received are dropped).
void SpiFifoXfer(netx51::NX51_SPI_AREA_T* pSpi, const UNS08* pubOut, UNS08* pubIn, UNS32 ulN, UNS08 ubFill,
                 UNS32 ulWaitUs);

}  // namespace sysfw
