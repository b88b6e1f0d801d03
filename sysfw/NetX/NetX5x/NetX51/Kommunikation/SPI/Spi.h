// SPI block link, master end: the blocks the timer interrupt touches and the
// initialisation calls of the start-up.
#pragma once
#include "common/types.h"

namespace sysfw {

// Real-time control block (block 1 of channel 0), payload after word 0 and the check word.
struct ST_RT_CTRL {
  UNS32 ulControl;
  SGN16 swTaktsync;
  UNS16 uwPgt;
  SGN32 slXset;
  SGN32 slAccSet;
  SGN32 slNset;
  SGN32 slNsetAdd;
  SGN16 swTorqSet;
  SGN16 swTorqAdd;
};
static_assert(sizeof(ST_RT_CTRL) == 28);

struct ST_SPI_CTRL_BLOCK {
  UNS16 uwControl;
  UNS16 uwCRC;
  union {
    ST_RT_CTRL stRt;
    UNS16 uwData[14];
  } unCtrl;
};
static_assert(sizeof(ST_SPI_CTRL_BLOCK) == 32);
extern ST_SPI_CTRL_BLOCK stSpiControl[3][16];

inline ST_RT_CTRL& SpiRtCtrl() { return stSpiControl[0][1].unCtrl.stRt; }

void SpiInterfaceInit();
void SpiCoreInit(UNS32 ulSckMulAdd);
void SpiDmaInit();
// FIQ handler of the first transfer step.
void isr_DMA_SpiStep1_ReadBlock4_P2_SendBlock1_P2();

}  // namespace sysfw
