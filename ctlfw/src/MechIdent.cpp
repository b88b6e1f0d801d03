/*
 * Estimates inertia, friction and holding torque from blocks of ten speed and torque samples and,
 * separately, a torque constant from voltage, current and speed. MechData sums one block while
 * MechAdapt evaluates the other; swapping two pointers and raising ubCalc hands a block over,
 * clearing ubCalc gives it back. MechAdapt chooses by the block's acceleration and speed which
 * estimates to improve, Update takes a gradient step and Q decides whether it is kept.
 * MechAdaptInit has to run first, as both pointers are null until then and the two functions
 * return at once. KtAdapInit likewise supplies the factors KtAdap needs.
 */
#include "src/MechIdent.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include "ControlMod/src/SysDzr.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_MECH stMech = {};
constinit AdapKtItem AdapKt = {};

namespace {

constexpr SGN64 kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr SGN64 kMin64 = std::numeric_limits<std::int64_t>::min();

bool SynchronousMode() {
  const UNS16 n = stParameter.uwId32953 & 0xF0;
  return n == 0x10 || n == 0x40;
}

// The result carries a factor of 1024 that KtAdap shifts out again: uwId32771 = 150 and uwId111 =
// 50 give 307200 here and, times uwKScale = 1000 and >> 10, 300000 on display. A zero divisor
// yields 0.
SGN64 NominalKt() {
  const ST_PARAMETER& p = stParameter;
  return p.uwId111 == 0 ? 0 : static_cast<SGN64>(p.uwId32771) * 102400 / p.uwId111;
}

// 64-bit products that wrap as the processor's multiply does (the scales
// keep them in range; a wrap stays defined).
SGN64 Mul(SGN64 a, SGN64 b) { return static_cast<SGN64>(static_cast<UNS64>(a) * static_cast<UNS64>(b)); }
SGN64 Add(SGN64 a, SGN64 b) { return static_cast<SGN64>(static_cast<UNS64>(a) + static_cast<UNS64>(b)); }
// The most negative value has no positive counterpart, so it becomes kMax64.
SGN64 Abs64(SGN64 x) { return x < 0 ? (x == kMin64 ? kMax64 : -x) : x; }
SGN64 Limit64(SGN64 x, SGN64 lo, SGN64 hi) { return x < lo ? lo : (x > hi ? hi : x); }

SGN64 Kt() { return stParameter.uwId32771; }
SGN64 InvNn() { return stMech.ulInvNn; }

// The parameter set the residual and the gradients are formed with.
struct Params {
  SGN32 J, Mlin, Mr, Mh;
};

// The four gradients sum the torque residual J dn + Mlin n + Mr s + Mh - Kt M, weighted with the
// factor of the parameter in question: dn here, then n, s and 1. The multipliers and shifts bring
// the five terms to one scale, so they can only be changed together.
SGN64 GradJ(const ST_MECH_DATA& d, const Params& p) {
  const SGN64 t1 = Mul(3, Mul_32_64_Lim(p.J, d.sllsdn2)) >> 38;
  const SGN64 t2 = Mul(Mul(19, Mul_32_64_Lim(p.Mlin, d.sllsndn)) >> 40, InvNn()) >> 20;
  const SGN64 t3 = Mul(11, Mul_32_64_Lim(p.Mr, d.sllsdnsgn)) >> 20;
  const SGN64 t4 = Mul(11, Mul_32_64_Lim(p.Mh, d.sllsdn)) >> 20;
  const SGN64 t5 = Mul(281 * Kt(), d.sllsMdn) >> 28;
  return Add(Add(Add(t1, t2), Add(t3, t4)), -t5);
}

SGN64 GradMlin(const ST_MECH_DATA& d, const Params& p) {
  const SGN64 t1 = Mul_32_64_Lim(p.J, d.sllsndn) >> 49;
  // The upper word of the sum of squares, taken as a signed value.
  const SGN64 n2hi = d.sllsn2 >> 32;
  const SGN64 t2 = Mul(Mul_32_64_Lim(25, Mul_32_64_Lim(p.Mlin, n2hi)) >> 21, InvNn()) >> 20;
  const SGN64 t3 = Mul(229, Mul_32_64_Lim(p.Mr, d.sllsnsgn)) >> 37;
  const SGN64 t4 = Mul(229, Mul_32_64_Lim(p.Mh, d.sllsn)) >> 37;
  const SGN64 t5 = Mul(733 * Kt(), d.sllsMn) >> 42;
  return Add(Add(Add(t1, t2), Add(t3, t4)), -t5);
}

SGN64 GradMr(const ST_MECH_DATA& d, const Params& p) {
  const SGN64 t1 = Mul(9, Mul_32_64_Lim(p.J, d.sllsdnsgn)) >> 23;
  const SGN64 t2 = Mul(Mul(229, Mul_32_64_Lim(p.Mlin, d.sllsnsgn)) >> 27, InvNn()) >> 20;
  const SGN64 t3 = Mul(131 * static_cast<SGN64>(p.Mr), d.swssgn2) >> 7;
  const SGN64 t4 = Mul(131 * static_cast<SGN64>(p.Mh), d.swssgn) >> 7;
  const SGN64 t5 = Mul(13 * Kt(), d.slsMsgn) >> 7;
  return Add(Add(Add(t1, t2), Add(t3, t4)), -t5);
}

// With weight 1 this is the signed sum inside Q, up to rounding, with ten fewer places shifted out
// (131 >> 7 against 131 >> 17); the >> 10 in Update removes them. 1310 is 131 times ten samples
// and so depends on the block length.
SGN64 GradMh(const ST_MECH_DATA& d, const Params& p) {
  const SGN64 t1 = Mul(9 * static_cast<SGN64>(p.J), d.sllsdn) >> 23;
  const SGN64 t2 = Mul(Mul(229, Mul_32_64_Lim(p.Mlin, d.sllsn)) >> 27, InvNn()) >> 20;
  const SGN64 t3 = Mul(131 * static_cast<SGN64>(p.Mr), d.swssgn) >> 7;
  const SGN64 t4 = (1310 * static_cast<SGN64>(p.Mh)) >> 7;
  const SGN64 t5 = Mul(13 * Kt(), d.slsM) >> 7;
  return Add(Add(Add(t1, t2), Add(t3, t4)), -t5);
}

enum class Which { J, Mlin, Mr, Mh };

SGN32& Member(Params& p, Which w) {
  switch (w) {
    case Which::J: return p.J;
    case Which::Mlin: return p.Mlin;
    case Which::Mr: return p.Mr;
    case Which::Mh: break;
  }
  return p.Mh;
}

// A gradient step on one parameter, accepted only when the residual does
// not grow, else tried again with half the step.
void Update(Which w, SGN64 alpha, SGN64 lo, SGN64 hi) {
  const ST_MECH_DATA& d = *stMech.pstCalc;
  Params p{static_cast<SGN32>(stMech.ulJ), static_cast<SGN32>(stMech.ulMlin), static_cast<SGN32>(stMech.ulMr),
           stMech.slMh};
  SGN64 g = 0;
  switch (w) {
    case Which::J: g = GradJ(d, p); break;
    case Which::Mlin: g = GradMlin(d, p); break;
    case Which::Mr: g = GradMr(d, p); break;
    case Which::Mh: g = GradMh(d, p); break;
  }
  g = Limit64(g, -0x7FFFFFFFLL, 0x7FFFFFFFLL);
  const SGN64 qOld = Q(p.J, p.Mlin, p.Mr, p.Mh);
  const bool wide = w == Which::J || w == Which::Mlin;
  // For Mh, a residual of 100 gives g near 102400 and, with alpha 64, a step of 6400, which
  // changes the residual by 6400 * 1310 >> 17 = 63. If alpha reaches 0 without success, the
  // estimate stays as it was.
  for (; alpha != 0; alpha >>= 1) {
    SGN64 step = Mul(g, alpha) >> 10;
    step = wide ? Limit64(step, -0x7FFFFFFFLL, 0x7FFFFFFFLL) : static_cast<SGN64>(static_cast<SGN32>(step));
    Params t = p;
    // Clamped before the test, so that Q judges exactly the value that would be stored.
    Member(t, w) = static_cast<SGN32>(Limit64(Member(p, w) - step, lo, hi));
    if (Q(t.J, t.Mlin, t.Mr, t.Mh) <= qOld) {
      stMech.ulJ = static_cast<UNS32>(t.J);
      stMech.ulMlin = static_cast<UNS32>(t.Mlin);
      stMech.ulMr = static_cast<UNS32>(t.Mr);
      stMech.slMh = t.Mh;
      return;
    }
  }
}

// Undoes the factors 10 and 100 of MechAdaptInit with rounding: 51/512 is about 1/10 and 41/4096
// about 1/100. A parameter of 50 is held as 500 and shown as (25500 + 256) >> 9 = 50.
void Displays() {
  const ST_MECH& m = stMech;
  FormalPar.uwId33196 = static_cast<UNS16>((m.ulMr * 51 + 256) >> 9);
  FormalPar.uwId33197 = static_cast<UNS16>((m.ulMlin * 51 + 256) >> 9);
  FormalPar.swId33198 = static_cast<SGN16>((m.slMh * 41 + 2048) >> 12);
  FormalPar.ulId33199 = m.ulJ;
}

}  // namespace

