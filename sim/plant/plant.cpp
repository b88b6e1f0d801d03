#include "sim/plant/plant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace sim {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

inline __attribute__((always_inline)) int Sign(double x) { return (x > 0) - (x < 0); }

// The same bits (a zero's sign and a NaN's payload included).
inline bool Same(double a, double b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// The sum of n sub-steps' DC currents as the sub-step loop forms it when the
// first sub-step already leaves the state as it finds it.
double RestSum(double idc, int n) {
  double e = 0.0;
  e += idc;
  if (idc != 0.0)
    for (int s = 1; s < n; ++s) e += idc;
  else if (1 < n)
    e += idc;
  return e;
}

// std::exp with the last argument's result kept: the link's decay is the
// same from one half period to the next while its source stays.
double LinkExp(double x) {
  thread_local std::uint64_t arg = 0;
  thread_local double value = 1.0;  // exp(+0)
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  if (bits != arg) {
    arg = bits;
    value = std::exp(x);
  }
  return value;
}

// Two doubles in one register: each lane's operations are the scalar ones.
using V2 = double __attribute__((vector_size(16)));
inline __attribute__((always_inline)) V2 Splat(double x) { return V2{x, x}; }
// The lanes swapped: as a 32-bit lane shuffle, which writes another register
// and so needs no copy of a value still used (the same bits as a swap of doubles).
inline __attribute__((always_inline)) V2 Swap(V2 v) {
  using I4 = int __attribute__((vector_size(16)));
  return V2(__builtin_ia32_pshufd(I4(v), 0x4E));
}
// A lane in both lanes, the same way.
inline __attribute__((always_inline)) V2 Low2(V2 v) {
  using I4 = int __attribute__((vector_size(16)));
  return V2(__builtin_ia32_pshufd(I4(v), 0x44));
}
inline __attribute__((always_inline)) V2 High2(V2 v) {
  using I4 = int __attribute__((vector_size(16)));
  return V2(__builtin_ia32_pshufd(I4(v), 0xEE));
}
// (d, q) -> (q, -d).
inline __attribute__((always_inline)) V2 SwapNeg(V2 v) { return __builtin_shufflevector(v, -v, 1, 2); }
// (+0, -0): its sign bits flip the high lane.
inline __attribute__((always_inline)) V2 SignHi() { return V2{0.0, -0.0}; }
inline __attribute__((always_inline)) V2 Xor(V2 a, V2 b) {
  using U2 = unsigned long long __attribute__((vector_size(16)));
  return V2(U2(a) ^ U2(b));
}
// (+0, all ones): keeps the high lane, clears the low one to +0.
inline __attribute__((always_inline)) V2 KeepHi() {
  using U2 = unsigned long long __attribute__((vector_size(16)));
  return V2(U2{0, ~0ull});
}
inline __attribute__((always_inline)) V2 And(V2 a, V2 b) {
  using U2 = unsigned long long __attribute__((vector_size(16)));
  return V2(U2(a) & U2(b));
}
inline __attribute__((always_inline)) V2 Lo(V2 a, V2 b) { return __builtin_shufflevector(a, b, 0, 2); }
inline __attribute__((always_inline)) V2 Hi(V2 a, V2 b) { return __builtin_shufflevector(a, b, 1, 3); }

// sin and cos of a small angle (|x| <= 1/16: the series to x^9 and x^8,
// whose first term left out is below 1e-19 of the result, both in one
// vector); larger ones from the library.
inline __attribute__((always_inline)) V2 SmallSinCos(double x) {
  // x x <= 1/256 exactly when |x| <= 1/16 (the square of the next double
  // above 1/16 rounds above 1/256).
  const double z = x * x;
  if (!(z <= 1.0 / 256)) {
    double s = 0.0, c = 0.0;
    ::sincos(x, &s, &c);
    return V2{s, c};
  }
  const V2 zz = Splat(z);
  // sin x = x + x z (-1/6 + z (1/120 + z (-1/5040 + z / 362880))),
  // cos x = 1 + z (-1/2 + z (1/24 + z (-1/720 + z / 40320))).
  V2 q{1.0 / 362880, 1.0 / 40320};
  q = V2{-1.0 / 5040, -1.0 / 720} + zz * q;
  q = V2{1.0 / 120, 1.0 / 24} + zz * q;
  q = V2{-1.0 / 6, -1.0 / 2} + zz * q;
  // (x z, z) as (x, 1) z.
  const V2 x1{x, 1.0};
  return x1 + x1 * zz * q;
}

}  // namespace

