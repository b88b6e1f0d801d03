// SysLiwBildung: the five evaluations of the position counter (incremental
// sin/cos, multiturn counted incrementally, resolver, absolute, pulse) and
// their referencing procedures.
#include "ControlMod/src/SysLiwBildung.h"

#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

namespace {

// Turns the position counter into scaled position values, once per step, for whichever evaluation
// is switched into the container. A step takes the counter change, scales it with LiwScale, adds
// it to the positions, runs any referencing in progress, then folds the modulo position and sets
// the end-position bits; the absolute kind scales the whole counter instead. The referencing state
// machine is shared: RefCommon handles cam edges and the fixed stop, and each kind supplies its
// own zero-pulse part. SysLiwBildungInit wires the inputs and must come first, SysLiwBildungUpDate
// then loads the constants, and SysLiwBildungContTo selects the evaluation. DoStep publishes the
// container's results at the end.
BOOLEAN Tim5Captured() { return (stm32f4::TIM5()->SR & stm32f4::TIM_SR_CC3IF) != 0; }
// The timer's status flags are cleared by writing 0 and ignore a written 1, so this plain store
// drops only the channel 3 flag. A read-modify-write could lose a flag that is set in between.
void Tim5Clear() { stm32f4::TIM5()->SR = ~stm32f4::TIM_SR_CC3IF; }
SGN32 Tim5Value() { return static_cast<SGN32>(stm32f4::TIM5()->CCR3); }

// Maps an instance number to its items at compile time. The DoStep pointers take no argument, so
// the instance has to be part of the function's type.
template <int K>
SysLiwBildungItems& It();
template <>
SysLiwBildungItems& It<0>() {
  return ISysLiwBildung_0;
}
template <>
SysLiwBildungItems& It<1>() {
  return ISysLiwBildung_1;
}

void SinStep(SysLiwBildungItems& i, _AMod_LrIwqSin& m);
void ImpStep(SysLiwBildungItems& i, _AMod_LrIwqImp& m);
void MultiStep(SysLiwBildungItems& i);
void ResStep(SysLiwBildungItems& i);
void AbsStep(SysLiwBildungItems& i);

template <int K>
void DoStepSin() {
  SinStep(It<K>(), It<K>().ModLrIwqSin);
}
template <int K>
void DoStepMulti() {
  MultiStep(It<K>());
}
template <int K>
void DoStepRes() {
  ResStep(It<K>());
}
template <int K>
void DoStepAbs() {
  AbsStep(It<K>());
}
template <int K>
void DoStepImp() {
  ImpStep(It<K>(), It<K>().ModLrIwqImp);
}

}  // namespace

// SinStep reaches the capture latch only through these three pointers.
constinit LIW_ZERO_PULSE stLiwZeroPulse = {Tim5Captured, Tim5Clear, Tim5Value};

constinit _ASys_SysLiwBildung SysLiwBildung[2] = {};
constinit ST_SYSLIWBILDUNG _stSysLiwBildung[2] = {};

#define LIW_ITEMS(K)                                                                                    \
  {                                                                                                     \
    .CLrIwq = {}, .ModLrIwqSin = {.DoStep = DoStepSin<K>}, .ModLrIwqMulti = {.DoStep = DoStepMulti<K>}, \
    .ModLrIwqRes = {.DoStep = DoStepRes<K>}, .ModLrIwqAbs = {.DoStep = DoStepAbs<K>},                   \
    .ModLrIwqImp = {.DoStep = DoStepImp<K>},                                                            \
  }
constinit SysLiwBildungItems ISysLiwBildung_0 = LIW_ITEMS(0);
constinit SysLiwBildungItems ISysLiwBildung_1 = LIW_ITEMS(1);
#undef LIW_ITEMS

SysLiwBildungItems* const ISysLiwBildung[2] = {&ISysLiwBildung_0, &ISysLiwBildung_1};
constinit PF_MODSTEP pfSysLiwBildungDoStep[2] = {SysLiwBildungDoStep_0, SysLiwBildungDoStep_1};

