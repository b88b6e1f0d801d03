// Motor models of the container CMotorMod: field-oriented models for
// synchronous and asynchronous motors (with field weakening), parallel slave,
// soft commutation, open-loop start, and the voltage-mode U/f generator.
#include "ControlMod/src/SysMst.h"

#include <cstdint>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "Encoder/src/SlsAsynchron.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {

// Computes the angles PhiIn and PhiOut, the d current reference or the U/f voltages, and the
// model-ready bit for the motor model in use. The models share one container, reached through
// Mm(): they read its input pointers and write its outputs, while lasting state sits in the
// model's own Loc. Models that follow the encoder get its increment from AngleStep and turn it
// into electrical angles in SyncAngle or FluxModel; VoltageReserve feeds the field weakening.
// SysMstModelsUpDate loads the constants and resets most models, and the SysMst_Task functions
// seed angles and start values for a change of model.
_ACont_BaseMotorMod& Mm() { return ISysMst_0.CMotorMod; }

// Angle increment of the encoder and the filtered rotor frequency (x8).
SGN32 AngleStep(UNS16& kWinkelAlt, SGN32& pt1Alt1) {
  _ACont_BaseMotorMod& c = Mm();
  const UNS16 w = *c.In.Winkel;
  // The 16-bit subtraction wraps with the angle, so a step across zero keeps its sign and size:
  // from 65530 to 4 gives 10. The true step must stay below half a turn per call.
  const SGN32 d = static_cast<SGN16>(static_cast<UNS16>(w - kWinkelAlt));
  kWinkelAlt = w;
  // Lag with gain 1/16 on a Q16 state. A steady step of 100 settles at 100 in the upper half, and
  // the shift by 13 then yields 800, eight times the step. RotorFreq is 16 bits wide, so the
  // filtered step has to stay within -4096 to 4095.
  pt1Alt1 += (d - (pt1Alt1 >> 16)) << 12;
  c.Out.RotorFreq = static_cast<SGN16>(pt1Alt1 >> 13);
  c.Out.Winkel = w;
  return d;
}

// Leads the mechanical angle by vorsteuer (Q16, in steps of d) and scales it to the electrical
// angle with polFaktor (Q8). With vorsteuer 98304, d 100, winkel 1000 and polFaktor 512 the lead
// is 150, and 1150 * 2 gives 2300. Taking winkel as signed keeps the 32-bit product small.
UNS16 SyncPhi(SGN32 vorsteuer, SGN32 d, UNS16 winkel, UNS16 polFaktor) {
  const SGN32 ext = static_cast<SGN32>((static_cast<SGN64>(vorsteuer) * d) >> 16);
  return static_cast<UNS16>(((ext + static_cast<SGN16>(winkel)) * static_cast<SGN32>(polFaktor)) >> 8);
}

