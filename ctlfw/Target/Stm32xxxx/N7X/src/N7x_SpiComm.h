// Link slave end: the block records the slices and the error paths write and
// the link's entry points. The records keep the block layout (32 bytes, the
// fields used so far at their offsets) until the full link contract is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

// Status bits of RT_Stat.ulState written so far.
constexpr UNS32 Q_WARN = 0x00000400;
constexpr UNS32 Q_RF = 0x00000800;
constexpr UNS32 Q_ERROR = 0x00001000;
constexpr UNS32 Q_PWM_INACT = 0x01000000;

struct ST_RT_CTRL {
  UNS32 ulBlkCtrl;
  UNS32 ulControl;
  SGN16 swTaktsync;
  UNS16 uwPgt;
  UNS32 ulSpare[5];
};
static_assert(sizeof(ST_RT_CTRL) == 32 && offsetof(ST_RT_CTRL, swTaktsync) == 8 && offsetof(ST_RT_CTRL, uwPgt) == 10);

struct ST_RT_STAT {
  UNS32 ulBlkCtrl;
  UNS32 ulState;
  UNS32 ulSpare[6];
};
static_assert(sizeof(ST_RT_STAT) == 32 && offsetof(ST_RT_STAT, ulState) == 4);

union UN_PARA {
  UNS32 ulData[6];
  UNS16 uwData[12];
};
struct ST_CMD_STAT {
  UNS32 ulBlkCtrl;
  UNS16 uwCmd;
  UNS16 uwPara;
  UN_PARA unPara;
};
static_assert(sizeof(ST_CMD_STAT) == 32 && offsetof(ST_CMD_STAT, uwCmd) == 4 && offsetof(ST_CMD_STAT, unPara) == 8);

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
