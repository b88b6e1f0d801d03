// SysStromregler: selects the current-controller structure (PI pair, state
// space, self-tuning test controller, or open-loop voltage pass-through).
#include "ControlMod/src/SysStromregler.h"

#include "ControlMod/src/SysIRegler.h"

namespace ctlfw {

namespace {

// Produces the d and q voltage setpoints with one of four interchangeable modules that share the
// container CIRegler. SysStromreglerInit connects the inputs and prepares the modules,
// SysStromreglerContTo selects a row of the container list, and SysStromreglerDoStep_0 runs the
// container and publishes its outputs. Constants come from stSysStromregler through the task
// functions, apart from the integrator states, which live in each module's Loc. The PI module
// hands its work to SysIRegler and only copies the results back.
void _AMod_Stromreglerabg_DoStep_ModStromreglerabg_0();
void _AMod_SrZustand_DoStep_ModSrZustand_0();
void _AMod_IRegler_Init(void* me);
void _AMod_IRegler_DoStep_ModIRegler_0();
void _AMod_LeerIRegler_DoStep_ModIReglerLeer_0();

}  // namespace

constinit _ASys_SysStromregler SysStromregler[1] = {};
constinit ST_SYSSTROMREGLER stSysStromregler = {};

constinit SysStromreglerItems ISysStromregler_0 = {
    .CIRegler = {},
    .ModStromreglerabg = {.DoStep = _AMod_Stromreglerabg_DoStep_ModStromreglerabg_0},
    .ModSrZustand = {.DoStep = _AMod_SrZustand_DoStep_ModSrZustand_0},
    .ModIRegler = {.Init = _AMod_IRegler_Init, .DoStep = _AMod_IRegler_DoStep_ModIRegler_0},
    .ModIReglerLeer = {.DoStep = _AMod_LeerIRegler_DoStep_ModIReglerLeer_0},
};

SysStromreglerItems* const ISysStromregler[1] = {&ISysStromregler_0};
constinit PF_MODSTEP pfSysStromreglerDoStep[1] = {SysStromreglerDoStep_0};

// The row number is the argument of SysStromreglerContTo, so reordering rows changes what callers
// select. Row 0 removes the container, row 1 keeps it with an empty module, rows 2 to 5 hold the
// controllers.
constinit const SysStromreglerContItem SysStromreglerContList[1][kSysStromreglerContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysStromregler_0.CIRegler, &_AModEmpty},
    {&ISysStromregler_0.CIRegler, &ISysStromregler_0.ModStromreglerabg},
    {&ISysStromregler_0.CIRegler, &ISysStromregler_0.ModSrZustand},
    {&ISysStromregler_0.CIRegler, &ISysStromregler_0.ModIRegler},
    {&ISysStromregler_0.CIRegler, &ISysStromregler_0.ModIReglerLeer},
}};

