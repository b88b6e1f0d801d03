// SysIRegler: torque-current limitation (torque limits, current circle, DC
// voltage while generating), decoupling feed-forward, d/q PI controllers
// with gain adaptation of the q controller.
#include "ControlMod/src/SysIRegler.h"

#include "ControlMod/src/SysMst.h"

namespace ctlfw {

namespace {

// These are declared ahead because the initializer of ISysIRegler_0 stores their addresses, while
// their bodies need ISysIRegler_0 itself.
void _AMod_PiReglerNeu_DoStep_ModReglerId_0();
void _AMod_PiRegler_DoStep_ModReglerIdAlt_0();
void _AMod_PiReglerAdpNeu_DoStep_ModReglerIq_0();
void _AMod_PiReglerAdp_DoStep_ModReglerIqAlt_0();

}  // namespace

constinit _ASys_SysIRegler SysIRegler[1] = {};
constinit ST_SYSIREGLER stSysIRegler = {};

// The step functions take no argument and address this object directly, so a second instance would
// need functions of its own.
constinit SysIReglerItems ISysIRegler_0 = {
    .ModIqBeg = {},
    .ModSpVorsteuerung = {},
    .CReglerId = {},
    .ModReglerId = {.DoStep = _AMod_PiReglerNeu_DoStep_ModReglerId_0},
    .ModReglerIdAlt = {.DoStep = _AMod_PiRegler_DoStep_ModReglerIdAlt_0},
    .ModIqAdp = {},
    .CReglerIq = {},
    .ModReglerIq = {.DoStep = _AMod_PiReglerAdpNeu_DoStep_ModReglerIq_0},
    .ModReglerIqAlt = {.DoStep = _AMod_PiReglerAdp_DoStep_ModReglerIqAlt_0},
};

SysIReglerItems* const ISysIRegler[1] = {&ISysIRegler_0};
constinit PF_MODSTEP pfSysIReglerDoStep[1] = {SysIReglerDoStep_0};

// The row number is the SysIReglerCCombine value passed to SysIReglerContTo, so rows and
// enumerators must keep the same order; row 5, for example, puts ModReglerIq into CReglerIq.
constinit const SysIReglerContItem SysIReglerContList[1][kSysIReglerContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysIRegler_0.CReglerId, &_AModEmpty},
    {&ISysIRegler_0.CReglerId, &ISysIRegler_0.ModReglerId},
    {&ISysIRegler_0.CReglerId, &ISysIRegler_0.ModReglerIdAlt},
    {&ISysIRegler_0.CReglerIq, &_AModEmpty},
    {&ISysIRegler_0.CReglerIq, &ISysIRegler_0.ModReglerIq},
    {&ISysIRegler_0.CReglerIq, &ISysIRegler_0.ModReglerIqAlt},
}};

constinit const SysIReglerAdrListItem SysIReglerAdrList[1][3] = {{
    {34231, &ISysIRegler_0.ModSpVorsteuerung.Out.UqVor},
    {34232, &ISysIRegler_0.ModSpVorsteuerung.Out.UdVor},
    {0xFFFF, &NullPtr},
}};

// 16384 * sqrt(1 - (i/128)^2): the q-current limit on the current circle.
constinit const std::array<SGN16, 129> SQTAB = {
    16384, 16383, 16382, 16379, 16376, 16371, 16366, 16359, 16352, 16343, 16334, 16323, 16312, 16299, 16286,
    16271, 16255, 16239, 16221, 16202, 16183, 16162, 16140, 16117, 16093, 16068, 16042, 16015, 15987, 15958,
    15928, 15896, 15864, 15830, 15795, 15760, 15723, 15685, 15645, 15605, 15563, 15521, 15477, 15432, 15386,
    15338, 15289, 15240, 15188, 15136, 15082, 15027, 14971, 14914, 14855, 14794, 14733, 14670, 14605, 14540,
    14472, 14404, 14334, 14262, 14189, 14114, 14038, 13960, 13881, 13800, 13717, 13632, 13546, 13458, 13368,
    13277, 13183, 13088, 12991, 12891, 12790, 12686, 12581, 12473, 12362, 12250, 12135, 12018, 11898, 11775,
    11650, 11522, 11391, 11257, 11121, 10980, 10837, 10690, 10540, 10385, 10227, 10065, 9898,  9727,  9551,
    9370,  9184,  8992,  8794,  8589,  8378,  8159,  7932,  7696,  7450,  7194,  6926,  6645,  6349,  6035,
    5701,  5344,  4957,  4535,  4064,  3526,  2885,  2044,  0,
};

