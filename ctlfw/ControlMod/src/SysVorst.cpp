// SysVorst: torque-addition path, load model, position-command filter and
// substitution, second-order fine interpolation, cam merger and velocity
// feed-forward.
#include "ControlMod/src/SysVorst.h"

#include "src/Parameter.h"

namespace ctlfw {

namespace {
void DoStepMswFipo();
void DoStepNoMswFipo();
void DoStepPosCmdFilter();
void DoStepNoPosCmdFilter();
}  // namespace

constinit _ASys_SysVorst SysVorst[1] = {};
constinit ST_SYSVORST stSysVorst = {};

// The plain modules have positional input lists. Their NullPtr types follow the member order, so a
// new input needs an entry at the same position. SysVorstInit later replaces them with the real
// connections.
constinit SysVorstItems ISysVorst_0 = {
    .CMswFipo = {},
    .ModMswFipo = {.DoStep = DoStepMswFipo},
    .NoMswFipo = {.DoStep = DoStepNoMswFipo},
    .ModTimeDelayMswAdd = {{&NullPtr.sw}, {}, {}, {}},
    .ModLastmodul = {{&NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl,
                      &NullPtr.sw, &NullPtr.uw, &NullPtr.uw, &NullPtr.uw},
                     {},
                     {},
                     {}},
    .CPosCmdFilter = {},
    .ModPosCmdFilter = {.DoStep = DoStepPosCmdFilter},
    .ModNoPosCmdFilter = {.DoStep = DoStepNoPosCmdFilter},
    .ModPosErrIpo = {{&NullPtr.sl, &NullPtr.uw, &NullPtr.uw, &NullPtr.uw}, {}, {}},
    .ModLrFipoNew = {{&NullPtr.sl, &NullPtr.uw, &NullPtr.sl, &NullPtr.uw, &NullPtr.uw}, {}, {}, {}},
    .ModFfMerger = {{&NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sw, &NullPtr.sw}, {}},
    .ModFfVelCtrl = {{&NullPtr.sl, &NullPtr.uw}, {}, {}, {}},
};

SysVorstItems* const ISysVorst[1] = {&ISysVorst_0};
constinit PF_MODSTEP pfSysVorstDoStep[1] = {SysVorstDoStep_0};

// SysVorstContTo uses its argument as the row number: 2 selects ModMswFipo and 5 selects
// ModPosCmdFilter.
constinit const SysVorstContItem SysVorstContList[1][kSysVorstContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysVorst_0.CMswFipo, &_AModEmpty},
    {&ISysVorst_0.CMswFipo, &ISysVorst_0.ModMswFipo},
    {&ISysVorst_0.CMswFipo, &ISysVorst_0.NoMswFipo},
    {&ISysVorst_0.CPosCmdFilter, &_AModEmpty},
    {&ISysVorst_0.CPosCmdFilter, &ISysVorst_0.ModPosCmdFilter},
    {&ISysVorst_0.CPosCmdFilter, &ISysVorst_0.ModNoPosCmdFilter},
}};

namespace {

SysVorstItems& I() { return ISysVorst_0; }

constexpr UNS16 SW_RESTART = 0x0080, SW_ENABLED = 0x0100, SW2_NEW = 0x0001, SW2_VALID = 0x4000;

SGN32 Add32(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }
SGN32 Sub32(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) - static_cast<UNS32>(b)); }
// Keeps the low 32 bits, so a position result wraps like Add32 instead of saturating.
SGN32 Low32(SGN64 x) { return static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(x))); }

// True on the restart bit, on the first step after a reset, and for as long as the setpoint is
// invalid. Callers therefore keep reloading their state from the input until valid data arrives,
// and start from there without a jump.
bool Restart(UNS16 schalter, UNS16 startflag, UNS16 schalter2) {
  return (schalter & SW_RESTART) != 0 || startflag == 0 || (schalter2 & SW2_VALID) == 0;
}

