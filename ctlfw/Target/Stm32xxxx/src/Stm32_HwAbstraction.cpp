#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysMst.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/core.h"
#include "src/Bav.h"

namespace ctlfw {

using namespace stm32f4;

volatile UNS16 uwPwmInhibitCnt;

namespace {
void PulseInhibit() {
  uwPwmInhibitCnt = static_cast<UNS16>(uwPwmInhibitCnt + 1);
  SysMstContTo(static_cast<SGN16>(stInstanz), SysMst_CStromregler_ModUNull);
  TIM1()->BDTR &= ~TIM_BDTR_MOE;  // all six gate signals off
}
}  // namespace

// Error reaction: callable from every slice, the background loop and the
// error paths. Also tells the brake control that an error cut the pulses.
void PwmDisaErr() {
  PulseInhibit();
  SetStatusBits(HoldBrCtrlGl.uwCtrlState, HOBR_PULSE_ERR);
  ChangeStatusBits(RT_Stat.ulState, Q_PWM_INACT, Q_RF);
}

void PwmDisable() {
  PulseInhibit();
  ChangeStatusBits(RT_Stat.ulState, Q_PWM_INACT, Q_RF);
}

// The release switches to the current controller (a long container entry,
// so it cannot run masked) and then turns the main outputs on. An inhibit
// from a faster slice may come at any point of it; the outputs go on only
// if none came, decided with interrupts masked together with the switch-on.
// An overtaken release puts the container back on the zero-voltage module,
// since an inhibit inside the switch found nothing to switch.
void PulseFreigeben() {
  const UNS16 uwInhibits = uwPwmInhibitCnt;
  SysMstContTo(static_cast<SGN16>(stInstanz), SysMst_CStromregler_ModStromregler);

  const std::uint32_t primask = SaveAndDisableIrq();
  const bool boReleased = (uwPwmInhibitCnt == uwInhibits);
  if (boReleased) {
    TIM1()->BDTR |= TIM_BDTR_MOE;
    SetStatusBits(stGlobDat.uwPwmStatus, PWM_STATUS_RELEASED);
    ClearStatusBits(RT_Stat.ulState, Q_PWM_INACT);
  }
  RestoreIrq(primask);

  if (!boReleased) SysMstContTo(static_cast<SGN16>(stInstanz), SysMst_CStromregler_ModUNull);
}

void GetTrackState(UNS32* pulTrack1, UNS32* pulTrack2, UNS32* pulTrack3) {
  *pulTrack1 &= 3;
  *pulTrack2 &= 3;
  *pulTrack3 &= 3;
}

}  // namespace ctlfw