namespace {

// PI with the integrator clamped to the output range.
SGN16 PiNeu(SGN32 e, SGN32 add, SGN32 kp, SGN32 ki, SGN32 g, SGN32& intLim) {
  // Kp is scaled by 256: an error of 100 with kp 512 gives 200, to which the feed-forward value is
  // added.
  const SGN32 p = add + ((e * kp) >> 8);
  // The integrator holds output units times 2048, so ki can act in fractions: e 100 and ki 64 add
  // 6400, about 3.1 output units per step. Its clamp ignores p, hence the second clamp on the sum.
  intLim = Limit(intLim + e * ki, -g * 2048, g * 2048);
  return static_cast<SGN16>(Limit(p + (intLim >> 11), -g, g));
}

// PI whose integrator range leaves room for the proportional part.
SGN16 PiAlt(SGN32 e, SGN32 add, SGN32 kp, SGN32 ki, SGN32 g, SGN32& iSumme) {
  // The product is formed in 64 bits, so a large error is clamped to the output range before it is
  // narrowed.
  const SGN32 p = static_cast<SGN32>(LlLimit(add + ((static_cast<SGN64>(e) * kp) >> 8), -g, g));
  // The integrator range shrinks on the side p already uses. With g 1000 and p 300 the integral
  // may reach 700 but still go down to -1000; with p -300 the range is -700 to 1000.
  const SGN32 lo = p > 0 ? -g * 2048 : (-g - p) * 2048;
  const SGN32 hi = p > 0 ? (g - p) * 2048 : g * 2048;
  iSumme = Limit(iSumme + e * ki, lo, hi);
  // No final clamp is needed, because the bounds above keep p plus the integral within -g to g.
  return static_cast<SGN16>(p + (iSumme >> 11));
}

// The result goes into the container, not the module, so readers of ReglerOut keep the same
// address whichever controller is active.
void _AMod_PiReglerNeu_DoStep_ModReglerId_0() {
  SysIReglerItems& i = ISysIRegler_0;
  auto& c = i.CReglerId;
  c.Out.ReglerOut = PiNeu(*c.In.Soll - *c.In.Ist, *c.In.Add, i.ModReglerId.Const.Kp, i.ModReglerId.Const.Ki,
                          *c.In.UdGrenz, i.ModReglerId.Loc.IntLim);
}

// This variant integrates in its own ISumme; nothing here carries the integral over from
// ModReglerId when the module is exchanged.
void _AMod_PiRegler_DoStep_ModReglerIdAlt_0() {
  SysIReglerItems& i = ISysIRegler_0;
  auto& c = i.CReglerId;
  c.Out.ReglerOut = PiAlt(*c.In.Soll - *c.In.Ist, *c.In.Add, i.ModReglerIdAlt.Const.Kp, i.ModReglerIdAlt.Const.Ki,
                          *c.In.UdGrenz, i.ModReglerIdAlt.Loc.ISumme);
}

// The gains come through the container inputs from ModIqAdp, not from module constants, so they
// can differ from step to step.
void _AMod_PiReglerAdpNeu_DoStep_ModReglerIq_0() {
  SysIReglerItems& i = ISysIRegler_0;
  auto& c = i.CReglerIq;
  c.Out.ReglerOut =
      PiNeu(*c.In.Soll - *c.In.Ist, *c.In.Add, *c.In.Kp, *c.In.Ki, *c.In.UqGrenz, i.ModReglerIq.Loc.IntLim);
}

void _AMod_PiReglerAdp_DoStep_ModReglerIqAlt_0() {
  SysIReglerItems& i = ISysIRegler_0;
  auto& c = i.CReglerIq;
  c.Out.ReglerOut =
      PiAlt(*c.In.Soll - *c.In.Ist, *c.In.Add, *c.In.Kp, *c.In.Ki, *c.In.UqGrenz, i.ModReglerIqAlt.Loc.ISumme);
}

// Bounds the q setpoint by current circle and torque limits, smooths it, then narrows the bounds
// once more if DC voltage rises while generating.
void IqBegStep(_AMod_IqBegrenzung& m) {
  // The cap keeps the table index within 0 to 128; at 16384 or more, d current uses the whole
  // circle and iqmax becomes 0.
  const SGN32 x = Abs32(*m.In.IdIst) > 16384 ? 16384 : Abs32(*m.In.IdIst);
  const SGN32 idx = x >> 7;
  const SGN32 f = (x % 128) * 512;
  // Index 128 has no right neighbour, so the last entry is used twice; f is 0 there anyway.
  const SGN32 next = idx < 128 ? SQTAB[idx + 1] : SQTAB[128];
  // Linear interpolation between entries 128 counts apart: x 8256 gives idx 64 and f 32768, so
  // 14189 + ((32768 * -75) >> 16) = 14151.
  const SGN32 iqmax = SQTAB[idx] + ((f * (next - SQTAB[idx])) >> 16);
  const SGN32 upper = Limit(*m.In.MBegP, -iqmax, iqmax);
  // Using upper as the ceiling keeps lower <= upper even for crossed torque limits: with iqmax
  // 10000, MBegP 3000 and MBegN 5000 both bounds become 3000.
  const SGN32 lower = Limit(*m.In.MBegN, -iqmax, upper);
  const SGN32 q = Limit(*m.In.IqSoll, lower, upper);
  // Mean of the current and the previous clamped setpoint. FiltAlt keeps the unfiltered q, so a
  // step from 0 to 1000 gives 500 and then 1000.
  m.Loc.FiltOut = (m.Loc.FiltAlt + q) >> 1;
  m.Loc.FiltAlt = static_cast<SGN16>(q);

  const SGN32 n = *m.In.slNist;
  const SGN32 iq = *m.In.IqIst;
  // Generating means measured speed and measured q current have opposite signs; the thresholds
  // keep noise around zero from triggering it.
  const bool generating = (n > 100000 && iq < -50) || (n < -100000 && iq > 50);
  SGN32 lo = lower;
  SGN32 hi = upper;
  if ((m.Const.ID32773 & (1u << 18)) != 0 && generating) {
    // The factor is 16384 (one) up to DcVoltMax and reaches 0 at 200 counts above it. Raised to
    // the fourth power it falls steeply: 100 counts above give k 8184, k2 4088, k4 1020, so a
    // bound of 10000 shrinks to 622.
    const SGN64 k = LlLimit(16384 - 82 * (static_cast<SGN64>(*m.In.DcVoltage) - m.Const.DcVoltMax), 0, 16384);
    const SGN64 k2 = (k * k) >> 14;
    const SGN64 k4 = (k2 * k2) >> 14;
    hi = static_cast<SGN32>((upper * k4) >> 14);
    lo = static_cast<SGN32>((lower * k4) >> 14);
  }
  // A second clamp is needed because the mean contains the previous setpoint, which may lie
  // outside bounds that have since become tighter.
  const SGN32 out = Limit(m.Loc.FiltOut, lo, hi);
  m.Out.IqSollBeg = static_cast<SGN16>(out);
  // Reaching a bound exactly already counts as limited; the other bits of Begrenzung are kept.
  if (lo < out && out < hi)
    m.Out.Begrenzung = static_cast<SGN16>(m.Out.Begrenzung & ~BEGRENZUNG_IQ);
  else
    m.Out.Begrenzung = static_cast<SGN16>(m.Out.Begrenzung | BEGRENZUNG_IQ);
}

// Computes the expected d and q voltages from the setpoints, so that the PI controllers only have
// to correct the remainder.
void SpVorsteuerungStep(_AMod_SpVorsteuerung& m) {
  const SGN32 w = *m.In.StatFreqEl;
  const SGN32 id = *m.In.IdSoll;
  const SGN32 iq = *m.In.IqSoll;
  const SGN32 gd = *m.In.UdGrenz;
  const SGN32 gq = *m.In.UqGrenz;
  // During dynamic braking the feed-forward is zeroed, while the PI controllers still run on their
  // error alone.
  if (*SysMst[0].In.Schalter & Q_DYNBR_ACT) {
    m.Out.UdVor = 0;
    m.Out.UqVor = 0;
    return;
  }
  // Each axis needs the inductance constant of the other one. Saturating after each product bounds
  // the next 64-bit product; KLq 4096 and w 1000 give a = 1000.
  const SGN32 a = Sat32((static_cast<SGN64>(m.Const.KLq) * w) >> 12);
  const SGN32 b = Sat32((static_cast<SGN64>(m.Const.KLd) * w) >> 12);
  const SGN32 rs = m.Const.KRs;
  // The resistive product fits 32 bits, since 65535 * 32768 is below 2^31. With a 1000 and iq 4096
  // the coupling term takes 1000 off ud.
  const SGN64 ud = ((rs * id) >> 16) - static_cast<SGN64>(Sat32((static_cast<SGN64>(a) * iq) >> 12));
  const SGN64 uq = static_cast<SGN64>(Sat32((static_cast<SGN64>(b) * id) >> 12)) +
                   ((static_cast<SGN64>(w) * m.Const.KEmk) >> 8) + ((rs * iq) >> 16);
  // Limiting to the voltage range also makes the narrowing to 16 bits lossless.
  m.Out.UdVor = static_cast<SGN16>(LlLimit(ud, -gd, gd));
  m.Out.UqVor = static_cast<SGN16>(LlLimit(uq, -gq, gq));
}

// Lowers the q gains linearly as the limited current setpoint grows from SchwelleU to SchwelleO,
// and holds them beyond that.
void IqAdpStep(_AMod_Adaption& m) {
  const SGN32 r = Abs32(*m.In.Ref);
  const auto& k = m.Const;
  if (r <= k.SchwelleU) {
    m.Out.Kp = k.Kp;
    m.Out.Ki = k.Ki;
  } else {
    // With SchwelleU 1000, SchwelleO 5000, Kp 800 and KpS 2048, r 3000 gives d 2000 and Kp 675;
    // from 5000 on Kp stays at 550. SchwelleO must lie above SchwelleU and the whole drop below
    // the base gain, as the result is stored unsigned.
    const SGN32 d = (r < k.SchwelleO ? r : k.SchwelleO) - k.SchwelleU;
    m.Out.Kp = static_cast<UNS16>(k.Kp - ((d * k.KpS) >> 15));
    m.Out.Ki = static_cast<UNS16>(k.Ki - ((d * k.KiS) >> 15));
  }
}

}  // namespace

