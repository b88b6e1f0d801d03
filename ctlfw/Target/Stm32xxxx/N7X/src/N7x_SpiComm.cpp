#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"

#include "platform/stm32f4/core.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/EfLogic.h"

namespace ctlfw {

using namespace stm32f4;

UN_CTRL_ROW uwEmpfData[SPI_BLOCKS];
UN_STAT_ROW uwSendData[SPI_BLOCKS];

ST_RT_CTRL* pstRT_Ctrl;
ST_SC1_CTRL* pstSC1_Ctrl;
ST_SC2_CTRL* pstSC2_Ctrl;
ST_CMD_CTRL* pstCMD_Ctrl;
ST_RT_STAT* pstRT_Stat;
ST_SC1_STAT* pstSC1_Stat;
ST_SC2_STAT* pstSC2_Stat;
ST_CMD_STAT* pstCMD_Stat;

ST_RT_CTRL& RT_Ctrl = uwEmpfData[SPI_BLOCK_RT].stRt;
ST_SC1_CTRL& SC1_Ctrl = uwEmpfData[SPI_BLOCK_SC1].stSc1;
ST_SC2_CTRL& SC2_Ctrl = uwEmpfData[SPI_BLOCK_SC2].stSc2;
ST_CMD_CTRL& CMD_Ctrl = uwEmpfData[SPI_BLOCK_CMD].stCmd;
ST_RT_STAT& RT_Stat = uwSendData[SPI_BLOCK_RT].stRt;
ST_SC1_STAT& SC1_Stat = uwSendData[SPI_BLOCK_SC1].stSc1;
ST_SC2_STAT& SC2_Stat = uwSendData[SPI_BLOCK_SC2].stSc2;
ST_CMD_STAT& CMD_Stat = uwSendData[SPI_BLOCK_CMD].stCmd;

UNS16 stSpiEmpf[2][SPI_BLOCK_HALFWORDS];
UNS16 stSpiSend[2][SPI_BLOCK_HALFWORDS];
UNS16 uwCommState;
UNS16 uwCommIndexGl;
TaktSyncItem TaktSync;
SyncReloads stSyncPending;
BOOLEAN boSyncPending;

namespace {

// SPI1: slave, 16-bit frames, CPOL 1, CPHA 1, hardware chip select; SPI3
// (EnDat): master, 16-bit, CPOL 1, CPHA 0, APB1/32, software chip select.
// Both with receive and transmit DMA requests, both left disabled.
constexpr UNS32 SPI1_CR1 = 0x0803, SPI3_CR1 = 0x0B26, SPI_CR2_DMA = 3;
constexpr UNS32 SPI_CR1_SPE = 1u << 6;

// DMA2 streams 2 (receive) and 3 (transmit) and their flags in LISR/LIFCR.
constexpr int SPI_RX_STREAM = 2, SPI_TX_STREAM = 3;
constexpr UNS32 DMA_LISR_TCIF2 = 1u << 21, DMA_LISR_TCIF3 = 1u << 27;
// Transfer complete, half transfer, transfer error and direct-mode error of both streams.
constexpr UNS32 DMA_LIFCR_STREAMS_2_3 = (0x3Cu << 16) | (0x3Cu << 22);

// Gains for bus cycles below 2 ms and from 2 ms on.
constexpr UNS16 SYNC_CYCLE_LONG = 2000;
constexpr SGN16 SYNC_KP = 1376, SYNC_KI = 68, SYNC_KP_SHORT = 344, SYNC_KI_SHORT = 17;
constexpr int SYNC_SHIFT = 14;
constexpr SGN32 SYNC_LIMIT_PER_STEP = 3 * 65536;

// The half of a double buffer that the DMA is not serving (the one it
// finished last): the other one than its current-target bit names.
inline UNS16 IdleHalf(const DMA_TypeDef* dma, int stream) { return (dma->S[stream].CR & DMA_SxCR_CT) ? 0 : 1; }

void CopyBlock(const UNS16* puwFrom, UNS16* puwTo) {
  for (UNS16 i = 0; i < SPI_BLOCK_HALFWORDS; i++) puwTo[i] = puwFrom[i];
}

void RearmStreams(DMA_TypeDef* dma) {
  dma->LIFCR = DMA_LIFCR_STREAMS_2_3;
  dma->S[SPI_RX_STREAM].CR |= DMA_SxCR_EN;
  dma->S[SPI_TX_STREAM].CR |= DMA_SxCR_EN;
}

// One step of the running link: store the block received last, put the
// requested status block into the transmit half that went out last, start
// the 250 us slice on a real-time block.
void ServeBlock() {
  DMA_TypeDef* const dma = DMA2();
  const UNS16* const puwRx = stSpiEmpf[IdleHalf(dma, SPI_RX_STREAM)];
  const UNS16 uwCtrl = puwRx[0];
  const UNS16 n = SpiBlockNr(uwCtrl);
  uwCommIndexGl = n;
  CopyBlock(puwRx, uwEmpfData[n].uwData);

  CopyBlock(uwSendData[SpiRxField(uwCtrl)].uwData, stSpiSend[IdleHalf(dma, SPI_TX_STREAM)]);

  if (n == SPI_BLOCK_RT) {
    stGlobDat.uwConfZaehl = 0;
    EXTI()->SWIER = EXTI_LINE2;                                            // the 250 us slice
    if (pstRT_Ctrl->ulControl & CMD_SYS_RESET) WWDG()->CR &= ~WWDG_CR_T6;  // chip reset at once
  }
  // The link is alive only when a transfer completed since the last step:
  // the idle halves are served again without one, but a stopped master
  // must not keep the link supervision quiet.
  const bool boTransferred = (dma->LISR & (DMA_LISR_TCIF2 | DMA_LISR_TCIF3)) != 0;
  RearmStreams(dma);
  if (boTransferred) EfWdSetVal();
}

}  // namespace

void SpiInit() {
  SPI_TypeDef* const spi1 = SPI1();
  spi1->CR1 = SPI1_CR1;
  spi1->CR2 = SPI_CR2_DMA;
  SPI_TypeDef* const spi3 = SPI3();
  spi3->CR1 = SPI3_CR1;
  spi3->CR2 = SPI_CR2_DMA;

  pstRT_Ctrl = &uwEmpfData[SPI_BLOCK_RT].stRt;
  pstSC1_Ctrl = &uwEmpfData[SPI_BLOCK_SC1].stSc1;
  pstSC2_Ctrl = &uwEmpfData[SPI_BLOCK_SC2].stSc2;
  pstCMD_Ctrl = &uwEmpfData[SPI_BLOCK_CMD].stCmd;
  pstRT_Stat = &uwSendData[SPI_BLOCK_RT].stRt;
  pstSC1_Stat = &uwSendData[SPI_BLOCK_SC1].stSc1;
  pstSC2_Stat = &uwSendData[SPI_BLOCK_SC2].stSc2;
  pstCMD_Stat = &uwSendData[SPI_BLOCK_CMD].stCmd;
  // Word 0 of each status block is its own number; the check word stays 0.
  for (UNS16 m = SPI_BLOCK_RT; m <= SPI_BLOCK_CMD; m++) uwSendData[m].uwData[0] = m;
}

void ReadCommData() {
  SynchronisationApply();
  switch (uwCommState) {
    case COMM_STATE_IDLE:
      // The first 62.5 us slice: the timers run, the slave joins the link.
      DMA2()->S[SPI_RX_STREAM].CR |= DMA_SxCR_EN;
      DMA2()->S[SPI_TX_STREAM].CR |= DMA_SxCR_EN;
      SPI1()->CR1 |= SPI_CR1_SPE;
      uwCommState = COMM_STATE_WAIT_RT;
      break;
    case COMM_STATE_WAIT_RT: {
      DMA_TypeDef* const dma = DMA2();
      if ((dma->LISR & (DMA_LISR_TCIF2 | DMA_LISR_TCIF3)) != 0 &&
          SpiBlockNr(stSpiEmpf[IdleHalf(dma, SPI_RX_STREAM)][0]) == SPI_BLOCK_RT) {
        uwCommState = COMM_STATE_RUN;
      }
      RearmStreams(dma);
      break;
    }
    default:
      // Also when no new transfer has completed: the idle halves still hold the last ones.
      ServeBlock();
      break;
  }
}

SyncReloads SyncReloadsOf(SGN16 d) {
  if (d > SYNC_STEP_MAX) return {TIM4_ARR_NOMINAL + SYNC_STEP_MAX, TIM3_ARR_NOMINAL + SYNC_STEP_MAX / 4};
  if (d < SYNC_STEP_MIN) {
    return {static_cast<UNS32>(static_cast<SGN32>(TIM4_ARR_NOMINAL) + SYNC_STEP_MIN),
            static_cast<UNS32>(static_cast<SGN32>(TIM3_ARR_NOMINAL) + SYNC_STEP_MIN / 4)};
  }
  // A quarter of d, rounded away from zero: up when lengthened, down when shortened.
  const SGN32 slQuarter = d > 0 ? (d + 3) / 4 : -((-d + 3) / 4);
  return {static_cast<UNS32>(static_cast<SGN32>(TIM4_ARR_NOMINAL) + d),
          static_cast<UNS32>(static_cast<SGN32>(TIM3_ARR_NOMINAL) + slQuarter)};
}

void InitSynchronisation(UNS16 SyncCycle) {
  TaktSync.uw250Cycl = static_cast<UNS16>(SyncCycle / 250);
  TaktSync.swTics250 = 0;
  TaktSync.swRest250 = 0;
  TaktSync.swRestTic = 0;
  TaktSync.slInt = 0;
  TaktSync.swKp = SYNC_KP;
  TaktSync.swKi = SYNC_KI;
  if (SyncCycle < SYNC_CYCLE_LONG) {
    TaktSync.swKp = SYNC_KP_SHORT;
    TaktSync.swKi = SYNC_KI_SHORT;
  }
  TaktSync.slLimP = SYNC_LIMIT_PER_STEP * TaktSync.uw250Cycl;
  TaktSync.slLimN = -TaktSync.slLimP;
}

// The correction of one bus sync cycle is computed in its first 250 us step
// and spread over its steps, the remainder one tick at a time to the first
// ones; the 62.5 us slice writes the timers (SynchronisationApply).
void Synchronisation(SGN16 TimeDelay, UNS16 Sync) {
  TaktSyncItem& t = TaktSync;
  if (t.uw250Cycl == 0) return;  // not initialised: the timers keep their nominal periods
  if (Sync == 0) {
    const SGN32 slP = (static_cast<SGN32>(TimeDelay) * t.swKp) >> SYNC_SHIFT;
    SGN32 slI = static_cast<SGN32>(TimeDelay) * t.swKi + t.slInt;
    if (slI > t.slLimP) slI = t.slLimP;
    if (slI < t.slLimN) slI = t.slLimN;
    t.slInt = slI;
    const SGN16 swU = static_cast<SGN16>(slP + (slI >> SYNC_SHIFT));
    const SGN32 slCycl = t.uw250Cycl;
    t.swRest250 = static_cast<SGN16>(swU % slCycl);  // the sign of u
    t.swTics250 = static_cast<SGN16>((swU - t.swRest250) / slCycl);
    t.swRestTic = t.swRest250 < 0 ? SGN16(-1) : (t.swRest250 > 0 ? SGN16(1) : SGN16(0));
  }
  SGN16 d = t.swTics250;
  if (t.swRest250 != 0) {
    d = static_cast<SGN16>(t.swTics250 + t.swRestTic);
    t.swRest250 = static_cast<SGN16>(t.swRest250 - t.swRestTic);
  }
  // Handed to the 62.5 us slice with interrupts masked (the mask is also a
  // compiler barrier): it never writes one timer's new value with the
  // other's old one, nor sees the flag before the values.
  const SyncReloads stNew = SyncReloadsOf(d);
  const UNS32 primask = stm32f4::SaveAndDisableIrq();
  stSyncPending = stNew;
  boSyncPending = 1;
  stm32f4::RestoreIrq(primask);
}

// Both auto-reload registers are preloaded: TIM4's value takes effect at its
// next update, TIM3's at TIM3's next one. This step runs in the third 62.5 us
// slice (where the real-time block arrives), so a TIM3 value written there
// would already shorten the last 62.5 us period of the running TIM4 period:
// after a large reduction that period ends well before TIM4's update, which
// restarts TIM3 once more and gives a fifth slice (an overrun on the chip).
// Written in the last 62.5 us period, both take effect at TIM4's update and
// four TIM3 periods never end more than three ticks before it.
void SynchronisationApply() {
  if (!boSyncPending || TIM4()->CNT < SYNC_APPLY_FROM_CNT) return;
  TIM4()->ARR = stSyncPending.ulTim4Arr;
  TIM3()->ARR = stSyncPending.ulTim3Arr;
  boSyncPending = 0;
}

}  // namespace ctlfw