void DoStepMswFipo() {
  _ACont_BaseFipo16& c = I().CMswFipo;
  _AMod_Fipo16& m = I().ModMswFipo;
  if (*c.In.Sync == 0) {
    // Measures from the value actually reached, so what the division dropped goes into the next
    // cycle. The difference is formed in 32 bits because two 16-bit values can lie up to 65535
    // apart.
    m.Loc.StepLength = static_cast<SGN16>(SDiv32(static_cast<SGN32>(*c.In.In) - m.Loc.FipoAct, m.Const.Steps));
    m.Loc.StepCnt = m.Const.Steps;
    // Closes a gap too small for the division. From 0 to 10 with 4 steps, the first cycle reaches
    // 8; in the next, 2 over 4 gives a step of 0, so FipoAct is set to 10 directly.
    if (m.Loc.StepLength == 0) m.Loc.FipoAct = *c.In.In;
  }
  // The counter ends the ramp after Steps calls, so a late Sync holds the value instead of
  // overshooting it.
  if (m.Loc.StepCnt > 0) {
    m.Loc.StepCnt = static_cast<UNS16>(m.Loc.StepCnt - 1);
    m.Loc.FipoAct = static_cast<SGN16>(m.Loc.FipoAct + m.Loc.StepLength);
    c.Out.Out = m.Loc.FipoAct;
  }
}

void DoStepNoMswFipo() { I().CMswFipo.Out.Out = *I().CMswFipo.In.In; }

// An update x += (r + y) >> 11 that keeps the low 11 bits of the sum in r.
void Integrate(SGN32& x, SGN32& r, SGN64 y) {
  // Three calls with y = 1000 add 0, 0 and 1 to x, and r ends at 952, so small inputs accumulate
  // instead of vanishing. The arithmetic shift and the mask also agree for negative sums: y = -1
  // from r = 0 gives -1 and 2047.
  const SGN64 s = static_cast<SGN64>(r) + y;
  x = Add32(x, Low32(s >> 11));
  r = static_cast<SGN32>(s & 0x7FF);
}

void DoStepPosCmdFilter() {
  _ACont_BasePosCmdFilter& c = I().CPosCmdFilter;
  _AMod_PosCmdFilter& m = I().ModPosCmdFilter;
  auto& l = m.Loc;
  const auto& k = m.Const;
  const SGN32 v = *c.In.SetValPos;
  const UNS16 s2 = *c.In.Schalter2;
  // Tested ahead of Pgt, so a restart takes effect in any step and not just at the start of a
  // cycle.
  if (Restart(*c.In.Schalter, l.Startflag, s2)) {
    l.SetValPosOld = v;
    l.Startflag = 1;
    l.Accel = l.Speed = l.VDiffPos = l.VDiffPosRest = l.SpeedRest = l.AccelRest = l.DPos_diff = 0;
    c.Out.SetValPos = v;
  }
  if (*c.In.Pgt != 0) return;
  if (s2 & SW2_NEW) {
    // The observer is corrected with the prediction error of the previous cycle; the new one is
    // computed further down.
    const SGN32 e = l.DPos_diff;
    // A real setpoint passes through unfiltered. The observer merely learns from it, to have speed
    // and acceleration ready when a setpoint is missing.
    c.Out.SetValPos = v;
    l.SetValPosFreeze = v;
    const SGN32 accelOld = l.Accel;
    Integrate(l.Accel, l.AccelRest, static_cast<SGN32>(static_cast<UNS32>(k.KAccel) * static_cast<UNS32>(e)));
    const SGN32 speedOld = l.Speed;
    // Speed gains the correction plus the integral of acceleration by the trapezoidal rule. The
    // sum of old and new value is not halved, so KSpeedInt has to contain the factor one half; the
    // same holds for KPosInt below.
    Integrate(l.Speed, l.SpeedRest,
              static_cast<SGN64>(static_cast<SGN32>(static_cast<UNS32>(k.KSpeed) * static_cast<UNS32>(e))) +
                  (static_cast<SGN64>(accelOld) + l.Accel) * k.KSpeedInt);
    SGN32 s = l.VDiffPos;
    Integrate(s, l.VDiffPosRest,
              static_cast<SGN64>(static_cast<SGN32>(static_cast<UNS32>(k.KPos) * static_cast<UNS32>(e))) +
                  (static_cast<SGN64>(speedOld) + l.Speed) * k.KPosInt);
    // s is the predicted and dv the actual travel since the last setpoint. With s = 95 and dv =
    // 100, DPos_diff is 5 for the next correction and VDiffPos is -5, the predicted position
    // relative to the new setpoint.
    const SGN32 dv = Sub32(v, l.SetValPosOld);
    l.DPos_diff = Sub32(dv, s);
    l.VDiffPos = Sub32(s, dv);
    l.SetValPosOld = v;
    l.Pos = Add32(v, l.VDiffPos);
  } else {
    // No setpoint in this cycle: extrapolate from the observer.
    const SGN32 speedOld = l.Speed;
    Integrate(l.Speed, l.AccelRest, 2 * static_cast<SGN64>(l.Accel) * k.KSpeedInt);
    // VDiffPos keeps growing relative to the frozen setpoint, so several missing cycles in a row
    // continue the curve.
    Integrate(l.VDiffPos, l.VDiffPosRest, (static_cast<SGN64>(speedOld) + l.Speed) * k.KPosInt);
    // The reference stays at the last real setpoint. When setpoints return, dv spans the same gap
    // as the accumulated VDiffPos, so the two remain comparable.
    l.SetValPosOld = l.SetValPosFreeze;
    l.Pos = c.Out.SetValPos = Add32(l.SetValPosFreeze, l.VDiffPos);
  }
  // Marks the substitute as a new setpoint, so ModPosErrIpo takes it over and does not repeat its
  // own last increment.
  c.Out.Schalter2 |= SW2_NEW;
}

