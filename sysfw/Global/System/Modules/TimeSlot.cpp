#include "Global/System/Modules/TimeSlot.h"

#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysCopy.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Measure.h"
#include "Global/Optionen/OptIf.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "platform/netx51/asic.h"
#include "platform/netx51/regs.h"

namespace sysfw {

ST_TIMESLOT_SYSTEM stTimeSlotSystem;
ST_TAKTSYNC stTaktSync;
UNS16 uwToogle500erTimer;

// ---- time slots ----

bool QDX_FindTimeSlot(UNS32 ulTime, EN_TIMESLOT* penTimeSlot) {
  for (const ST_TS& st : stTimeSlotCnt) {
    if (st.ulTime == ulTime) {
      *penTimeSlot = st.enTimeSlot;
      return true;
    }
  }
  return false;
}

void QDX_InitTimeSlotSystem() {
  for (UNS16& uw : stTimeSlotSystem.uwTimeCount) uw = 1;
}

UNS16 QDX_CheckTimeSlot(EN_TIMESLOT enTimeSlot, UNS16 uwCount) {
  if (enTimeSlot >= MAX_TIMESLOTS) return 0;
  UNS16& uwCnt = stTimeSlotSystem.uwTimeCount[enTimeSlot];
  if (uwCnt > 0) uwCnt--;
  if (uwCnt == 0) {
    uwCnt = uwCount;
    return 1;
  }
  return 0;
}

UNS16 QDX_GetTimeSlotCount(EN_TIMESLOT enTimeSlot) {
  return enTimeSlot < MAX_TIMESLOTS ? stTimeSlotSystem.uwTimeCount[enTimeSlot] : 0;
}

SGN16 QDX_SetTimeSlotSystem(PF_TS_FUNC pfFunc, void* pvArg, EN_TIMESLOT enTimeSlot) {
  if (enTimeSlot >= MAX_TIMESLOTS) return -1;
  ST_TIMESLOT& st = stTimeSlotSystem.stTimeSlot[enTimeSlot];
  if (st.uwCount >= TS_FUNCTIONS_MAX) return -2;
  // The row first, then the count: the slot's task may be running it.
  st.stTsFunction[st.uwCount] = {pfFunc, pvArg};
  __atomic_store_n(&st.uwCount, static_cast<UNS16>(st.uwCount + 1), __ATOMIC_RELEASE);
  return 0;
}

void QDX_TimeSlot(EN_TIMESLOT enTimeSlot) {
  if (enTimeSlot >= MAX_TIMESLOTS) return;
  ST_TIMESLOT& st = stTimeSlotSystem.stTimeSlot[enTimeSlot];
  for (UNS16 i = 0; i < __atomic_load_n(&st.uwCount, __ATOMIC_ACQUIRE); i++) {
    st.stTsFunction[i].pfFunc(st.stTsFunction[i].pvArg);
  }
}

void TimeSlotInit() {
  QDX_InitTimeSlotSystem();
  for (UNS32 i = 0; i < stModulDirectory.ulCount; i++) {
    ST_MODUL_DIRECTORY_ENTRY& stEntry = stModulDirectory.stModulEntry[i];
    if (stEntry.slModulTyp < 0) continue;
    EN_TIMESLOT enSlot = TS_IDLE;
    if (!QDX_FindTimeSlot(static_cast<UNS32>(stEntry.slModulTyp), &enSlot)) return;
    if (QDX_SetTimeSlotSystem(stEntry.pfModul, &stModulDirectory, enSlot) != 0) return;
  }
}

// ---- time counters ----

void QDX_SetTime05() { stTimeSlotSystem.uwTime05++; }
void QDX_SetTime1() { stTimeSlotSystem.uwTime1++; }
void QDX_SetTime100() { stTimeSlotSystem.uwTime100++; }
UNS32 QDX_GetTimeUs() { return static_cast<UNS32>(stTimeSlotSystem.uwTime05) * 500u; }
UNS16 QDX_GetTimeMs() { return stTimeSlotSystem.uwTime1; }
UNS16 QDX_GetTime05() { return stTimeSlotSystem.uwTime05; }
UNS16 QDX_GetTime100() { return stTimeSlotSystem.uwTime100; }

// ---- system timer interrupt ----

namespace {

constexpr UNS32 SPI_START_WINDOW = 800;       // counter 0 below 8 µs into its period
constexpr UNS32 SPI_COUNTER_LEAD = 11000;     // counter 4 ahead of counter 0
constexpr UNS32 SPI_COUNTER_PERIOD = 12500;   // 125 µs
constexpr UNS32 CAPTURE_NEAR_WRAP = 300;      // within 3 µs after the wrap
constexpr UNS32 CAPTURE_BEFORE_WRAP = 24699;  // within 3 µs before the wrap
constexpr UNS16 PULSE_LOST_LIMIT = 10;
constexpr SGN32 BUS_WINDOW_NS = 10000;
constexpr SGN32 BUS_PHASE_CLAMP_NS = 20000;
constexpr SGN16 BUS_WRONG_CYCLE_NS = 30000;

// The capture of the bus is making progress: the last latch evaluated in the
// interpolation cycle's first step fell inside the window and counted
// uwSyncCnt up. Only then may the control processor's pulse be missed (its
// timers move with the capture); a capture that drifts, jumps between steps
// or has no latches exempts nothing, else a dead control processor would
// never be noticed.
BOOLEAN boCaptureProgress;

void StartSpiLink(netx51::NX51_GPIO_AREA_T* pGpio) {
  if (boSpiStart || stApi.uwMotionSync != MOTION_SYNC_LOCKED || !(stApi.ulStatusInt & STATUS_INT_SEEP_READ) ||
      !stTaktSync.boSyncP2 || pGpio->aulGpio_counter_cnt[COUNTER_SYS] >= SPI_START_WINDOW) {
    return;
  }
  pGpio->aulGpio_counter_cnt[COUNTER_SPI] = pGpio->aulGpio_counter_cnt[COUNTER_SYS] + SPI_COUNTER_LEAD;
  pGpio->aulGpio_counter_max[COUNTER_SPI] = SPI_COUNTER_PERIOD;
  SpiStartLink();
  netx51::Uart2()->ulUarticr = netx51::UART_ICR_ALL;
  netx51::Vic()->ulVic_int_enable = 1u << netx51::NX51_IRQ_UART2;  // routed as FIQ
  QDX_SetStatusInt(STATUS_INT_SPI_RUNNING);
  boSpiStart = 1;
}

void CountInterpolationCycle() {
  ST_TAKTSYNC& st = stTaktSync;
  switch (st.uwPgtZustand) {
    case 0:
      SpiRtCtrl().uwPgt = 1;
      stApi.uwPgtCntInt = 1;
      st.uwPgtZustand = 1;
      return;
    case 1:
      if (!st.boInit || QDX_GetTimeSlotCount(TS_500US) != 1 || QDX_GetTimeSlotCount(TS_1MS) != 1) return;
      st.uwPgtCnt = stApi.uwPgtCycle;
      st.uwSyncCntCalc = stApi.uwPgtCycle != 0 ? static_cast<UNS16>(4000 / stApi.uwPgtCycle) : 0;
      st.uwTaktDef = static_cast<UNS16>(stApi.uwPgtCycle - stApi.uwPgtCycle / 5);
      stApi.stIpoSync.uwIpoSyncCnt = 0xFFFF;
      st.uwPgtZustand = 2;
      [[fallthrough]];
    case 2:
      st.uwPgtCnt++;
      if (st.uwPgtCnt >= stApi.uwPgtCycle) st.uwPgtCnt = 0;
      stApi.uwPgtCntInt = st.uwPgtCnt;
      SpiRtCtrl().uwPgt = st.uwPgtCnt;
      stApi.stIpoSync.uwIpoSyncCnt++;
      return;
    default: st.uwPgtZustand = 0; return;
  }
}

// Supervision of the control processor's pulse; v is the capture of GPIO 31.
void SuperviseCyclePulse(netx51::NX51_GPIO_AREA_T* pGpio, UNS32 v, bool boCapture) {
  ST_TAKTSYNC& st = stTaktSync;
  const UNS32 ulPeriod = pGpio->aulGpio_counter_max[COUNTER_SYS];
  const bool boValid = boCapture && (v <= CAPTURE_NEAR_WRAP || (v > CAPTURE_BEFORE_WRAP && v <= ulPeriod));
  if (boValid) st.boSyncP2 = 1;
  if (!st.boSyncP2) return;
  if (stApi.uwMotionSync == MOTION_SYNC_LOCKED) {
    if (boCapture) {
      pGpio->aulGpio_tc[GPIO_T250] = GPIO_CAPTURE_ARMED;
      st.uwSyncCntP2 = 0;
    } else if (st.boSyncBus && !stApi.boBusSynchron && boCaptureProgress) {
      // The bus is being captured: its latch moves our cycle, pulses may be missed meanwhile.
      pGpio->aulGpio_tc[GPIO_T250] = GPIO_CAPTURE_ARMED;
      st.uwSyncCntP2 = 0;
    } else if (++st.uwSyncCntP2 > PULSE_LOST_LIMIT) {
      UNS32 ulPhase = static_cast<UNS16>(SpiRtCtrl().swTaktsync);
      if (st.boSyncBus) ulPhase |= 0x10000;
      if (stApi.boBusSynchron) ulPhase |= 0x20000;
      QDX_StoppSystemAndRestart(77, static_cast<UNS32>(st.slCntMax), ulPhase);
    }
  } else {
    // Not locked: the pulse must be seen valid again before it is supervised
    // (after a stop for flashing the control processor starts anew).
    if (stApi.uwMotionSync == MOTION_SYNC_FLASH) pGpio->aulGpio_tc[GPIO_T250] = GPIO_CAPTURE_ARMED;
    st.boSyncP2 = 0;
  }
}

void CorrectPeriod(netx51::NX51_GPIO_AREA_T* pGpio, UNS32 v, bool boCapture) {
  ST_TAKTSYNC& st = stTaktSync;
  SGN32 c = 150;
  if (boCapture) {
    if (v <= 12499)
      c = static_cast<SGN32>(v);
    else if (v <= static_cast<UNS32>(st.slCntMax))
      c = static_cast<SGN32>(v) - st.slCntMax;
    else
      c = static_cast<SGN32>(v);
  }
  if (c < -50) c = -50;
  if (c > 150) c = 150;
  st.slCntMax = ((c + SYSTIMER_TICKS) & ~1) - 1;
  // Once the link runs its step-2 handler writes the period at a fixed point of the transfer cycle.
  if (!(stApi.ulStatusInt & STATUS_INT_SPI_RUNNING)) {
    pGpio->aulGpio_counter_max[COUNTER_SYS] = static_cast<UNS32>(st.slCntMax);
  }
}

bool InitPhase(netx51::NX51_GPIO_AREA_T* pGpio) {
  ST_TAKTSYNC& st = stTaktSync;
  if (st.boInit) return true;
  if (stApi.uwPgtCycle == 0 || !(stApi.ulStatusInt & STATUS_INT_MODULES_INIT) || QDX_GetTimeSlotCount(TS_500US) != 1) {
    return false;
  }
  stApi.uwPgtCopyIst = (stApi.ulPgtCompSwitch & (1u << 17)) ? static_cast<UNS16>(stApi.uwPgtCycle - 1) : 1;
  if (stApi.uwPgtCycle == 1) {
    st.uwPgtSyncCnt = 0;
    stApi.uwPgtCopyIst = 0;
  } else {
    st.uwPgtSyncCnt = 1;
  }
  pGpio->aulGpio_counter_cnt[COUNTER_MESS] = pGpio->aulGpio_counter_cnt[COUNTER_SYS];
  st.boInit = 1;
  return true;
}

// Returns false when the latch evaluation is skipped this cycle.
bool EvaluateBusSync(netx51::NX51_GPIO_AREA_T* pGpio) {
  ST_TAKTSYNC& st = stTaktSync;
  switch (st.uwZustand) {
    case 0:
      if (!st.boSyncP2) return false;
      pGpio->aulGpio_tc[GPIO_SYNC_LATCH] = GPIO_CAPTURE_ARMED;
      st.ulCounterLostEtcSyncSignals = 0;
      st.uwZustand = 1;
      [[fallthrough]];
    case 1: {
      const UNS32 ulLatch = pGpio->aulGpio_tc[GPIO_SYNC_LATCH];
      SGN32 l = static_cast<SGN32>(ulLatch);
      st.slLatchGpioSyncIn = l;
      if (ulLatch == GPIO_CAPTURE_ARMED) {
        if (st.uwPgtCnt == 0) boCaptureProgress = 0;
        // Latches missing while synchronous, or while the bus is being captured, end
        // the capture: the pulse supervision is exempt only while latches arrive.
        if (st.uwPgtCnt == 0 && (stApi.boBusSynchron || st.boSyncBus)) {
          if (++st.ulCounterLostEtcSyncSignals > 4) {
            stApi.boBusSynchron = 0;
            st.uwSyncCnt = 0;
            st.boSyncBus = 0;
          }
        }
        pGpio->aulGpio_tc[GPIO_SYNC_LATCH] = GPIO_CAPTURE_ARMED;
        return true;
      }
      pGpio->aulGpio_tc[GPIO_SYNC_LATCH] = GPIO_CAPTURE_ARMED;
      st.ulCounterLostEtcSyncSignals = 0;
      st.boSyncBus = 1;
      if (st.uwPgtCnt != 0) {
        boCaptureProgress = 0;
        if (stApi.boBusSynchron)
          st.ulCounterLostEtcSyncSignals = 1;
        else
          st.swTaktSync = st.uwTaktDef > st.uwPgtCnt ? BUS_WRONG_CYCLE_NS : -BUS_WRONG_CYCLE_NS;
        return true;
      }
      if (eEthType == ETHER_VRN) l += 10000;
      uwToogle500erTimer = 0;
      pGpio->aulGpio_counter_cnt[COUNTER_MESS] = pGpio->aulGpio_counter_cnt[COUNTER_SYS];
      if (l > 12500 || st.boSyncImpuls) l -= st.slCntMax;
      SGN32 d = 10 * l;
      if (d < -BUS_PHASE_CLAMP_NS) d = -BUS_PHASE_CLAMP_NS;
      if (d > BUS_PHASE_CLAMP_NS) d = BUS_PHASE_CLAMP_NS;
      st.swTaktSync = static_cast<SGN16>(d);
      const SGN32 dAbs = d < 0 ? -d : d;
      boCaptureProgress = !stApi.boBusSynchron && dAbs <= BUS_WINDOW_NS;
      if (!stApi.boBusSynchron) {
        if (dAbs <= BUS_WINDOW_NS) {
          st.uwSyncCnt++;
          if (st.uwSyncCnt >= st.uwSyncCntCalc) stApi.boBusSynchron = 1;
        } else if (st.uwSyncCnt > 0) {
          st.uwSyncCnt--;
        }
      } else if (dAbs > BUS_WINDOW_NS) {
        stApi.boBusSynchron = 0;
        st.uwSyncCnt = 0;
        st.boSyncBus = 0;
      }
      st.boSyncImpuls = 0;
      return true;
    }
    default:
      stApi.boBusSynchron = 0;
      st.uwSyncCnt = 0;
      st.uwZustand = 0;
      boCaptureProgress = 0;
      return true;
  }
}

}  // namespace

void Isr_SysTimer(RX_HANDLE hMyInt, void* pvMyPrm) {
  (void)hMyInt;
  netx51::NX51_GPIO_AREA_T* pGpio = netx51::Gpio();
  StartSpiLink(pGpio);
  CountInterpolationCycle();
  if (stApi.pfOptCopySoll != nullptr) stApi.pfOptCopySoll(nullptr);
  SysCopySoll();

  const UNS32 v = pGpio->aulGpio_tc[GPIO_T250];
  const bool boCapture = v != GPIO_CAPTURE_ARMED;
  SuperviseCyclePulse(pGpio, v, boCapture);
  CorrectPeriod(pGpio, v, boCapture);

  if (InitPhase(pGpio) && EvaluateBusSync(pGpio)) {
    SpiRtCtrl().swTaktsync = stTaktSync.boSyncBus ? stTaktSync.swTaktSync : SGN16(0);
  }

  MesstasterGetPositions();
  if (uwToogle500erTimer == 1) {
    stApi.stMess.uwQuadrantMerker = 2;
    uwToogle500erTimer = 0;
  } else {
    stApi.stMess.uwQuadrantMerker = 1;
    uwToogle500erTimer = 1;
  }
  rX_SigSetSignal(stQdxRsc.stSignal[0].hSignal);
  Drv_TimReleaseTimerInterrupt(pvMyPrm);
}

}  // namespace sysfw