#define LIW_ROWS(I)                                                                                                    \
  {                                                                                                                    \
    {&_AContEmpty, &_AModEmpty}, {&I.CLrIwq, &_AModEmpty}, {&I.CLrIwq, &I.ModLrIwqSin}, {&I.CLrIwq, &I.ModLrIwqMulti}, \
        {&I.CLrIwq, &I.ModLrIwqRes}, {&I.CLrIwq, &I.ModLrIwqAbs}, {&I.CLrIwq, &I.ModLrIwqImp},                         \
  }
// The row order must match SysLiwBildungCCombine, because SysLiwBildungContTo uses the number it
// is given directly as the row index.
constinit const SysLiwBildungContItem SysLiwBildungContList[2][kSysLiwBildungContRows] = {LIW_ROWS(ISysLiwBildung_0),
                                                                                          LIW_ROWS(ISysLiwBildung_1)};
#undef LIW_ROWS

// The remainder goes back in with the next call, so rounding never accumulates. With a gain of
// 3000 and three steps of 1 the increments are 1, 1 and 2 with a remainder of 808, and 4 * 2048 +
// 808 is exactly 9000. Each counter needs its own remainder variable.
SGN32 LiwScale(SGN32 dZ, SGN32 kliw, SGN32& rest) {
  const SGN64 a = static_cast<SGN64>(rest) + static_cast<SGN64>(kliw) * dZ;
  const SGN64 inc = a / 2048;  // truncates toward zero; the remainder keeps the sign of a
  rest = static_cast<SGN32>(a - inc * 2048);
  return static_cast<SGN32>(inc);
}