// The order follows the data: the limited q setpoint feeds feed-forward, adaptation and q
// controller, and the feed-forward feeds both controllers. Another order would mix in values of
// the previous step.
void SysIReglerDoStep_0() {
  SysIReglerItems& i = ISysIRegler_0;
  IqBegStep(i.ModIqBeg);
  SpVorsteuerungStep(i.ModSpVorsteuerung);
  i.CReglerId.DoStep();
  IqAdpStep(i.ModIqAdp);
  i.CReglerIq.DoStep();
  auto& out = SysIRegler[0].Out;
  out.UdSoll = i.CReglerId.Out.ReglerOut;
  out.UqSoll = i.CReglerIq.Out.ReglerOut;
  out.IqSollBeg = i.ModIqBeg.Out.IqSollBeg;
  out.Begrenzung = i.ModIqBeg.Out.Begrenzung;
}

// Copies the input pointers, so SysIRegler[Inst].In must be wired beforehand; a later change there
// has no effect until this runs again. Constants are loaded separately by SysIReglerUpDate.
void SysIReglerInit(SGN16 Inst) {
  SysIReglerItems& i = *ISysIRegler[Inst];
  const auto& in = SysIRegler[Inst].In;
  i.ModIqBeg.In.IdIst = in.IdIst;
  i.ModIqBeg.In.IqSoll = in.IqSoll;
  i.ModIqBeg.In.MBegP = in.MBegP;
  i.ModIqBeg.In.MBegN = in.MBegN;
  i.ModIqBeg.In.DcVoltage = in.uwDcVolt;
  i.ModIqBeg.In.slNist = in.slNist;
  i.ModIqBeg.In.IqIst = in.IqIst;
  i.ModSpVorsteuerung.In.IdSoll = in.IdSoll;
  i.ModSpVorsteuerung.In.IqSoll = &i.ModIqBeg.Out.IqSollBeg;
  i.ModSpVorsteuerung.In.StatFreqEl = in.StatFreqEl;
  i.ModSpVorsteuerung.In.UdGrenz = in.UdGrenz;
  i.ModSpVorsteuerung.In.UqGrenz = in.UqGrenz;
  i.CReglerId.In.Soll = in.IdSoll;
  i.CReglerId.In.Ist = in.IdIst;
  i.CReglerId.In.Add = &i.ModSpVorsteuerung.Out.UdVor;
  i.CReglerId.In.UdGrenz = in.UdGrenz;
  i.ModIqAdp.In.Ref = &i.ModIqBeg.Out.IqSollBeg;
  i.CReglerIq.In.Soll = &i.ModIqBeg.Out.IqSollBeg;
  i.CReglerIq.In.Ist = in.IqIst;
  i.CReglerIq.In.Add = &i.ModSpVorsteuerung.Out.UqVor;
  i.CReglerIq.In.UqGrenz = in.UqGrenz;
  i.CReglerIq.In.Kp = &i.ModIqAdp.Out.Kp;
  i.CReglerIq.In.Ki = &i.ModIqAdp.Out.Ki;

  // Both containers start with the empty module; a controller is chosen afterwards through
  // SysIReglerContTo.
  ModLibSwitch(AsCont(i.CReglerId), &_AModEmpty);
  i.CReglerId.Init(&i.CReglerId);
  i.ModReglerId.Container = &i.CReglerId;
  i.ModReglerIdAlt.Container = &i.CReglerId;
  ModLibSwitch(AsCont(i.CReglerIq), &_AModEmpty);
  i.CReglerIq.Init(&i.CReglerIq);
  i.ModReglerIq.Container = &i.CReglerIq;
  i.ModReglerIqAlt.Container = &i.CReglerIq;
}

