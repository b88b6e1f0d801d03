#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"

namespace ctlfw {

ST_RT_CTRL RT_Ctrl;
ST_RT_STAT RT_Stat;
ST_CMD_STAT CMD_Stat;
UNS16 stSpiEmpf[2][16];
UNS16 stSpiSend[2][16];

// The link is not started yet: no SPI set-up, no blocks, no 250 us slice.
void SpiInit() {}
void ReadCommData() {}
void Synchronisation(SGN16, UNS16) {}

}  // namespace ctlfw