// Expects d from an AngleStep call in the same step. The two angles differ only in their lead, and
// the model reports ready at once because there is no flux to build up.
void SyncAngle(SGN32 vIn, SGN32 vOut, SGN32 d, UNS16 polFaktor) {
  _ACont_BaseMotorMod& c = Mm();
  const UNS16 w = *c.In.Winkel;
  c.Out.PhiOut = SyncPhi(vOut, d, w, polFaktor);
  c.Out.PhiIn = SyncPhi(vIn, d, w, polFaktor);
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// Stator voltage magnitude filtered with gain 1/8; returns the voltage reserve.
SGN32 VoltageReserve(SGN32& isum, UNS16 spgRes) {
  _ACont_BaseMotorMod& c = Mm();
  const SGN32 ud = *c.In.Usd;
  const SGN32 uq = *c.In.Usq;
  UNS32 r2 = static_cast<UNS32>(ud * ud) + static_cast<UNS32>(uq * uq);
  if (r2 > 0x3FFFFFFFu) r2 = 0x3FFFFFFFu;  // the table root takes radicands below 2^30
  const SGN32 us = SqrtTab(static_cast<SGN32>(r2));
  // The state is Q16, so the shift by 13 applies one eighth of the deviation. The result turns
  // negative once the filtered magnitude exceeds Umax less spgRes, which is what drives the
  // weakening controllers.
  isum += (us - (isum >> 16)) << 13;
  return (*c.In.Umax - spgRes) - (isum >> 16);
}

// References into the Loc of the calling model, so both asynchronous models can run the same code
// without sharing a state.
struct FLUXSTATE {
  SGN32& Pt1Alt;
  SGN32& PiAlt;
  SGN32& Pt1Alt1;
  UNS32& Rho;
  UNS16& KWinkelAlt;
  UNS16& PhiElAlt;
};

// Rotor flux as a lag of the d current, flux controller, slip and angle.
void FluxModel(const FLUXSTATE& s, SGN32 fluxRef, UNS16 isdGr, UNS16 kRot, UNS16 kp, UNS16 ki, UNS16 kRho,
               UNS16 polFaktor, SGN32 vIn, SGN32 vOut, SGN32* kommWinkel = nullptr) {
  _ACont_BaseMotorMod& c = Mm();
  // Flux is kept in Q16 and moves by kRot / 65536 of the deviation per call. The limits are 64 and
  // 16384 in that format; after a reset to 0 the first step therefore already lifts it to 64.
  s.Pt1Alt = Limit(s.Pt1Alt + (*c.In.IsdIst - c.Out.Flux) * static_cast<SGN32>(kRot), 4194304, 1073741824);
  c.Out.Flux = static_cast<SGN16>(s.Pt1Alt >> 16);
  const SGN32 e = fluxRef - c.Out.Flux;
  if (Abs32(e) <= 162)
    c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
  else
    c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
  const SGN32 gr = isdGr;
  // PI controller in Q12. The integrator alone is held within the current limit gr, so it cannot
  // wind up beyond it, and the sum is limited again before it becomes the reference.
  s.PiAlt = Limit(s.PiAlt + e * static_cast<SGN32>(ki), -gr * 4096, gr * 4096);
  c.Out.IsdRef = static_cast<SGN16>(Limit((e * static_cast<SGN32>(kp) + s.PiAlt) >> 12, -gr, gr));

  UNS16 phi = 0;
  if (kommWinkel != nullptr) {
    // Without an encoder the observer's stator frequency turns the field
    // (it holds the slip already); its speed is the rotor frequency.
    *kommWinkel += SlsAsyncObsGl.slW1Korr;
    // The accumulator carries 10 fraction bits. In this branch Rho and the encoder state stay
    // untouched, and the slip is not added a second time.
    phi = static_cast<UNS16>(static_cast<UNS32>(*kommWinkel) >> 10);
    c.Out.Winkel = 0;
    c.Out.RotorFreq = static_cast<SGN16>(SlsAsyncObsGl.slWmFilt >> 7);
  } else {
    const SGN32 d = AngleStep(s.KWinkelAlt, s.Pt1Alt1);
    // The flux is held at 64 or more, so the slip division never sees 0.
    const SGN32 slip = SDiv32(static_cast<SGN32>(kRho) * *c.In.IsqBeg, c.Out.Flux);
    // Rho has 7 fraction bits, hence half of the Q8 pole factor: polFaktor 512 and d 100 add
    // 25600, which is 200 after the shift. Rho may overflow freely, since the lost bits lie above
    // the 16 that form the angle.
    s.Rho += static_cast<UNS32>((polFaktor >> 1) * d + slip);
    phi = static_cast<UNS16>(s.Rho >> 7);
  }
  // The lead follows the electrical step since the last call, slip included, so PhiElAlt must be
  // read before it is replaced. A vOut of 98304 at a step of 200 puts PhiOut 300 ahead of phi.
  const SGN32 delta = static_cast<SGN16>(static_cast<UNS16>(phi - s.PhiElAlt));
  s.PhiElAlt = phi;
  c.Out.PhiOut = static_cast<UNS16>(phi + ((static_cast<SGN64>(vOut) * delta) >> 16));
  c.Out.PhiIn = static_cast<UNS16>(phi + ((static_cast<SGN64>(vIn) * delta) >> 16));
}

}  // namespace

// ---- asynchronous motor --------------------------------------------------------

void _AMod_AsyncModel_Reset(void* me) {
  auto* m = static_cast<_AMod_AsyncModel*>(me);
  // Only the flux lag and the flux controller's integrator start anew. The field angle and the
  // encoder state are kept, so the angle runs on without a jump.
  m->Loc.Pt1Alt = 0;
  m->Loc.PiAlt = 0;
}

void _AMod_AsyncModel_DoStep_ModAsyncModel_0() {
  _AMod_AsyncModel& m = ISysMst_0.ModAsyncModel;
  auto& k = m.Const;
  // The commutation angle is handed over only if bits 4 to 7 of Id32953 hold 5, as in 0x52. That
  // pointer is what switches FluxModel from the encoder to the observer.
  FluxModel({m.Loc.Pt1Alt, m.Loc.PiAlt, m.Loc.Pt1Alt1, m.Loc.Rho, m.Loc.KWinkelAlt, m.Loc.PhiElAlt}, *Mm().In.FluxRef,
            k.IsdGr, k.KRot, k.Kp, k.Ki, k.KRho, k.PolFaktor, k.VorsteuerIn, k.VorsteuerOut,
            (k.Id32953 & 0xF0) == 0x50 ? &m.Loc.KommWinkel : nullptr);
}

void _AMod_AsyncModelReg_Reset(void* me) {
  auto* m = static_cast<_AMod_AsyncModelReg*>(me);
  m->Loc.Pt1Alt = 0;
  m->Loc.PiAlt = 0;
}

// Replaces the fixed flux reference with the output of a PI controller on the voltage reserve:
// less reserve means a lower reference. As im is the lower limit and -im the upper, im has to be
// zero or negative.
void _AMod_AsyncModelReg_DoStep_ModAsyncModelReg_0() {
  _AMod_AsyncModelReg& m = ISysMst_0.ModAsyncModelReg;
  auto& k = m.Const;
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  const SGN32 p = Limit(Mpy9(e, k.KpU), im, -im);
  // The integrator range is shifted by the proportional part, so the sum f stays between im and
  // -im without a further limit. With im -8000 and p 3000 the integral part may run from -11000 to
  // 5000.
  m.Loc.IntU = Limit(m.Loc.IntU + static_cast<SGN32>(k.KiU) * e, (im - p) * 65536, (-im - p) * 65536);
  const SGN32 f = p + (m.Loc.IntU >> 16);
  FluxModel({m.Loc.Pt1Alt, m.Loc.PiAlt, m.Loc.Pt1Alt1, m.Loc.Rho, m.Loc.KWinkelAlt, m.Loc.PhiElAlt}, f, k.IsdGr, k.KRot,
            k.Kp, k.Ki, k.KRho, k.PolFaktor, k.VorsteuerIn, k.VorsteuerOut);
}