// Refreshes only gains and slopes; integrators, setpoint filter and adaptation thresholds stay
// untouched, so it suits changes during operation.
void SysIRegler_TaskIReglerTemp(SGN16 Inst) {
  SysIReglerItems& i = *ISysIRegler[Inst];
  const ST_SYSIREGLER& s = stSysIRegler;
  i.ModReglerId.Const = {s.uwIdKp, s.uwIdKi};
  i.ModReglerIdAlt.Const = {s.uwIdKp, s.uwIdKi};
  i.ModIqAdp.Const.Kp = s.uwIqKp;
  i.ModIqAdp.Const.Ki = s.uwIqKi;
  i.ModIqAdp.Const.KpS = s.uwIqStgKp;
  i.ModIqAdp.Const.KiS = s.uwIqStgKi;
}

// Preloads the integrators of the two PiNeu controllers with given voltages. The shift by 11
// matches PiNeu: 500 is stored as 1024000 and read back as 500.
void SysIRegler_TaskIReglerTempSls(SGN16 Inst) {
  ISysIRegler[Inst]->ModReglerId.Loc.IntLim = static_cast<SGN32>(stSysIRegler.swUdSls) << 11;
  ISysIRegler[Inst]->ModReglerIq.Loc.IntLim = static_cast<SGN32>(stSysIRegler.swUqSls) << 11;
}