PlantParams RacingMotorDefaults() { return PlantParams{}; }

Plant::Plant(const PlantParams& p) : m_p(p) {
  Fixed& f = m_f;
  f.th = m_p.inv.arr / m_p.inv.timerClock;
  f.h = f.th / m_p.subSteps;
  f.td = m_p.inv.deadTime / f.th;
  f.half = f.h / 2;
  f.sixth = f.h / 6;
  const PmsmParams& m = m_p.pmsm;
  f.invL[0] = 1.0 / m.ld;
  f.invL[1] = 1.0 / m.lq;
  f.r[0] = -m.rs * f.invL[0];
  f.r[1] = -m.rs * f.invL[1];
  f.l[0] = m.lq * f.invL[0];
  f.l[1] = -(m.ld * f.invL[1]);
  f.fluxOverLq = m.flux * f.invL[1];
  f.torqueK = 1.5 * m.polePairs;
  f.dL = m.ld - m.lq;
  f.torqueK6 = f.torqueK / 6;
  f.halfAngle = m.polePairs * f.half;
}

void Plant::HoldSpeed(bool hold, double omegaMech) {
  Changing();
  m_hold = hold;
  m_holdOmega = omegaMech;
  if (hold) m_omega = omegaMech;
}

double Plant::ThetaElec() const {
  const int pp = m_p.kind == MotorKind::Pmsm ? m_p.pmsm.polePairs : m_p.im.polePairs;
  return pp * m_theta;
}

double Plant::RotorFlux() const { return std::hypot(m_x[2], m_x[3]); }
double Plant::RotorFluxAngle() const { return std::atan2(m_x[3], m_x[2]); }

std::uint16_t Plant::SensorCounts(int k) const {
  const CurrentSensorParams& s = m_p.sensors[k];
  const double v = s.offset + s.gain * m_iabc[k];
  if (v >= 0.5 && v < 4094.5) {
    // Within the range: rounded half away from zero without the library
    // (v less its whole part is exact here).
    const int whole = int(v);
    return static_cast<std::uint16_t>(whole + (v - whole >= 0.5 ? 1 : 0));
  }
  const double c = std::round(v);
  return static_cast<std::uint16_t>(std::clamp(c, 0.0, 4095.0));
}

void Plant::CosSin(double th, double& c, double& s) const {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &th, sizeof bits);
  if (bits != m_trig.arg) {
    m_trig.arg = bits;
    // The pair in one call (the library's sin and cos give the same bits).
    ::sincos(th, &m_trig.s, &m_trig.c);
  }
  c = m_trig.c;
  s = m_trig.s;
}

// Inlined into the step (four stages per sub-step).
template <bool kPmsm>
__attribute__((always_inline)) inline Plant::Deriv Plant::Electrical(const std::array<double, 4>& x, const Stage& st,
                                                                     const CosSinPair& cs) const {
  const double va = st.va, vb = st.vb, we = st.we;
  Deriv r;
  if constexpr (kPmsm) {
    const PmsmParams& m = m_p.pmsm;
    const double c = cs.c, s = cs.s;
    const double vd = va * c + vb * s;
    const double vq = -va * s + vb * c;
    const double id = x[0], iq = x[1];
    r.dx[0] = (vd - m.rs * id + st.weLq * iq) / m.ld;
    r.dx[1] = (vq - m.rs * iq - we * (m.ld * id + m.flux)) / m.lq;
    // The synchronous motor has no rotor flux state: its words stay +0.
    r.dx[2] = r.dx[3] = 0.0;
    r.torque = m_k.torqueK * (m.flux * iq + m_k.dL * id * iq);
  } else {
    const InductionParams& m = m_p.im;
    const double sigmaLs = m_k.sigmaLs;
    const double tr = m_k.tr;
    const double ia = x[0], ib = x[1], pa = x[2], pb = x[3];
    r.dx[2] = m_k.lmOverTr * ia - pa / tr - we * pb;
    r.dx[3] = m_k.lmOverTr * ib - pb / tr + we * pa;
    double ea = 0.0, eb = 0.0, torque = 0.0;
    if (m.remanence != 0.0) {
      // The remanent flux turns with the rotor: its EMF and its torque.
      const double ma = m.remanence * cs.c, mb = m.remanence * cs.s;
      ea = -we * mb;
      eb = we * ma;
      torque = m_k.torqueK * (ma * ib - mb * ia);
    }
    r.dx[0] = (va - m.rs * ia - m_k.lmOverLr * r.dx[2] - ea) / sigmaLs;
    r.dx[1] = (vb - m.rs * ib - m_k.lmOverLr * r.dx[3] - eb) / sigmaLs;
    r.torque = m_k.fluxTorqueK * (pa * ib - pb * ia) + torque;
  }
  return r;
}

