// SysSwq2: cycle increment of the position setpoint (or an own 1 ms cycle),
// fractional delay, modulo folding, following-distance compensation, fine
// interpolation and the geared pulse path.
#include "ControlMod/src/SysSwq2.h"

#include "common/SpiLink.h"

namespace ctlfw {

namespace {
// Declared ahead of their bodies because the initialiser of ISysSwq2_0 below takes their
// addresses.
void DoStepSwqMain();
void DoStepSwqIpo();
void DoStepSwqLeer2();
void DoStepModuloFilt2();
void DoStepModuloNoFilt2();
void DoStepLrSak2();
void DoStepLrNoSak2();
void DoStepLrFipo2();
void DoStepLrNoFipo2();
void DoStepSwqImp();
void DoStepSwqLeer1();
void DoStepLrSak();
void DoStepLrNoSak();
}  // namespace

constinit _ASys_SysSwq2 SysSwq2[1] = {};
constinit ST_SYSSWQ2 stSysSwq2 = {};

// ModPosCmdDelay and ModXs have pointer inputs without default values, so they are set to NullPtr
// members here until SysSwq2Init connects them. The containers get their defaults from their own
// types.
constinit SysSwq2Items ISysSwq2_0 = {
    .CLrSwq2 = {},
    .ModSwqMain = {.DoStep = DoStepSwqMain},
    .ModSwqIpo = {.DoStep = DoStepSwqIpo},
    .ModSwqLeer2 = {.DoStep = DoStepSwqLeer2},
    .ModPosCmdDelay = {{&NullPtr.sl, &NullPtr.uw}, {}, {}, {}},
    .CLrModFilt2 = {},
    .ModModuloFilt2 = {.DoStep = DoStepModuloFilt2},
    .ModModuloNoFilt2 = {.DoStep = DoStepModuloNoFilt2},
    .CLrSak2 = {},
    .ModLrSak2 = {.DoStep = DoStepLrSak2},
    .ModLrNoSak2 = {.DoStep = DoStepLrNoSak2},
    .CLrFipo2 = {},
    .ModLrFipo2 = {.DoStep = DoStepLrFipo2},
    .ModLrNoFipo2 = {.DoStep = DoStepLrNoFipo2},
    .ModXs = {{&NullPtr.sl}, {}},
    .CLrSwq = {},
    .ModSwqImp = {.DoStep = DoStepSwqImp},
    .ModSwqLeer1 = {.DoStep = DoStepSwqLeer1},
    .CLrSak = {},
    .ModLrSak = {.DoStep = DoStepLrSak},
    .ModLrNoSak = {.DoStep = DoStepLrNoSak},
};

SysSwq2Items* const ISysSwq2[1] = {&ISysSwq2_0};
constinit PF_MODSTEP pfSysSwq2DoStep[1] = {SysSwq2DoStep_0};

// The row position is the selection number: row n must hold the pair named by value n of
// SysSwq2CCombine. SysSwq2_CLrModFilt2_ModModuloFilt2 is 6, for example, and row 6 pairs
// CLrModFilt2 with ModModuloFilt2. Inserting a row without its enum value shifts all the later
// selections.
constinit const SysSwq2ContItem SysSwq2ContList[1][kSysSwq2ContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysSwq2_0.CLrSwq2, &_AModEmpty},
    {&ISysSwq2_0.CLrSwq2, &ISysSwq2_0.ModSwqMain},
    {&ISysSwq2_0.CLrSwq2, &ISysSwq2_0.ModSwqIpo},
    {&ISysSwq2_0.CLrSwq2, &ISysSwq2_0.ModSwqLeer2},
    {&ISysSwq2_0.CLrModFilt2, &_AModEmpty},
    {&ISysSwq2_0.CLrModFilt2, &ISysSwq2_0.ModModuloFilt2},
    {&ISysSwq2_0.CLrModFilt2, &ISysSwq2_0.ModModuloNoFilt2},
    {&ISysSwq2_0.CLrSak2, &_AModEmpty},
    {&ISysSwq2_0.CLrSak2, &ISysSwq2_0.ModLrSak2},
    {&ISysSwq2_0.CLrSak2, &ISysSwq2_0.ModLrNoSak2},
    {&ISysSwq2_0.CLrFipo2, &_AModEmpty},
    {&ISysSwq2_0.CLrFipo2, &ISysSwq2_0.ModLrFipo2},
    {&ISysSwq2_0.CLrFipo2, &ISysSwq2_0.ModLrNoFipo2},
    {&ISysSwq2_0.CLrSwq, &_AModEmpty},
    {&ISysSwq2_0.CLrSwq, &ISysSwq2_0.ModSwqImp},
    {&ISysSwq2_0.CLrSwq, &ISysSwq2_0.ModSwqLeer1},
    {&ISysSwq2_0.CLrSak, &_AModEmpty},
    {&ISysSwq2_0.CLrSak, &ISysSwq2_0.ModLrSak},
    {&ISysSwq2_0.CLrSak, &ISysSwq2_0.ModLrNoSak},
}};