// Loads the full parameter set and clears filter and integrators, so the controllers start again
// from zero integral.
void SysIReglerUpDate(SGN16 Inst) {
  SysIReglerItems& i = *ISysIRegler[Inst];
  const ST_SYSIREGLER& s = stSysIRegler;
  i.ModIqBeg.Const = {s.ulID32773, s.uwDcVoltMax};
  i.ModIqBeg.Loc = {};
  // The lists are positional: KLd comes before KLq here, the reverse of their order in
  // ST_SYSIREGLER.
  i.ModSpVorsteuerung.Const = {s.ulKLd, s.ulKLq, s.uwKEmk, s.uwKRs};
  i.CReglerId.Reset(&i.CReglerId);
  i.ModReglerId.Const = {s.uwIdKp, s.uwIdKi};
  i.ModReglerId.Loc = {};
  i.ModReglerIdAlt.Const = {s.uwIdKp, s.uwIdKi};
  i.ModReglerIdAlt.Loc = {};
  i.ModIqAdp.Const = {s.uwIqAdpSchwO, s.uwIqAdpSchwU, s.uwIqKp, s.uwIqKi, s.uwIqStgKp, s.uwIqStgKi};
  i.CReglerIq.Reset(&i.CReglerIq);
  i.ModReglerIq.Loc = {};
  i.ModReglerIqAlt.Loc = {};
}

// Returns -1 without touching a container when instance or row is out of range.
SGN16 SysIReglerContTo(SGN16 Inst, SGN16 c) {
  if (Inst != 0 || c < 0 || c >= kSysIReglerContRows) return -1;
  return ModLibContTo(SysIReglerContList[Inst][c]);
}

}  // namespace ctlfw