template <bool kPmsm>
__attribute__((always_inline)) inline void Plant::PhaseCurrentsFromState() {
  double ia = 0.0, ib = 0.0;
  if constexpr (kPmsm) {
    double c = 0.0, s = 0.0;
    CosSin(m_p.pmsm.polePairs * m_theta, c, s);
    ia = m_x[0] * c - m_x[1] * s;
    ib = m_x[0] * s + m_x[1] * c;
  } else {
    ia = m_x[0];
    ib = m_x[1];
  }
  m_iabc[0] = ia;
  m_iabc[1] = -0.5 * ia + kSqrt3 / 2 * ib;
  m_iabc[2] = -0.5 * ia - kSqrt3 / 2 * ib;
}

__attribute__((always_inline)) inline void Plant::StepMechanics(double h) {
  if (m_hold) {
    m_omega = m_holdOmega;
  } else {
    const MechParams& m = m_p.mech;
    const double drive = m_torque - m_load - m.viscous * m_omega;
    if (m_omega == 0.0 && std::abs(drive) <= m.coulomb) {
      // Static friction holds the shaft.
    } else {
      const int dir = m_omega != 0.0 ? Sign(m_omega) : Sign(drive);
      const double next = m_omega + h * (drive - m.coulomb * dir) / m.inertia;
      // Friction alone never reverses the shaft: it stops at zero.
      m_omega = (m_omega != 0.0 && Sign(next) != Sign(m_omega) && std::abs(drive) <= m.coulomb) ? 0.0 : next;
    }
  }
  m_theta += h * m_omega;
  const double turn = 2.0 * M_PI;
  if (m_theta >= turn || m_theta < 0) m_theta -= turn * std::floor(m_theta / turn);
}