// The redundant sign bits of both operands tell in advance whether the product fits. For a = 2^30
// (0 spare bits), b = 2^32 has 30 and takes the halving path to 2^62, while b = 2^33 has 29 and
// saturates to kMax64. A zero operand has at least 31 and is multiplied directly.
SGN64 Mul_32_64_Lim(SGN32 a, SGN64 b) {
  const int ra = __builtin_clrsb(a);
  const int rb = __builtin_clrsbll(b);
  const int r = ra + rb;
  if (r > 30) return static_cast<SGN64>(a) * b;
  const SGN64 sat = (a < 0) == (b < 0) ? kMax64 : kMin64;
  if (r < 30) return sat;
  // One bit too many: halve the operand with fewer spare bits, then double
  // the product when it still fits.
  SGN64 x = a, y = b;
  if (rb >= 2 * ra)
    x >>= 1;
  else
    y >>= 1;
  const SGN64 p = x * y;
  return (p > kMax64 / 2 || p < kMin64 / 2) ? sat : 2 * p;
}

// The signed errors are summed before the magnitude is taken, so opposite errors within a block
// cancel. Reads pstCalc, which must not be null.
SGN64 Q(SGN32 J, SGN32 Mlin, SGN32 Mr, SGN32 Mh) {
  const ST_MECH_DATA& d = *stMech.pstCalc;
  const SGN64 a = Mul_32_64_Lim(J, d.sllsdn);
  SGN64 r = Add(a, a >> 3) >> 30;
  r = Add(r, Mul(Mul(Mul_32_64_Lim(Mlin, d.sllsn), 229) >> 37, InvNn()) >> 20);
  r = Add(r, Mul(static_cast<SGN64>(Mr) * d.swssgn, 131) >> 17);
  r = Add(r, (static_cast<SGN64>(Mh) * 1310) >> 17);
  r = Add(r, -(Mul(Mul(d.slsM, Kt()), 105) >> 20));
  return Abs64(r);
}