namespace {

_ACont_BaseIRegler& Ci() { return ISysStromregler_0.CIRegler; }

// One axis of the test controller: PI with back-calculated integrator range.
SGN16 AbgAxis(SGN32 e, SGN32& sum, UNS16 kp, UNS16 ki) {
  const SGN32 p = Limit((e * static_cast<SGN32>(kp)) >> 8, -20480, 20480);
  // The integrator range shrinks only on the side towards which p already pushes. With p 5000 the
  // integral part may reach 15480 upwards and -20480 downwards, so the output stays within 20480
  // either way.
  const SGN32 lo = p > 0 ? -20480 * 2048 : (-20480 - p) * 2048;
  const SGN32 hi = p > 0 ? (20480 - p) * 2048 : 20480 * 2048;
  sum = Limit(sum + e * static_cast<SGN32>(ki), lo, hi);
  return static_cast<SGN16>(p + (sum >> 11));
}

void _AMod_Stromreglerabg_DoStep_ModStromreglerabg_0() {
  _AMod_Stromreglerabg& m = ISysStromregler_0.ModStromreglerabg;
  _ACont_BaseIRegler& c = Ci();
  const SGN32 idIst = *c.In.IdIst;
  c.Out.UdSoll = AbgAxis(m.Const.IdSoll - idIst, m.Loc.IdSumme, m.Const.Kp, m.Const.Ki);
  // The q setpoint is zero during the test, so the control error is just the negated actual
  // current.
  c.Out.UqSoll = AbgAxis(-*c.In.IqIst, m.Loc.IqSumme, m.Const.Kp, m.Const.Ki);
  ST_SYSSTROMREGLER& s = stSysStromregler;
  if (s.uwStatBits & STROMREG_MEASURE) {
    // The window closes after 80 calls, provided uwToutMessCnt was 0 when STROMREG_MEASURE was
    // set. A current above uwVergleich, of either sign, closes it earlier and leaves
    // STROMREG_OVERSHOOT set as the result.
    if (++s.uwToutMessCnt >= 80) s.uwStatBits &= static_cast<UNS16>(~STROMREG_MEASURE);
    s.swIdAkt = static_cast<SGN16>(idIst);
    if (static_cast<UNS32>(Abs32(idIst)) > s.uwVergleich) {
      s.uwStatBits &= static_cast<UNS16>(~STROMREG_MEASURE);
      s.uwStatBits |= STROMREG_OVERSHOOT;
    }
  }
  c.Out.IqSollBeg = 0;
  c.Out.Begrenzung = 0;
}

// One axis of the state-space controller with anti-windup correction.
SGN16 ZstAxis(SGN64 cross, SGN32 m1, SGN32 k1, SGN32 k2, SGN32 soll, SGN32 ist, SGN32 kawu, SGN32 grenz, SGN64 emk,
              SGN64& intOld, SGN64& korr) {
  const SGN64 m = (static_cast<SGN64>(m1) * soll + static_cast<SGN64>(k1) * ist) >> 4;
  // The correction from the previous call enters here, before the output is formed. It is nonzero
  // only after limiting: u 12000 at a limit of 10000 with kawu 1 gives -2000, which pulls the
  // integrator back on the next call.
  intOld += static_cast<SGN64>(k2) * (soll - ist + korr);
  const SGN64 u = (intOld >> 10) + ((cross + m + emk) >> 10);
  const SGN64 lim = LlLimit(u, -grenz, grenz);
  korr = lim != u ? (lim - u) * kawu : 0;
  return static_cast<SGN16>(lim);
}

void _AMod_SrZustand_DoStep_ModSrZustand_0() {
  _AMod_SrZustand& m = ISysStromregler_0.ModSrZustand;
  _ACont_BaseIRegler& c = Ci();
  auto& k = m.Const;
  const SGN64 w = *c.In.StatFreqEl;
  const SGN32 idIst = *c.In.IdIst;
  const SGN32 iqIst = *c.In.IqIst;
  // Each axis gets a voltage from the other axis' current times the electrical frequency, which
  // offsets their coupling. The products are formed in 64 bits; the speed-dependent KEMKq term
  // goes to the q axis only.
  const SGN64 cd = ((static_cast<SGN64>(k.Kkrd) * iqIst) * w) >> 14;
  const SGN64 cq = ((static_cast<SGN64>(k.Kkrq) * idIst) * w) >> 14;
  c.Out.UdSoll = ZstAxis(cd, k.Md, k.K1d, k.K2d, *c.In.IdSoll, idIst, k.KAWUd, *c.In.UdGrenz, 0, m.Loc.Udint_old,
                         m.Loc.IdSoll_korr);
  c.Out.UqSoll = ZstAxis(cq, k.Mq, k.K1q, k.K2q, *c.In.IqSoll, iqIst, k.KAWUq, *c.In.UqGrenz, k.KEMKq * w,
                         m.Loc.Uqint_old, m.Loc.IqSoll_korr);
}

// Passes the container's input pointers on to SysIRegler, so the container inputs must be set
// before this runs, as SysStromreglerInit does.
void _AMod_IRegler_Init(void*) {
  const _ACont_BaseIRegler& c = Ci();
  auto& in = SysIRegler[0].In;
  in.IdSoll = c.In.IdSoll;
  in.IdIst = c.In.IdIst;
  in.IqSoll = c.In.IqSoll;
  in.IqIst = c.In.IqIst;
  in.MBegP = c.In.MBegP;
  in.MBegN = c.In.MBegN;
  in.StatFreqEl = c.In.StatFreqEl;
  in.UdGrenz = c.In.UdGrenz;
  in.UqGrenz = c.In.UqGrenz;
  in.slNist = c.In.slNist;
  in.uwDcVolt = c.In.uwDcVolt;
}

void _AMod_IRegler_DoStep_ModIRegler_0() {
  pfSysIReglerDoStep[0]();
  _ACont_BaseIRegler& c = Ci();
  c.Out.UdSoll = SysIRegler[0].Out.UdSoll;
  c.Out.UqSoll = SysIRegler[0].Out.UqSoll;
  c.Out.IqSollBeg = SysIRegler[0].Out.IqSollBeg;
  c.Out.Begrenzung = SysIRegler[0].Out.Begrenzung;
}

void _AMod_LeerIRegler_DoStep_ModIReglerLeer_0() {
  _ACont_BaseIRegler& c = Ci();
  // No current control here: the U/f voltages are only limited to the same voltage bounds the
  // controllers use, which must not be negative.
  const SGN32 ud = *c.In.UdGrenz;
  const SGN32 uq = *c.In.UqGrenz;
  c.Out.UdSoll = static_cast<SGN16>(Limit(*c.In.UdSollUf, -ud, ud));
  c.Out.UqSoll = static_cast<SGN16>(Limit(*c.In.UqSollUf, -uq, uq));
  c.Out.IqSollBeg = 0;
  c.Out.Begrenzung = 0;
}

void ClearOut(_ACont_BaseIRegler& c) { c.Out = {}; }

}  // namespace

