/*
 * Runs the holding brake as a chart of five step functions, with HoldBrMotorCtrlDoStep pointing to
 * the current one. A release passes the opening delay, an application the closing delay, and a
 * delay that runs out ends with a check of the feedback contact. Requests arrive as bits of
 * uwCtrlState or the control word and become edges through one shared sample. A pulse stop closes
 * an open or opening brake at once. PreInitHoBrMoCtrl must run before the first step, since the
 * steps call function pointers that start as null.
 */
#include "StateCharts/src/HoldBrMotorCtrl.h"

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit HoldBrCtrlItem HoldBrCtrl = {};
constinit HoldBrCtrlGlItem HoldBrCtrlGl = {};
void (*HoldBrMotorCtrlDoStep)() = HoldBrMotorCtrlDoStep_BrakeClosed;

namespace {

constexpr UNS16 BR_CTRL_NOACT = 0, BR_CTRL_OPEN = 1, BR_CTRL_CLOSE = 1;
constexpr UNS16 BR_QUIT_NOERR = 0, BR_QUIT_ERR = 1;
constexpr UNS16 BR_QUIT_CL = 1, BR_QUIT_OP = 0;
constexpr UNS16 BR_ERR_1 = 0x0001;
constexpr UNS16 BR_OPDEL_MIN = 60;
constexpr UNS16 BR_OPDEL_SHORT = 24;  // 6 ms for delays below the minimum
constexpr UNS32 SERVICE_BRAKE_CHECK = 0x2000;
constexpr UNS16 ERR_BRAKE = 47, ERR_BRAKE_FAT = 50;

UNS16 State() { return HoldBrCtrlGl.uwCtrlState; }
void Set(UNS16 b) { SetStatusBits(HoldBrCtrlGl.uwCtrlState, b); }
void Clr(UNS16 b) { ClearStatusBits(HoldBrCtrlGl.uwCtrlState, b); }

void OpenBr() { SetStatusBits(RT_Stat.ulState, Q_BRAKE); }
void CloseBr() { ClearStatusBits(RT_Stat.ulState, Q_BRAKE); }
void BrOpened() { SetStatusBits(RT_Stat.ulState, Q_BRAKE_STATE); }
void BrClosed() { ClearStatusBits(RT_Stat.ulState, Q_BRAKE_STATE); }
bool SerCmdOpen() { return (State() & BR_CMD_SCMD_OP) != 0; }
bool SerCmdClose() { return (State() & BR_CMD_SCMD_CL) != 0; }
bool DisaPwmErr() { return (State() & BR_CMD_ERR_CL) != 0; }

UNS16 ChkBrState(UNS16 uwBrState, UNS16 uwCmpState) { return uwBrState != uwCmpState ? BR_QUIT_ERR : BR_QUIT_NOERR; }
UNS16 NoBrChk(UNS16, UNS16) { return BR_QUIT_NOERR; }
UNS16 NoMode() { return BR_CTRL_NOACT; }

// The request detectors keep the sampled request as 0 or 1, so that the
// control word's bit 23 is seen as well as the state word's bit 1.
UNS16 Edge(bool request, bool rising) {
  // The open and close detectors share this sample, so a change during a delay, when neither runs,
  // is still noticed. If the request rises and falls again within the opening delay, the first
  // step of the open state finds request 0 against sample 1 and closes the brake.
  const UNS16 old = HoldBrCtrl.uwAutoCtrlOld;
  HoldBrCtrl.uwAutoCtrlOld = request ? 1 : 0;
  return (rising ? (request && old == 0) : (!request && old != 0)) ? UNS16(1) : UNS16(0);
}
bool AutoRequest() { return (State() & BR_CMD_RF) != 0; }
bool ManRequest() { return (RT_Ctrl.ulControl & CMD_BRAKE_MANMODE) != 0; }
UNS16 AutoModeOpen() { return Edge(AutoRequest(), true); }
UNS16 AutoModeClose() { return Edge(AutoRequest(), false); }
UNS16 ManModeOpen() { return Edge(ManRequest(), true); }
UNS16 ManModeClose() { return Edge(ManRequest(), false); }

UNS16 BrQuitAuto() { return State() & BR_Q_BRAKE; }
// The constant answers of manual mode keep the run-up and the run-down from waiting for the brake.
UNS16 BrQuitManO() { return BR_Q_BRAKE; }
UNS16 BrQuitManC() { return 0; }

UNS16 Feedback() { return (RT_Ctrl.ulControl & CMD_BRAKE_QUIT) ? BR_QUIT_CL : BR_QUIT_OP; }

void Report(UNS16 mod, UNS16 code, UNS16 cls, SGN32 info) { WriteErrorFifo(mod, code, cls, info, 0, 0); }

// Back to closed out of the order: the closed brake's mismatch is not reported then.
void AbortToClosed() {
  CloseBr();
  HoldBrCtrl.uwErrMask &= static_cast<UNS16>(~BR_ERR_1);
  HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_BrakeClosed;
}

}  // namespace

