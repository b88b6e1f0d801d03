// Power-stage enable logic: the safety circuit's enable inputs filtered,
// the gate drivers' feedback supervised, the enable output PE2 driven and
// Q_EF reported; and the link-alive supervision.
#include "src/EfLogic.h"

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

using namespace stm32f4;

// The 1 ms filter turns the raw enable pins into the debounced states that the 5 ms check reads to
// set Q_EF and drive PE2. The gate drivers' feedback is judged twice, quickly against the PWM
// outputs and slowly against the enable command. The 5 ms check and the link watchdog run only
// after power-on and while HWC_EF is set, so a report from either silences both until that bit is
// set again.
constinit EfFilterItem EfFilter = {};
constinit EfStateChkItem EfStateChk = {};
constinit EfChkItem EfChk = {};
constinit EfWdItem EfWd = {};

namespace {

constexpr UNS16 EF_FILTER_TICKS = 10;     // 1 ms steps until an input counts
constexpr UNS16 EF_HDX_FAST_TICKS = 2;    // 62.5 us ticks tolerated with the outputs on
constexpr UNS16 EF_HDX_SLOW_TICKS = 100;  // 1 ms ticks tolerated while enabled
constexpr UNS16 EF_INCONS_TICKS = 40;     // 5 ms steps of an inconsistent state
constexpr UNS16 EF_WD_TICKS = 4;          // 125 us ticks between two link checks
constexpr UNS16 PE2_PIN = 2, HDL_PIN = 3, HDH_PIN = 4, WIF_PIN = 7, EFL_PIN = 14, EFH_PIN = 15;
constexpr UNS16 EF_TWO_CHANNEL = 4, EF_ONE_CHANNEL = 2;

bool Pin(GPIO_TypeDef* port, UNS16 pin) { return (port->IDR >> pin) & 1u; }

bool Enabled() { return (RT_Ctrl.ulControl & CMD_RF) != 0; }

// The lower half of BSRR sets a pin and the upper half resets it, so PE2 changes in one write
// without disturbing the port's other pins.
void GateOff() { GPIOE()->BSRR = 1u << PE2_PIN; }
void GateOn() { GPIOE()->BSRR = 1u << (PE2_PIN + 16); }

void Report(UNS16 code, SGN32 info, SGN32 info2) {
  WriteErrorFifo(AW1, code, ERROR_AW_MODUL, info, info2, 0);
  ClearStatusBits(stHwCheck.uwHwc5, HWC_EF);
}

bool TwoChannel() { return (PowerUnitWord(22) & 0x0200) != 0; }

}  // namespace

// Between 0 and 10 the output holds its last state: from 10 with output 1, three clear steps give
// 7 and three set steps return to 10, and the output never drops.
void EfSigFilter(UNS16 uwIn, UNS16* puwOut, UNS16* puwCnt) {
  if (uwIn) {
    if (*puwCnt < EF_FILTER_TICKS) ++*puwCnt;
    if (*puwCnt >= EF_FILTER_TICKS) *puwOut = 1;
  } else {
    if (*puwCnt > 0) --*puwCnt;
    if (*puwCnt == 0) *puwOut = 0;
  }
}

void EfInFilter() {
  EfFilterItem& f = EfFilter;
  EfSigFilter(Pin(GPIOC(), EFL_PIN), &f.uwEfl, &f.uwCntEfl);
  EfSigFilter(Pin(GPIOC(), EFH_PIN), &f.uwEfh, &f.uwCntEfh);
  EfSigFilter(Pin(GPIOE(), WIF_PIN), &f.uwWif, &f.uwCntWif);
}

void EfStateCheckFast() {
  EfStateChkItem& c = EfStateChk;
  const UNS32 idr = GPIOE()->IDR;
  if ((idr >> HDH_PIN) & (idr >> HDL_PIN) & 1u) {
    c.uwCntHdx = 0;
    return;
  }
  // With the PWM outputs off the count is neither raised nor cleared; only both lines high
  // together reset it.
  if ((TIM1()->BDTR & TIM_BDTR_MOE) == 0) return;
  if (++c.uwCntHdx > EF_HDX_FAST_TICKS) {
    PwmDisaErr();
    c.uwCntHdx = 0;
    c.uwErr |= 1;
  }
}