namespace {

constexpr UNS16 CTRL_CAM = 0x0080;    // reference cam
constexpr UNS16 CTRL_LOAD = 0x0040;   // load the absolute position
constexpr UNS16 CTRL_CAL = 0x0100;    // referencing requested
constexpr UNS16 SW_FIXSTOP = 0x0020;  // at the fixed stop
// The sin/cos and multiturn kinds add XiAdd to the position while this bit is set; the pulse kind
// uses the same bit to restart its position at 0.
constexpr UNS16 SW_XIADD = 0x0400;
// Without this bit the evaluations put out an LrDiff of 0.
constexpr UNS16 SW_LOOP = 0x2000;

// Steps 5-7 of the incremental evaluations: difference, modulo folding,
// end positions.
void Finish(_ACont_BaseLrIwq& c, SGN32 inc, SGN32 modulo, UNS16 id76, SGN32 swPos, SGN32 swNeg) {
  LIW_OUT& o = c.Out;
  o.LrDiff =
      (*c.In.Schalter & SW_LOOP) ? static_cast<SGN32>(static_cast<UNS32>(*c.In.LrDiff) - static_cast<UNS32>(inc)) : 0;
  // One addition or subtraction is enough only while the position is less than one modulo outside
  // the range. With a modulo of 3600, 3650 becomes 50 and -20 becomes 3580.
  if (o.Xi2Pi >= modulo)
    o.Xi2Pi -= modulo;
  else if (o.Xi2Pi < 0)
    o.Xi2Pi += modulo;
  // In modulo mode Xi itself takes the folded value, so the end positions below are compared with
  // a position between 0 and the modulo.
  if (id76 & 0x80) {
    o.Xi = o.Xi2Pi;
    o.XiRef = SMod32(o.XiRef, modulo);
  }
  // Both end bits are formed afresh in each step and the other status bits are kept. A position
  // exactly on an end position does not set its bit.
  UNS16 b = static_cast<UNS16>(o.StatusBits & ~0x8100);
  if (o.Xi > swPos) b |= 0x8000;
  if (o.Xi < swNeg) b |= 0x0100;
  o.StatusBits = b;
}

// The additions are done unsigned so that a position running past the 32-bit range wraps around;
// signed overflow would be undefined.
void AddInc(LIW_OUT& o, SGN32 inc) {
  o.Xi = static_cast<SGN32>(static_cast<UNS32>(o.Xi) + static_cast<UNS32>(inc));
  o.XiRef = static_cast<SGN32>(static_cast<UNS32>(o.XiRef) + static_cast<UNS32>(inc));
  o.Xi2Pi = static_cast<SGN32>(static_cast<UNS32>(o.Xi2Pi) + static_cast<UNS32>(inc));
}

void SetAll(LIW_OUT& o, SGN32 v) { o.Xi = o.XiRef = o.Xi2Pi = v; }

// Ends a referencing run: the latched request is dropped, the done bit is set in Status, and
// Trigger bit 0 is raised, which IncrementalRef clears again in the next step. State 0 makes the
// next request start from the beginning.
void Complete(LIW_OUT& o, UNS16& flipFlop, UNS16& state) {
  flipFlop = static_cast<UNS16>(flipFlop & ~CTRL_CAL);
  o.Status |= CTRL_CAL;
  o.Trigger |= 1;
  state = 0;
}

// Referencing record shared by the sin/cos, pulse and resolver kinds.
struct REF {
  // The references point into the running module, so whatever the state machine changes is kept
  // for the next step; the plain values are a snapshot of this step.
  LIW_OUT& o;
  // controlAlt is the control word of the previous step, needed to detect edges.
  UNS16 control, controlAlt;
  UNS16& flipFlop;
  UNS16& state;
  UNS16& festZaehl;
  // Position at the cam edge, from which the distance between cam and zero pulse is later formed.
  SGN32& posNocken;
  SGN32& restL;
  SGN32& restH;
  UNS16 refSteuer;
  SGN32 refOffset;
  UNS16 wartezeit;
  UNS16 schalter;
};

// States 0, 1, 2 and 5; returns true when the procedure has reached state 3
// or 4 and the caller's own evaluation is to run.
bool RefCommon(REF& r) {
  // At most one state is handled per call, so a state chosen here takes effect in the next step.
  switch (r.state) {
    case 0:
      r.flipFlop |= CTRL_CAL;
      // The first matching bit wins: fixed stop, then zero pulse without a cam, then falling cam
      // edge, and otherwise rising cam edge.
      r.state = (r.refSteuer & 0x0200) ? 5 : (r.refSteuer & 0x0800) ? 3 : (r.refSteuer & 0x0002) ? 2 : 1;
      return false;
    case 1:
    case 2: {
      const bool rising = (r.control & CTRL_CAM) && !(r.controlAlt & CTRL_CAM);
      const bool falling = !(r.control & CTRL_CAM) && (r.controlAlt & CTRL_CAM);
      if (!(r.state == 1 ? rising : falling)) return false;
      // With 0x2000 clear the cam edge only marks where the search for the zero pulse begins. With
      // it set the edge itself is the reference point.
      if ((r.refSteuer & 0x2000) == 0) {
        r.posNocken = r.o.Xi;
        r.state = 3;
        return false;
      }
      r.o.PosNip = r.o.Xi;
      // With 0x0400 set the positions are left alone and only the measured values are reported.
      if ((r.refSteuer & 0x0400) == 0) SetAll(r.o, -r.refOffset);
      Complete(r.o, r.flipFlop, r.state);
      return false;
    }
    case 5:
      if (r.schalter & SW_FIXSTOP)
        ++r.festZaehl;
      else
        r.festZaehl = 0;
      // The stop must be seen in more than wartezeit consecutive steps, since one step without it
      // restarts the count. With a wartezeit of 3 the fourth step completes.
      if (r.festZaehl > r.wartezeit) {
        SetAll(r.o, -r.refOffset);
        r.o.LrDiff = 0;
        // The old remainders belong to the position just replaced and would otherwise leak into
        // the next increment.
        r.restL = r.restH = 0;
        r.festZaehl = 0;
        Complete(r.o, r.flipFlop, r.state);
      }
      return false;
    default: return true;
  }
}

// A run starts on the rising edge of the request and is then carried by the latched flag, so the
// request may be withdrawn meanwhile. A request that stays on after completion does not start a
// second run.
bool RefRequested(UNS16 control, UNS16 controlAlt, UNS16 flipFlop) {
  return ((control & CTRL_CAL) && !(controlAlt & CTRL_CAL)) || (flipFlop & CTRL_CAL);
}

// Steps 2-4 of the incremental evaluation with the given increment; the
// referencing of state 3/4 is the caller's (zeroPulse).
template <typename M, typename Z>
void IncrementalRef(_ACont_BaseLrIwq& c, M& m, SGN32 inc, Z zeroPulse) {
  LIW_OUT& o = c.Out;
  // The increment is added before the referencing, so that a cam or zero-pulse position already
  // includes this step's travel.
  AddInc(o, inc);
  const UNS16 control = *c.In.Control;
  // The done bit lasts until the request is taken away.
  if ((control & CTRL_CAL) == 0) o.Status = static_cast<UNS16>(o.Status & ~CTRL_CAL);
  o.Trigger = static_cast<UNS16>(o.Trigger & ~1);
  if (RefRequested(control, m.Loc.ControlAlt, m.Loc.ControlFlipFlop)) {
    REF r{o,
          control,
          m.Loc.ControlAlt,
          m.Loc.ControlFlipFlop,
          m.Loc.EichZustand,
          m.Loc.FestZaehl,
          m.Loc.PosNocken,
          m.Loc.RestL,
          m.Loc.RestH,
          m.Const.RefSteuer,
          m.Const.RefOffset,
          m.Const.Wartezeit,
          *c.In.Schalter};
    if (RefCommon(r)) zeroPulse(r);
  }
  // Must stay behind RefRequested and RefCommon, which both compare with the old word.
  m.Loc.ControlAlt = control;
}

void SinStep(SysLiwBildungItems& i, _AMod_LrIwqSin& m) {
  _ACont_BaseLrIwq& c = i.CLrIwq;
  LIW_OUT& o = c.Out;
  if (*c.In.Schalter & SW_XIADD) {
    o.Xi += *c.In.XiAdd;
    o.Xi2Pi += *c.In.XiAdd;
  }
  const SGN32 z = *c.In.Zstand;
  // The unsigned difference remains correct when the counter wraps: from 0x7FFFFFFF to 0x80000000
  // it is 1.
  const SGN32 dZ = static_cast<SGN32>(static_cast<UNS32>(z) - static_cast<UNS32>(m.Loc.ZstandAlt));
  m.Loc.ZstandAlt = z;
  const SGN32 inc = LiwScale(dZ, m.Const.Kliw, m.Loc.RestL);
  IncrementalRef(c, m, inc, [&](REF& r) {
    // Clearing the latch and waiting for it are separate states, so a pulse captured before the
    // search began is not taken for the reference.
    if (r.state == 3) {
      stLiwZeroPulse.pfClear();
      r.state = 4;
      return;
    }
    if (!stLiwZeroPulse.pfCaptured()) return;
    m.Loc.RestL = m.Loc.RestH = 0;
    // Distance travelled since the zero pulse, scaled like an increment. The
    // capture is a raw count of quarter periods; the position counter holds
    // 2048 fine steps per quarter in the motor's direction.
    SGN32 rest = 0;
    const UNS32 atIndex = static_cast<UNS32>(stLiwZeroPulse.pfValue()) *
                          static_cast<UNS32>(static_cast<SGN32>(m.Const.MotorRicht)) * 2048u;
    const SGN32 dz = static_cast<SGN32>(static_cast<UNS32>(z) - atIndex);
    // Uses a remainder of its own because this distance is not part of the running increments.
    // With a gain of 1024, a direction of 1, a capture of 100 and a counter of 206848, the index
    // lies at 204800, dz is 2048 and the scaled distance is 1024.
    const SGN32 p = SMod32(LiwScale(dz, m.Const.Kliw, rest), m.Const.Modulo);
    // o.Xi - p is where the pulse occurred in the old coordinates. Without a cam, PosNocken holds
    // nothing from this run, so the distance is reported as 0.
    o.AbstNkNip = (m.Const.RefSteuer & 0x0800) ? 0 : (o.Xi - p) - m.Loc.PosNocken;
    o.PosNip = o.Xi;
    if ((m.Const.RefSteuer & 0x0400) == 0) {
      m.Loc.RestL = 0;
      // The axis has moved on by p since the pulse, so the new position is p and not 0, less the
      // offset.
      SetAll(o, p - m.Const.RefOffset);
    }
    Complete(o, m.Loc.ControlFlipFlop, m.Loc.EichZustand);
  });
  Finish(c, inc, m.Const.Modulo, m.Const.Id76, m.Const.SwEndPos, m.Const.SwEndNeg);
}

// The pulse encoder: no zero-pulse capture, so a zero-pulse referencing
// waits in state 4 (cam edges and fixed stops complete).
void ImpStep(SysLiwBildungItems& i, _AMod_LrIwqImp& m) {
  _ACont_BaseLrIwq& c = i.CLrIwq;
  LIW_OUT& o = c.Out;
  const SGN32 z = *c.In.Zstand;
  if (*c.In.Schalter & SW_XIADD) {
    // Taking over the counter first makes this step's increment come from the remainder alone, so
    // the position really restarts at 0.
    m.Loc.ZstandAlt = z;
    o.LrDiff = o.Xi = o.Xi2Pi = 0;
  }
  const SGN32 dZ = static_cast<SGN32>(static_cast<UNS32>(z) - static_cast<UNS32>(m.Loc.ZstandAlt));
  m.Loc.ZstandAlt = z;
  const SGN32 inc = LiwScale(dZ, m.Const.Kliw, m.Loc.RestL);
  IncrementalRef(c, m, inc, [&](REF& r) {
    if (r.state == 3) r.state = 4;
  });
  Finish(c, inc, m.Const.Modulo, m.Const.Id76, m.Const.SwEndPos, m.Const.SwEndNeg);
}

void MultiStep(SysLiwBildungItems& i) {
  _ACont_BaseLrIwq& c = i.CLrIwq;
  _AMod_LrIwqMulti& m = i.ModLrIwqMulti;
  LIW_OUT& o = c.Out;
  if (*c.In.Schalter & SW_XIADD) {
    o.Xi += *c.In.XiAdd;
    o.Xi2Pi += *c.In.XiAdd;
  }
  const SGN32 z = *c.In.Zstand;
  const SGN32 dZ = static_cast<SGN32>(static_cast<UNS32>(z) - static_cast<UNS32>(m.Loc.ZstandAlt));
  m.Loc.ZstandAlt = z;
  const SGN32 inc = LiwScale(dZ, m.Const.Kliw, m.Loc.RestL);
  o.Xi = static_cast<SGN32>(static_cast<UNS32>(o.Xi) + static_cast<UNS32>(inc));
  o.Xi2Pi = static_cast<SGN32>(static_cast<UNS32>(o.Xi2Pi) + static_cast<UNS32>(inc));
  o.XiRef = static_cast<SGN32>(static_cast<UNS32>(o.Xi) + static_cast<UNS32>(inc));
  Finish(c, inc, m.Const.Modulo, m.Const.Id76, m.Const.SwEndPos, m.Const.SwEndNeg);
}

void ResStep(SysLiwBildungItems& i) {
  _ACont_BaseLrIwq& c = i.CLrIwq;
  _AMod_LrIwqRes& m = i.ModLrIwqRes;
  LIW_OUT& o = c.Out;
  const auto& k = m.Const;
  // Mirroring the counter within its range reverses the counting direction.
  const SGN32 z = (k.Id55 & 0x000C) ? k.GeberMax - *c.In.Zstand : *c.In.Zstand;
  SGN32 dZ = z - m.Loc.ZstandAlt;
  m.Loc.ZstandAlt = z;
  // A jump of more than half a turn is taken as passing through zero. With a GeberMax of 4096,
  // going from 4090 to 5 gives -4085, which becomes +11. The axis must therefore move less than
  // half a turn per step.
  if (Abs32(dZ) > (k.GeberMax >> 1)) dZ = dZ > 0 ? dZ - k.GeberMax : dZ + k.GeberMax;
  const SGN32 inc = LiwScale(dZ, k.KliwP, m.Loc.RestL);
  IncrementalRef(c, m, inc, [&](REF& r) {
    if (r.state != 3) return;
    // The resolver's zero position stands for the zero pulse, at once.
    m.Loc.RestH = 0;
    // Scales the resolver's whole angle, not the change, since its position within the turn is
    // known at once; no latch and no state 4 are needed.
    const SGN64 a = static_cast<SGN64>(k.KliwP) * z;
    const SGN32 q = static_cast<SGN32>(a / 2048);
    m.Loc.RestL = static_cast<SGN32>(a - static_cast<SGN64>(q) * 2048);
    SGN32 sgb = SMod32(q, k.ModuloSingle);
    if (sgb < 0) sgb += k.ModuloSingle;
    m.Loc.NkVerschieb = (k.RefSteuer & 0x0800) ? 0 : k.NkVerschieb;
    // Chooses which neighbouring zero position counts. With a ModuloSingle of 1000, an angle of
    // 700 and a shift of 200, bit 0 clear gives 200 - 700 < 0 and so -300; with bit 0 set, 200 +
    // 700 is not negative and 700 stays.
    if (k.RefSteuer & 0x0001) {
      if (m.Loc.NkVerschieb + sgb < 0) sgb += k.ModuloSingle;
    } else {
      if (m.Loc.NkVerschieb - sgb < 0) sgb -= k.ModuloSingle;
    }
    m.Loc.ModuloSgb = sgb;
    o.AbstNkNip = (k.RefSteuer & 0x0800) ? 0 : (o.Xi - sgb) - m.Loc.PosNocken;
    o.PosNip = o.Xi - sgb;
    if ((k.RefSteuer & 0x0400) == 0) {
      m.Loc.RestL = 0;
      SetAll(o, sgb - k.RefOffset);
    }
    Complete(o, m.Loc.ControlFlipFlop, m.Loc.EichZustand);
  });
  Finish(c, inc, k.Modulo, k.Id76, k.SwEndPos, k.SwEndNeg);
}

void AbsStep(SysLiwBildungItems& i) {
  _ACont_BaseLrIwq& c = i.CLrIwq;
  _AMod_LrIwqAbs& m = i.ModLrIwqAbs;
  LIW_OUT& o = c.Out;
  const auto& k = m.Const;
  // 48-bit counter times the gain, in wrapping 64-bit arithmetic.
  const UNS64 raw = (static_cast<UNS64>(static_cast<SGN64>(*c.In.ZstandH)) << 32) | static_cast<UNS32>(*c.In.Zstand);
  const SGN64 prod = static_cast<SGN64>(raw * static_cast<UNS64>(static_cast<SGN64>(k.Kliw)));
  // No remainder is carried because the position is worked out from the whole counter each time,
  // so rounding cannot add up.
  const SGN64 P = prod >> 11;
  const SGN32 p = static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(P)) - static_cast<UNS32>(k.RefOffset));
  o.XiH = static_cast<SGN16>(static_cast<UNS64>(P) >> 32);
  const UNS16 control = *c.In.Control;
  // Takes the position over directly instead of by difference. The early return skips the
  // end-position check and the modulo form of Xi, which follow in the next step without a load.
  if ((*c.In.Schalter & 0x0010) || (control & CTRL_LOAD)) {
    o.LrDiff = 0;
    // ZstandAlt holds the scaled position here, not a raw count as in the other kinds.
    o.Xi = m.Loc.ZstandAlt = p;
    o.Xi2Pi = SMod32(p, k.Modulo);
    o.Status |= 0x0040;
    m.Loc.ControlAlt = control;
    return;
  }
  SGN32 d = static_cast<SGN32>(static_cast<UNS32>(p) - static_cast<UNS32>(m.Loc.ZstandAlt));
  m.Loc.ZstandAlt = p;
  // Same idea as the resolver's wrap, but in scaled units. With a MaxPos of 1000, going from 990
  // to 10 gives -980, corrected to +20.
  if (static_cast<UNS32>(Abs32(d)) > (k.MaxPos >> 1))
    d = static_cast<SGN32>(d < 0 ? static_cast<UNS32>(d) + k.MaxPos : static_cast<UNS32>(d) - k.MaxPos);
  o.Xi = static_cast<SGN32>(static_cast<UNS32>(o.Xi) + static_cast<UNS32>(d));
  o.Xi2Pi = SMod32(o.Xi, k.Modulo);
  o.LrDiff = (*c.In.Schalter & SW_LOOP) ? *c.In.LrDiff - d : 0;
  if (k.Id76 & 0x80) {
    o.Xi = o.Xi2Pi < 0 ? o.Xi2Pi + k.Modulo : o.Xi2Pi;
    o.XiRef = SMod32(o.XiRef, k.Modulo);
  }
  UNS16 b = static_cast<UNS16>(o.StatusBits & ~0x8100);
  if (o.Xi > k.SwEndPos) b |= 0x8000;
  if (o.Xi < k.SwEndNeg) b |= 0x0100;
  o.StatusBits = b;
  m.Loc.ControlAlt = control;
}