void DoStepNoPosCmdFilter() {
  _ACont_BasePosCmdFilter& c = I().CPosCmdFilter;
  c.Out.SetValPos = *c.In.SetValPos;
  c.Out.Schalter2 = *c.In.Schalter2;
}

void FfMergerStep(_AMod_FfMerger& m) {
  // Read in each step, so a parameter change acts immediately. If several bits are set, 0x0002
  // wins over 0x0004 and that over 0x0008. They add all three cam values, add just speed and
  // torque, or replace the feed-forward by the cam; with none set it passes unchanged.
  const UNS16 b = stParameter.uwId34090[10];
  const SGN32 l = *m.In.LageVorst, d = *m.In.DzVorst;
  const SGN16 t = *m.In.MomentVorst;
  if (b & 0x0002) {
    m.Out = {Add32(l, *m.In.PosFfCam), Add32(d, *m.In.VelFfCam), static_cast<SGN16>(t + *m.In.TorqFfCam)};
  } else if (b & 0x0004) {
    m.Out = {l, Add32(d, *m.In.VelFfCam), static_cast<SGN16>(t + *m.In.TorqFfCam)};
  } else if (b & 0x0008) {
    m.Out = {*m.In.PosFfCam, *m.In.VelFfCam, *m.In.TorqFfCam};
  } else {
    m.Out = {l, d, t};
  }
}

void FfVelCtrlStep(_AMod_FfVelCtrl& m) {
  if (*m.In.Sync != 0) return;
  m.Out.FfP = Mpy13(*m.In.In, m.Const.KScale);
  // Moves FfP back towards its previous value by the KDelay share, which delays FfI by a fraction
  // of a cycle. If FfP goes from 100 to 200 and the share of that change is 50, FfI is 150.
  m.Out.FfI = Sub32(m.Out.FfP, Mpy16(Sub32(m.Out.FfP, m.Loc.VelOld), static_cast<SGN32>(m.Const.KDelay)));
  m.Loc.VelOld = m.Out.FfP;
}

void PosCmdFilterReset(_AMod_PosCmdFilter& m) {
  // A cleared Startflag makes the next step restart, which also clears the remainders and takes
  // over the current setpoint.
  m.Loc.Startflag = 0;
  m.Loc.Speed = m.Loc.Accel = m.Loc.VDiffPos = m.Loc.DPos_diff = 0;
}

}  // namespace

void TimeDelay16Reset(_AMod_TimeDelay16& m) {
  m.Loc.Cnt250 = 0;
  // Output and old input start at the present input, so the first delta is 0 and the emptied ring
  // causes no torque step.
  m.Out.Out = m.Loc.Alt = *m.In.In;
  for (SGN16& a : m.Loc.Add) a = 0;
}

