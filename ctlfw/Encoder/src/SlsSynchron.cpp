/*
 * Each tick rebuilds the electrical angle from the stored mechanical one, derives the EMF from
 * delayed voltages and measured currents, lets the phase-locked loop advance the angle and turns
 * that step into speed and position. SyncSlsInit sets the scales first; after that the slot
 * pfPositionSLS alternates between SyncSlsAuswertungPWMOff, which clears the state, and
 * SyncSlsAuswertungPWMOn, which does the work. pfSLS holds the start-up state in pure sensorless
 * mode: ClosedLoop, OpenLoop and back. Beside an encoder it stays NoEncFct, and EncoderMonitoring
 * and SetSyncSlsActive make the change-over. They share stSls, stEmk and uwStatus, so call order
 * matters.
 */
#include "Encoder/src/SlsSynchron.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "src/SysInitFct.h"
#include "src/VJasVOS.h"

namespace ctlfw {

constinit ST_SLS stSls = {.pfSLS = NoEncFct};
constinit ST_EMK stEmk = {};
constinit ST_SLS_GL stSlsGl = {};

namespace {

constexpr UNS16 ERR_SLS_BETRIEB = 61;
constexpr UNS16 ERR_SLS_DATA = 174;
// 640 ticks of 62.5 us are 40 ms.
constexpr UNS16 OPEN_LOOP_ERROR_TICKS = 640;
constexpr UNS16 HW_ENCODER_SIGNAL = 0x000F;  // stHwCheck.uwErrorHW bits 0-3
constexpr UNS16 DZR_RESET = 0x0008;          // uwDzReglerStat: one-shot reset of the speed loop
// The no-error mask 0x000C contains the supply bit 0x0008, so supply operation also suppresses the
// missing-EMF error in OpenLoop.
constexpr UNS16 SLS_34189_FLYING = 0x0001, SLS_34189_NO_EMF_ERR = 0x000C, SLS_34189_SUPPLY = 0x0008;

bool PureSensorless() { return (stParameter.uwId32953 & 0xF0) == 0x40; }
UNS16& Status() { return stSlsGl.uwStatus; }

// Saturates instead of wrapping: 65535 still gives its exact square, 65536 gives 0xFFFFFFFF.
UNS32 Square(SGN32 x) {
  const SGN64 q = static_cast<SGN64>(x) * x;
  return q > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<UNS32>(q);
}

// The EMF of one axis: the voltage two ticks old less the inductive and
// resistive drops.
SGN32 AxisEmk(SGN16 u2, SGN16 i, SGN16 i1) {
  const SGN64 l = (static_cast<SGN64>(stEmk.ulLsAct) * (static_cast<SGN32>(i) - i1)) >> 4;
  const SGN64 r = (static_cast<SGN64>(stEmk.ulRs) * i) >> 12;
  return Sat32(static_cast<SGN64>(u2) - l - r);
}

// The weights add up to 32767, so a steady EMF passes almost unchanged through the shift by 15:
// 1000 comes out as 999.
SGN32 FilterEmk(SGN32 e, SGN32 e1, SGN32 e2) { return Sat32((9950LL * e + 12867LL * e1 + 9950LL * e2) >> 15); }

// PLL integration with the rest below the shift kept.
SGN32 ShiftKeep(SGN32& rest, SGN32 add, SGN16 shift, SGN32 mask) {
  // The mask must be (1 << shift) - 1. Then quotient and rest add up to the input for negative
  // values too: with shift 21, a sum of -1 gives the quotient -1 and the rest 2097151. Small
  // errors thus add up over the ticks instead of being rounded away.
  const SGN32 r = rest + add;
  const SGN32 q = r >> shift;
  rest = r & mask;
  return q;
}

// Called from ClosedLoop; OpenLoop itself first runs on the next tick. The open-loop angle starts
// at the last estimate, turned into an electrical angle by the pole pairs, so the motor model
// continues from there.
void ToOpenLoop() {
  ST_SLS& s = stSls;
  const UNS16 flying = stParameter.uwId34189 & (SLS_34189_FLYING | SLS_34189_SUPPLY);
  s.pfSLS = OpenLoop;
  Status() |= SLS_OPEN_LOOP | SLS_OPEN_LOOP_ENTERED;
  stSysMst.uwWinkelOpenLoop = static_cast<UNS16>(s.uwKWinkelEst * s.uwPolPaare);
  // With the flying or supply bit set no current is injected.
  const UNS16 i = flying ? UNS16(0) : s.uwIdSollOpenLoop;
  stSysMst.uwIdSollOpenLoop = i;
  stSysMst.uwIdSollStartOpenLoop = i;
  s.uwWinkel_OL_Alt = stSysMst.uwWinkelOpenLoop;
  SysMst_TaskOpenLoopTemp(0);
  SysMstContTo(0, SysMst_CMotorMod_ModOpenLoop);
  SysDzrContTo(0, SysDzr_CDzRegler_ModUfSteuer);
  s.uwCntOpenLoop = (stParameter.uwId34189 & SLS_34189_SUPPLY) ? UNS16(200) : UNS16(640);
  s.uwCntOpenLoopError = OPEN_LOOP_ERROR_TICKS;
}

// Takes the commutation angle, the position and the motor model over from the open loop to the
// estimate. Setting SLS_ACTIVE is what keeps ClosedLoop from going straight back to the open loop.
void ToClosedLoop(EncBaseData_t* vp) {
  ST_SLS& s = stSls;
  const UNS16 olAngle = SysMst[0].Out.Winkel;
  vp->uwKomm = s.uwKWinkelEst;
  stGeber.uwKomm = static_cast<UNS16>(s.uwKWinkelEst + stGeber.uwKommOffset);
  s.pfSLS = ClosedLoop;
  // The position jumps by what the estimate differs from the open-loop angle.
  const SGN32 d = static_cast<SGN16>(static_cast<UNS16>(s.uwKWinkelEst * s.uwPolPaare - olAngle));
  // uwPolFaktor shifted by 13 amounts to a division by the pole pairs. With 4 poles the factor is
  // 4096, so 1000 electrical steps become 500 mechanical ones.
  s.slLage += (d * static_cast<SGN32>(s.uwPolFaktor)) >> 13;
  vp->slZaehlerstand = s.slLage;
  stSysMst.uwWinkel = s.uwKWinkelEst;
  SysMst_TaskSyncModelFSTemp1(0);
  SysMstContTo(0, SysMst_CMotorMod_ModSyncModelFs);
  SysDzr_TaskDzReglerTemp(0);
  SysDzrContTo(0, SysDzr_CDzRegler_ModDzRegler);
  SysIRegler_TaskIReglerTempSls(0);
  Status() = static_cast<UNS16>((Status() | SLS_ACTIVE) & ~SLS_OPEN_LOOP);
  SetStatusBits(RT_Stat.ulState, Q_DYNBR_ACT);
}

}  // namespace

void SyncSlsInit() {
  const ST_PARAMETER& p = stParameter;
  ST_SLS& s = stSls;
  ST_EMK& e = stEmk;
  s = {};
  e = {};
  // Clearing the record also cleared this pointer, and SyncSlsAuswertungPWMOn calls it without a
  // check.
  s.pfSLS = NoEncFct;
  stSlsGl = {};
  s.uwVoltScale = static_cast<UNS16>(PowerUnitWord(21) / 4);
  const FLOAT64 vs = s.uwVoltScale == 0 ? 1.0 : static_cast<FLOAT64>(s.uwVoltScale);
  const FLOAT64 I = static_cast<FLOAT64>(p.ulId110);
  FLOAT64 R = p.uwId34233;
  // The second parameter stands in when the first is 0. If both are 0 the error is reported, but
  // the set-up goes on with a resistance of 0; the inductance below is handled alike.
  if (R == 0) R = 5.0 * p.uwId34164;
  if (R == 0) WriteErrorFifo(BAV, ERR_SLS_DATA, KONFIG_FEHLER, 1, 0, 0);
  FLOAT64 L = (static_cast<FLOAT64>(p.uwId34045) + p.uwId34046) / 2.0;
  if (L == 0) L = 5.0 * p.uwId34167;
  if (L == 0) WriteErrorFifo(BAV, ERR_SLS_DATA, KONFIG_FEHLER, 2, 0, 0);
  e.ulRs = static_cast<UNS32>(R * 57.9261874 * I / (vs * 1000.0));
  e.ulLs = static_cast<UNS32>(0.002262741696 * I * L / (vs * 0.0625));
  e.ulLsAct = e.ulLs;
  const FLOAT64 lf = p.uwId33149 == 0 ? 65535.0 : I * 3.584 / p.uwId33149;
  e.uwLsFact = static_cast<UNS16>(lf > 65535.0 ? 65535.0 : lf);
  stEncBaseData_SLS.slKdiw = InitDiwX(0, 1024);
  s.uwPolFaktor = p.uwId32775 == 0 ? UNS16(0) : static_cast<UNS16>(16384 / p.uwId32775);
  s.uwPolPaare = static_cast<UNS16>(p.uwId32775 / 2);
  if (PureSensorless()) {
    // 0 switches EncoderMonitoring off, as there is no encoder angle to compare with.
    s.uwMaxDeviation = 0;
    FLOAT64 k = 0;
    if (p.uwId34234 != 0)
      k = (p.uwId34234 * 13377.0 / vs) * 134217728.0 / 1e7;
    else if (p.ulId32772 != 0)
      k = (p.uwId32768 * 13377.0 / vs) * 67108864.0 / static_cast<FLOAT64>(p.ulId32772);
    s.ulEMKFaktor = static_cast<UNS32>(k > 4294967295.0 ? 4294967295.0 : k);
  } else {
    // The limit becomes a part of a 65536-step electrical turn: a parameter of 100 gives 1820,
    // about 10 degrees.
    s.uwMaxDeviation = static_cast<UNS16>(static_cast<UNS32>(p.uwId33151) * 18637 / 1024);
  }
  // 16384 stands for the current in ulId110; half of that current gives 8192, and anything above
  // it is held at 16384.
  const FLOAT64 io = p.uwId34069 * 16384.0 / (I == 0 ? 1.0 : I);
  s.uwIdSollOpenLoop = p.uwId34069 != 0 ? static_cast<UNS16>(io > 16384.0 ? 16384.0 : io) : stSysMst.uwIsqNenn;
  if (p.uwId34189 & SLS_34189_SUPPLY) {
    // Each shift is one larger than in the other branch, which halves both gains of the
    // phase-locked loop. Shifts and masks have to be changed together.
    s.swObsShift1 = 22;
    s.swObsShift2 = 19;
    s.slObsShiftMask1 = 0x3FFFFF;
    s.slObsShiftMask2 = 0x7FFFF;
  } else {
    s.swObsShift1 = 21;
    s.swObsShift2 = 18;
    s.slObsShiftMask1 = 0x1FFFFF;
    s.slObsShiftMask2 = 0x3FFFF;
  }
  s.swDir = 1;
  s.uwCntOpenLoopError = OPEN_LOOP_ERROR_TICKS;
  // The supply unit's set-up (also where the open loop takes its speed from).
  InitVJasVOS();
}

// Holds the slot while the power stage is off and clears the tracking state and status each tick.
// uwKWinkelEst and slLage are kept, so the next start continues from the last angle and position.
// uwErrorStat is not touched here either, which keeps a reported start-up error latched.
void SyncSlsAuswertungPWMOff(EncBaseData_t* vp) {
  ST_SLS& s = stSls;
  if ((RT_Stat.ulState & Q_PWM_INACT) || stGlobDat.uwPoweron == 0 ||
      (stGlobDat.uwPwmStatus & PWM_STATUS_RELEASED) == 0) {
    s.slDPhiInt = 0;
    s.uwPhi1 = s.uwPhi = 0;
    s.slSinDeltaPhiRest1 = s.slSinDeltaPhiRest2 = 0;
    s.swDir = 1;
    s.uwCnt = 0;
    s.ulEMK = s.ulEMKFilt = 0;
    s.uwCntOpenLoopError = OPEN_LOOP_ERROR_TICKS;
    Status() = 0;
    ClearStatusBits(RT_Stat.ulState, Q_DYNBR_ACT);
    vp->slDiw = 0;
    stVOSGl.uwPwmOnCounter = 0;
    return;
  }
  // The slot is switched and the same tick is already evaluated, so no sample is lost at the
  // enable.
  stGlobDat.pfPositionSLS = SyncSlsAuswertungPWMOn;
  if (PureSensorless()) s.pfSLS = ClosedLoop;
  SyncSlsAuswertungPWMOn(vp);
}

// The monitor runs before CalcEMK and therefore judges with the EMF strength of the previous tick.
// pfSLS comes last so that its state sees this tick's EMF, angle and status.
void SyncSlsAuswertungPWMOn(EncBaseData_t* vp) {
  ST_SLS& s = stSls;
  if ((RT_Stat.ulState & Q_PWM_INACT) || (stGlobDat.uwPwmStatus & PWM_STATUS_RELEASED) == 0) {
    stGlobDat.pfPositionSLS = SyncSlsAuswertungPWMOff;
    stDrehzahl.uwFiltCountAnz = InitDzFilter(stParameter.uwId32928, 20480);
    s.pfSLS = NoEncFct;
    SyncSlsAuswertungPWMOff(vp);
    return;
  }
  // The observer works on the electrical angle, while the stored one is mechanical; the product
  // wraps at 65536 as an angle should.
  s.uwPhi = static_cast<UNS16>(s.uwKWinkelEst * s.uwPolPaare);
  s.uwPhi1 = s.uwPhi;
  EncoderMonitoring(vp);
  if ((Status() & SLS_EMK_OK) && (Status() & SLS_TAKEN_OVER) == 0 && (stHwCheck.uwErrorHW & HW_ENCODER_SIGNAL))
    Status() |= SLS_TAKE_OVER_REQ;
  if (Status() & SLS_TAKE_OVER_REQ) {
    SetSyncSlsActive();
    Status() = static_cast<UNS16>(Status() & ~SLS_TAKE_OVER_REQ);
  }
  CalcEMK();
  // Each square is halved so that the sum fits 32 bits. The decaying sum below then settles near
  // alpha squared plus beta squared: an amplitude of 1000 approaches 1000000, the threshold for
  // SLS_EMK_OK.
  const UNS32 e2 = Square(stEmk.slEMKalphaFilt) / 2 + Square(stEmk.slEMKbetaFilt) / 2;
  s.ulEMK = e2 + s.ulEMK / 2;
  SGN32 delta = 0;
  if (s.ulEMK > 1000000) {
    Status() |= SLS_EMK_OK;
    SyncSlsObserver();
    // The electrical step of this tick becomes a mechanical one. A delta of 1 gives a slDz of
    // 146496, about 14.65 rpm.
    delta = (static_cast<SGN32>(s.uwPolFaktor) * static_cast<SGN16>(static_cast<UNS16>(s.uwPhi - s.uwPhi1))) >> 13;
    s.slDz = 146496 * delta;
  } else {
    s.uwPhi1 = s.uwPhi;
    // Without a usable EMF the integrator must not keep an old speed, and the angle stands still.
    s.slDPhiInt = 0;
    Status() = static_cast<UNS16>(Status() & ~SLS_EMK_OK);
    s.slDz = 0;
  }
  s.uwKWinkelEst = static_cast<UNS16>(s.uwKWinkelEst + delta);
  if (Status() & SLS_ACTIVE) {
    // SyncSlsObserver may have withdrawn SLS_EMK_OK in this very tick. SLS_ACTIVE then falls, and
    // in pure sensorless mode the ClosedLoop call below can restart the open loop at once.
    // SLS_TAKEN_OVER stays set, so an encoder drive makes no second take-over request until the
    // power stage has been off.
    if (Status() & SLS_EMK_OK) {
      vp->uwKomm = s.uwKWinkelEst;
      vp->slDiw = s.slDz;
      s.slLage += delta;
      vp->slZaehlerstand = s.slLage;
      TorqueRamp();
    } else {
      vp->slDiw = 0;
      Status() = static_cast<UNS16>(Status() & ~SLS_ACTIVE);
      ClearStatusBits(RT_Stat.ulState, Q_DYNBR_ACT);
    }
  }
  s.pfSLS(vp);
  stVOSGl.pfVOS();
}

// The history moves on before the new EMF is written, and currents and voltages are stored after
// their use. AxisEmk therefore gets the current of the last tick and the voltage of two ticks ago.
void CalcEMK() {
  ST_EMK& e = stEmk;
  const auto& o = SysMst[0].Out;
  e.slEMKalpha2 = e.slEMKalpha1;
  e.slEMKalpha1 = e.slEMKalpha;
  e.slEMKbeta2 = e.slEMKbeta1;
  e.slEMKbeta1 = e.slEMKbeta;
  e.slEMKalpha = AxisEmk(e.swUalpha2, o.Ialpha, e.swIalpha1);
  e.slEMKbeta = AxisEmk(e.swUbeta2, o.Ibeta, e.swIbeta1);
  e.slEMKalphaFilt = FilterEmk(e.slEMKalpha, e.slEMKalpha1, e.slEMKalpha2);
  e.slEMKbetaFilt = FilterEmk(e.slEMKbeta, e.slEMKbeta1, e.slEMKbeta2);
  e.swIalpha1 = o.Ialpha;
  e.swIbeta1 = o.Ibeta;
  e.swUalpha2 = e.swUalpha1;
  e.swUbeta2 = e.swUbeta1;
  e.swUalpha1 = o.Ualpha;
  e.swUbeta1 = o.Ubeta;
}

// The error is the EMF vector's component along the estimated angle; it is 0 when the EMF stands
// at right angles to it. swDir turns the sign because the EMF reverses with the direction of
// rotation.
void SyncSlsObserver() {
  ST_SLS& s = stSls;
  const ST_EMK& e = stEmk;
  const SINCOS sc = SinCos(s.uwPhi);
  const SGN32 eps =
      Sat32((-static_cast<SGN64>(e.slEMKalphaFilt) * sc.Cos - static_cast<SGN64>(e.slEMKbetaFilt) * sc.Sin) * s.swDir);
  // The integral path keeps its result in slDPhiInt, the proportional one acts on this tick alone.
  // Its shift is smaller by 3, so its gain is 8 times as high.
  s.slDPhiInt += ShiftKeep(s.slSinDeltaPhiRest1, eps, s.swObsShift1, s.slObsShiftMask1);
  const SGN32 step = s.slDPhiInt + ShiftKeep(s.slSinDeltaPhiRest2, eps, s.swObsShift2, s.slObsShiftMask2);
  s.uwPhi = static_cast<UNS16>(s.uwPhi + step);
  // Moving against the assumed direction for more than 10 ticks: the
  // estimate locked half a turn off.
  const SGN32 moved = static_cast<SGN16>(static_cast<UNS16>(s.uwPhi - s.uwPhi1));
  if (moved * s.swDir < 0) {
    // A single tick at rest or in the assumed direction restarts the count, so 11 in a row are
    // needed.
    if (++s.uwCnt > 10) {
      s.uwPhi = static_cast<UNS16>(s.uwPhi - 32768);
      s.swDir = static_cast<SGN16>(-s.swDir);
      s.uwCnt = 0;
      Status() = static_cast<UNS16>(Status() & ~SLS_EMK_OK);
    }
  } else {
    s.uwCnt = 0;
  }
}

// Moves by at most 15 per tick: from 0 to -300 takes 20 ticks.
void TorqueRamp() {
  ST_SLS& s = stSls;
  if ((Status() & SLS_BRAKING) == 0) return;
  const SGN32 d = Limit(static_cast<SGN32>(s.swTorqueSet) - s.swTorqueRamp, -15, 15);
  s.swTorqueRamp = static_cast<SGN16>(s.swTorqueRamp + d);
  // The current loop takes the braking torque in place of the speed
  // controller's (its input is written each tick before the loop runs).
  *SysMst[0].In.MSoll =
      static_cast<SGN16>(Limit((static_cast<SGN32>(s.swTorqueRamp) * stSysMst.swKsqK) >> 8, -16384, 16384));
}

// Armed by 30 ticks within the limit while the EMF is strong; they need not be consecutive, since
// a deviation before that neither triggers nor reloads the count. A weak EMF loads it again.
void EncoderMonitoring(EncBaseData_t*) {
  ST_SLS& s = stSls;
  if (s.uwMaxDeviation == 0) return;
  if ((Status() & SLS_EMK_OK) == 0 || s.ulEMK <= 2000000) {
    s.uwDeviationOKCnt = 30;
    return;
  }
  // The difference as a signed 16-bit angle before its magnitude.
  const SGN32 d0 = static_cast<SGN16>(static_cast<UNS16>(s.uwPhi - s.uwPolPaare * stGeber.uwKomm));
  const UNS32 d = static_cast<UNS32>(d0 < 0 ? -d0 : d0);
  if (d > s.uwMaxDeviation) {
    if (s.uwDeviationOKCnt == 0 && (Status() & SLS_TAKEN_OVER) == 0) {
      Status() |= SLS_TAKE_OVER_REQ;
      WriteErrorFifo(AW1, ERR_SLS_BETRIEB, ERROR_AW_MODUL, 1, 0, 0);
    }
  } else if (s.uwDeviationOKCnt > 0) {
    --s.uwDeviationOKCnt;
  }
}

// The encoder slots are disabled first, then commutation and speed are pointed at the sensorless
// record and filled with the present estimate. A second call while active changes nothing.
void SetSyncSlsActive() {
  ST_SLS& s = stSls;
  if (Status() & SLS_ACTIVE) return;
  stGlobDat.pfPosition1 = NoEncFct;
  stGlobDat.pfPosition2 = NoEncFct;
  stGlobDat.pfPosition3 = NoEncFct;
  Status() |= SLS_ACTIVE | SLS_TAKEN_OVER;
  stSysMst.uwWinkel = s.uwKWinkelEst;
  SysMst_TaskSyncModelFSTemp2(0);
  SetStatusBits(RT_Stat.ulState, Q_DYNBR_ACT);
  stEncConfigData_Kom.pEncBaseData = &stEncBaseData_SLS;
  stEncConfigData_Diw1.pEncBaseData = &stEncBaseData_SLS;
  stEncBaseData_SLS.uwKomm = s.uwKWinkelEst;
  stEncBaseData_SLS.slDiw = s.slDz;
  stGeber.uwKommOffset = 0;
  if (stParameter.uwId32928 < 20) stDrehzahl.uwFiltCountAnz = InitDzFilter(20, 20480);
  if (stParameter.uwId33150 != 0) {
    Status() |= SLS_BRAKING;
    const SGN16 t = static_cast<SGN16>(stParameter.uwId33150);
    // The braking torque is set against the direction of rotation.
    s.swTorqueSet = s.swDir < 1 ? t : static_cast<SGN16>(-t);
    // Inverse of the scaling in TorqueRamp, so the ramp starts at the present current: a reference
    // of 1000 with swKsqK 512 gives 500, which TorqueRamp turns back into 1000.
    s.swTorqueRamp = stSysMst.swKsqK == 0
                         ? SGN16(0)
                         : static_cast<SGN16>(static_cast<SGN32>(stGlobDat.swIsqRef) * 256 / stSysMst.swKsqK);
  }
  // The speed filter's ring holds the speed as each step feeds it (scaled
  // by the record's factor) and its running sum over the ring's length: both
  // preloaded with the present speed, or the sum would keep the encoder's
  // old samples against the new ones and read the speed with the wrong sign.
  const SGN64 a = s.slDz < 0 ? -static_cast<SGN64>(s.slDz) : s.slDz;
  // Scaling the magnitude and restoring the sign rounds both directions alike; shifting a negative
  // value would round it away from zero.
  const SGN64 m = (a * stEncBaseData_SLS.slKdiw) >> 10;
  const SGN32 v = Sat32(s.slDz < 0 ? -m : m);
  for (UNS16 k = 0; k < 32; ++k) stDrehzahl.slDiwFilt[k][0] = v;
  stDrehzahl.slFiltOut[0] = Sat32(static_cast<SGN64>(v) * (stDrehzahl.uwFiltMask + 1));
  stDrehzahl.uwFiltCount[0] = 0;
  InitKommVorst(63701, 198443);
  SetStatusBits(stGlobDat.uwDzReglerStat, DZR_RESET);
}

void OpenLoop(EncBaseData_t* vp) {
  ST_SLS& s = stSls;
  // 1. The slow EMF and the voltage it stands for.
  s.ulEMKFilt = static_cast<UNS32>((127ULL * s.ulEMKFilt + s.ulEMK) / 128);
  // The root is taken of a quarter of the value and doubled, which keeps the argument within the
  // positive signed range.
  FormalPar.slId33180 = static_cast<SGN32>(
      (static_cast<UNS64>(s.uwVoltScale) * static_cast<UNS32>(SqrtTab(static_cast<SGN32>(s.ulEMKFilt >> 2)) * 2)) >>
      14);
  if (s.uwCntOpenLoop > 0) --s.uwCntOpenLoop;
  // 2. Position from the open-loop angle, speed from the setpoint.
  const UNS16 w = SysMst[0].Out.Winkel;
  const SGN32 d = static_cast<SGN16>(static_cast<UNS16>(w - s.uwWinkel_OL_Alt)) + s.swLageRest;
  s.uwWinkel_OL_Alt = w;
  const SGN32 m = d * static_cast<SGN32>(s.uwPolFaktor);
  s.slLage += m >> 13;
  // The part lost by the shift is carried on in electrical steps. With 4 poles, d = 3 moves the
  // position by 1 and leaves a rest of 1 for the next tick.
  s.swLageRest =
      static_cast<SGN16>((m - ((m >> 13) << 13)) / static_cast<SGN32>(s.uwPolFaktor == 0 ? 1 : s.uwPolFaktor));
  vp->slZaehlerstand = s.slLage;
  const SGN32 n = SysDzr[0].Out.DzSollRampe;
  vp->slDiw = n;
  // 3. The EMF the speed should give.
  const SGN64 ke = (static_cast<SGN64>(n < 0 ? -n : n) * s.ulEMKFaktor) >> 28;
  // Twice the square, to compare with the squared EMF: ke = 1000 expects 2000000.
  const SGN64 exp64 = 2 * ke * ke;
  const UNS32 expected = exp64 > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<UNS32>(exp64);
  if (s.ulEMKFilt < expected) {
    // The count runs only while the EMF is too small and is reloaded otherwise, so the error needs
    // 640 such ticks in a row.
    if (s.uwCntOpenLoopError > 0 && --s.uwCntOpenLoopError == 0 &&
        (stParameter.uwId34189 & SLS_34189_NO_EMF_ERR) == 0 && (stSlsGl.uwErrorStat & 1) == 0) {
      PwmDisaErr();
      WriteErrorFifo(AW1, ERR_SLS_BETRIEB, ERROR_AW_MODUL, 2, 0, 0);
      stSlsGl.uwErrorStat |= 1;
    }
  } else {
    s.uwCntOpenLoopError = OPEN_LOOP_ERROR_TICKS;
  }
  // 4. Half-way through the start the current must follow.
  if (s.uwCntOpenLoop == 320) {
    // A start from 200 does not pass 320, so supply operation skips this test. A reference of 0
    // cannot fail it; with 4000 the current must reach 1000.
    const SGN32 id = SysMst[0].Out.IdFilt, ref = SysMst[0].Out.IsdRef;
    if ((id < 0 ? -id : id) < (ref < 0 ? -ref : ref) / 4 && (stSlsGl.uwErrorStat & 1) == 0) {
      PwmDisaErr();
      WriteErrorFifo(AW1, ERR_SLS_BETRIEB, ERROR_AW_MODUL, 3, 0, 0);
      stSlsGl.uwErrorStat |= 1;
    }
  }
  // 5. Closed loop once the EMF is there and believable.
  const bool flying = (stParameter.uwId34189 & (SLS_34189_FLYING | SLS_34189_SUPPLY)) != 0;
  // The upper bound rejects an EMF too large for the speed: 2000000 expected allows less than
  // 6000000. If 0 is expected, only the flying or supply bit lets the change happen.
  if ((Status() & SLS_EMK_OK) && s.ulEMKFilt > 3500000 && s.uwCntOpenLoop == 0 &&
      (s.ulEMKFilt < 3ULL * expected || flying))
    ToClosedLoop(vp);
}

void ClosedLoop(EncBaseData_t*) {
  // Open loop after the enable and after the EMF was lost (not while the
  // sensorless angle is in use, which the enable would otherwise end
  // every tick).
  if ((Status() & SLS_ACTIVE) != 0) return;
  // Supply operation does not wait for Q_RF.
  if ((RT_Stat.ulState & Q_RF) || (stParameter.uwId34189 & SLS_34189_SUPPLY)) ToOpenLoop();
}

void AdaptLs() {
  const auto& o = SysMst[0].Out;
  const SGN32 ia = o.Ialpha, ib = o.Ibeta;
  const SGN32 i = SqrtTab(Limit(ia * ia + ib * ib, 0, 1073741823));
  const UNS32 r0 = static_cast<UNS32>(stEmk.uwLsFact) * static_cast<UNS32>(i);
  // The cap is 0.7 of 4194304, so the inductance falls to no less than about 30 percent of ulLs.
  // At zero current the factor is 16384, exactly 1 after the shift; r = 2097152 halves the
  // inductance. CalcEMK uses the result from its next call on.
  const UNS32 r = r0 < 2936012u ? r0 : 2936012u;
  stEmk.ulLsAct = static_cast<UNS32>((static_cast<UNS64>(stEmk.ulLs) * ((4194304u - r) >> 8)) >> 14);
  stVOSGl.pfVOSCheck();
}

}  // namespace ctlfw