void DoStep(SGN16 k) {
  SysLiwBildungItems& i = *ISysLiwBildung[k];
  i.CLrIwq.DoStep();
  // The public results change only here, after the evaluation has finished.
  SysLiwBildung[k].Out = i.CLrIwq.Out;
}

template <typename K>
void SinConsts(K& c, const ST_SYSLIWBILDUNG& s) {
  // The values are assigned by position, so this order must follow LIW_SIN_CONST. Many neighbours
  // share a type, and the compiler would not notice a swap.
  c = {s.slKliw,
       s.slModulo,
       s.slRefOffset,
       s.slNkVerschieb,
       s.slSwEndPos,
       s.slSwEndNeg,
       s.uwRefSteuer,
       s.swMotorRicht,
       s.uwId76,
       s.uwWartezeit,
       static_cast<SGN32>(s.ulAktGeber)};
}

}  // namespace

void SysLiwBildungDoStep_0() { DoStep(0); }
void SysLiwBildungDoStep_1() { DoStep(1); }

void SysLiwBildungInit(SGN16 Inst) {
  SysLiwBildungItems& i = *ISysLiwBildung[Inst];
  const auto& in = SysLiwBildung[Inst].In;
  // The addresses are copied, not the values. SysLiwBildung[Inst].In must be filled before this
  // call, and a later change there has no effect until the next one.
  i.CLrIwq.In.Control = in.Control;
  i.CLrIwq.In.Schalter = in.Schalter;
  i.CLrIwq.In.LrDiff = in.LrDiff;
  i.CLrIwq.In.Zstand = in.Zstand;
  i.CLrIwq.In.ZstandH = in.ZstandH;
  i.CLrIwq.In.XiAdd = in.XiAdd;
  ModLibSwitch(AsCont(i.CLrIwq), &_AModEmpty);
  i.CLrIwq.Init(&i.CLrIwq);
  i.ModLrIwqSin.Container = &i.CLrIwq;
  i.ModLrIwqMulti.Container = &i.CLrIwq;
  i.ModLrIwqRes.Container = &i.CLrIwq;
  i.ModLrIwqAbs.Container = &i.CLrIwq;
  i.ModLrIwqImp.Container = &i.CLrIwq;
}