void SysStromreglerDoStep_0() {
  _ACont_BaseIRegler& c = Ci();
  c.DoStep();
  SysStromregler[0].Out = c.Out;
}

void SysStromreglerInit(SGN16 Inst) {
  SysStromreglerItems& i = *ISysStromregler[Inst];
  // The inputs come first because module Init functions read them from the container. The empty
  // module is active while the others are prepared, and each gets its container before its own
  // Init.
  i.CIRegler.In = SysStromregler[Inst].In;

  ModLibSwitch(AsCont(i.CIRegler), &_AModEmpty);
  i.CIRegler.Init(&i.CIRegler);
  _AModul* const mods[] = {AsModul(i.ModStromreglerabg), AsModul(i.ModSrZustand), AsModul(i.ModIRegler),
                           AsModul(i.ModIReglerLeer)};
  for (_AModul* m : mods) {
    m->Container = AsCont(i.CIRegler);
    m->Init(m);
  }
}

// Replaces only setpoint and gains; the integrator sums are kept, so a running test continues from
// its present voltage.
void SysStromregler_TaskAbgleich(SGN16 Inst) {
  auto& k = ISysStromregler[Inst]->ModStromreglerabg.Const;
  k.IdSoll = stSysStromregler.swIdSoll;
  k.Kp = stSysStromregler.uwKpAbgl;
  k.Ki = stSysStromregler.uwKiAbgl;
}

void SysStromregler_TaskZstRegITemp(SGN16 Inst) {
  const ST_SYSSTROMREGLER& s = stSysStromregler;
  // The list is positional and must follow the field order of Const.
  ISysStromregler[Inst]->ModSrZustand.Const = {s.slM_d,  s.slK1_d,     s.slK2_d,   s.slKkreuz_d, s.slM_q,    s.slK1_q,
                                               s.slK2_q, s.slKkreuz_q, s.slKemk_q, s.slAntiW_d,  s.slAntiW_q};
}

// Clears both integrators and their limit corrections, so the state-space controller starts
// without remains of an earlier run.
void SysStromregler_TaskZstRegRfOn(SGN16 Inst) { ISysStromregler[Inst]->ModSrZustand.Loc = {}; }

void SysStromreglerUpDate(SGN16 Inst) {
  SysStromreglerItems& i = *ISysStromregler[Inst];
  // The container is reset first, then constants are loaded and states cleared, so no module goes
  // on with old sums under new gains.
  i.CIRegler.Reset(&i.CIRegler);
  SysStromregler_TaskAbgleich(Inst);
  i.ModStromreglerabg.Loc = {};
  ClearOut(i.CIRegler);
  SysStromregler_TaskZstRegITemp(Inst);
  i.ModSrZustand.Loc = {};
  i.CIRegler.Out.UdSoll = 0;
  i.CIRegler.Out.UqSoll = 0;
  ClearOut(i.CIRegler);
}

SGN16 SysStromreglerContTo(SGN16 Inst, SGN16 c) {
  // Anything but instance 0 and an existing row is refused with -1 before the list is indexed.
  if (Inst != 0 || c < 0 || c >= kSysStromreglerContRows) return -1;
  return ModLibContTo(SysStromreglerContList[Inst][c]);
}

}  // namespace ctlfw