void Plant::StepHalfPeriod() {
  m_restedUnchanged = WillRestUnchanged();
  if (!m_restedUnchanged) Settle();
  m_changed = false;
  if (m_restedUnchanged) {
    // The last half period ended in its rest and nothing has changed since:
    // this one's inputs are the same (the duties do not count without
    // gating), every sub-step leaves the state as it finds it.
    m_countingUp = !m_countingUp;
    m_idc = RestSum(m_rest.idc, m_p.subSteps) / m_p.subSteps;
    return;
  }
  const double h = m_f.h;
  const bool gating = Gating();
  const std::array<double, 3> i0 = m_iabc;
  const bool pmsm = m_p.kind == MotorKind::Pmsm;
  if (pmsm) {
    m_k.torqueK = m_f.torqueK;
    m_k.dL = m_f.dL;
  } else {
    const InductionParams& m = m_p.im;
    m_k.torqueK = 1.5 * m.polePairs;
    m_k.lr = m.lm + m.llr;
    const double ls = m.lm + m.lls;
    m_k.sigmaLs = ls - m.lm * m.lm / m_k.lr;
    m_k.tr = m_k.lr / m.rr;
    m_k.lmOverTr = m.lm / m_k.tr;
    m_k.lmOverLr = m.lm / m_k.lr;
    m_k.fluxTorqueK = 1.5 * m.polePairs * m.lm / m_k.lr;
  }

  // Duty of each leg over this half period, with the dead-time error: in the
  // up-counting half the high side turns on late (lost while the current
  // leaves the leg), in the down-counting half the low side does (gained
  // while the current enters it).
  std::array<double, 3> duty{};
  const double td = m_f.td;
  for (int k = 0; k < 3; ++k) {
    const double ccr = std::min<double>(m_ccr[k], m_p.inv.arr);
    double d = (m_p.inv.arr - ccr) / m_p.inv.arr;
    if (ccr > 0 && ccr < m_p.inv.arr) {
      if (m_countingUp && i0[k] > 0) d -= std::min(td, d);
      if (!m_countingUp && i0[k] < 0) d += std::min(td, 1.0 - d);
    }
    duty[k] = d;
  }
  m_countingUp = !m_countingUp;

  // The DC link's source (or, with the supply off, the discharge resistor
  // towards 0 V) and its decay over one sub-step.
  const DcLinkParams& dc = m_p.dc;
  const double r =
      m_supply ? dc.sourceResistance + (m_contactor ? 0.0 : dc.prechargeResistance) : dc.dischargeResistance;
  const double tau = r * dc.capacitance;
  const double linkDecay = LinkExp(-h / tau);
  const double source = m_supply ? dc.sourceVoltage : 0.0;
  const HalfStep in{h, duty, r, source, linkDecay, gating};
  if (InRest(in)) {
    // Every sub-step leaves the state as it finds it, with the last one's current.
    m_idc = RestSum(m_rest.idc, m_p.subSteps) / m_p.subSteps;
    return;
  }
  m_rest.valid = false;
  int s = 0;
  double energyIdc = 0.0;
  if (pmsm && gating && !m_leadsOpen && m_omega != 0.0 && m_p.subSteps > 0) {
    // The turning synchronous motor's sub-steps straight away, as SubSteps
    // would begin them.
    GatedTurning(in, s, energyIdc);
    if (s == m_p.subSteps) {
      m_idc = energyIdc / m_p.subSteps;
      return;
    }
  }
  m_idc = (pmsm ? SubSteps<true>(in, s, energyIdc) : SubSteps<false>(in, s, energyIdc)) / m_p.subSteps;
}

bool Plant::InRest(const HalfStep& in) const {
  const Rest& r = m_rest;
  if (!r.valid || !StateIs(r.state)) return false;
  const HalfStep& a = r.in;
  // The duties count only while the switches are gated.
  if (a.gating != in.gating || !Same(a.h, in.h) || !Same(a.r, in.r) || !Same(a.source, in.source) ||
      !Same(a.linkDecay, in.linkDecay))
    return false;
  if (in.gating && !(Same(a.duty[0], in.duty[0]) && Same(a.duty[1], in.duty[1]) && Same(a.duty[2], in.duty[2])))
    return false;
  if (r.leadsOpen != m_leadsOpen || r.hold != m_hold || !Same(r.holdOmega, m_holdOmega) || !Same(r.load, m_load))
    return false;
  // The data a sub-step reads besides its inputs (the link's and the
  // inverter's are in them).
  const PlantParams& q = r.p;
  if (q.kind != m_p.kind || q.subSteps != m_p.subSteps || !Same(q.mech.inertia, m_p.mech.inertia) ||
      !Same(q.mech.viscous, m_p.mech.viscous) || !Same(q.mech.coulomb, m_p.mech.coulomb))
    return false;
  if (m_p.kind == MotorKind::Pmsm) {
    const PmsmParams &x = q.pmsm, &y = m_p.pmsm;
    return x.polePairs == y.polePairs && Same(x.rs, y.rs) && Same(x.ld, y.ld) && Same(x.lq, y.lq) &&
           Same(x.flux, y.flux);
  }
  const InductionParams &x = q.im, &y = m_p.im;
  return x.polePairs == y.polePairs && Same(x.rs, y.rs) && Same(x.rr, y.rr) && Same(x.lm, y.lm) && Same(x.lls, y.lls) &&
         Same(x.llr, y.llr) && Same(x.remanence, y.remanence);
}