void TimeDelay16Step(_AMod_TimeDelay16& m) {
  // Delays by a whole number of steps plus a fraction, storing changes of the input and not
  // values. With CycleDelay 2 and Fakt 3072, a change of 100 puts out 75 two steps later and the
  // other 25 after three.
  const UNS16 c = m.Loc.Cnt250;
  const UNS16 d = m.Const.CycleDelay;
  const SGN32 delta = static_cast<SGN32>(*m.In.In) - m.Loc.Alt;
  m.Loc.Alt = *m.In.In;
  const SGN16 p = static_cast<SGN16>((delta * m.Const.Fakt) >> 12);
  // Added, because this slot already holds the second share from the previous step.
  SGN16& a0 = m.Loc.Add[(c + d) & 31];
  a0 = static_cast<SGN16>(a0 + p);
  // Assigned, not added: this is the furthest slot ahead and still holds a used value from the
  // last round. CycleDelay therefore has to stay at 30 or below; with 31 this slot would be the
  // one read in the next line.
  m.Loc.Add[(c + d + 1) & 31] = static_cast<SGN16>(delta - p);
  m.Out.Out = static_cast<SGN16>(m.Out.Out + m.Loc.Add[c & 31]);
  m.Loc.Cnt250 = static_cast<UNS16>((c + 1) & 31);
}

void LastmodulStep(_AMod_Lastmodul& m) {
  auto& l = m.Loc;
  const auto& k = m.Const;
  const UNS32 s = k.Schalter;
  const SGN32 v = *m.In.SetValPos;
  const bool pgt0 = *m.In.Pgt == 0;
  if (Restart(*m.In.Schalter, l.Startflag, *m.In.Schalter2)) {
    l.SpeedOld = 0;
    // Makes the first position difference 0, so enabling does not look like a jump in speed.
    l.SetValPosOld = v;
    l.Startflag = 1;
  }
  if (pgt0) {
    const SGN32 d = Sub32(v, l.SetValPosOld);
    m.Out.DeltaPosCmd = d;
    l.SetValPosOld = v;
    l.Speed = m.Out.SpeedDeltaPos = Low32((static_cast<SGN64>(k.KSpeed) * d) >> 10);
  }
  SGN64 t = 0;
  bool add = true;
  // Chooses the source of the acceleration torque: the Acc input, the additive torque input, or a
  // difference computed here. add is false where MSwAdd must not also enter as a torque.
  if (s & 0x04) {
    t = Mpy14(*m.In.Acc, k.Mtraege);
    add = (s & 0x01) == 0;
  } else if (s & 0x01) {
    t = Mpy9(*m.In.MSwAdd, k.Mtraege);
    add = false;
  } else {
    // The difference is formed once per cycle and held in between, so the torque does not drop to
    // 0 in the other steps.
    if (pgt0) {
      if (s & 0x08) {
        l.Beschleunigung = Sub32(l.Speed, l.SpeedOld);
        l.SpeedOld = l.Speed;
      } else {
        l.Beschleunigung = Sub32(*m.In.DzSw, l.DzSwOld);
        l.DzSwOld = *m.In.DzSw;
      }
    }
    t = Mpy14(l.Beschleunigung, k.Mtraege);
  }
  // Bit 0x02 has priority over 0x08 in choosing the speed for the speed-proportional torque.
  const SGN64 w = (s & 0x02) ? *m.In.DzSwAdd : (s & 0x08) ? l.Speed : *m.In.DzSw;
  t += (w * k.Mlinear) >> 25;
  const SGN32 n = (s & 0x08) ? l.Speed : *m.In.Diw;
  // Friction grows linearly up to ReibSchwelle and is constant beyond, which avoids a torque jump
  // when the speed changes sign. With a threshold of 100, a speed of 50 gives about half the full
  // friction.
  t += Mpy15(Limit(n, -k.ReibSchwelle, k.ReibSchwelle), k.Mreibung);
  t += k.Mhalten;
  // MSwAdd counts in thousandths of IsqNenn: 500 with an IsqNenn of 2000 adds 1000. It comes from
  // ModTimeDelayMswAdd and is already interpolated and delayed.
  if (add) t += (static_cast<SGN32>(k.IsqNenn) * *m.In.MSwAdd) / 1000;
  // Limited while still 64 bits wide, because narrowing first could turn a large torque into one
  // of the opposite sign.
  m.Out.MomentVorst = static_cast<SGN16>(LlLimit(t, -16383, 16383));
  l.DzVorst = (s & 0x10) ? l.Speed : *m.In.DzSwAdd;
  if (s & 0x20) {
    if (pgt0) {
      // The two array places alternate, so the difference spans two cycles. The shift by 11
      // instead of 10 halves it again: positions 0, 10, 20 give 20 here but the speed of 10 per
      // cycle. KAnteil scales the result, with 4096 as the whole.
      const UNS16 i = static_cast<UNS16>(l.PosDelCnt & 1);
      const SGN32 dd = Sub32(*m.In.PosDelay, l.PosDelArr[i]);
      l.PosDelArr[i] = *m.In.PosDelay;
      l.PosDelCnt = static_cast<UNS16>(i + 1);
      l.DzAddPosDelay = Low32((((static_cast<SGN64>(k.KSpeed) * dd) >> 11) * k.KAnteil) >> 12);
    }
    l.DzVorst = Add32(l.DzVorst, l.DzAddPosDelay);
  }
  m.Out.DzVorst = l.DzVorst;
}