constinit const SysSwq2AdrListItem SysSwq2AdrList[1][3] = {{
    {33098, &ISysSwq2_0.CLrModFilt2.Out.SwDiffAnz},
    {32826, &ISysSwq2_0.CLrSak2.Out.Sak},
    {0xFFFF, &NullPtr},
}};

namespace {

SysSwq2Items& I() { return ISysSwq2_0; }

constexpr UNS16 SW_NODELAY = 0x0040, SW_RESTART = 0x0080, SW_ENABLED = 0x0100, SW_VALID = 0x4000;

// The sum is formed unsigned because positions may run over the 32-bit end, where signed overflow
// would be undefined. With Sub32, a move from 2147483647 to -2147483648 gives the correct
// increment of 1.
SGN32 Add32(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }
SGN32 Sub32(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) - static_cast<UNS32>(b)); }

// ---- cycle increment ---------------------------------------------------------

void DoStepSwqMain() {
  _ACont_BaseLrSwq2& c = I().CLrSwq2;
  _AMod_SwqMain& m = I().ModSwqMain;
  const UNS16 sw = *c.In.Schalter;
  // On the first step or on restart the reference becomes the real position, so the next increment
  // leads from there to the setpoint. SysSwq2UpDate does not clear Startflag; a later
  // resynchronisation needs the restart bit.
  if ((sw & SW_RESTART) || m.Loc.Startflag == 0) {
    c.Out.SwMainAlt = *c.In.XsReal;
    m.Loc.Startflag = 1;
  }
  // Without a valid setpoint SwMainAlt keeps its old value, so the next valid one covers the whole
  // gap: 1000, a missed cycle, then 1200 gives an increment of 200.
  if (*c.In.Pgt == 0 && (sw & SW_VALID)) {
    SGN32 d = Sub32(*c.In.SwMain, c.Out.SwMainAlt);
    c.Out.SwMainAlt = *c.In.SwMain;
    c.Out.SwIpoAlt = *c.In.SwIpo;
    c.Out.OutIpo = 0;
    // Widened to 64 bits before negating, since the magnitude of -2147483648 does not fit in 32
    // bits.
    const SGN64 ad = d < 0 ? -static_cast<SGN64>(d) : d;
    // SwMainAlt has already moved on, so a rejected jump is dropped and not made up later. With a
    // limit of 500, a jump of 800 sets 0x0020 and delivers 0. While the enable bit is clear, the
    // same jump passes and the error bit is cleared.
    if (ad > m.Const.GrenzZuwachs && (sw & SW_ENABLED)) {
      c.Out.Error |= 0x0020;
      d = 0;
    } else {
      c.Out.Error = static_cast<UNS16>(c.Out.Error & ~0x0020);
    }
    c.Out.Out = c.Out.SwDiffAnz = d;
  } else {
    // Outside the delivery step the increment is 0, while SwDiffAnz and the error bit keep their
    // last values.
    c.Out.Out = 0;
  }
  c.Out.CountInit = m.Const.CountInit;
  c.Out.Pgt = *c.In.Pgt;
}

// Both references are set to the delivered setpoint, so ModSwqMain can take over later without
// delivering the same distance again.
void IpoDeliver(_ACont_BaseLrSwq2& c) {
  const SGN32 d = Sub32(*c.In.SwMain, c.Out.SwIpoAlt);
  c.Out.SwIpoAlt = c.Out.SwMainAlt = *c.In.SwMain;
  c.Out.Out = c.Out.SwDiffAnz = d;
}