// ---- synchronous motor -------------------------------------------------------

void _AMod_SyncModel_DoStep_ModSyncModel_0() {
  _AMod_SyncModel& m = ISysMst_0.ModSyncModel;
  // AngleStep comes first because SyncAngle needs its increment for the lead. This model does no
  // field weakening, so its d current reference is plain zero.
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(m.Const.VorsteuerIn, m.Const.VorsteuerOut, d, m.Const.PolFaktor);
  Mm().Out.IsdRef = 0;
}

// Clears the d current start value too, so a value written by SysMst_TaskSyncModelFSTemp1 survives
// only if no reset follows it.
void _AMod_SyncModelFsNeu_Reset(void* me) {
  auto* m = static_cast<_AMod_SyncModelFsNeu*>(me);
  m->Loc.IntLim = 0;
  m->Loc.IdSls = 0;
}

// RotorFreq is eight times the step, so 800 places the previous angle 100 behind the present one.
// For other values of those Id32953 bits the stored angle is left alone.
void _AMod_SyncModelFsNeu_Entry(void* me) {
  auto* m = static_cast<_AMod_SyncModelFsNeu*>(me);
  // Sensorless: the first increment after the switch equals the estimate.
  if ((m->Const.Id32953 & 0xF0) == 0x40)
    m->Loc.KWinkelAlt = static_cast<UNS16>(*Mm().In.Winkel - (Mm().Out.RotorFreq >> 3));
}

void _AMod_SyncModelFsNeu_DoStep_ModSyncModelFs_0() {
  _AMod_SyncModelFsNeu& m = ISysMst_0.ModSyncModelFs;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(k.VorsteuerIn, k.VorsteuerOut, d, k.PolFaktor);
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  // Upper limit of the d current, in proportion to the q current: at half of IsqNenn it is half of
  // Im1, and without q current it is 0. The lower limit im does not depend on load.
  const SGN32 l = SDiv32(Abs32(*c.In.IsqBeg) * k.Im1, k.IsqNenn);
  const SGN32 p = (e * static_cast<SGN32>(k.KpU)) >> 9;
  // Integrator and sum are limited separately to the range im to l, so the integrator stops at a
  // limit even while the proportional part points the other way.
  m.Loc.IntLim = Limit(m.Loc.IntLim + e * static_cast<SGN32>(k.KiU), im * 65536, l * 65536);
  const SGN32 idFw = Limit(p + (m.Loc.IntLim >> 16), im, l);
  // Fades the start value from the hand-over by 20 per call towards zero without overshooting: 50,
  // 30, 10, 0 and likewise -50, -30, -10, 0.
  if (m.Loc.IdSls < -20)
    m.Loc.IdSls = static_cast<SGN16>(m.Loc.IdSls + 20);
  else
    m.Loc.IdSls = static_cast<SGN16>(m.Loc.IdSls - 20 > 0 ? m.Loc.IdSls - 20 : 0);
  // The fading start value may lift the reference above l, but not below im. IdAdd comes after
  // that limit and is bounded only by the final 16384.
  c.Out.IsdRef = static_cast<SGN16>(Limit(Limit(m.Loc.IdSls + idFw, im, 16384) + *c.In.IdAdd, -16384, 16384));
}

void _AMod_SyncModelFs_Reset(void* me) {
  auto* m = static_cast<_AMod_SyncModelFs*>(me);
  m->Loc.Diff = 0;
  m->Loc.IntLim = 0;
}

void _AMod_SyncModelFs_DoStep_ModSyncModelFsAlt_0() {
  _AMod_SyncModelFs& m = ISysMst_0.ModSyncModelFsAlt;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(k.VorsteuerIn, k.VorsteuerOut, d, k.PolFaktor);
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  const SGN32 l = SDiv32(Abs32(*c.In.IsqBeg) * k.Im1, k.IsqNenn);
  // Unlike ModSyncModelFs, this limits the proportional part first and gives the integrator what
  // is left of the range. With im -8000, l -1000 and p -3000 the integral part may lie between
  // -5000 and 2000, so the sum needs no limit.
  const SGN32 p = Limit(Mpy9(e, k.KpU), im, l);
  m.Loc.IntLim = Limit(m.Loc.IntLim + static_cast<SGN32>(k.KiU) * e, (im - p) * 65536, (l - p) * 65536);
  c.Out.IsdRef = static_cast<SGN16>(p + (m.Loc.IntLim >> 16));
}

// ---- parallel slave, soft commutation, open loop --------------------------------