void PosErrIpoStep(_AMod_PosErrIpo& m) {
  const SGN32 v = *m.In.SetValPos;
  const UNS16 s2 = *m.In.Schalter2;
  if (Restart(*m.In.Schalter, m.Loc.Startflag, s2)) {
    m.Out.SetValPos = m.Loc.SetValPosOld = v;
    m.Loc.DeltaPos = 0;
    m.Loc.Startflag = 1;
  }
  if (*m.In.Pgt != 0) return;
  if (s2 & SW2_NEW) {
    m.Out.SetValPos = v;
    m.Loc.DeltaPos = Sub32(v, m.Loc.SetValPosOld);
  } else {
    // The reference then follows the output, including substitutes. After 100 and 110, a missing
    // setpoint gives 120; a real 128 afterwards yields an increment of 8.
    m.Out.SetValPos = Add32(m.Out.SetValPos, m.Loc.DeltaPos);  // the last increment is repeated
  }
  m.Loc.SetValPosOld = m.Out.SetValPos;
}

void PosFipoNewReset(_AMod_PosFipoNew& m) {
  auto& l = m.Loc;
  l.Startflag = 0;
  l.x0 = l.x1 = m.Out.XSetAdd = *m.In.PosSet;
  l.Acc = l.Vel = l.k = 0;
  const UNS32 n = m.Const.Steps;
  // The step index runs from 1 - n to 0. For n = 4 it starts at -3, with MultVel 128 and MultAcc
  // 32, which are 1/(2n) and 1/(2n²) scaled by 1024. Const.Steps has to be set and above 0 before
  // this call.
  l.Steps = 1 - static_cast<SGN32>(n);
  l.MultVel = static_cast<UNS16>(UDiv32(1024, 2 * n));
  l.MultAcc = static_cast<UNS16>(UDiv32(1024, 2 * n * n));
}

void PosFipoNewStep(_AMod_PosFipoNew& m) {
  auto& l = m.Loc;
  const auto& k = m.Const;
  const SGN32 p = *m.In.PosSet;
  // With this bit clear the interpolation is bypassed and the setpoint goes straight to the
  // output.
  if ((k.Service & 0x80000000u) == 0) {
    m.Out.LageVorst = p;
  } else {
    if (Restart(*m.In.Schalter, l.Startflag, *m.In.Schalter2)) {
      l.Acc = l.Vel = l.k = 0;
      l.x0 = l.x1 = m.Out.XSetAdd = p;
      l.Startflag = 1;
    }
    SGN32 j = l.k;
    if (*m.In.Pgt == 0) {
      const bool check = (*m.In.Schalter & SW_ENABLED) != 0;
      m.Out.Error = static_cast<UNS16>(m.Out.Error & ~0x08);
      // The previous travel is taken from the interpolated output, so the new curve continues the
      // motion really put out.
      const SGN64 v0 = static_cast<SGN64>(m.Out.XSetAdd) - l.x1;
      l.x1 = m.Out.XSetAdd;
      l.x0 = p;
      const SGN64 d = static_cast<SGN64>(p) - m.Out.XSetAdd;
      if ((d > k.LimVelP || d < k.LimVelN) && check) m.Out.Error |= 0x08;
      // Vel is twice the travel per cycle, hence the doubled limits: at constant speed d equals v0
      // and 3d - v0 is 2d. The error above reports an excessive d but does not change it.
      l.Vel =
          static_cast<SGN32>(LlLimit(3 * d - v0, 2 * static_cast<SGN64>(k.LimVelN), 2 * static_cast<SGN64>(k.LimVelP)));
      m.Out.Error = static_cast<UNS16>(m.Out.Error & ~0x10);
      const SGN64 a = d - v0;
      l.Acc = static_cast<SGN32>(LlLimit(a, k.LimAccN, k.LimAccP));
      if (l.Acc != a && check) m.Out.Error |= 0x10;
      j = l.Steps;
    }
    const SGN64 jj = j;
    // A parabola that ends on the setpoint at j = 0, even if Vel or Acc was limited. For n = 4, a
    // target of 100, an output of 0 and a previous travel of 100, Vel is 200 and Acc 0, giving 25,
    // 50, 75 and 100.
    const SGN64 x = static_cast<SGN64>(l.x0) + ((jj * l.Vel * l.MultVel) >> 10) + ((jj * jj * l.Acc * l.MultAcc) >> 10);
    m.Out.XSetAdd = Low32(x);
    // If the next cycle comes late, the index goes above 0 and the curve is extrapolated past the
    // setpoint.
    l.k = j + 1;
    m.Out.LageVorst = m.Out.XSetAdd;
  }
  m.Out.DzAdd = (k.Switch & 0x40000000u) ? 0 : *m.In.DzAdd;
}