// Runs its own four-step cycle in Out.Pgt and ignores the Pgt input. From 0 the counter goes to 3,
// 2, 1 and back to 0, where the increment is delivered; CountInit is 4 to match.
void DoStepSwqIpo() {
  _ACont_BaseLrSwq2& c = I().CLrSwq2;
  c.Out.CountInit = 4;
  if ((*c.In.Schalter & SW_VALID) == 0) {
    // Setting the reference first makes IpoDeliver compute an increment of 0, so an invalid
    // setpoint moves nothing and the old distance is forgotten.
    c.Out.SwIpoAlt = *c.In.SwMain;
    c.Out.Pgt = 0;
    IpoDeliver(c);
    return;
  }
  if (c.Out.Pgt == 0) {
    c.Out.Pgt = 3;
    c.Out.Out = 0;
    return;
  }
  c.Out.Pgt = static_cast<UNS16>(c.Out.Pgt - 1);
  if (c.Out.Pgt != 0)
    c.Out.Out = 0;
  else
    IpoDeliver(c);
}

// Follows the setpoints without delivering an increment, which keeps the shared references current
// for a later switch to ModSwqMain or ModSwqIpo.
void DoStepSwqLeer2() {
  _ACont_BaseLrSwq2& c = I().CLrSwq2;
  c.Out.SwMainAlt = *c.In.SwMain;
  c.Out.SwIpoAlt = *c.In.SwIpo;
  c.Out.SwDiffAnz = 0;
}

// ---- modulo folding ---------------------------------------------------------

SGN32 Fold(SGN32 x, SGN32 modulo) {
  // Takes the shorter way round. With a modulo of 3600, 3500 becomes -100 and -3500 becomes 100,
  // while exactly 1800 stays as it is. One modulo at most is added or removed, so x has to lie
  // within one and a half of them. A modulo of 0 leaves x unchanged.
  const SGN32 h = modulo >> 1;
  if (x < -h) return Add32(x, modulo);
  if (x > h) return Sub32(x, modulo);
  return x;
}

void DoStepModuloFilt2() {
  _ACont_BaseLrModFilt& c = I().CLrModFilt2;
  const SGN32 mo = I().ModModuloFilt2.Const.Modulo;
  c.Out.Out = Fold(*c.In.In, mo);
  c.Out.SwDiffAnz = Fold(*c.In.SwDiffAnz, mo);
}

void DoStepModuloNoFilt2() {
  _ACont_BaseLrModFilt& c = I().CLrModFilt2;
  c.Out.Out = *c.In.In;
  c.Out.SwDiffAnz = *c.In.SwDiffAnz;
}

// ---- following-distance compensation --------------------------------------------

void EnableDirections(UNS32 hw, SGN32& x) {
  // A set bit permits its direction. With both bits clear, x becomes 0 whatever its sign.
  if ((hw & CMD_STOP_POS) == 0 && x > 0) x = 0;
  if ((hw & CMD_STOP_NEG) == 0 && x < 0) x = 0;
}

void SakStep(_ACont_BaseLrSak& c, _AMod_LrSak& m) {
  if (*c.In.Pgt == 0) {
    // The input is the increment per cycle, so v acts as speed and dv as its change. The
    // compensation p is a position offset made of two parts proportional to v and one proportional
    // to dv.
    const SGN32 v = *c.In.In;
    const SGN32 dv = Sub32(v, m.Loc.VOld);
    m.Loc.VOld = v;
    const SGN32 s = Mpy16(v, m.Const.FaktSak);
    const SGN32 t = Mpy16(v, m.Const.FaktTot);
    const SGN32 b = Mpy16(dv, m.Const.FaktSakB);
    const SGN32 p = Add32(Add32(s, t), b);
    // The loop receives the change of the offset, not the offset itself, so the contributions add
    // up to p over the cycles. If p goes from 30 to 50, dp is 20, and 20 is added to both the
    // increment and the position difference.
    const SGN32 dp = Sub32(p, c.Out.PhiSak);
    c.Out.PhiSak = p;
    c.Out.Out = Add32(v, dp);
    c.Out.Tot = t;
    c.Out.Sak = Add32(s, b);
    c.Out.LrDiff = Add32(*c.In.LrDiff, dp);
  } else {
    c.Out.LrDiff = *c.In.LrDiff;
  }
  EnableDirections(*c.In.HwSchalter, c.Out.PhiSak);
}

void NoSakStep(_ACont_BaseLrSak& c) {
  c.Out.Out = *c.In.In;
  // Takes back the offset that SakStep had built up, once: with Sak 30 and Tot 10 the first step
  // after switching subtracts 40. Both are then zeroed, so later steps pass LrDiff through
  // unchanged.
  c.Out.LrDiff = Sub32(Sub32(*c.In.LrDiff, c.Out.Sak), c.Out.Tot);
  c.Out.Sak = c.Out.Tot = c.Out.PhiSak = 0;
}