void HoldBrMotorCtrlDoStep_BrakeClosed() {
  HoldBrCtrlItem& b = HoldBrCtrl;
  Clr(BR_Q_BRAKE);
  BrClosed();
  const UNS16 m = b.pfChkBr(Feedback(), BR_QUIT_CL);
  // Called before any decision, so the edge is used up even in a step that refuses it; the request
  // must fall and rise again.
  const UNS16 r = b.pfBrOpen();
  if (m != BR_QUIT_ERR && !DisaPwmErr()) {
    if (r == BR_CTRL_OPEN || SerCmdOpen()) {
      // With uwOpDelay = 24, 24 steps count down and the 25th judges the contact; with 0 the next
      // step already does.
      b.uwOpDelayCnt = b.uwOpDelay;
      OpenBr();
      Clr(BR_CMD_SCMD_OP);
      HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_OpenDelay;
    }
    return;
  }
  // A mismatch blocks opening in every step but is reported once; in this file only
  // InitHoldBrMotorCtrl sets the mask bit again.
  if (m == BR_QUIT_ERR && (b.uwErrMask & BR_ERR_1)) {
    Report(AZ, ERR_BRAKE, ERROR_AW_MODUL, 4);
    b.uwErrMask &= static_cast<UNS16>(~BR_ERR_1);
    Set(BR_ERR_BRQ);
  }
  // A request that meets an error or the pulse stop is dropped. The pulse
  // stop also ends a release request still standing from before it (PwmDisaErr
  // takes Q_RF away without a run-down), so that the next release is an edge.
  if (r == BR_CTRL_OPEN || SerCmdOpen()) Clr(BR_CMD_RF | BR_CMD_SCMD_OP);
  if (DisaPwmErr()) Clr(BR_CMD_RF);
  // Among the steps only this one takes back the pulse stop, so after an abort it still refuses a
  // release for one closed step.
  Clr(BR_CMD_ERR_CL);
}

void HoldBrMotorCtrlDoStep_OpenDelay() {
  HoldBrCtrlItem& b = HoldBrCtrl;
  const UNS16 m = b.pfChkBr(Feedback(), BR_QUIT_OP);
  if (b.uwOpDelayCnt != 0) {
    if (DisaPwmErr())
      AbortToClosed();
    else
      --b.uwOpDelayCnt;
    return;
  }
  if (m == BR_QUIT_ERR) {
    Report(AZ, ERR_BRAKE, ERROR_AW_MODUL, 0);
    Set(BR_ERR_BRQ);
    AbortToClosed();
  } else if (DisaPwmErr()) {
    AbortToClosed();
  } else {
    HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_BrakeOpend;
  }
}

void HoldBrMotorCtrlDoStep_BrakeOpend() {
  HoldBrCtrlItem& b = HoldBrCtrl;
  if (b.pfChkBr(Feedback(), BR_QUIT_OP) == BR_QUIT_ERR) {
    Report(AZ, ERR_BRAKE, ERROR_AW_MODUL, 1);
    Set(BR_ERR_BRQ);
    AbortToClosed();
    return;
  }
  if (DisaPwmErr()) {
    AbortToClosed();
    return;
  }
  if (b.pfBrClose() == BR_CTRL_CLOSE || SerCmdClose()) {
    CloseBr();
    b.uwClDelayCnt = b.uwClDelay;
    Clr(BR_CMD_SCMD_CL);
    HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_CloseDelay;
    return;
  }
  // Set only in a step that stays open and cleared by the closed step, so in automatic mode the
  // acknowledgements cover the opening and the closing delay.
  Set(BR_Q_BRAKE);
  BrOpened();
}