// Clears whatever pstMeasure points to, so the pointer has to be set or swapped beforehand.
void StartMeasurement() {
  stMech.uwn = 10;
  *stMech.pstMeasure = {};
}

void MechAdaptInit() {
  const ST_PARAMETER& p = stParameter;
  ST_MECH& m = stMech;
  m = {};
  const UNS16 n = p.uwId32953 & 0xF0;
  // In these modes the null pointers keep MechData and MechAdapt idle, and the estimates are shown
  // as 0.
  if (n == 0x20 || n == 0x40 || n == 0x50 || n == 0x70) {
    m.pstMeasure = m.pstCalc = nullptr;
    Displays();
    return;
  }
  m.ulJ = p.ulId34224;
  m.ulMlin = static_cast<UNS32>(p.uwId34222) * 10;
  m.ulMr = static_cast<UNS32>(p.uwId34221) * 10;
  m.slMh = static_cast<SGN32>(p.swId34223) * 100;
  const UNS32 nn = p.ulId32772 / 10000;
  // 60 * 2^20 divided by nn; the >> 20 after each use removes the scale. ulId32772 = 30000000
  // gives nn = 3000 and 20971 here. The lower bound of 1 prevents a division by zero.
  m.ulInvNn = 0x3C00000u / (nn < 1 ? 1u : nn);
  // Both limits are compared with sums over ten samples: 30000000 gives 15000 for the speed change
  // across the block and 37500000 for the speed sum, a mean of one eighth of ulId32772.
  m.sllAccLimit = p.ulId32772 / 2000;
  m.sllSpeedLimit = static_cast<SGN64>(p.ulId32772) * 10 / 8;
  m.pstMeasure = &m.stData[0];
  m.pstCalc = &m.stData[1];
  StartMeasurement();
  Displays();
}