void SysLiwBildungUpDate(SGN16 Inst) {
  SysLiwBildungItems& i = *ISysLiwBildung[Inst];
  const ST_SYSLIWBILDUNG& s = _stSysLiwBildung[Inst];
  i.CLrIwq.Reset(&i.CLrIwq);
  SinConsts(i.ModLrIwqSin.Const, s);
  SinConsts(i.ModLrIwqImp.Const, s);
  i.ModLrIwqMulti.Const = {s.slKliw, s.slModulo, s.uwId76, s.slSwEndPos, s.slSwEndNeg};
  i.ModLrIwqRes.Const = {s.slKliw,        s.slKliwP,    s.slModulo,   s.slModuloSingle, s.slRefOffset,
                         s.slNkVerschieb, s.slSwEndPos, s.slSwEndNeg, s.slGeberMax,     s.uwRefSteuer,
                         s.uwId76,        s.uwId55,     s.uwWartezeit};
  i.ModLrIwqAbs.Const = {s.slKliw,     s.slModulo,   s.slRefOffset, s.slNkVerschieb, static_cast<SGN32>(s.ulAktGeber),
                         s.slSwEndPos, s.slSwEndNeg, s.uwRefSteuer, s.ulMaxPos,      s.uwId76};
  // The states carry over (no Reset of their own); the incremental kinds
  // continue from the counter as it stands, so an update makes no jump.
  const SGN32 z = *i.CLrIwq.In.Zstand;
  // The resolver and absolute kinds are left out: the latter's ZstandAlt is a scaled position,
  // which a raw count would corrupt.
  i.ModLrIwqSin.Loc.ZstandAlt = z;
  i.ModLrIwqImp.Loc.ZstandAlt = z;
  i.ModLrIwqMulti.Loc.ZstandAlt = z;
}