// DoStep functions take no argument, so these wrappers tie the shared code to a container. Path 2
// and path 1 each have their own VOld and PhiSak and do not influence one another.
void DoStepLrSak2() { SakStep(I().CLrSak2, I().ModLrSak2); }
void DoStepLrNoSak2() { NoSakStep(I().CLrSak2); }
void DoStepLrSak() { SakStep(I().CLrSak, I().ModLrSak); }
void DoStepLrNoSak() { NoSakStep(I().CLrSak); }

// ---- fine interpolation -----------------------------------------------------------

void DoStepLrFipo2() {
  _ACont_BaseLrFipo& c = I().CLrFipo2;
  _AMod_LrFipo& m = I().ModLrFipo2;
  if (*c.In.Pgt == 0) {
    // Splits the cycle increment into n equal steps plus a remainder. For an increment of 10 over
    // 4 steps with Schritt 2, Rest is 2 and the steps are 3, 3, 2, 2, which add up to 10.
    const SGN32 n = *c.In.CountInit;
    c.Out.Count = *c.In.CountInit;
    m.Loc.Schritt = SDiv32(*c.In.In, n);
    m.Loc.Rest = Sub32(*c.In.In, m.Loc.Schritt * n);
  }
  SGN32 s = m.Loc.Schritt;
  // With the no-delay bit clear, the step size lags by one call: changing from 2 to 5 gives 2, 5,
  // 5, 5. Rest is not delayed and is paid out from the first step.
  if ((*c.In.Schalter & SW_NODELAY) == 0) {
    s = m.Loc.SchrittAlt;
    m.Loc.SchrittAlt = m.Loc.Schritt;
  }
  if (m.Loc.Rest > 0) {
    s += 1;
    m.Loc.Rest -= 1;
  } else if (m.Loc.Rest < 0) {
    s -= 1;
    m.Loc.Rest += 1;
  }
  c.Out.Out = s;
  // The direction gate acts on LrDiff. Out stays ungated, and ModXs sums it.
  c.Out.LrDiff = Add32(s, *c.In.LrDiff);
  EnableDirections(*c.In.HwSchalter, c.Out.LrDiff);
}

void DoStepLrNoFipo2() {
  _ACont_BaseLrFipo& c = I().CLrFipo2;
  const bool valid = (*c.In.Schalter & SW_VALID) != 0;
  if (!valid) {
    c.Out.Count = *c.In.CountInit;
  } else {
    // Counts down and reloads instead of resting at 0: with CountInit 4 the values are 4, 3, 2, 1,
    // 4.
    c.Out.Count = static_cast<UNS16>(c.Out.Count - 1);
    if (c.Out.Count == 0) c.Out.Count = *c.In.CountInit;
  }
  c.Out.Out = *c.In.In;
  c.Out.LrDiff = *c.In.LrDiff;
  // The whole cycle increment enters the position difference in the Pgt 0 step instead of being
  // spread.
  if (valid && *c.In.Pgt == 0) c.Out.LrDiff = Add32(c.Out.LrDiff, *c.In.In);
  EnableDirections(*c.In.HwSchalter, c.Out.LrDiff);
}

// ---- pulse path ---------------------------------------------------------------------

void DoStepSwqImp() {
  _ACont_BaseLrSwq& c = I().CLrSwq;
  _AMod_SwqImp& m = I().ModSwqImp;
  const SGN16 now = *c.In.SwImp;
  // The 16-bit cast makes the difference correct across a counter wrap: from 32767 to -32768 is 1
  // pulse. Pulses arriving while the setpoint is invalid count as 0, yet SwImpAlt still follows,
  // so they are not delivered later.
  const SGN32 d = (*c.In.Schalter & SW_VALID) ? static_cast<SGN16>(static_cast<UNS16>(now - c.Out.SwImpAlt)) : 0;
  c.Out.SwImpAlt = now;
  // Electronic gear with a kept remainder, so no fraction is lost. With Mult 2 and Div 3, three
  // single pulses give 0, 1 and 1, and Rest ends at 0.
  m.Loc.Rest += static_cast<SGN64>(d) * m.Const.Mult;
  const SGN64 div = static_cast<UNS32>(m.Const.Div);
  const SGN64 q = SDiv64(m.Loc.Rest, div);
  m.Loc.Rest -= q * div;
  SGN32 out = static_cast<SGN32>(q);
  // Pgt stays at 0 because CLrSak is connected to it and has to compute its compensation in each
  // step of this path.
  c.Out.Pgt = 0;
  // Rest has already been reduced by the full quotient, so pulses in a blocked direction are
  // discarded and not stored.
  EnableDirections(*c.In.HwSchalter, out);
  c.Out.Out = out;
}