void SysVorstDoStep_0() {
  // The order follows the signals: the additive torque passes interpolation and delay before the
  // load model, the position passes filter, substitution and interpolation, and the merger needs
  // the results of both. A different order would feed blocks with values one step old.
  SysVorstItems& i = I();
  i.CMswFipo.DoStep();
  TimeDelay16Step(i.ModTimeDelayMswAdd);
  LastmodulStep(i.ModLastmodul);
  i.CPosCmdFilter.DoStep();
  PosErrIpoStep(i.ModPosErrIpo);
  PosFipoNewStep(i.ModLrFipoNew);
  FfMergerStep(i.ModFfMerger);
  FfVelCtrlStep(i.ModFfVelCtrl);
  auto& out = SysVorst[0].Out;
  out.MomentVorst = i.ModFfMerger.Out.MomentVorst;
  out.DzVorst = i.ModFfMerger.Out.DzVorst;
  out.LageVorst = i.ModFfMerger.Out.LageVorst;
  out.SetValError = i.ModLrFipoNew.Out.Error;
  out.VelFfP = i.ModFfVelCtrl.Out.FfP;
  out.VelFfI = i.ModFfVelCtrl.Out.FfI;
  out.DeltaPosCmd = i.ModLastmodul.Out.DeltaPosCmd;
}

void SysVorstInit(SGN16 Inst) {
  SysVorstItems& i = *ISysVorst[Inst];
  const auto& in = SysVorst[Inst].In;
  i.CMswFipo.In = {in.MSwAdd, in.Pgt};
  i.ModTimeDelayMswAdd.In.In = &i.CMswFipo.Out.Out;
  i.ModLastmodul.In = {in.Acc, in.DzSw,     in.DzSwAdd,    in.LageSwAdd,
                       in.Diw, in.Lage,     in.LrDiffReal, &i.ModTimeDelayMswAdd.Out.Out,
                       in.Pgt, in.Schalter, in.Schalter2};
  i.CPosCmdFilter.In = {in.Lage, in.Pgt, in.Schalter, in.Schalter2};
  // Schalter2 is taken from the filter and not from the system input, so the new-setpoint mark of
  // a substituted position arrives here.
  i.ModPosErrIpo.In = {&i.CPosCmdFilter.Out.SetValPos, in.Pgt, in.Schalter, &i.CPosCmdFilter.Out.Schalter2};
  i.ModLrFipoNew.In = {&i.ModPosErrIpo.Out.SetValPos, in.Pgt, &i.ModLastmodul.Out.DzVorst, in.Schalter, in.Schalter2};
  i.ModFfMerger.In = {&i.ModLrFipoNew.Out.LageVorst,
                      &i.ModLrFipoNew.Out.DzAdd,
                      in.PosFfCam,
                      in.VelFfCam,
                      &i.ModLastmodul.Out.MomentVorst,
                      in.TorqFfCam};
  i.ModFfVelCtrl.In = {&i.ModLastmodul.Out.SpeedDeltaPos, in.Pgt};
  ModLibSwitch(AsCont(i.CMswFipo), &_AModEmpty);
  i.CMswFipo.Init(&i.CMswFipo);
  i.ModMswFipo.Container = i.NoMswFipo.Container = &i.CMswFipo;
  ModLibSwitch(AsCont(i.CPosCmdFilter), &_AModEmpty);
  i.CPosCmdFilter.Init(&i.CPosCmdFilter);
  i.ModPosCmdFilter.Container = i.ModNoPosCmdFilter.Container = &i.CPosCmdFilter;
}

