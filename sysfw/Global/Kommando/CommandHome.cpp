// Homing (job 7) with its four procedures, and setting the absolute
// position (job 14): jobs of the command server that establish the
// reference point. The control processor captures the reference mark on the
// control bits 0x100 / 0x40 and acknowledges in its state word.
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServerIntern.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/Utility.h"
#include "common/SpiLink.h"

namespace sysfw {
namespace cmd {

namespace {

// Bits of the working homing word.
constexpr UNS16 HP_NEGATIVE = 0x0001;
// While this bit is set the cam counts as reached at input level 0, otherwise at level 1.
// HomeIpoSearch turns it into uwCamEdge, which the later steps compare with stApi.stCam.uwCam.
constexpr UNS16 HP_CAM_LOW = 0x0002;
constexpr UNS16 HP_TO_HOME = 0x0080;
constexpr UNS16 HP_EXTERN = 0x0100;
// Selects iHomeFixPoint in Home. It goes into neither homing parameter, because the masks 0x8083
// and 0x7D00 both leave bit 0x0200 out.
constexpr UNS16 HP_FIXPOINT = 0x0200;
constexpr UNS16 HP_MARKER = 0x0400;
constexpr UNS16 HP_NO_CAM = 0x0800;
// Decides what happens when the search starts on the cam: set, the drive goes on in the same
// direction; clear, it leaves the cam in the opposite direction, halts and comes back.
constexpr UNS16 HP_NO_REVERSAL = 0x1000;
constexpr UNS16 HP_CTL = 0x2000;
constexpr UNS16 HP_CAM_SPEED = 0x4000;
constexpr UNS16 HP_EXTENDED = 0x8000;

// 268435455, passed to the interpolator with a sign that gives the direction. Changing the sign
// cannot overflow 32 bits.
constexpr SGN32 SEARCH_DISTANCE = 0x0FFFFFFF;
// A procedure returns 0 when it is done, 1 while it is busy, a negative code on failure, and this
// value once ToAbort has already replaced the job. Home tells these apart in H_RUN.
constexpr SGN16 PROC_BREAK = 4;

// HomeFinish opens the mask before it waits for the target bit. The start of the interpolator
// homing and the failure paths close it, so a later job starts with the bit masked.
void ClearTargetMask() { stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits & ~RT_BIT_TARGET); }
void SetTargetMask() { stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits | RT_BIT_TARGET); }
// Positions are subtracted and added as unsigned words, so they wrap instead of overflowing a
// signed type: Add(0x7FFFFFFF, 1) gives the bit pattern 0x80000000.
SGN32 Sub(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) - static_cast<UNS32>(b)); }
SGN32 Add(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }
// Looks into the payload of the pending answer without copying it. Read the values, or copy the
// struct, before FreeIn releases the message.
const ST_CMD_SYNC& Sync(ST_CMD_SERVER& s) { return *reinterpret_cast<const ST_CMD_SYNC*>(In(s)->unData.ubData); }

// Sends the interpolator control and reports whether it went out.
bool Control(ST_CMD_SERVER& s, UNS16 uwControl, bool boRefUnused) {
  // iIpoControl takes the control word from the job rather than as an argument, so it has to be
  // stored before the call.
  s.stCmdJob.uwIpoControl = uwControl;
  return iIpoControl(s, boRefUnused);
}

// ---- the finishing steps of the interpolator procedures ----

enum : UNS16 { HF_STATUS = 100, HF_TARGET, HF_END };

// Entered by both interpolator procedures once their state is 100 or higher, with that procedure's
// own error and break handlers still installed. It waits for the generator to stop, then for the
// target bit, then for one last status message, and returns 0.
SGN16 HomeFinish(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  SGN16 swRet = 0, swPoll = 0;
  if (!Await(s, &swRet, &swPoll)) return swRet;
  switch (j.uwZustand) {
    case HF_STATUS:
      if (swPoll != CMD_MSG_STATUS) return 1;
      if (j.uwIpoStatus & IPO_STATUS_ERROR) return s.pfOnError(s, MODUL_AUFTRAG_ERR);
      // Still moving: the start or halt request is taken back and the setpoint is made valid, but
      // the state stays HF_STATUS. The next status without the active bit moves on to HF_TARGET.
      if (j.uwIpoStatus & IPO_STATUS_ACTIVE) {
        if (!Control(s, 0, true)) return s.pfOnError(s, MODUL_ALLOC_FREE);
        QDX_SetControlBits(CMD_SWG);
      } else {
        // Ready, or stopped (0).
        SetTargetMask();
        j.uwZustand = HF_TARGET;
      }
      return 1;
    case HF_TARGET:
      if ((stApi.uwRealTimeBits & RT_BIT_TARGET) == 0) return 1;
      // The control is cleared and the status messages are switched off together; HF_END then
      // waits for one more status message before the job may finish.
      if (!Control(s, 0, true) || !iIpoStatus(s, false)) return s.pfOnError(s, MODUL_ALLOC_FREE);
      j.uwZustand = HF_END;
      return 1;
    case HF_END:
      if (swPoll != CMD_MSG_STATUS) return 1;
      // The homing ran with the jerk generator, so the configured variant has to be put back for
      // the positioning jobs, which read uwActIpoVariant.
      j.uwActIpoVariant = j.uwIpoVariant;
      j.uwZustand = 0;
      return 0;
    default: return MODUL_DEFAULT;
  }
}

// ---- iHomeIpo: home cam and reference mark with the interpolator ----