template <bool kPmsm>
double Plant::SubSteps(const HalfStep& in, int s, double energyIdc) {
  const double h = in.h;
  const bool gating = in.gating;
  const int pp = kPmsm ? m_p.pmsm.polePairs : m_p.im.polePairs;
  // The induction motor's rotor flux decay over one sub-step without stator
  // current (taken when first needed).
  double fluxDecay = -1.0;
  // Whether the last sub-step found the motor open (no current, no EMF above the link).
  bool froze = false;
  // One sub-step; its DC current.
  const auto step = [&]() __attribute__((always_inline)) {
    std::array<double, 3> vleg{};
    bool freeze = false;
    if (gating) {
      froze = false;
      for (int k = 0; k < 3; ++k) vleg[k] = in.duty[k] * m_udc;
    } else {
      // All switches off: the free-wheeling diodes clamp each leg by the
      // direction of its current; without current the motor is open.
      const double imax = std::max({std::abs(m_iabc[0]), std::abs(m_iabc[1]), std::abs(m_iabc[2])});
      double emf = 0.0;
      if constexpr (kPmsm)
        emf = kSqrt3 * m_p.pmsm.polePairs * std::abs(m_omega) * m_p.pmsm.flux;
      else
        emf = kSqrt3 * m_p.im.polePairs * std::abs(m_omega) * (RotorFlux() + m_p.im.remanence);
      if (imax < 1e-6 && emf < m_udc) freeze = true;
      froze = freeze;
      for (int k = 0; k < 3; ++k) vleg[k] = m_iabc[k] > 0 ? 0.0 : (m_iabc[k] < 0 ? m_udc : 0.5 * m_udc);
    }
    m_vleg = vleg;
    const double vn = (vleg[0] + vleg[1] + vleg[2]) / 3.0;
    const std::array<double, 3> vph{vleg[0] - vn, vleg[1] - vn, vleg[2] - vn};

    if (m_leadsOpen || freeze) {
      // No stator current; the induction motor's rotor flux decays with the
      // rotor time constant.
      m_x[0] = m_x[1] = 0.0;
      if constexpr (!kPmsm) {
        if (fluxDecay < 0.0) fluxDecay = std::exp(-h / ((m_p.im.lm + m_p.im.llr) / m_p.im.rr));
        m_x[2] *= fluxDecay;
        m_x[3] *= fluxDecay;
      }
      m_torque = 0.0;
    } else {
      // Classic fourth-order Runge-Kutta on the electrical state (the
      // synchronous motor's two flux words stay +0 and are left alone).
      constexpr int kWords = kPmsm ? 2 : 4;
      const double th0 = m_theta, w = m_omega;
      auto add = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double f) {
        std::array<double, 4> x{};
        for (int j = 0; j < kWords; ++j) x[j] = a[j] + f * b[j];
        return x;
      };
      Stage st{};
      st.va = vph[0];
      st.vb = (vph[1] - vph[2]) / kSqrt3;  // beta; the phase voltages sum to zero
      st.we = pp * w;
      if constexpr (kPmsm) st.weLq = st.we * m_p.pmsm.lq;
      // The stages' angles: the start, the middle (twice) and the end.
      const auto angle = [&](double theta) __attribute__((always_inline)) {
        CosSinPair cs{0.0, 0.0};
        if constexpr (kPmsm)
          CosSin(m_p.pmsm.polePairs * theta, cs.c, cs.s);
        else if (m_p.im.remanence != 0.0)
          CosSin(m_p.im.polePairs * theta, cs.c, cs.s);
        return cs;
      };
      const CosSinPair start = angle(th0);
      const Deriv k1 = Electrical<kPmsm>(m_x, st, start);
      const CosSinPair middle = angle(th0 + w * h / 2);
      const Deriv k2 = Electrical<kPmsm>(add(m_x, k1.dx, h / 2), st, middle);
      const Deriv k3 = Electrical<kPmsm>(add(m_x, k2.dx, h / 2), st, middle);
      const Deriv k4 = Electrical<kPmsm>(add(m_x, k3.dx, h), st, angle(th0 + w * h));
      for (int j = 0; j < kWords; ++j) m_x[j] += h / 6 * (k1.dx[j] + 2 * k2.dx[j] + 2 * k3.dx[j] + k4.dx[j]);
      m_torque = (k1.torque + 2 * k2.torque + 2 * k3.torque + k4.torque) / 6;
    }
    StepMechanics(h);
    const std::array<double, 3> before = m_iabc;
    PhaseCurrentsFromState<kPmsm>();
    if (!gating && !freeze && !m_leadsOpen) {
      // A diode stops conducting when its current would reverse.
      bool reversed = false;
      for (int k = 0; k < 3; ++k)
        if (before[k] != 0.0 && Sign(before[k]) != Sign(m_iabc[k])) reversed = true;
      if (reversed) {
        m_x[0] = m_x[1] = 0.0;
        PhaseCurrentsFromState<kPmsm>();
      }
    }

    // DC link: the legs draw their share of the phase currents; the source
    // charges the capacitor exactly over the sub-step, the inverter current
    // taken as constant over it.
    const double idc = m_udc > 1e-9 ? (vleg[0] * m_iabc[0] + vleg[1] * m_iabc[1] + vleg[2] * m_iabc[2]) / m_udc : 0.0;
    const double target = in.source - in.r * idc;
    m_udc = target + (m_udc - target) * in.linkDecay;
    if (m_udc < 0.0) m_udc = 0.0;  // the freewheeling diodes hold the link at 0 V
    return idc;
  };

  for (; s < m_p.subSteps; ++s) {
    if (m_omega != 0.0) {
      if constexpr (kPmsm) {
        if (gating && !m_leadsOpen) {
          GatedTurning(in, s, energyIdc);
          --s;  // the loop's step
          continue;
        }
      }
      energyIdc += step();
      continue;
    }
    // A sub-step is a function of this state alone (and of what stays over
    // the half period): when it leaves the state as it found it, every
    // further sub-step does the same. A turning shaft moves the state anyway.
    std::array<double, 10> state = StateWords();
    double idc = step();
    energyIdc += idc;
    bool fixed = StateIs(state);
    if constexpr (kPmsm) {
      if (!fixed && froze && OpenAtRest(h)) {
        // The motor open and the shaft held: the sub-steps that follow move
        // the link alone (the same operations on it as the sub-step).
        const double emf = kSqrt3 * m_p.pmsm.polePairs * std::abs(m_omega) * m_p.pmsm.flux;
        const double i0 = m_iabc[0], i1 = m_iabc[1], i2 = m_iabc[2];
        while (s + 1 < m_p.subSteps && emf < m_udc) {
          ++s;
          const double u = m_udc;
          const double v = 0.5 * u;
          m_vleg = {v, v, v};
          idc = u > 1e-9 ? (v * i0 + v * i1 + v * i2) / u : 0.0;
          const double target = in.source - in.r * idc;
          double next = target + (u - target) * in.linkDecay;
          if (next < 0.0) next = 0.0;
          m_udc = next;
          energyIdc += idc;
          if (Same(next, u)) {
            state = StateWords();
            fixed = true;
            break;
          }
        }
      }
    }
    if (fixed) {
      // The remaining sub-steps' currents summed one by one; adding a zero
      // again after once changes nothing (not even the sum's sign).
      if (idc != 0.0)
        for (++s; s < m_p.subSteps; ++s) energyIdc += idc;
      else if (s + 1 < m_p.subSteps)
        energyIdc += idc;
      // The next half period starts here again unless something changes.
      m_rest.valid = true;
      m_rest.state = state;
      m_rest.in = in;
      m_rest.p = m_p;
      m_rest.leadsOpen = m_leadsOpen;
      m_rest.hold = m_hold;
      m_rest.holdOmega = m_holdOmega;
      m_rest.load = m_load;
      m_rest.idc = idc;
      break;
    }
  }
  return energyIdc;
}