void SysVorst_TaskVorstTemp(SGN16 Inst) {
  // Changes the load model while it runs, leaving its state alone. IsqNenn, ReibSchwelle, Schalter
  // and KSpeed stay as SysVorstUpDate last set them.
  auto& k = ISysVorst[Inst]->ModLastmodul.Const;
  k.Mtraege = static_cast<SGN32>(stSysVorst.ulMtraege);
  k.Mreibung = stSysVorst.swMreibung;
  k.Mlinear = stSysVorst.swMlinear;
  k.Mhalten = stSysVorst.swMhalten;
  k.KAnteil = stSysVorst.swKAnteil;
}

void SysVorst_TaskSetValChTemp(SGN16 Inst) {
  auto& k = ISysVorst[Inst]->ModLrFipoNew.Const;
  k.LimVelP = stSysVorst.slSetValVelP;
  k.LimVelN = stSysVorst.slSetValVelN;
  k.LimAccP = stSysVorst.slSetValAccP;
  k.LimAccN = stSysVorst.slSetValAccN;
}

void SysVorst_TaskFfVelCtrlTemp(SGN16 Inst) {
  ISysVorst[Inst]->ModFfVelCtrl.Const = {stSysVorst.uwFfVelGain, stSysVorst.ulFfVelDelay};
}

void SysVorstUpDate(SGN16 Inst) {
  SysVorstItems& i = *ISysVorst[Inst];
  const ST_SYSVORST& s = stSysVorst;
  i.ModMswFipo.Const.Steps = s.uwTAddCmdFipoSteps;
  i.CMswFipo.Reset(&i.CMswFipo);
  // Constants are written before the resets, which PosFipoNewReset below depends on, as it divides
  // by Const.Steps.
  i.ModTimeDelayMswAdd.Const = {s.uwTAddCmdCycDel, s.swTAddCmdFakt};
  TimeDelay16Reset(i.ModTimeDelayMswAdd);
  i.ModLastmodul.Const = {s.swIsqNenn,  static_cast<SGN32>(s.ulMtraege),
                          s.swMreibung, s.swMlinear,
                          s.swMhalten,  s.slReibSchwelle,
                          s.ulSchalter, s.ulKSpeedDPos,
                          s.swKAnteil};
  i.ModLastmodul.Loc.SpeedOld = 0;
  // The resets clear the start flags, so the load model, the filter, the substitution and, if
  // active, the interpolation take the current position as reference in their next step.
  i.ModLastmodul.Loc.Startflag = 0;
  i.ModPosCmdFilter.Const = {static_cast<SGN32>(s.ulKPos), static_cast<SGN32>(s.ulKSpeed),
                             static_cast<SGN32>(s.ulKAccel), s.slKPosInt, s.slKSpeedInt};
  i.CPosCmdFilter.Reset(&i.CPosCmdFilter);
  PosCmdFilterReset(i.ModPosCmdFilter);
  i.ModPosErrIpo.Loc.DeltaPos = 0;
  i.ModPosErrIpo.Loc.Startflag = 0;
  i.ModLrFipoNew.Const = {s.slSetValVelP, s.slSetValVelN,  s.slSetValAccP, s.slSetValAccN,
                          s.ulSchalter,   s.ulServiceBits, s.uwFipoSteps};
  PosFipoNewReset(i.ModLrFipoNew);
  i.ModFfVelCtrl.Const = {s.uwFfVelGain, s.ulFfVelDelay};
}

SGN16 SysVorstContTo(SGN16 Inst, SGN16 c) {
  // Tests the arguments before they index the table and returns -1 on refusal; otherwise the
  // result of ModLibContTo is passed on.
  if (Inst != 0 || c < 0 || c >= kSysVorstContRows) return -1;
  return ModLibContTo(SysVorstContList[Inst][c]);
}

}  // namespace ctlfw