enum : UNS16 {
  // The order of the states matters: HomeIpoReadSync moves on by adding 1, so I_SYNC, I_SYNC2 and
  // I_SYNC3 must directly follow their trigger states.
  I_START,
  I_VARIANT,
  I_MODE,
  I_TRIGGER,
  I_SYNC,
  I_ACTIVE,
  I_CAM,
  I_HALTED,
  I_TRIGGER2,
  I_SYNC2,
  I_ACTIVE2,
  I_CAPTURE,
  I_MARKER,
  I_TRIGGER3,
  I_SYNC3,
  I_CAM_LEFT,
  // Stays below HF_STATUS so that iHomeIpo looks it up in the step table instead of passing it to
  // HomeFinish.
  I_ERR_STOP = 50,
};

// Common end of a failed homing: status messages off, control cleared, target bit masked, variant
// restored. The results of the two sends are ignored because the job ends with swCode either way.
SGN16 HomeIpoFail(ST_CMD_SERVER& s, SGN16 swCode) {
  ST_CMD1_JOB& j = s.stCmdJob;
  iIpoStatus(s, false);
  Control(s, 0, true);
  ClearTargetMask();
  j.uwActIpoVariant = j.uwIpoVariant;
  j.uwZustand = 0;
  return swCode;
}
// A moving interpolator is quick-stopped first.
SGN16 HomeIpoError(ST_CMD_SERVER& s, SGN16 swCode) {
  ST_CMD1_JOB& j = s.stCmdJob;
  // The state check keeps a second failure during the quick stop from starting another one; that
  // case goes straight to HomeIpoFail. The first code waits in swErr until HomeIpoErrStop returns
  // it.
  if ((j.uwIpoStatus & IPO_STATUS_ACTIVE) && j.uwZustand != I_ERR_STOP) {
    j.swErr = swCode;
    if (Control(s, IPO_CONTROL_QUICKSTOP, true)) {
      j.uwZustand = I_ERR_STOP;
      return 1;
    }
  }
  return HomeIpoFail(s, swCode);
}
SGN16 HomeIpoBreak(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  // In this state the capture request is still pending at the control processor, so it is
  // withdrawn before the abort procedure takes over.
  if (j.uwZustand == I_CAPTURE) QDX_ClrControlBits(CMD_IWQ_CAL);
  j.uwActIpoVariant = j.uwIpoVariant;
  // ToAbort replaces the job function and its state. PROC_BREAK tells Home of this, so that it
  // leaves both alone.
  ToAbort(s);
  return PROC_BREAK;
}

// Capture armed: from now on no module's answer counts as the awaited one.
SGN16 ArmCapture(ST_CMD_SERVER& s) {
  QDX_SetControlBits(CMD_IWQ_CAL);
  // The acknowledgement comes through the state word and not as a message. With 0 here,
  // iGetCmdMessage skips its branch for the awaited module.
  s.stCmdJob.ulCheckServer = 0;
  s.stCmdJob.uwZustand = I_CAPTURE;
  return 1;
}

// The steps of the procedure, in their order. Each gets what the cycle's
// poll brought and returns the procedure's result.

// The jerk generator as the interpolator's variant.
SGN16 HomeIpoStart(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  j.boRfFkt = 1;
  ClearTargetMask();
  j.uwActIpoVariant = EN_IPO_VARIANT_1MS_J;
  // A status left from an earlier move could still show the active bit, and HomeIpoError would
  // then quick-stop an interpolator that this job has not started.
  j.uwIpoStatus = 0;
  if (!iIpoSetVariant(s, EN_IPO_VARIANT_1MS_J)) return HomeIpoFail(s, MODUL_ALLOC_FREE);
  j.uwZustand = I_VARIANT;
  return 1;
}

// Interpolator statuses on, the interpolated position control.
SGN16 HomeIpoMode(ST_CMD_SERVER& s, SGN16 swPoll) {
  if (swPoll != CMD_MSG_ANSWER) return 1;
  FreeIn(s);
  if (!iIpoStatus(s, true)) return HomeIpoFail(s, MODUL_ALLOC_FREE);
  // The setpoint is marked invalid before the operation mode changes. HomeIpoMoving sets the bit
  // again once the interpolator reports that it is active.
  QDX_ClrControlBits(CMD_SWG);
  if (!iSetOperationMode(s, CMD_BA_IPO_POSITION)) return HomeIpoFail(s, MODUL_ALLOC_FREE);
  s.stCmdJob.uwZustand = I_MODE;
  return 1;
}