void HoldBrMotorCtrlDoStep_CloseDelay() {
  HoldBrCtrlItem& b = HoldBrCtrl;
  const UNS16 m = b.pfChkBr(Feedback(), BR_QUIT_CL);
  if (b.uwClDelayCnt != 0) {
    // The brake is already commanded closed, so the rest of the delay is skipped. The contact may
    // not have moved yet, hence the cleared mask bit.
    if (DisaPwmErr()) {
      b.uwErrMask &= static_cast<UNS16>(~BR_ERR_1);
      HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_BrakeClosed;
    } else {
      --b.uwClDelayCnt;
    }
    return;
  }
  if (m == BR_QUIT_ERR) {
    Report(AW1, ERR_BRAKE_FAT, WARNING_AW_MODUL, 0);
    Set(BR_ERR_BRQ_FAT);
    HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_FatalBrError;
    return;
  }
  if (DisaPwmErr()) b.uwErrMask &= static_cast<UNS16>(~BR_ERR_1);
  HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_BrakeClosed;
}

// Only a restart leaves it.
void HoldBrMotorCtrlDoStep_FatalBrError() {}

void PreInitHoBrMoCtrl() {
  HoldBrMotorCtrlDoStep = HoldBrMotorCtrlDoStep_BrakeClosed;
  HoldBrCtrl.pfChkBr = NoBrChk;
  HoldBrCtrl.pfBrOpen = HoldBrCtrl.pfBrClose = NoMode;
  HoldBrCtrlGl.pfQuitHl = BrQuitAuto;
  HoldBrCtrlGl.pfQuitTl = BrQuitAuto;
}

void InitHoldBrMotorCtrl() {
  HoldBrCtrlItem& b = HoldBrCtrl;
  const ST_PARAMETER& p = stParameter;
  UNS16 d = p.uwId206;
  // Five parameter units give two 250 us steps, so one unit is 0.1 ms: 1500 becomes 600 steps, or
  // 150 ms. Values 1 to 59 give 24 steps, while 0 stays 0.
  if (d != 0) d = d < BR_OPDEL_MIN ? BR_OPDEL_SHORT : static_cast<UNS16>((d / 5) * 2);
  b.uwOpDelay = HoldBrCtrlGl.uwOpDelay = d;
  b.uwClDelay = static_cast<UNS16>((p.uwId207 / 5) * 2);
  {
    // Request and sample must be cleared together: a step between the two would find request 0
    // against sample 1 and, in the open state, close the brake.
    const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
    Clr(BR_CMD_RF | BR_CMD_ERR_CL);
    b.uwAutoCtrlOld = 0;
    stm32f4::RestoreIrq(primask);
  }
  const bool check = (p.ulId32773 & SERVICE_BRAKE_CHECK) != 0;
  const bool manual = (p.uwId34118 & BR_MODE_ID_MAN) != 0;
  if (check && !manual) {
    b.pfChkBr = ChkBrState;
    b.uwErrMask |= BR_ERR_1;
  } else {
    if (check) Report(AZ, ERR_BRAKE, ERROR_AW_MODUL, 5);
    b.pfChkBr = NoBrChk;
    b.uwErrMask &= static_cast<UNS16>(~BR_ERR_1);
  }
  Clr(BR_ERR_BRQ | BR_ERR_BRQ_FAT);
  if (manual) {
    b.pfBrOpen = ManModeOpen;
    b.pfBrClose = ManModeClose;
    HoldBrCtrlGl.pfQuitHl = BrQuitManO;
    HoldBrCtrlGl.pfQuitTl = BrQuitManC;
    Set(BR_MODE_MAN);
  } else {
    b.pfBrOpen = AutoModeOpen;
    b.pfBrClose = AutoModeClose;
    HoldBrCtrlGl.pfQuitHl = BrQuitAuto;
    HoldBrCtrlGl.pfQuitTl = BrQuitAuto;
    Clr(BR_MODE_MAN);
  }
}

void BrakeServiceOpen() {
  // A command flagged in another state would stay set and act late, for example reopening the
  // brake after its next closing.
  if (HoldBrMotorCtrlDoStep == HoldBrMotorCtrlDoStep_BrakeClosed) Set(BR_CMD_SCMD_OP);
}
void BrakeServiceClose() {
  if (HoldBrMotorCtrlDoStep == HoldBrMotorCtrlDoStep_BrakeOpend) Set(BR_CMD_SCMD_CL);
}

}  // namespace ctlfw
