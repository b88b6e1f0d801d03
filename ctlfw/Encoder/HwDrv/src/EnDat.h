// EnDat interface: the DMA buffers of SPI3, the slice slots and the
// background steps, until the driver is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS16 uwEndatRx[5];
extern UNS16 uwEndatTx[5];
extern void (*pfEndatPosTrans)();
extern void (*pfEndatDataTrans)();

void EndatInterface();
void EndatCmdInterface();

}  // namespace ctlfw