// The sub-step of SubSteps<true> for its most common case, on the state in
// locals, the rotor-frame pairs (d, q) in two-lane vectors. The stator
// voltage's direction per volt of link (a, b in the stator frame) stays over
// the half period; its rotor-frame projection (pd, pq) is turned with the
// rotor from one angle to the next by small rotations instead of a sine and
// cosine per angle: the half period's start takes the library's pair of its
// angle (the cache, which so always holds the library's pair), each stage's
// angle is the sub-step's start turned by half or all of the sub-step's
// electrical angle at its speed, and the next sub-step's start is this one's
// turned by the angle at the new speed. The phase currents at the end take
// the library's pair of the angle reached.
void Plant::GatedTurning(const HalfStep& in, int& s, double& energyIdc) {
  const Fixed& f = m_f;
  const MechParams mech = m_p.mech;
  const int pp = m_p.pmsm.polePairs;
  const int n = m_p.subSteps;
  const double h = in.h, half = f.half, sixth = f.sixth;
  const double d0 = in.duty[0], d1 = in.duty[1], d2 = in.duty[2];
  // The phase voltages per volt of link (their sum is zero) in the stator frame.
  const double dm = (d0 + d1 + d2) / 3.0;
  const double a = d0 - dm, b = (d1 - d2) / kSqrt3;
  // The electrical state's coefficients: d/dt (id, iq) = r (id, iq) + we l (iq, id) + (vd / ld, vq / lq) - (0, we flux / lq).
  const V2 invL{f.invL[0], f.invL[1]}, r{f.r[0], f.r[1]}, l{f.l[0], f.l[1]};
  const double fluxOverLq = f.fluxOverLq;
  const double torqueK6 = f.torqueK6;
  const V2 dL = Splat(f.dL), flux = Splat(m_p.pmsm.flux);
  const V2 halfV = Splat(half), hV = Splat(h), sixthV = Splat(sixth);
  const double halfAngle = f.halfAngle;
  const bool hold = m_hold;
  const double holdOmega = m_holdOmega, load = m_load;
  V2 x{m_x[0], m_x[1]};
  double udc = m_udc, omega = m_omega, theta = m_theta, torque = 0.0, vlast = 0.0;
  double c = 0.0, sn = 0.0;
  CosSin(pp * theta, c, sn);
  V2 p{a * c + b * sn, b * c - a * sn};
  // The turn of a pair (d, q) through half a sub-step's angle and a whole
  // one's at the shaft's speed: (d, q) -> (d, q) cos + (q, d) (sin, -sin)
  // (the same products as (q, -d) sin).
  struct Turns {
    V2 ch, shn, c2, s2n;
  };
  const V2 negHi = SignHi();
  const auto turns = [&](double w) __attribute__((always_inline)) {
    const V2 sc = SmallSinCos(halfAngle * w);
    const V2 sw = Low2(sc), cw = High2(sc);
    // 2 sin as sin + sin; cos and sin of the whole angle from the half's.
    const V2 tw = sw + sw;
    return Turns{cw, Xor(sw, negHi), Splat(1.0) - tw * sw, Xor(tw * cw, negHi)};
  };
  // The projection at the middle (pm) and the end (pe) of the sub-step that
  // starts at p.
  V2 pm{}, pe{};
  const auto ahead = [&](const Turns& t) __attribute__((always_inline)) {
    const V2 sp = Swap(p);
    pm = p * t.ch + sp * t.shn;
    pe = p * t.c2 + sp * t.s2n;
  };
  ahead(turns(omega));
  double sum = energyIdc;
  int k = s;
  // The sub-steps with the shaft held at its speed (kMode 0, its turns the
  // same in each) or turning freely forwards (1) or backwards (2) while it
  // keeps its direction; false once the half period or the turning ends.
  const Turns heldTurns = hold ? turns(holdOmega) : Turns{};
  const auto run = [&](auto mode) __attribute__((always_inline)) {
    constexpr int kMode = decltype(mode)::value;
    for (;;) {
      const double w = omega;
      const double we = pp * w;
      const V2 lw = Splat(we) * l, emf{0.0, we * fluxOverLq};
      const V2 e = Splat(udc) * invL;
      // The inputs at the start, the middle and the end of the sub-step.
      const V2 u0 = e * p - emf, um = e * pm - emf, ue = e * pe - emf;
      // Classic fourth-order Runge-Kutta; the torque at each stage's state.
      const auto deriv = [&](V2 y, V2 u) __attribute__((always_inline)) { return r * y + lw * Swap(y) + u; };
      const V2 k1 = deriv(x, u0);
      const V2 y2 = x + halfV * k1;
      const V2 k2 = deriv(y2, um);
      const V2 y3 = x + halfV * k2;
      const V2 k3 = deriv(y3, um);
      const V2 y4 = x + hV * k3;
      const V2 k4 = deriv(y4, ue);
      // iq (flux + (ld - lq) id) at the stages 1 and 4, 2 and 3.
      const V2 t14 = Hi(x, y4) * (flux + dL * Lo(x, y4)), t23 = Hi(y2, y3) * (flux + dL * Lo(y2, y3));
      const V2 t = t14 + (t23 + t23);
      x = x + sixthV * ((k1 + k4) + Splat(2.0) * (k2 + k3));
      torque = torqueK6 * (t[0] + t[1]);

      // The mechanics (the shaft turns at the sub-step's start).
      if constexpr (kMode == 0) {
        omega = holdOmega;
      } else {
        // The general step's operations for a turning shaft (its direction +-1).
        constexpr bool kUp = kMode == 1;
        const double drive = torque - load - mech.viscous * omega;
        const double next = omega + h * (drive - (kUp ? mech.coulomb : -mech.coulomb)) / mech.inertia;
        const bool reversed = kUp ? !(next > 0.0) : !(next < 0.0);
        omega = (reversed && std::abs(drive) <= mech.coulomb) ? 0.0 : next;
      }
      theta += h * omega;
      const double turn = 2.0 * M_PI;
      if (theta >= turn || theta < 0) theta -= turn * std::floor(theta / turn);
      // The next sub-step's start: turned through the angle at the new speed.
      const Turns tn = kMode == 0 ? heldTurns : turns(omega);
      p = p * tn.c2 + Swap(p) * tn.s2n;

      // The DC link: the legs' power at the new currents, the source charging
      // the capacitor exactly over the sub-step.
      const V2 power = x * p;
      const double idc = udc > 1e-9 ? 1.5 * (power[0] + power[1]) : 0.0;
      const double target = in.source - in.r * idc;
      vlast = udc;
      udc = target + (udc - target) * in.linkDecay;
      if (udc < 0.0) udc = 0.0;
      sum += idc;
      if (++k == n) return false;
      if (kMode == 0 ? omega == 0.0 : !(kMode == 1 ? omega > 0.0 : omega < 0.0)) {
        if (omega == 0.0) return false;
        ahead(tn);
        return true;  // the shaft reversed
      }
      ahead(tn);
    }
  };
  bool more = true;
  while (more) {
    if (hold)
      more = run(std::integral_constant<int, 0>{});
    else if (omega > 0.0)
      more = run(std::integral_constant<int, 1>{});
    else
      more = run(std::integral_constant<int, 2>{});
  }
  s = k;
  energyIdc = sum;

  m_x[0] = x[0];
  m_x[1] = x[1];
  m_udc = udc;
  m_omega = omega;
  m_theta = theta;
  m_torque = torque;
  m_vleg = {d0 * vlast, d1 * vlast, d2 * vlast};
  PhaseCurrentsFromState<true>();
}