// The sync value asked for; its read follows in uwNext.
SGN16 TriggerSync(ST_CMD_SERVER& s, UNS16 uwNext) {
  if (!iTriggerSyncValue(s)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  s.stCmdJob.uwZustand = uwNext;
  return 1;
}

// With the mode confirmed, the actual positions are latched by a trigger request and fetched by a
// second one, so that the move starts from a consistent pair of values.
SGN16 HomeIpoModeSet(ST_CMD_SERVER& s, SGN16 swPoll) {
  if (swPoll != CMD_MSG_ANSWER) return 1;
  FreeIn(s);
  return TriggerSync(s, I_TRIGGER);
}

// The sync value read; the step after the read takes it.
SGN16 HomeIpoReadSync(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (swPoll != CMD_MSG_ANSWER) return 1;
  FreeIn(s);
  if (!iReadSyncValue(s)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  // I_TRIGGER goes to I_SYNC, I_TRIGGER2 to I_SYNC2 and I_TRIGGER3 to I_SYNC3, which lets one
  // function serve the three reads.
  j.uwZustand = static_cast<UNS16>(j.uwZustand + 1);
  return 1;
}

// The search move, away from the cam first when it starts on it.
SGN16 HomeIpoSearch(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const UNS16 hp = j.uwHomeParameter;
  if (swPoll != CMD_MSG_ANSWER) return 1;
  // Becomes the reference position sent with the start. HomeIpoToHome subtracts it again to turn
  // the home position into a distance.
  j.slXsPositionAlt = Sync(s).slXsAct;
  FreeIn(s);
  j.slIpoSpeed = j.slSpeed;
  j.slIpoPosition = (hp & HP_NEGATIVE) ? -SEARCH_DISTANCE : SEARCH_DISTANCE;
  j.uwCamEdge = (hp & HP_CAM_LOW) ? 0 : 1;
  j.boNocken = 0;
  // The drive already stands on the cam, so the edge it needs cannot come from this direction.
  // boNocken makes HomeIpoMoving wait for the cam to be left before the capture is armed.
  if ((hp & HP_NO_CAM) == 0 && stApi.stCam.uwCam == j.uwCamEdge) {
    if (j.boLimitSwitch) return HomeIpoFail(s, CMD_ERR_LIMIT_SWITCH);
    j.boNocken = 1;
    // A positive search becomes -268435455 here and positive again in HomeIpoReverse. With the
    // no-reversal bit the sign stays and the drive runs through the cam.
    if ((hp & HP_NO_REVERSAL) == 0) j.slIpoPosition = -j.slIpoPosition;
    if (hp & HP_CAM_SPEED) j.slIpoSpeed = j.slCamSpeed;
  }
  if (!Control(s, IPO_CONTROL_START, true)) return HomeIpoFail(s, MODUL_ALLOC_FREE);
  j.uwZustand = I_ACTIVE;
  return 1;
}

// A move has started: on the cam it is left first, else the capture is armed.
SGN16 HomeIpoMoving(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (swPoll != CMD_MSG_STATUS) return 1;
  if (j.uwIpoStatus & IPO_STATUS_ERROR) return HomeIpoError(s, MODUL_AUFTRAG_ERR);
  if ((j.uwIpoStatus & IPO_STATUS_ACTIVE) == 0) return 1;
  if (!Control(s, 0, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  QDX_SetControlBits(CMD_SWG);
  // Applies to the first move only. After the reversal the state is I_ACTIVE2, the drive
  // approaches the cam from outside, and the capture can be armed at once.
  if (j.uwZustand == I_ACTIVE && j.boNocken) {
    j.uwZustand = I_CAM;
    return 1;
  }
  return ArmCapture(s);
}

// On the cam: wait until it is left.
SGN16 HomeIpoOnCam(ST_CMD_SERVER& s, SGN16) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const UNS16 hp = j.uwHomeParameter;
  if (stApi.stCam.uwCam == j.uwCamEdge) return 1;
  j.boNocken = 0;
  // The cam has been left in the search direction, so the drive keeps moving and only the homing
  // cycle parameter is changed. Without this bit it is halted and sent back.
  if (hp & HP_NO_REVERSAL) {
    // Left forward, the cam's edge that the control processor waits for
    // is behind the drive: it is told to take the next index without
    // the cam before the capture is armed.
    if (!iWriteParameter(s, CMD_PAR_HOMING_CYCLE, (hp & 0x7D00u) | HP_NO_CAM, true))
      return HomeIpoError(s, MODUL_ALLOC_FREE);
    j.uwZustand = I_CAM_LEFT;
    return 1;
  }
  if (!Control(s, IPO_CONTROL_HALT, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  j.uwZustand = I_HALTED;
  return 1;
}

// Halted behind the cam: the sync value again for the move back.
SGN16 HomeIpoHalted(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (swPoll != CMD_MSG_STATUS) return 1;
  if (j.uwIpoStatus & IPO_STATUS_ERROR) return HomeIpoError(s, MODUL_AUFTRAG_ERR);
  // The halt is complete only when the interpolator reports ready. Restarting earlier would take a
  // reference position from a drive that is still moving.
  if ((j.uwIpoStatus & IPO_STATUS_READY) == 0) return 1;
  if (!Control(s, 0, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  return TriggerSync(s, I_TRIGGER2);
}

// The search move reversed, at the search speed again.
SGN16 HomeIpoReverse(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (swPoll != CMD_MSG_ANSWER) return 1;
  j.slXsPositionAlt = Sync(s).slXsAct;
  FreeIn(s);
  // The cam speed was meant for leaving the cam only; the approach that captures the mark runs at
  // the normal homing speed.
  if (j.uwHomeParameter & HP_CAM_SPEED) j.slIpoSpeed = j.slSpeed;
  j.slIpoPosition = -j.slIpoPosition;
  if (!Control(s, IPO_CONTROL_START, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  j.uwZustand = I_ACTIVE2;
  return 1;
}

// The homing cycle parameter written: the capture is armed.
SGN16 HomeIpoCamLeft(ST_CMD_SERVER& s, SGN16 swPoll) {
  if (swPoll != CMD_MSG_ANSWER) return 1;
  FreeIn(s);
  return ArmCapture(s);
}

// The reference captured: halt, or position to the home position.
SGN16 HomeIpoCaptured(ST_CMD_SERVER& s, SGN16) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const UNS16 hp = j.uwHomeParameter;
  // The control processor reports the captured mark in its state word. Until then the step just
  // waits; messages are still polled each cycle, so an abort gets through.
  if ((CtlState() & Q_IWQ_CAL) == 0) return 1;
  QDX_ClrControlBits(CMD_IWQ_CAL);
  // With neither bit set, homing ends where the drive comes to a halt after the mark. Otherwise a
  // further move to the home position follows, which needs a new sync value.
  if ((hp & (HP_EXTENDED | HP_TO_HOME)) == 0) {
    if (!Control(s, IPO_CONTROL_HALT, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
    j.uwZustand = HF_STATUS;
    return 1;
  }
  const bool boSent = (hp & HP_MARKER) ? iReadParameter(s, CMD_PAR_MARKER_A) : iTriggerSyncValue(s);
  if (!boSent) return HomeIpoError(s, MODUL_ALLOC_FREE);
  j.uwZustand = (hp & HP_MARKER) ? I_MARKER : I_TRIGGER3;
  return 1;
}

// Marker position A read.
SGN16 HomeIpoMarker(ST_CMD_SERVER& s, SGN16 swPoll) {
  if (swPoll != CMD_MSG_ANSWER) return 1;
  // The value lies 4 bytes into the payload and has to be copied before the message is freed.
  s.stCmdJob.slMarkerPositionA = *reinterpret_cast<const SGN32*>(In(s)->unData.ubData + 4);
  FreeIn(s);
  return TriggerSync(s, I_TRIGGER3);
}

// The move to the home position.
SGN16 HomeIpoToHome(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (swPoll != CMD_MSG_ANSWER) return 1;
  const ST_CMD_SYNC y = Sync(s);
  FreeIn(s);
  // The position relative to the new reference is converted into a distance from slXsPositionAlt.
  // With slXsAct 1000, slXsReal 1200, slEndPosition 5000 and slXsPositionAlt 800 this gives 1000 +
  // 5000 - 1200 = 4800, and 4800 - 800 = 4000 is sent. The marker case also adds the home offset
  // and marker position A.
  SGN32 slPos = Sub(Add(y.slXsAct, j.slEndPosition), y.slXsReal);
  if (j.uwHomeParameter & HP_MARKER) slPos = Add(slPos, Add(j.slHomeOffset, j.slMarkerPositionA));
  j.slIpoPosition = Sub(slPos, j.slXsPositionAlt);
  if (!Control(s, IPO_CONTROL_START, true)) return HomeIpoError(s, MODUL_ALLOC_FREE);
  j.uwZustand = HF_STATUS;
  return 1;
}

// The quick stop of an error: the next interpolator message ends the job.
SGN16 HomeIpoErrStop(ST_CMD_SERVER& s, SGN16 swPoll) {
  ST_CMD1_JOB& j = s.stCmdJob;
  // An empty box, a parameter update or an override says nothing about the quick stop, so these do
  // not end the wait.
  if (swPoll == CMD_NO_MSG || swPoll == CMD_MSG_UPDATE || swPoll == CMD_MSG_OVR) return 1;
  const SGN16 swErr = j.swErr;
  j.swErr = 0;
  return HomeIpoFail(s, swErr);
}

// Ties a state to its step. Steps share one signature, so those that watch inputs instead of
// messages simply ignore swPoll.
struct ST_HOME_IPO_STEP {
  UNS16 uwZustand;
  SGN16 (*pfStep)(ST_CMD_SERVER& s, SGN16 swPoll);
};
// A new state needs a row here, otherwise iHomeIpo ends with MODUL_DEFAULT. I_START and the HF
// states are missing on purpose: they are handled before the table is searched.
constexpr ST_HOME_IPO_STEP astHomeIpoSteps[] = {
    {I_VARIANT, HomeIpoMode},     {I_MODE, HomeIpoModeSet},      {I_TRIGGER, HomeIpoReadSync},
    {I_SYNC, HomeIpoSearch},      {I_ACTIVE, HomeIpoMoving},     {I_CAM, HomeIpoOnCam},
    {I_HALTED, HomeIpoHalted},    {I_TRIGGER2, HomeIpoReadSync}, {I_SYNC2, HomeIpoReverse},
    {I_ACTIVE2, HomeIpoMoving},   {I_CAM_LEFT, HomeIpoCamLeft},  {I_CAPTURE, HomeIpoCaptured},
    {I_MARKER, HomeIpoMarker},    {I_TRIGGER3, HomeIpoReadSync}, {I_SYNC3, HomeIpoToHome},
    {I_ERR_STOP, HomeIpoErrStop},
};

// Runs one step per cycle. The handlers are installed on every call because Home has set its own
// for the parameter writes before.
SGN16 iHomeIpo(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  s.pfOnError = HomeIpoError;
  s.pfOnBreak = HomeIpoBreak;
  if (j.uwZustand == I_START) return HomeIpoStart(s);
  // HomeFinish polls the message box itself, so this branch has to come before Await; otherwise a
  // message would be taken here and lost to it.
  if (j.uwZustand >= HF_STATUS) return HomeFinish(s);
  SGN16 swRet = 0, swPoll = 0;
  if (!Await(s, &swRet, &swPoll)) return swRet;
  for (const ST_HOME_IPO_STEP& st : astHomeIpoSteps) {
    if (st.uwZustand == j.uwZustand) return st.pfStep(s, swPoll);
  }
  return HomeIpoFail(s, MODUL_DEFAULT);
}

// ---- iHomeFixPoint: against a fixed stop ----

enum : UNS16 {
  X_START,
  // X_SYNC and X_SYNC2 must directly follow X_TRIGGER and X_TRIGGER2, since the shared read step
  // adds 1 to the state.
  X_CLAMP,
  X_SPEED_MODE,
  X_PUSH,
  X_STILL,
  X_LIMIT,
  X_POS_MODE,
  X_TRIGGER,
  X_SYNC,
  X_ACTIVE,
  X_CAPTURE,
  X_TRIGGER2,
  X_SYNC2,
  // Both restore states lie above the normal steps and below HF_STATUS, so they reach the switch
  // and not HomeFinish.
  X_ERR_RESTORE = 60,
  X_BRK_RESTORE,
};

// Installed while the torque threshold is being written back: a break then changes nothing and the
// restore runs to its end.
SGN16 FixKeepWaiting(ST_CMD_SERVER&) { return 1; }
// Ends the procedure with the given code, whether the restore was answered, failed or could not be
// sent.
SGN16 FixRestoreFailed(ST_CMD_SERVER& s, SGN16 swCode) {
  s.stCmdJob.uwZustand = 0;
  s.stCmdJob.swErr = 0;
  return swCode;
}
// The torque threshold goes back at every end of the procedure.
SGN16 FixError(ST_CMD_SERVER& s, SGN16 swCode) {
  ST_CMD1_JOB& j = s.stCmdJob;
  iIpoStatus(s, false);
  Control(s, 0, false);
  ClearTargetMask();
  // The original code is kept while the restore is on its way; X_ERR_RESTORE returns it after the
  // answer. If the write cannot be sent, the code is returned at once.
  j.swErr = swCode;
  if (!iWriteParameter(s, CMD_PAR_TORQUE_THRESHOLD, j.uwTorqueLimit, true)) return FixRestoreFailed(s, swCode);
  j.uwZustand = X_ERR_RESTORE;
  return 1;
}
// An abort is held back until the torque threshold is restored. X_BRK_RESTORE then hands over to
// the abort procedure; if the write cannot be sent, the hand-over happens immediately.
SGN16 FixBreak(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  if (!iWriteParameter(s, CMD_PAR_TORQUE_THRESHOLD, j.uwTorqueLimit, true)) {
    j.uwZustand = 0;
    ToAbort(s);
    return PROC_BREAK;
  }
  j.uwZustand = X_BRK_RESTORE;
  return 1;
}

// Pushes against the stop in speed mode until the torque threshold holds, restores the threshold,
// changes to position mode and moves away from the stop with the capture armed. Then it halts, or
// moves on to the home position.
SGN16 iHomeFixPoint(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const UNS16 hp = j.uwHomeParameter;
  s.pfOnError = FixError;
  s.pfOnBreak = FixBreak;
  // During a restore the normal handlers would start another restore, so they are replaced before
  // the poll can call them.
  if (j.uwZustand == X_ERR_RESTORE || j.uwZustand == X_BRK_RESTORE) {
    s.pfOnError = FixRestoreFailed;
    s.pfOnBreak = FixKeepWaiting;
  }
  if (j.uwZustand == X_START) {
    j.boRfFkt = 1;
    if (!iIpoStatus(s, true)) return MODUL_ALLOC_FREE;
    QDX_ClrControlBits(CMD_SWG);
    // In the extended form the clamping torque is not written, and the approach starts directly
    // with the change to speed mode.
    if ((hp & HP_EXTENDED) == 0) {
      if (!iWriteParameter(s, CMD_PAR_TORQUE_THRESHOLD, j.uwClampingTorque, true)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_CLAMP;
      return 1;
    }
    if (!iSetOperationMode(s, CMD_BA_SPEED)) return FixError(s, MODUL_ALLOC_FREE);
    j.uwZustand = X_SPEED_MODE;
    return 1;
  }
  if (j.uwZustand >= HF_STATUS) return HomeFinish(s);
  // Has to be tested before Await. The state word alone ends this state.
  if (j.uwZustand == X_CAPTURE) {
    // No poll while the capture is armed.
    if ((CtlState() & Q_IWQ_CAL) == 0) return 1;
    QDX_ClrControlBits(CMD_IWQ_CAL);
    if (hp & (HP_EXTENDED | HP_TO_HOME)) {
      if (!iTriggerSyncValue(s)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_TRIGGER2;
      return 1;
    }
    if (!Control(s, IPO_CONTROL_HALT, true)) return FixError(s, MODUL_ALLOC_FREE);
    j.uwZustand = HF_STATUS;
    return 1;
  }
  SGN16 swRet = 0, swPoll = 0;
  if (!Await(s, &swRet, &swPoll)) return swRet;
  switch (j.uwZustand) {
    case X_CLAMP:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      if (!iSetOperationMode(s, CMD_BA_SPEED)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_SPEED_MODE;
      return 1;
    case X_SPEED_MODE:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      // The direction bit describes the move away from the stop, so the push uses the opposite
      // sign: with the bit set the drive pushes at +slSpeed and X_SYNC later moves it towards
      // -SEARCH_DISTANCE.
      stApi.stSollIst.slNsetInt = (hp & HP_NEGATIVE) ? j.slSpeed : -j.slSpeed;
      QDX_SetControlBits(CMD_SWG);
      j.uwZaehler = 0;
      j.uwZustand = X_PUSH;
      return 1;
    case X_PUSH:
      // The fifth consecutive cycle above the threshold stops the approach.
      if ((stApi.uwRealTimeBits & RT_BIT_TORQUE_THRESHOLD) == 0) {
        j.uwZaehler = 0;
        return 1;
      }
      // The counter goes 1, 2, 3, 4 and returns each time; at 5 the speed setpoint is set to 0.
      // One cycle below the threshold starts the count again.
      if (++j.uwZaehler <= 4) return 1;
      j.uwZaehler = 0;
      stApi.stSollIst.slNsetInt = 0;
      j.uwZustand = X_STILL;
      return 1;
    case X_STILL:
      // The mode may change only after the drive has stopped. The setpoint is then marked invalid,
      // and the torque limit is put back before position mode is requested.
      if ((stApi.uwRealTimeBits & RT_BIT_STANDSTILL) == 0) return 1;
      QDX_ClrControlBits(CMD_SWG);
      if (!iWriteParameter(s, CMD_PAR_TORQUE_THRESHOLD, j.uwTorqueLimit, true)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_LIMIT;
      return 1;
    case X_LIMIT:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      if (!iSetOperationMode(s, CMD_BA_IPO_POSITION)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_POS_MODE;
      return 1;
    case X_POS_MODE:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      if (!iTriggerSyncValue(s)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_TRIGGER;
      return 1;
    case X_TRIGGER:
    case X_TRIGGER2:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      if (!iReadSyncValue(s)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = static_cast<UNS16>(j.uwZustand + 1);
      return 1;
    case X_SYNC:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      j.slXsPositionAlt = Sync(s).slXsAct;
      FreeIn(s);
      // Away from the stop.
      j.slIpoSpeed = j.slSpeed;
      j.slIpoPosition = (hp & HP_NEGATIVE) ? -SEARCH_DISTANCE : SEARCH_DISTANCE;
      if (!Control(s, IPO_CONTROL_START, false)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = X_ACTIVE;
      return 1;
    case X_ACTIVE:
      if (swPoll != CMD_MSG_STATUS) return 1;
      if (j.uwIpoStatus & IPO_STATUS_ERROR) return FixError(s, MODUL_AUFTRAG_ERR);
      if ((j.uwIpoStatus & IPO_STATUS_ACTIVE) == 0) return 1;
      if (!Control(s, 0, false)) return FixError(s, MODUL_ALLOC_FREE);
      QDX_SetControlBits(CMD_SWG);
      // The capture is armed only now that the drive is moving away from the stop, so the mark is
      // taken in that direction.
      QDX_SetControlBits(CMD_IWQ_CAL);
      j.ulCheckServer = 0;
      j.uwZustand = X_CAPTURE;
      return 1;
    case X_SYNC2: {
      if (swPoll != CMD_MSG_ANSWER) return 1;
      const ST_CMD_SYNC y = Sync(s);
      FreeIn(s);
      // The same conversion as in HomeIpoToHome, without marker and offset: slXsAct 300,
      // slEndPosition 0, slXsReal 500 and slXsPositionAlt 100 give a distance of -300.
      j.slIpoPosition = Sub(Sub(Add(y.slXsAct, j.slEndPosition), y.slXsReal), j.slXsPositionAlt);
      if (!Control(s, IPO_CONTROL_START, true)) return FixError(s, MODUL_ALLOC_FREE);
      j.uwZustand = HF_STATUS;
      return 1;
    }
    case X_ERR_RESTORE: {
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      const SGN16 swErr = j.swErr;
      return FixRestoreFailed(s, swErr);
    }
    case X_BRK_RESTORE:
      if (swPoll != CMD_MSG_ANSWER) return 1;
      FreeIn(s);
      j.uwZustand = 0;
      ToAbort(s);
      return PROC_BREAK;
    default: return FixError(s, MODUL_DEFAULT);
  }
}

// ---- iHomeExtern and iHomeMultiturn: the control processor homes alone ----

SGN16 HomeByControlProcessor(ST_CMD_SERVER& s, UNS32 ulControlBit, UNS32 ulStateBit) {
  // A plain handshake: the control bit is set, the state bit is awaited, and the control bit is
  // cleared again so that a later job can raise it anew. No message is polled here.
  ST_CMD1_JOB& j = s.stCmdJob;
  switch (j.uwZustand) {
    case 0:
      QDX_SetControlBits(ulControlBit);
      j.uwZustand = 1;
      return 1;
    case 1:
      if ((CtlState() & ulStateBit) == 0) return 1;
      QDX_ClrControlBits(ulControlBit);
      j.uwZustand = 0;
      return 0;
    default: return MODUL_DEFAULT;
  }
}
SGN16 iHomeExtern(ST_CMD_SERVER& s) { return HomeByControlProcessor(s, CMD_IWQ_CAL, Q_IWQ_CAL); }
SGN16 iHomeMultiturn(ST_CMD_SERVER& s) { return HomeByControlProcessor(s, CMD_IWQ_CAL_MULTI, Q_IWQ_CAL_MULTI); }

// ---- Home (job 7) ----

enum : UNS16 { H_START, H_POSITION, H_HOMING, H_CYCLE, H_RUN };

// The cam function is switched off and the target bit masked before the error code goes into the
// answer, so nothing of the homing stays active for the next job.
SGN16 HomeError(ST_CMD_SERVER& s, SGN16 swCode) {
  QDX_SetCam(0, 0);
  ClearTargetMask();
  return End(s, swCode);
}
SGN16 HomeBreak(ST_CMD_SERVER& s) {
  QDX_SetCam(0, 0);
  return ToAbort(s);
}

}  // namespace

// Prepares the homing word from the request, writes home position, homing and homing cycle
// parameters one after the other, then picks a procedure and runs it once per cycle. uwZustand1
// holds the step of the job, uwZustand of the job data the step of the procedure.
SGN16 Home(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  SGN16 swRet = 0, swPoll = 0;
  switch (md.uwZustand1) {
    case H_START: {
      QDX_ClrStatusInt(STATUS_INT_REFERENCE);
      j.uwZustand = 0;
      // With a multiturn encoder the request's data are not used: the control processor does the
      // homing, and no parameter is written beforehand.
      if (j.boMultiTurn) {
        FreeIn(s);
        j.pfFunc = iHomeMultiturn;
        md.uwZustand1 = H_RUN;
        return MODUL_STEP_BUSY;
      }
      // Copied by value because the message is freed before the last of these values is used.
      const ST_CMD_HOME d = In(s)->unData.stCmdHome;
      const UNS16 p1 = d.uwHomeParameter1, p2 = d.uwHomeParameter2;
      j.slSpeed = d.slHomeSpeed;
      j.slCamSpeed = d.slCamSpeed;
      j.slHomeOffset = d.slHomeOffset;
      j.uwClampingTorque = d.uwClampingTorque;
      j.ulAcc = d.ulAcc;
      j.slDec = d.slDec;
      j.ulJerk = d.ulJerk;
      j.swActJob = CMD_HOME;
      j.boLimitSwitch = 0;
      UNS16 hp = 0;
      // The setpoint stays valid only for extended homing with the external bit, where the
      // interpolator takes no part.
      if (!((p1 & HP_EXTENDED) && (p2 & HP_EXTERN))) QDX_ClrControlBits(CMD_SWG);
      if (p1 & HP_EXTENDED) {
        // Bits 15, 1 and 0 come from the first parameter and the rest from the second: 0x8001 and
        // 0x0800 give 0x8801.
        hp = static_cast<UNS16>((p1 & 0x8003) | p2);
        // For the fixed stop the direction bit is inverted, since the word describes the move away
        // from the stop: 0x8001 with 0x0200 gives 0x8200, and 0x8000 with 0x0200 gives 0x8201.
        if (p2 & HP_FIXPOINT) hp = static_cast<UNS16>((hp & ~HP_NEGATIVE) | ((p1 & HP_NEGATIVE) ^ HP_NEGATIVE));
        QDX_SetCam(0, (p1 & HP_CAM_LOW) ? 2 : 1);
        j.slEndPosition = d.slEndPosition;
      } else {
        // The short form uses another layout, so its bits are translated one by one. A request of
        // 0x0400 becomes fixed stop plus inverted direction, 0x0201, and with the no-reversal bit
        // added below 0x1201.
        hp = static_cast<UNS16>(p1 & 0x83);
        if (p1 & 0x400) {
          hp = static_cast<UNS16>(hp | HP_FIXPOINT);
          hp = static_cast<UNS16>((hp & ~HP_NEGATIVE) | ((p1 & HP_NEGATIVE) ^ HP_NEGATIVE));
        }
        if ((p1 & 0x20) && (hp & HP_FIXPOINT)) {
          // Homing on a limit switch.
          if ((j.uwLimitSwitch & 0x2) == 0) {
            FreeIn(s);
            return End(s, CMD_ERR_LIMIT_SWITCH);
          }
          j.boLimitSwitch = 1;
          if (j.uwLimitSwitch & 0x1) {
            hp = static_cast<UNS16>(hp | HP_CAM_LOW);
            QDX_SetCam(1, 2);
          } else {
            hp = static_cast<UNS16>(hp & ~HP_CAM_LOW);
            QDX_SetCam(1, 1);
          }
        } else if (p1 & 0x20) {
          hp = static_cast<UNS16>(hp | HP_NO_CAM);
        } else if ((p1 & 0x4) == 0) {
          QDX_AddCam(0, reinterpret_cast<UNS08*>(&stApi.stCam.uwCam), 1);
          QDX_SetCam(0, 1);
        } else {
          QDX_SetCam(0, (p1 & HP_CAM_LOW) ? 2 : 1);
        }
        if (p1 & 0x40) hp = static_cast<UNS16>(hp | HP_CTL);
        // In the short form a drive that starts on the cam does not turn round; HomeIpoOnCam uses
        // its other path.
        hp = static_cast<UNS16>(hp | HP_NO_REVERSAL);
        j.slEndPosition = d.slSetPosition;
      }
      j.uwHomeParameter = hp;
      FreeIn(s);
      s.pfOnError = HomeError;
      s.pfOnBreak = HomeBreak;
      // The extended form writes 0 and travels to the end position itself after the capture; the
      // short form writes the requested position.
      if (!iWriteParameter(s, CMD_PAR_HOME_POSITION, static_cast<UNS32>((hp & HP_EXTENDED) ? 0 : j.slEndPosition),
                           true))
        return HomeError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = H_POSITION;
      return MODUL_STEP_BUSY;
    }
    case H_POSITION:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      // Passes on the extended, to-home, cam-low and direction bits. The answer is awaited before
      // the next write, as only one awaited request can be tracked at a time.
      if (!iWriteParameter(s, CMD_PAR_HOMING, j.uwHomeParameter & 0x8083u, true)) return HomeError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = H_HOMING;
      return MODUL_STEP_BUSY;
    case H_HOMING:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      if (j.uwHomeParameter & HP_FIXPOINT)
        j.uwHomeParameter = static_cast<UNS16>((j.uwHomeParameter | HP_NO_CAM) & ~HP_CTL);
      // The mask 0x7D00 holds the bits 0x4000, 0x2000, 0x1000, 0x0800, 0x0400 and 0x0100. For the
      // fixed stop the word has just gained the no-cam bit and lost HP_CTL.
      if (!iWriteParameter(s, CMD_PAR_HOMING_CYCLE, j.uwHomeParameter & 0x7D00u, true))
        return HomeError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = H_CYCLE;
      return MODUL_STEP_BUSY;
    case H_CYCLE: {
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      const UNS16 hp = j.uwHomeParameter;
      // The controller enable is supervised from now on.
      j.boRfFkt = 1;
      // The fixed stop has priority over the external bit, which counts in the extended form only.
      // The remaining cases use the interpolator.
      if (hp & HP_FIXPOINT) {
        j.pfFunc = iHomeFixPoint;
      } else if ((hp & HP_EXTENDED) && (hp & HP_EXTERN)) {
        j.pfFunc = iHomeExtern;
        // The drive need not move here, so losing the controller enable does not abort the job.
        if (j.boNoMove && (hp & HP_NO_CAM)) j.boRfFkt = 0;
      } else {
        j.pfFunc = iHomeIpo;
      }
      j.uwZustand = 0;
      md.uwZustand1 = H_RUN;
      return MODUL_STEP_BUSY;
    }
    case H_RUN: {
      const SGN16 r = j.pfFunc(s);
      if (r < 0) return HomeError(s, r);
      if (r == 0) {
        QDX_SetCam(0, 0);
        QDX_SetStatusInt(STATUS_INT_REFERENCE);
        md.uwZustand1 = 0;
        return MODUL_STEP_DONE;
      }
      // uwZustand1 and the job function already belong to XAbort at this point, so they must not
      // be changed here.
      if (r == PROC_BREAK) {
        // The procedure has switched the job to the abort procedure.
        ClearTargetMask();
        QDX_SetCam(0, 0);
      }
      return MODUL_STEP_BUSY;
    }
    default: return End(s, MODUL_DEFAULT);
  }
}

// ---- SetAbsolutePosition (job 14) ----

namespace {

// Each write to the booting parameter is followed by its read state, reached by adding 1; keep
// A_BOOT1_READ and A_BOOT2_READ directly behind their writes.
enum : UNS16 {
  A_START,
  A_SERVICE,
  A_SERVICE_READ,
  A_DISPLACEMENT0,
  A_BOOT1,
  A_BOOT1_READ,
  A_DISPLACEMENT,
  A_BOOT2,
  A_BOOT2_READ,
  A_CTL,
};

// A break in any waiting step ends the job at once (nothing is undone).
SGN16 AbsBreak(ST_CMD_SERVER& s) {
  s.ModulData.uwZustand1 = 0;
  return MODUL_STEP_DONE;
}

}  // namespace

// Writes the service parameter, clears the displacement and boots, then writes the computed
// displacement and boots again. Finally the control processor takes over the position. Writes and
// reads of a parameter are separate steps, each waiting for the DataBase's answer.
SGN16 SetAbsolutePosition(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  if (md.uwZustand1 == A_START) {
    QDX_ClrStatusInt(STATUS_INT_REFERENCE);
    // Without a multiturn encoder the job is refused, after the reference status has been cleared.
    if (!j.boMultiTurn) {
      FreeIn(s);
      return End(s, CMD_ERR_SETABSPOS);
    }
    j.slEndPosition = In(s)->unData.stCmdAbsSetPoint.slSetPosition;
    FreeIn(s);
    j.swActJob = CMD_SETABSPOS;
    s.pfOnBreak = AbsBreak;
    if (!iWriteDbParameter(s, CMD_PAR_SERVICE, 16)) return End(s, MODUL_ALLOC_FREE);
    md.uwZustand1 = A_SERVICE;
    return MODUL_STEP_BUSY;
  }
  if (md.uwZustand1 == A_CTL) {
    if ((CtlState() & Q_IWQ_CAL_MULTI) == 0) return MODUL_STEP_BUSY;
    QDX_ClrControlBits(CMD_IWQ_CAL_MULTI);
    QDX_SetStatusInt(STATUS_INT_REFERENCE);
    md.uwZustand1 = 0;
    return MODUL_STEP_DONE;
  }
  SGN16 swRet = 0, swPoll = 0;
  if (!Await(s, &swRet, &swPoll)) return swRet;
  if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
  // The value lies behind 16 bytes of element header, so with the 8 bytes of the job part a valid
  // answer has at least 26. A shorter one counts as 0, which the read states reject.
  const UNS16 uwValue = In(s)->stJob.ulLen >= 26 ? *reinterpret_cast<const UNS16*>(In(s)->unData.ubData + 16) : 0;
  FreeIn(s);
  bool boSent = true;
  switch (md.uwZustand1) {
    case A_SERVICE:
      boSent = iReadDbParameter(s, CMD_PAR_SERVICE);
      md.uwZustand1 = A_SERVICE_READ;
      break;
    case A_SERVICE_READ:
    case A_BOOT1_READ:
    case A_BOOT2_READ: {
      // 7: still running; 3: done.
      const bool boService = md.uwZustand1 == A_SERVICE_READ;
      // The same parameter is read again and the state stays, so the loop runs once per answer
      // until the value changes.
      if (uwValue == 7) {
        boSent = iReadDbParameter(s, boService ? CMD_PAR_SERVICE : CMD_PAR_BOOTING);
        break;
      }
      if (uwValue != 3) return End(s, CMD_ERR_SETABSPOS);
      if (md.uwZustand1 == A_SERVICE_READ) {
        boSent = iWriteDbParameter(s, CMD_PAR_DISPLACEMENT, 0);
        md.uwZustand1 = A_DISPLACEMENT0;
      } else if (md.uwZustand1 == A_BOOT1_READ) {
        // Taken after the boot with displacement 0, so slXact carries no older shift: slXact 1500
        // and a wanted position of 1000 give 500.
        j.slDisplacement1 = Sub(stApi.stSollIst.slXact, j.slEndPosition);
        boSent = iWriteDbParameter(s, CMD_PAR_DISPLACEMENT, static_cast<UNS32>(j.slDisplacement1));
        md.uwZustand1 = A_DISPLACEMENT;
      } else {
        QDX_SetControlBits(CMD_IWQ_CAL_MULTI);
        md.uwZustand1 = A_CTL;
      }
      break;
    }
    case A_DISPLACEMENT0:
    case A_DISPLACEMENT:
      boSent = iWriteDbParameter(s, CMD_PAR_BOOTING, 1);
      md.uwZustand1 = md.uwZustand1 == A_DISPLACEMENT0 ? A_BOOT1 : A_BOOT2;
      break;
    case A_BOOT1:
    case A_BOOT2:
      boSent = iReadDbParameter(s, CMD_PAR_BOOTING);
      md.uwZustand1 = static_cast<UNS16>(md.uwZustand1 + 1);
      break;
    default: return End(s, MODUL_DEFAULT);
  }
  // The state may already have moved on when a send fails; End sets it back to 0.
  return boSent ? MODUL_STEP_BUSY : End(s, MODUL_ALLOC_FREE);
}

}  // namespace cmd
}  // namespace sysfw
