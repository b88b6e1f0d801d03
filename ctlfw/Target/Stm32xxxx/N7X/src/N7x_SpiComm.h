// Link slave end: SPI1 and its double-buffered DMA, the tables of received
// control blocks and of status blocks to send, the step that answers the
// master in every 62.5 us slice, and the phase lock of TIM4 (and with it
// TIM1 and TIM3) to the master's bus cycle.
#pragma once
#include "common/SpiLink.h"
#include "common/types.h"

namespace ctlfw {

// One row of the block tables: the whole block as half-words or as the
// record of its number (rows 1-4).
union UN_CTRL_ROW {
  UNS16 uwData[SPI_BLOCK_HALFWORDS];
  ST_RT_CTRL stRt;
  ST_SC1_CTRL stSc1;
  ST_SC2_CTRL stSc2;
  ST_CMD_CTRL stCmd;
};
static_assert(sizeof(UN_CTRL_ROW) == SPI_BLOCK_BYTES);

union UN_STAT_ROW {
  UNS16 uwData[SPI_BLOCK_HALFWORDS];
  ST_RT_STAT stRt;
  ST_SC1_STAT stSc1;
  ST_SC2_STAT stSc2;
  ST_CMD_STAT stCmd;
};
static_assert(sizeof(UN_STAT_ROW) == SPI_BLOCK_BYTES);

// Received control blocks (row n = block number n) and the status blocks to
// send (row m = block number m).
extern UN_CTRL_ROW uwEmpfData[SPI_BLOCKS];
extern UN_STAT_ROW uwSendData[SPI_BLOCKS];

// Typed views of rows 1-4.
extern ST_RT_CTRL* pstRT_Ctrl;
extern ST_SC1_CTRL* pstSC1_Ctrl;
extern ST_SC2_CTRL* pstSC2_Ctrl;
extern ST_CMD_CTRL* pstCMD_Ctrl;
extern ST_RT_STAT* pstRT_Stat;
extern ST_SC1_STAT* pstSC1_Stat;
extern ST_SC2_STAT* pstSC2_Stat;
extern ST_CMD_STAT* pstCMD_Stat;

// The same rows by name, for the slices and the error paths.
extern ST_RT_CTRL& RT_Ctrl;
extern ST_SC1_CTRL& SC1_Ctrl;
extern ST_SC2_CTRL& SC2_Ctrl;
extern ST_CMD_CTRL& CMD_Ctrl;
extern ST_RT_STAT& RT_Stat;
extern ST_SC1_STAT& SC1_Stat;
extern ST_SC2_STAT& SC2_Stat;
extern ST_CMD_STAT& CMD_Stat;

// Receive and transmit double buffers of SPI1 (DMA2 streams 2 and 3).
extern UNS16 stSpiEmpf[2][SPI_BLOCK_HALFWORDS];
extern UNS16 stSpiSend[2][SPI_BLOCK_HALFWORDS];

// 0 = not started, 1 = waiting for the first real-time block, 2 = running.
constexpr UNS16 COMM_STATE_IDLE = 0, COMM_STATE_WAIT_RT = 1, COMM_STATE_RUN = 2;
extern UNS16 uwCommState;
// Number of the block received last.
extern UNS16 uwCommIndexGl;

// Phase lock of the timers to the bus cycle.
struct TaktSyncItem {
  UNS16 uw250Cycl;  // 250 us steps in one bus sync cycle (0 = not initialised)
  SGN16 swTics250;  // whole timer ticks added in each step
  SGN16 swRest250;  // steps that still get one extra tick
  SGN16 swRestTic;  // the extra tick: +1, -1 or 0
  SGN16 swKp;
  SGN16 swKi;
  SGN32 slInt;   // integral
  SGN32 slLimP;  // integral limits
  SGN32 slLimN;
};
extern TaktSyncItem TaktSync;

// TIM4 and TIM3 auto-reload values of the undisturbed 250 us and 62.5 us
// periods, and how far one 250 us step may be lengthened or shortened.
constexpr UNS32 TIM4_ARR_NOMINAL = 20999, TIM3_ARR_NOMINAL = 5249;
constexpr SGN16 SYNC_STEP_MAX = 60, SYNC_STEP_MIN = -12;

struct SyncReloads {
  UNS32 ulTim4Arr;
  UNS32 ulTim3Arr;
};
// The auto-reload values for a step lengthened by d ticks (d < 0: shortened).
// TIM3's period is rounded so that four of its periods never end more than
// three ticks before TIM4's update (which restarts TIM3 and merges with it).
SyncReloads SyncReloadsOf(SGN16 d);

// Reload values computed by the last step and not yet written to the timers.
extern SyncReloads stSyncPending;
extern BOOLEAN boSyncPending;
// TIM4's count from which the next TIM3 update is TIM4's own: the middle of
// the third 62.5 us period, far from both ends of it.
constexpr UNS32 SYNC_APPLY_FROM_CNT = 5 * (TIM3_ARR_NOMINAL + 1) / 2;

void SpiInit();
void ReadCommData();
void InitSynchronisation(UNS16 SyncCycle);
void Synchronisation(SGN16 TimeDelay, UNS16 Sync);
// Writes the pending reload values in the last 62.5 us period of a TIM4
// period, so that TIM4 and TIM3 take them at the same update.
void SynchronisationApply();

}  // namespace ctlfw
