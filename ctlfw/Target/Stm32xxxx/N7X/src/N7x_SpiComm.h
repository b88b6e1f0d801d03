// Link slave end: the block records the slices and the error paths write and
// the link's entry points (the slave end itself comes with the link).
#pragma once
#include "common/SpiLink.h"
#include "common/types.h"

namespace ctlfw {

extern ST_RT_CTRL RT_Ctrl;
extern ST_RT_STAT RT_Stat;
extern ST_CMD_STAT CMD_Stat;

// Receive and transmit double buffers of SPI1 (DMA2 streams 2 and 3).
extern UNS16 stSpiEmpf[2][16];
extern UNS16 stSpiSend[2][16];

void SpiInit();
void ReadCommData();
void Synchronisation(SGN16 swTaktsync, UNS16 uwPgt);

}  // namespace ctlfw