void _AMod_ParallelSlave_DoStep_ModParallelSlave_0() {
  _AMod_ParallelSlave& m = ISysMst_0.ModParallelSlave;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const UNS16 pgt = *c.In.Pgt;
  // The change of Pgt from nonzero to 0 marks a new master angle. Its difference to the last one
  // is spread over CountInit calls: 103 over 8 gives a step of 12 and a rest of 7, so seven calls
  // move by 13 and one by 12.
  if (pgt == 0 && m.Loc.PgtAlt != 0) {
    const UNS16 w = static_cast<UNS16>(*c.In.WinkParallel);
    const SGN32 delta = static_cast<SGN16>(static_cast<UNS16>(w - m.Loc.WinkelAlt));
    m.Loc.Schritt = SDiv32(delta, k.CountInit);
    m.Loc.Rest = delta - m.Loc.Schritt * k.CountInit;
    m.Loc.WinkelAlt = w;
    // Restarting from the received angle keeps errors of the interpolation from adding up. If the
    // next edge comes late, the angle runs on with the last step.
    m.Loc.WinkelAbs = w;
  }
  m.Loc.PgtAlt = pgt;
  SGN32 s = m.Loc.Schritt;
  if (m.Loc.Rest > 0) {
    s += 1;
    m.Loc.Rest -= 1;
  } else if (m.Loc.Rest < 0) {
    s -= 1;
    m.Loc.Rest += 1;
  }
  m.Loc.WinkelAbs += s;
  // One lead grows with the step, the other with its change since the last call. WinkelDiffAlt may
  // therefore be overwritten only after b is formed.
  const SGN32 a = Mpy10(k.VorFakt, s);
  const SGN32 b = Mpy10(k.VorFakt, s - m.Loc.WinkelDiffAlt);
  m.Loc.WinkelDiffAlt = static_cast<SGN16>(s);
  const SGN32 base = static_cast<SGN16>(m.Loc.WinkelAbs) + a + b;
  c.Out.PhiOut = static_cast<UNS16>(((base + ((static_cast<SGN64>(k.VorsteuerOut) * s) >> 16)) * k.PolFaktor) >> 8);
  c.Out.PhiIn = static_cast<UNS16>(((base + ((static_cast<SGN64>(k.VorsteuerIn) * s) >> 16)) * k.PolFaktor) >> 8);
  c.Out.IsdRef = static_cast<SGN16>(*c.In.IsdParallel);
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

void _AMod_SoftKomm_DoStep_ModSoftKomm_0() {
  // Everything is passed through: the angle is used as given, with no lead and no pole factor, so
  // the source has to deliver it ready for use.
  _ACont_BaseMotorMod& c = Mm();
  c.Out.IsdRef = *c.In.IdSoftKomm;
  c.Out.PhiIn = *c.In.WinkSoftKomm;
  c.Out.PhiOut = *c.In.WinkSoftKomm;
  c.Out.Winkel = *c.In.WinkSoftKomm;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

void _AMod_OpenLoop_Reset(void* me) {
  auto* m = static_cast<_AMod_OpenLoop*>(me);
  // Default target and speed source. SysMst_TaskOpenLoopTemp replaces both and so has to run after
  // this reset. The pointer is copied, hence the container input must be connected beforehand.
  m->Loc.IdSoll = stSysMst.uwIsqNenn;
  m->Loc.IdSollAkt = 0;
  m->Loc.DzSollRampe = Mm().In.DzSollRampe;
}

void _AMod_OpenLoop_DoStep_ModOpenLoop_0() {
  _AMod_OpenLoop& m = ISysMst_0.ModOpenLoop;
  _ACont_BaseMotorMod& c = Mm();
  if ((*c.In.Schalter & Q_RF) == 0) {
    c.Out.IsdRef = 0;
    m.Loc.IdSollAkt = 0;
  } else if (c.Out.IsdRef < m.Loc.IdSoll) {
    // The ramp is Q12, so a DeltaIdSoll of 2048 raises the reference by one every second call. It
    // stops at the first value that reaches IdSoll; without Q_RF it falls back to 0 at once.
    m.Loc.IdSollAkt += m.Const.DeltaIdSoll;
    c.Out.IsdRef = static_cast<SGN16>(m.Loc.IdSollAkt >> 12);
  }
  const SGN32 n = *m.Loc.DzSollRampe;
  const SGN32 kdzl = static_cast<SGN32>(m.Const.KDzl);
  // The remainder of the division is carried over, so slow speeds still turn the field. With kdzl
  // 1000 and n 300 the first three calls give no step, the fourth gives 1 and leaves 200.
  m.Loc.WinkelRest += n;
  const SGN32 delta = SDiv32(m.Loc.WinkelRest, kdzl);
  m.Loc.WinkelRest -= static_cast<SGN16>(delta) * kdzl;
  c.Out.Winkel = static_cast<UNS16>(c.Out.Winkel + delta);
  // Dividing by 4 first keeps the product within 32 bits up to an n of about 37 million. An n of
  // 4194304 gives 229.
  c.Out.RotorFreq = static_cast<SGN16>(((n >> 2) * 229) >> 20);
  c.Out.PhiIn = c.Out.Winkel;
  c.Out.PhiOut = c.Out.Winkel;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// ---- voltage-mode models ------------------------------------------------------

void _AMod_UfGenerator_Reset(void* me) {
  auto* m = static_cast<_AMod_UfGenerator*>(me);
  // Clears the generator's state and the shared container outputs it depends on. The ready bit
  // stays off until the next DoStep of a model sets it.
  m->Loc = {};
  _ACont_BaseMotorMod& c = Mm();
  c.Out.PhiIn = 0;
  c.Out.PhiOut = 0;
  c.Out.IsdRef = 0;
  c.Out.Flux = 0;
  c.Out.Error = 0;
  c.Out.DzReglerStat = 0;
  c.Out.DzSoll = 0;
  c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
}

void _AMod_UfGenerator_DoStep_ModUfGenerator_0() {
  _AMod_UfGenerator& m = ISysMst_0.ModUfGenerator;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 isd = *c.In.IsdIst;
  const SGN32 isq = *c.In.IsqIst;
  const UNS32 i2 = static_cast<UNS32>(isd * isd) + static_cast<UNS32>(isq * isq);
  // The squared current is compared directly, which saves the root, so ulUF_IntStop has to be a
  // squared value as well. The bit follows the comparison in both directions.
  if (i2 >= k.ulUF_IntStop)
    c.Out.DzReglerStat |= 0x0020;
  else
    c.Out.DzReglerStat &= static_cast<UNS16>(~0x0020);

  // Smooths the speed ramp with a gain of ZeitKonst / 65536 per call; 0 turns the smoothing off
  // and passes the ramp straight through.
  if (k.ZeitKonst != 0) {
    m.Loc.Int += static_cast<SGN64>(k.ZeitKonst) * (*c.In.DzSollRampe - m.Loc.DzSollRampe);
    m.Loc.DzSollRampe = static_cast<SGN32>(m.Loc.Int >> 16);
  } else {
    m.Loc.DzSollRampe = *c.In.DzSollRampe;
  }
  const SGN32 n = m.Loc.DzSollRampe;

  // Voltage factor in Q12, 4096 being full voltage. With RampStat 0 it becomes limit over squared
  // current: a limit of 1048576 and a squared current of 2097152 give 2048, half the voltage. The
  // divisor is at least 1, so zero current does not divide by zero.
  SGN32 kRed = 4096;
  if (*c.In.RampStat == 0) {
    const UNS32 den = (i2 >> 12) > 1 ? (i2 >> 12) : 1;
    const UNS32 q = UDiv32(k.ulUF_IntStop & ~0xFFFu, den);
    kRed = q > 4096 ? 4096 : static_cast<SGN32>(q);
  }

  // Lag with gain 1/128 on the scaled q current. The resistive drop cc formed from it raises the
  // speed by y and, further down, the d voltage, so both corrections follow the load slowly.
  m.Loc.IsqIst_A = (127 * m.Loc.IsqIst_A + isq * k.KAmp) >> 7;
  const SGN32 cc = Mpy20(k.Rs, m.Loc.IsqIst_A);
  const SGN32 y = Mpy20(static_cast<SGN32>(k.KDzl), cc + (cc >> 2));
  const SGN32 f = n + y;
  m.Loc.PhiSt = static_cast<UNS16>(m.Loc.PhiSt + SDiv32(f, static_cast<SGN32>(k.KDzl)));
  c.Out.PhiIn = m.Loc.PhiSt;
  c.Out.PhiOut = m.Loc.PhiSt;
  const UNS32 comp = (k.ulKomp * static_cast<UNS32>(Abs32(cc >> 15))) >> 12;
  c.Out.UdSollUf = static_cast<SGN16>(k.UMin + comp);
  // The line uses the corrected speed f, whereas DzSoll reports n without the correction. The
  // reduction acts after the limit and on the q voltage only.
  const SGN32 uq = Limit(((f >> 15) * k.KRpmVolt) >> 9, -32752, 32752);
  c.Out.UqSollUf = static_cast<SGN16>((uq * kRed) >> 12);
  c.Out.DzSoll = n;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// ---- parameter test signals ------------------------------------------------

namespace {

constexpr SGN32 kUoutLimit = 536608768;  // 32752 in Q14

// A current parameter in the current unit: ((x * 1024) / ID 110) * 16,
// at most 16383.
SGN32 ScaleCurrent(UNS32 x) {
  // The result moves in steps of 16. A current equal to ulId110 would give 16384 and is cut to
  // 16383; half of it gives 8192. Above 4194303 the 32-bit product would wrap.
  const UNS32 q = UDiv32(x * 1024u, stParameter.ulId110) * 16u;
  return q > 16383u ? 16383 : static_cast<SGN32>(q);
}

SGN32 Sat32(SGN64 v, SGN32 lim) { return static_cast<SGN32>(v > lim ? lim : (v < -lim ? -lim : v)); }

// The voltage of the test speed on the U/f line.
SGN16 TestSpeedVoltage(const _AMod_GetParams& m) {
  return static_cast<SGN16>(Limit(((m.Loc.DzSoll >> 15) * m.Const.KRpmVolt) >> 9, -32752, 32752));
}

// m = 1, 2: a voltage ramp along alpha until the current limit (the search),
// then a triangle between the limits found, reduced while the inverter or
// motor load is high.
void RampAndTriangle(_AMod_GetParams& m, UNS16 mode, bool rf, SGN32 ia, SGN32 ib) {
  auto& l = m.Loc;
  l.WaitMagnetisierung = 0;
  l.WaitSettling = 0;
  // slUimax doubles as the state: 0 means the search is running, any other value that the limits
  // are known. Taking away the enable clears it, so the next enable searches again.
  if (!rf) {
    l.slUout = 0;
    l.slUimax = 0;
  } else if (l.slUimax == 0) {
    // Q14 voltage, so 2048 is one eighth of a unit per call. The last voltage with both currents
    // within swImag is kept as slUimagNom, which NoLoadTest uses; the search has to run before
    // that test.
    l.slUout += 2048;
    if (Abs32(ia) <= l.swImag && Abs32(ib) <= l.swImag) l.slUimagNom = l.slUout;
    if (Abs32(ia) > l.swImax || Abs32(ib) > l.swImax || (l.slUout >> 14) >= 16384) {
      l.slUimax = l.slUout;
      // Mode 1 swings between 0 and the voltage found, mode 2 between both signs of it. One base
      // step is 1/2000 of that voltage, and the triangle starts downwards.
      l.slUimin = mode == 1 ? 0 : -l.slUout;
      l.slUBaseStep = l.slUout / 2000;
      l.slUStep = -l.slUBaseStep;
    }
  } else {
    const SGN32 load = FormalPar.uwId33101 > FormalPar.uwId33102 ? FormalPar.uwId33101 : FormalPar.uwId33102;
    // Up to a load of 744 nothing is reduced; from 1000 on the full reduction applies. An
    // swI2tFactor of 32 then gives 16384 - 256 * 32 = 8192, half amplitude. Step and limits shrink
    // by the same factor, so the period hardly changes.
    const SGN32 t = Limit(load - 744, 0, 256);
    const SGN64 g = 16384 - t * l.swI2tFactor;
    const SGN64 v = l.slUout + ((static_cast<SGN64>(l.slUStep) * g) >> 14);
    const SGN64 upper = (l.slUimax >> 14) * g;
    const SGN64 lower = (l.slUimin >> 14) * g;
    if (v > upper) {
      l.slUout = Sat32(upper, INT32_MAX);
      l.slUStep = -l.slUBaseStep;
    } else if (v < lower) {
      l.slUStep = l.slUBaseStep;
      l.slUout = Sat32(lower, INT32_MAX);
    } else {
      l.slUout = static_cast<SGN32>(v);
    }
  }
  l.PhiSt = 0;
}

// m = 4, 5: a square wave of amplitude A, between A and -A (4000 steps) or
// A and 0 (800 steps), started anew after 16000 steps.
void SquareWave(_AMod_GetParams& m, UNS16 mode, UNS16 tss) {
  auto& l = m.Loc;
  // The amplitude sits in the switch word from bit 6 upwards, above the mode bits. The 16000 steps
  // hold 4 periods of 4000 or 20 of 800, so the restart falls on a period boundary.
  const SGN32 a = static_cast<SGN32>(static_cast<UNS32>(tss >> 6) * m.Const.VScale);
  const UNS32 period = mode == 4 ? 4000u : 800u;
  const SGN32 low = mode == 4 ? -a : 0;
  l.uli += 1;
  if (l.uli > 16000u) {
    l.uli = 0;
    l.slUout = a;
  } else {
    l.slUout = l.uli % period < period / 2 ? a : low;
  }
  l.PhiSt = 0;
}

// m = 6: the rotating no-load test: magnetise at standstill, run up to 7/8
// of the rated speed on the U/f line, settle there with the magnetising
// voltage corrected towards the magnetising current, run down.
void NoLoadTest(_AMod_GetParams& m, bool rf, UNS16 tss, SGN32 ia, SGN32 ib, SGN32 ua, SGN32 ub) {
  auto& l = m.Loc;
  const SGN64 p = static_cast<SGN64>(ib) * ub + static_cast<SGN64>(ia) * ua;
  l.slWirkleistung = Sat32(p, INT32_MAX);
  // Without positive active power the angle is led by 100 for this call; the caller clears the
  // lead before each call.
  if (p <= 0) l.PhiVorsteuer = 100;
  const UNS32 i2 = static_cast<UNS32>(ia * ia) + static_cast<UNS32>(ib * ib);
  const SGN32 dn = (tss & 0x40u) ? (l.DzStep >> 3) : l.DzStep;
  // Two-point control: the correction moves by a fixed Q14 step up or down. Targets compare
  // squares, so 4 times ulImag_quad stands for twice the magnetising current and 2 times for about
  // 1.41 times.
  auto correct = [&](UNS32 target, SGN32 step) { l.slUiKorr += i2 >= target ? -step : step; };
  if (!rf) {
    l.slUimag = l.slUimagNom / 2;
    // The counter is shared with the magnetising phase. After a run it is already above 4000, so
    // the speed runs down at once, and reaching 0 clears it so that the next enable magnetises
    // again.
    if (l.WaitMagnetisierung <= 4000) {
      l.swUmax = TestSpeedVoltage(m);
      l.WaitMagnetisierung = static_cast<UNS16>(l.WaitMagnetisierung + 1);
    } else {
      if (l.DzSollRampe > 0) {
        l.DzSollRampe -= dn;
        correct(2u * l.ulImag_quad, 5000);
      }
      if (l.DzSollRampe <= 0) {
        l.DzSollRampe = 0;
        l.slUiKorr = 0;
        l.WaitMagnetisierung = 0;
        l.WaitSettling = 0;
      }
    }
  } else if (l.DzSollRampe <= l.DzSoll) {
    if (l.WaitMagnetisierung <= 16000) {
      l.DzSollRampe = 0;
      l.PhiSt = 0;
      l.WaitMagnetisierung = static_cast<UNS16>(l.WaitMagnetisierung + 1);
      l.slUimag = l.slUimagNom;
      correct(4u * l.ulImag_quad, 5000);
    } else {
      l.DzSollRampe += dn;
      l.swUmax = TestSpeedVoltage(m);
      // Stores the voltage reached for the settling phase, which starts once the ramp has passed
      // DzSoll.
      l.IntLim = static_cast<SGN32>(l.swUmax) << 12;
      l.WaitSettling = 0;
      l.slUimag = l.slUimagNom / 2;
      correct(2u * l.ulImag_quad, 5000);
    }
  } else {
    l.slUimag = 0;
    // The correction uses coarse steps for the first 9999 calls and finer ones up to 20000. After
    // that it is frozen and the voltage stays constant.
    if (l.WaitSettling <= 19999) {
      l.WaitSettling = static_cast<UNS16>(l.WaitSettling + 1);
      l.swUmax = static_cast<SGN16>(l.IntLim >> 12);
      correct(l.ulImag_quad, l.WaitSettling <= 9999 ? 12500 : 5000);
    }
  }
  const SGN32 n = l.DzSollRampe;
  l.PhiSt = static_cast<UNS16>(l.PhiSt + SDiv32(n, static_cast<SGN32>(m.Const.KDzl)));
  // Speed-dependent voltage in proportion to the ramp, reaching swUmax at DzSoll. The 64-bit
  // product avoids overflow, and the zero check covers a rated speed of 0.
  const SGN64 q = l.DzSoll != 0 ? static_cast<SGN64>(n) * l.swUmax / l.DzSoll : 0;
  l.slUout = Sat32(static_cast<SGN64>(l.slUiKorr) + l.slUimag + q * 16384, kUoutLimit);
  Mm().Out.DzSoll = n;
}

}  // namespace

// The motor parameters are read here directly (the test needs them as they
// stand, not as the control records were computed from them).
void _AMod_GetParams_Reset(void* me) {
  auto* m = static_cast<_AMod_GetParams*>(me);
  auto& l = m->Loc;
  _ACont_BaseMotorMod& c = Mm();
  l.PhiSt = 0;
  c.Out.PhiIn = 0;
  c.Out.PhiOut = 0;
  c.Out.DzSoll = 0;
  c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
  l.slUout = 0;
  // Forces a new search in modes 1 and 2. slUimagNom is not cleared and remains available to the
  // no-load test.
  l.slUimax = 0;
  l.slUStep = 0;
  // 11585 / 16384 = 1 / sqrt(2).
  l.swImax = static_cast<SGN16>((ScaleCurrent(stParameter.uwId109) * 11585) >> 14);
  l.swImag = static_cast<SGN16>((ScaleCurrent(stParameter.uwId32769) * 11585) >> 14);
  // The factor 2 undoes the squared 1 / sqrt(2) in swImag, so this is the square of the full
  // current value, fit for comparison with the sum of both axis squares.
  l.ulImag_quad = 2u * static_cast<UNS32>(l.swImag * l.swImag);
  const UNS32 iNenn = stParameter.uwId111 < stParameter.ulId112 ? stParameter.uwId111 : stParameter.ulId112;
  const UNS32 ratio = UDiv32(static_cast<UNS32>(ScaleCurrent(iNenn)) * 16384u, static_cast<UNS32>(l.swImax));
  // Chosen so that 256 load steps lower the amplitude to about the ratio of rated to maximum
  // current: a ratio of 8192 gives 32.
  l.swI2tFactor = static_cast<SGN16>((16384 - static_cast<SGN32>(ratio)) >> 8);
  const UNS32 nNenn = stParameter.ulId32772;
  l.DzSoll = static_cast<SGN32>(nNenn - (nNenn >> 3));
  l.DzStep = static_cast<SGN32>(UDiv32(static_cast<UNS32>(l.DzSoll), 2000u));
}

void _AMod_GetParams_DoStep_ModGetParams_0() {
  _AMod_GetParams& m = ISysMst_0.ModGetParams;
  _ACont_BaseMotorMod& c = Mm();
  auto& l = m.Loc;
  const SGN32 ia = *c.In.Ialpha, ib = *c.In.Ibeta, ua = *c.In.Ualpha, ub = *c.In.Ubeta;
  l.PhiVorsteuer = 0;
  // Currents and voltages are summed over 8 calls and published as means, hence the shift by 3;
  // sums and counter then start again.
  l.slIalpha += ia;
  l.slUalpha += ua;
  l.slIbeta += ib;
  l.slUbeta += ub;
  l.uwi = static_cast<UNS16>(l.uwi + 1);
  if (l.uwi >= 8) {
    FormalPar.slId33176 = l.slIalpha >> 3;
    FormalPar.slId33177 = l.slUalpha >> 3;
    FormalPar.slId33178 = l.slIbeta >> 3;
    FormalPar.slId33179 = l.slUbeta >> 3;
    l.slIalpha = l.slUalpha = l.slIbeta = l.slUbeta = 0;
    l.uwi = 0;
  }
  const UNS16 tss = *c.In.TestSignalSchalter;
  const UNS16 mode = tss & 0x0Fu;
  const bool rf = (*c.In.Schalter & Q_RF) != 0;
  switch (mode) {
    case 1:
    case 2: RampAndTriangle(m, mode, rf, ia, ib); break;
    case 4:
    case 5: SquareWave(m, mode, tss); break;
    case 6: NoLoadTest(m, rf, tss, ia, ib, ua, ub); break;
    default: break;  // voltage and angle held
  }
  const UNS16 phi = static_cast<UNS16>(l.PhiSt + (mode == 6 ? l.PhiVorsteuer : 0));
  // The whole voltage lies on the d axis, so its direction is set by phi alone.
  c.Out.UdSollUf = static_cast<SGN16>(l.slUout >> 14);
  c.Out.UqSollUf = 0;
  c.Out.PhiIn = phi;
  c.Out.PhiOut = phi;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// ---- constants and partial updates -----------------------------------------------

void SysMstModelsUpDate(SysMstItems& i) {
  const ST_SYSMST& s = stSysMst;
  {
    auto& k = i.ModAsyncModel.Const;
    // These lists are positional: their order must match the fields of each Const, and two swapped
    // values of the same type would go unnoticed. Each reset follows its constants.
    k = {s.uwIsdGr, s.uwPolFaktor, s.uwKRot,        s.uwKpFlux,      s.uwKiFlux,
         s.uwKRho,  s.uwId32953,   s.slVorsteuerIn, s.slVorsteuerOut};
    i.ModAsyncModel.Reset(&i.ModAsyncModel);
  }
  {
    auto& k = i.ModAsyncModelReg.Const;
    k = {s.uwIsdGr,       s.uwPolFaktor,    s.uwKRot, s.uwKpFlux, s.uwKiFlux, s.uwKRho,
         s.slVorsteuerIn, s.slVorsteuerOut, s.uwKpU,  s.uwKiU,    s.uwSpgRes, s.swIm};
    i.ModAsyncModelReg.Reset(&i.ModAsyncModelReg);
  }
  i.ModSyncModel.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor};
  i.ModSyncModelFs.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor, s.uwKpU, s.uwKiU,
                            s.uwSpgRes,      s.uwIsqNenn,      s.swIm,        s.swIm1, s.uwId32953};
  i.ModSyncModelFs.Reset(&i.ModSyncModelFs);
  i.ModSyncModelFsAlt.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor, s.uwKpU, s.uwKiU,
                               s.uwSpgRes,      s.uwIsqNenn,      s.swIm,        s.swIm1};
  i.ModSyncModelFsAlt.Reset(&i.ModSyncModelFsAlt);
  // CountInit is narrowed to a signed 16-bit value, so it must not exceed 32767. This model and
  // ModSyncModel are not reset here and keep their state.
  i.ModParallelSlave.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.slVorFakt, s.uwPolFaktor,
                              static_cast<SGN16>(s.uwCountInit)};
  i.ModOpenLoop.Const = {s.ulKDzl, s.uwDeltaIdSoll};
  i.ModOpenLoop.Reset(&i.ModOpenLoop);
  i.ModUfGenerator.Const = {s.ulKDzl,      s.uwUMin, static_cast<SGN16>(s.slKRpmVolt),
                            s.sl_Rs,       s.swKAmp, s.ulUF_StromReduz,
                            s.uwZeitKonst, s.ulKomp};
  i.ModUfGenerator.Reset(&i.ModUfGenerator);
  i.ModGetParams.Const = {s.ulKDzl, s.ulVScale, static_cast<SGN16>(s.slKRpmVolt)};
  i.ModGetParams.Reset(&i.ModGetParams);
}

// Hand-over from the open-loop start to ModSyncModelFs (called just before
// the switch): the angle the model will take, and the present currents and
// voltages in that frame as start values of the d-current, the speed
// controller and the current controllers, so that nothing steps.
void SysMst_TaskSyncModelFSTemp1(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  _ACont_BaseMotorMod& c = i.CMotorMod;
  _AMod_SyncModelFsNeu& m = i.ModSyncModelFs;
  // RotorFreq is divided by 8 to get back the step per call that SyncPhi expects, so this angle
  // matches the one SyncAngle will form.
  const UNS16 phi = SyncPhi(m.Const.VorsteuerIn, c.Out.RotorFreq >> 3, *c.In.Winkel, m.Const.PolFaktor);
  c.Out.PhiIn = phi;
  const SINCOS sc = SinCos(phi);
  const SGN64 ia = *c.In.Ialpha, ib = *c.In.Ibeta;
  constexpr SGN64 kLim = 536854528;  // 16383.5 in Q15
  // Rotates the measured currents into the frame of phi with Q15 sine and cosine. The d part lands
  // in IdSls, from where the model's DoStep fades it out.
  m.Loc.IdSls = static_cast<SGN16>(LlLimit(sc.Cos * ia + sc.Sin * ib, -kLim, kLim) >> 15);
  stSysDzr.swIqSls = static_cast<SGN16>(LlLimit(sc.Cos * ib - sc.Sin * ia, -kLim, kLim) >> 15);
  const SGN32 ua = i.ModTransDqAb.Out.Ualpha, ub = i.ModTransDqAb.Out.Ubeta;
  stSysIRegler.swUdSls = static_cast<SGN16>((sc.Cos * ua + sc.Sin * ub) >> 15);
  stSysIRegler.swUqSls = static_cast<SGN16>((sc.Cos * ub - sc.Sin * ua) >> 15);
}

// Sets the previous angle in both synchronous models, so their first AngleStep sees a real
// increment and not the distance to an outdated angle.
void SysMst_TaskSyncModelFSTemp2(SGN16 Inst) {
  ISysMst[Inst]->ModSyncModel.Loc.KWinkelAlt = stSysMst.uwWinkel;
  ISysMst[Inst]->ModSyncModelFs.Loc.KWinkelAlt = stSysMst.uwWinkel;
}

void SysMst_TaskOpenLoopTemp(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  i.ModOpenLoop.Loc.IdSoll = stSysMst.uwIdSollOpenLoop;
  i.CMotorMod.Out.IsdRef = static_cast<SGN16>(stSysMst.uwIdSollStartOpenLoop);
  i.CMotorMod.Out.Winkel = stSysMst.uwWinkelOpenLoop;
  i.ModOpenLoop.Loc.DzSollRampe = stSysMst.pslDzSollOpenLoop;
}

}  // namespace ctlfw