void DoStepSwqLeer1() {
  _ACont_BaseLrSwq& c = I().CLrSwq;
  c.Out.SwImpAlt = *c.In.SwImp;
}

void PosCmdDelayStep(_AMod_PosCmdDelay& m) {
  // Between cycles the output is 0, but DelayOld keeps the share still to be delivered.
  if (*m.In.Sync != 0) {
    m.Out.Out = 0;
    return;
  }
  const SGN32 v = *m.In.In;
  // KDelay is the held-back share in 1/65536 of a cycle. With 16384 an increment of 100 gives 75
  // now and 25 in the next cycle. The same d is subtracted and later added, so its rounding does
  // not shift the position.
  const SGN32 d = Sat32((static_cast<SGN64>(v) * m.Const.KDelay) >> 16);
  m.Out.Out = Add32(Sub32(v, d), m.Loc.DelayOld);
  m.Loc.DelayOld = d;
}

}  // namespace

// The blocks read each other's outputs through the pointers set in SysSwq2Init, so they run in
// signal order. Moving a block ahead of its source would make it work with the value of the
// previous step.
void SysSwq2DoStep_0() {
  SysSwq2Items& i = I();
  i.CLrSwq2.DoStep();
  PosCmdDelayStep(i.ModPosCmdDelay);
  i.CLrModFilt2.DoStep();
  i.CLrSak2.DoStep();
  i.CLrFipo2.DoStep();
  // Integrates the finely spread increments of path 2 into a position that wraps at the 32-bit
  // end.
  i.ModXs.Out.Xs = Add32(i.ModXs.Out.Xs, *i.ModXs.In.In);
  i.CLrSwq.DoStep();
  i.CLrSak.DoStep();
  auto& out = SysSwq2[0].Out;
  out.LrDiff = i.CLrSak.Out.LrDiff;
  out.Out = i.CLrSwq.Out.Out;
  out.Tot = i.CLrSak2.Out.Tot;
  out.Sak = i.CLrSak2.Out.Sak;
  out.Tot1 = i.CLrSak.Out.Tot;
  out.Sak1 = i.CLrSak.Out.Sak;
  out.Xs = i.ModXs.Out.Xs;
  out.Pgt = i.CLrSwq2.Out.Pgt;
  out.Error = i.CLrSwq2.Out.Error;
}