// The caller passes the enable word and bit; the first line to fire clears that bit, so a fault is
// reported once.
void EfStateCheck(UNS16* puwErr, UNS16 uwErrBit) {
  if ((*puwErr & uwErrBit) == 0) return;
  EfStateChkItem& c = EfStateChk;
  struct Line {
    UNS16 pin;
    UNS16* cnt;
    SGN32 info2;
  };
  const Line lines[] = {{HDH_PIN, &c.uwCntHdh, 3}, {HDL_PIN, &c.uwCntHdl, 4}};
  for (const Line& l : lines) {
    if (Pin(GPIOE(), l.pin)) {
      *l.cnt = 0;
    } else if (Enabled() && ++*l.cnt > EF_HDX_SLOW_TICKS) {
      *l.cnt = 0;
      WriteErrorFifo(AW1, 16, ERROR_AW_MODUL, 1, l.info2, 0);
      ClearStatusBits(*puwErr, uwErrBit);
      return;
    }
  }
}

// The fired bit is sticky: good feedback does not clear it, only this call does.
void InitFastHdxChk() { EfStateChk.uwErr = 0; }
UNS16 GetHdxInfo() { return EfStateChk.uwErr & 1; }

void EfCheckStd() {
  if (stGlobDat.uwPoweron == 0 || (stHwCheck.uwHwc5 & HWC_EF) == 0) return;
  const EfFilterItem& f = EfFilter;
  if (TwoChannel()) {
    FormalPar.uwId34055 = EF_TWO_CHANNEL;
    if (f.uwEfl == 0 && f.uwEfh == 0 && f.uwWif == 1) {
      EfChk.uwErrCnt = 0;
      SetStatusBits(RT_Stat.ulState, Q_EF);
    } else if ((f.uwEfl || f.uwEfh) && f.uwWif == 0) {
      ClearStatusBits(RT_Stat.ulState, Q_EF);
      if (Enabled()) Report(16, 1, 0);
      EfChk.uwErrCnt = 0;
    } else {
      ClearStatusBits(RT_Stat.ulState, Q_EF);
      if (Enabled()) {
        // While enabled, a mismatch is reported at once; otherwise it must last 40 steps of 5 ms,
        // 200 ms, so that inputs switching slightly apart pass.
        Report(16, 1, 1);
      } else if (++EfChk.uwErrCnt >= EF_INCONS_TICKS) {
        EfChk.uwErrCnt = 0;
        Report(57, 1, 0);
      }
    }
    // Runs after a report too, so the output is still switched off in the call that clears HWC_EF.
    if ((RT_Stat.ulState & Q_EF) && (RT_Ctrl.ulControl & CMD_EF)) {
      GateOn();
    } else {
      GateOff();
      PwmDisaErr();
    }
    return;
  }
  FormalPar.uwId34055 = EF_ONE_CHANNEL;
  // With one channel the filtered WIF alone decides; CMD_EF is not consulted.
  if (f.uwWif == 1) {
    GateOn();
    SetStatusBits(RT_Stat.ulState, Q_EF);
  } else {
    GateOff();
    PwmDisaErr();
    ClearStatusBits(RT_Stat.ulState, Q_EF);
    if (Enabled()) Report(16, 1, 2);
  }
}

void EfWdSetVal() { EfWd.uwWdVal = 1; }
void EfWdCnt() { EfWd.uwWdCnt = static_cast<UNS16>(EfWd.uwWdCnt + 1); }

bool EfWatchdog() {
  if (stGlobDat.uwPoweron == 0 || (stHwCheck.uwHwc5 & HWC_EF) == 0) return false;
  EfWdItem& w = EfWd;
  const UNS16 now = w.uwWdCnt;
  // The 16-bit difference survives the counter's wrap: old 65534 and now 3 give 5, which is due,
  // while 4 is not.
  if (static_cast<UNS16>(now - w.uwWdCntOld) <= EF_WD_TICKS) return false;
  // Consuming the mark forces the link to set it anew before the next check.
  if (w.uwWdVal) {
    w.uwWdVal = 0;
  } else {
    GateOff();
    PwmDisaErr();
    Report(57, 1, 0);
  }
  w.uwWdCntOld = now;
  return true;
}

}  // namespace ctlfw