// After a sub-step that found the motor open at standstill: whether the next
// ones leave the shaft, the motor's state and the phase currents as they are.
bool Plant::OpenAtRest(double h) const {
  if (m_hold || m_omega != 0.0) return false;
  const MechParams& m = m_p.mech;
  if (!(std::abs(m_torque - m_load - m.viscous * m_omega) <= m.coulomb)) return false;
  const double theta = m_theta + h * m_omega;
  if (!Same(theta, m_theta) || theta >= 2.0 * M_PI || theta < 0) return false;
  return m_iabc[0] == 0.0 && m_iabc[1] == 0.0 && m_iabc[2] == 0.0;
}

std::array<double, 10> Plant::StateWords() const {
  return {m_theta, m_omega, m_udc, m_x[0], m_x[1], m_x[2], m_x[3], m_iabc[0], m_iabc[1], m_iabc[2]};
}

// The state bit for bit as s holds it (the words most likely to move first).
bool Plant::StateIs(const std::array<double, 10>& s) const {
  return Same(m_theta, s[0]) && Same(m_omega, s[1]) && Same(m_udc, s[2]) && Same(m_x[0], s[3]) && Same(m_x[1], s[4]) &&
         Same(m_x[2], s[5]) && Same(m_x[3], s[6]) && Same(m_iabc[0], s[7]) && Same(m_iabc[1], s[8]) &&
         Same(m_iabc[2], s[9]);
}

}  // namespace sim