void SysLiwBildungMultiFromZero(SGN16 Inst) {
  _AMod_LrIwqMulti& m = ISysLiwBildung[Inst]->ModLrIwqMulti;
  // Call this after SysLiwBildungUpDate, which would overwrite the 0 with the present count.
  m.Loc.ZstandAlt = 0;
  m.Loc.RestL = 0;
}

SGN16 SysLiwBildungContTo(SGN16 Inst, SGN16 c) {
  // A number out of range returns -1 and leaves the present selection untouched.
  if (Inst < 0 || Inst > 1 || c < 0 || c >= kSysLiwBildungContRows) return -1;
  return ModLibContTo(SysLiwBildungContList[Inst][c]);
}

void SysLiwBildung_TaskLiwTemp(SGN16 Inst) {
  SysLiwBildungItems& i = *ISysLiwBildung[Inst];
  const ST_SYSLIWBILDUNG& s = _stSysLiwBildung[Inst];
  // Refreshes only offsets, end positions and referencing options, without a Reset, so positions
  // and a referencing run continue. Gains and modulo values change only through
  // SysLiwBildungUpDate.
  for (LIW_SIN_CONST* k : {&i.ModLrIwqSin.Const, &i.ModLrIwqImp.Const}) {
    k->RefSteuer = s.uwRefSteuer;
    k->RefOffset = s.slRefOffset;
    k->SwEndPos = s.slSwEndPos;
    k->SwEndNeg = s.slSwEndNeg;
  }
  i.ModLrIwqMulti.Const.SwEndPos = s.slSwEndPos;
  i.ModLrIwqMulti.Const.SwEndNeg = s.slSwEndNeg;
  auto& r = i.ModLrIwqRes.Const;
  r.RefSteuer = s.uwRefSteuer;
  r.RefOffset = s.slRefOffset;
  r.SwEndPos = s.slSwEndPos;
  r.SwEndNeg = s.slSwEndNeg;
  r.GeberMax = s.slGeberMax;
  auto& a = i.ModLrIwqAbs.Const;
  a.RefSteuer = s.uwRefSteuer;
  a.RefOffset = s.slRefOffset;
  a.SwEndPos = s.slSwEndPos;
  a.SwEndNeg = s.slSwEndNeg;
}

}  // namespace ctlfw