void SysSwq2Init(SGN16 Inst) {
  SysSwq2Items& i = *ISysSwq2[Inst];
  const auto& in = SysSwq2[Inst].In;
  // Input pointers are copied here, so SysSwq2[Inst].In has to be connected beforehand; changing
  // it afterwards does not reach the blocks. The lists are positional and must keep the member
  // order of the In structs.
  i.CLrSwq2.In = {in.Pgt, in.Schalter, in.SwIpo, in.SwMain, in.XsReal};
  i.ModPosCmdDelay.In = {&i.CLrSwq2.Out.Out, &i.CLrSwq2.Out.Pgt};
  i.CLrModFilt2.In = {&i.ModPosCmdDelay.Out.Out, &i.CLrSwq2.Out.SwDiffAnz};
  // Uses the Pgt of CLrSwq2 and not that of the system, because ModSwqIpo generates its own cycle.
  i.CLrSak2.In = {&i.CLrSwq2.Out.Pgt, &i.CLrModFilt2.Out.Out, in.LrDiff, in.HwSchalter};
  i.CLrFipo2.In = {in.Schalter,           &i.CLrSwq2.Out.Pgt,       &i.CLrModFilt2.Out.Out,
                   &i.CLrSak2.Out.LrDiff, &i.CLrSwq2.Out.CountInit, in.HwSchalter};
  i.ModXs.In.In = &i.CLrFipo2.Out.Out;
  i.CLrSwq.In = {in.HwSchalter, in.Schalter, in.SwImp};
  i.CLrSak.In = {&i.CLrSwq.Out.Pgt, &i.CLrSwq.Out.Out, &i.CLrFipo2.Out.LrDiff, in.HwSchalter};

  // Leaves each container on the empty module. The working modules are chosen afterwards through
  // SysSwq2ContTo.
  ModLibSwitch(AsCont(i.CLrSwq2), &_AModEmpty);
  i.CLrSwq2.Init(&i.CLrSwq2);
  i.ModSwqMain.Container = i.ModSwqIpo.Container = i.ModSwqLeer2.Container = &i.CLrSwq2;
  ModLibSwitch(AsCont(i.CLrModFilt2), &_AModEmpty);
  i.CLrModFilt2.Init(&i.CLrModFilt2);
  i.ModModuloFilt2.Container = i.ModModuloNoFilt2.Container = &i.CLrModFilt2;
  ModLibSwitch(AsCont(i.CLrSak2), &_AModEmpty);
  i.CLrSak2.Init(&i.CLrSak2);
  i.ModLrSak2.Container = i.ModLrNoSak2.Container = &i.CLrSak2;
  ModLibSwitch(AsCont(i.CLrFipo2), &_AModEmpty);
  i.CLrFipo2.Init(&i.CLrFipo2);
  i.ModLrFipo2.Container = i.ModLrNoFipo2.Container = &i.CLrFipo2;
  ModLibSwitch(AsCont(i.CLrSwq), &_AModEmpty);
  i.CLrSwq.Init(&i.CLrSwq);
  i.ModSwqImp.Container = i.ModSwqLeer1.Container = &i.CLrSwq;
  ModLibSwitch(AsCont(i.CLrSak), &_AModEmpty);
  i.CLrSak.Init(&i.CLrSak);
  i.ModLrSak.Container = i.ModLrNoSak.Container = &i.CLrSak;
}

void SysSwq2_TaskSwq2Temp(SGN16 Inst) {
  SysSwq2Items& i = *ISysSwq2[Inst];
  const ST_SYSSWQ2& s = stSysSwq2;
  // Refreshes gains of the running system without any Reset. The increment limit, the modulo and
  // the path 1 gains are not included; they change through SysSwq2UpDate.
  i.ModLrSak2.Const = {static_cast<SGN32>(s.ulKSak), static_cast<SGN32>(s.ulKSakB), s.slKTot};
  i.ModSwqMain.Const.CountInit = s.uwCountInit;
  i.ModSwqImp.Const = {s.slMultiplikator, static_cast<SGN32>(s.ulDivisor)};
}

void SysSwq2_TaskPosDelTemp(SGN16 Inst) { ISysSwq2[Inst]->ModPosCmdDelay.Const.KDelay = stSysSwq2.ulKPosDelay; }

// All Reset operations of this system are null: switching or updating
// neither clears nor presets a state.
void SysSwq2UpDate(SGN16 Inst) {
  SysSwq2Items& i = *ISysSwq2[Inst];
  const ST_SYSSWQ2& s = stSysSwq2;
  i.CLrSwq2.Reset(&i.CLrSwq2);
  i.ModSwqMain.Const = {s.uwCountInit, s.uwSchritt, static_cast<SGN32>(s.ulGrenzZuwachs), s.slModulo};
  i.ModPosCmdDelay.Const.KDelay = s.ulKPosDelay;
  i.CLrModFilt2.Reset(&i.CLrModFilt2);
  i.ModModuloFilt2.Const.Modulo = s.slModulo;
  i.CLrSak2.Reset(&i.CLrSak2);
  i.ModLrSak2.Const = {static_cast<SGN32>(s.ulKSak), static_cast<SGN32>(s.ulKSakB), s.slKTot};
  i.CLrFipo2.Reset(&i.CLrFipo2);
  i.CLrSwq.Reset(&i.CLrSwq);
  i.ModSwqImp.Const = {s.slMultiplikator, static_cast<SGN32>(s.ulDivisor)};
  i.CLrSak.Reset(&i.CLrSak);
  i.ModLrSak.Const = {static_cast<SGN32>(s.ulKSak1), static_cast<SGN32>(s.ulKSakB1), s.slKTot1};
}

SGN16 SysSwq2ContTo(SGN16 Inst, SGN16 c) {
  // The instance and a negative c are tested before either is used as an index, and a refusal
  // returns -1.
  if (Inst != 0 || c < 0 || c >= kSysSwq2ContRows) return -1;
  return ModLibContTo(SysSwq2ContList[Inst][c]);
}

}  // namespace ctlfw