void MechData() {
  ST_MECH& m = stMech;
  if (m.pstMeasure == nullptr || (RT_Stat.ulState & Q_PWM_INACT)) return;
  // The history advances even when no samples are wanted, so the first dn of the next block spans
  // one call and not the whole wait.
  m.sln1 = m.sln;
  m.sln = FormalPar.slId34300;
  m.sln1Set = m.slnSet;
  m.slnSet = FormalPar.slId34299;
  if (m.uwn > 0) {
    ST_MECH_DATA& d = *m.pstMeasure;
    const SGN64 n = m.sln;
    const SGN64 dn = static_cast<SGN64>(m.sln) - m.sln1;
    const SGN64 dnSet = static_cast<SGN64>(m.slnSet) - m.sln1Set;
    const SGN32 M = stMoment.swMiw;
    const SGN16 s = static_cast<SGN16>(n > 0 ? 1 : (n < 0 ? -1 : 0));
    m.sldn = static_cast<SGN32>(dn);
    m.sldnSet = static_cast<SGN32>(dnSet);
    m.swM = static_cast<SGN16>(M);
    m.swsgn = s;
    d.sllsdn2 = Add(d.sllsdn2, Mul(dn, dn));
    d.sllsndn = Add(d.sllsndn, Mul(n, dn));
    d.sllsMdn = Add(d.sllsMdn, Mul(M, dn));
    d.sllsdn = Add(d.sllsdn, dn);
    d.sllsdnSet = Add(d.sllsdnSet, dnSet);
    d.sllsn = Add(d.sllsn, n);
    d.slsM += M;
    d.sllsn2 = Add(d.sllsn2, Mul(n, n));
    d.sllsMn = Add(d.sllsMn, Mul(M, n));
    d.sllsdnsgn = Add(d.sllsdnsgn, s * dn);
    d.sllsnsgn = Add(d.sllsnsgn, s * n);
    d.slsMsgn += M * s;
    d.swssgn = static_cast<SGN16>(d.swssgn + s);
    d.swssgn2 = static_cast<SGN16>(d.swssgn2 + s * s);
    --m.uwn;
  }
  // While the evaluation still holds the other block, the full one is kept and sampling pauses; a
  // later call makes the swap.
  if (m.uwn == 0 && m.ubCalc == 0) {
    // The block goes to the background evaluation: the pointers are swapped
    // before the flag says so, as every hand-over between slices does.
    ST_MECH_DATA* const t = m.pstMeasure;
    m.pstMeasure = m.pstCalc;
    m.pstCalc = t;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m.ubCalc = 1;
    StartMeasurement();
  }
}

bool MechAdapt() {
  ST_MECH& m = stMech;
  if (m.ubCalc != 1 || m.pstCalc == nullptr) return false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const ST_MECH_DATA& d = *m.pstCalc;
  const ST_PARAMETER& p = stParameter;
  const UNS16 B = p.uwId34190;
  // In mode 3 the set value's change, not the measured one, decides whether the block counts as
  // accelerating.
  const SGN64 acc = Abs64(SysDzr[0].Out.ModeId == 3 ? d.sllsdnSet : d.sllsdn);
  const SGN64 n = Abs64(d.sllsn);
  constexpr SGN64 kLimF = 327670;
  if (acc > m.sllAccLimit) {
    if (B & 0x8000) Update(Which::J, 256, 0, 0x7FFFFFFF);
  } else if (acc < m.sllAccLimit) {
    if (n > m.sllSpeedLimit) {
      // Below 65536 the shift would give a step factor of 0 and Update would try nothing.
      if ((B & 0x4000) && p.ulId32772 >= 65536) Update(Which::Mlin, p.ulId32772 >> 16, 0, kLimF);
    } else if ((B & 0x2000) && n > 100000) {
      Update(Which::Mr, 64, 0, kLimF);
    }
    if ((B & 0x1000) && n <= 99999) Update(Which::Mh, 64, -kLimF, kLimF);
  }
  Displays();
  // The block is given back only once everything is read from it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  m.ubCalc = 0;
  return true;
}

void KtAdapInit() {
  const ST_PARAMETER& p = stParameter;
  AdapKtItem& a = AdapKt;
  a = {};
  // Otherwise uwKScale stays 0, so KtAdap displays 0 whatever it computes.
  if (!SynchronousMode()) return;
  a.sllKt = NominalKt();
  a.sla = p.uwId34233 == 0 ? 0 : static_cast<SGN32>(static_cast<FLOAT64>(p.uwId34233) * p.ulId110 * -0.0179);
  a.slb = static_cast<SGN32>(PowerUnitWord(21) * 316.517);
  a.uwKScale = 1000;
}

void KtAdap(SGN16 swUq, SGN16 swIq, SGN32 slN) {
  AdapKtItem& a = AdapKt;
  // Near standstill the quotient would be dominated by small errors or divide by zero, so the
  // nominal value is used. sla is negative or zero, so with positive current the second term
  // lowers the voltage share.
  if (slN > 500000 || slN < -500000) {
    // The resistive drop with the current's own sign: braking or turning
    // backwards it adds to the voltage the EMF is read from.
    a.sllKt = static_cast<SGN64>(swUq) * a.slb / slN + static_cast<SGN64>(a.sla) * swIq / slN;
  } else {
    a.sllKt = NominalKt();
  }
  FormalPar.ulId34119 = static_cast<UNS32>((a.sllKt * a.uwKScale) >> 10);
}

}  // namespace ctlfw
