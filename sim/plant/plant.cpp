#include "sim/plant/plant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace

PlantParams RacingMotorDefaults() { return PlantParams{}; }

Plant::Plant(const PlantParams& p) : m_p(p) {}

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
  Changing();
  const double th = HalfPeriod();
  const double h = th / m_p.subSteps;
  const bool gating = Gating();
  const std::array<double, 3> i0 = m_iabc;
  const bool pmsm = m_p.kind == MotorKind::Pmsm;
  if (pmsm) {
    const PmsmParams& m = m_p.pmsm;
    m_k.torqueK = 1.5 * m.polePairs;
    m_k.dL = m.ld - m.lq;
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
  const double td = m_p.inv.deadTime / th;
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
  m_idc = (pmsm ? SubSteps<true>(in) : SubSteps<false>(in)) / m_p.subSteps;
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
double Plant::SubSteps(const HalfStep& in) {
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

  double energyIdc = 0.0;
  for (int s = 0; s < m_p.subSteps; ++s) {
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
// locals: the operations of the general sub-step in the same order, so the
// same bits. The start angle's pair is the last sub-step's phase currents'
// (the cache is asked once); the other angles move on every sub-step and are
// computed without asking it (the same function, so the same pair).
void Plant::GatedTurning(const HalfStep& in, int& s, double& energyIdc) {
  const PmsmParams m = m_p.pmsm;
  const MechParams mech = m_p.mech;
  const int pp = m.polePairs;
  const int n = m_p.subSteps;
  const double h = in.h, half = h / 2, sixth = h / 6;
  const double d0 = in.duty[0], d1 = in.duty[1], d2 = in.duty[2];
  const double torqueK = m_k.torqueK, dL = m_k.dL;
  const bool hold = m_hold;
  const double holdOmega = m_holdOmega, load = m_load;
  double x0 = m_x[0], x1 = m_x[1];
  double udc = m_udc, omega = m_omega, theta = m_theta, torque = 0.0;
  double v0 = 0.0, v1 = 0.0, v2 = 0.0, i0 = 0.0, i1 = 0.0, i2 = 0.0;
  double angle = pp * theta, c = 0.0, sn = 0.0;
  CosSin(angle, c, sn);
  // The derivatives of the electrical state at one stage.
  struct D {
    double d0, d1, t;
  };
  do {
    v0 = d0 * udc;
    v1 = d1 * udc;
    v2 = d2 * udc;
    const double vn = (v0 + v1 + v2) / 3.0;
    const double p0 = v0 - vn, p1 = v1 - vn, p2 = v2 - vn;
    const double va = p0, vb = (p1 - p2) / kSqrt3;
    const double th0 = theta, w = omega;
    const double we = pp * w;
    const double weLq = we * m.lq;
    const auto stage = [&](double id, double iq, double cc, double ss) __attribute__((always_inline)) {
      const double vd = va * cc + vb * ss;
      const double vq = -va * ss + vb * cc;
      return D{(vd - m.rs * id + weLq * iq) / m.ld, (vq - m.rs * iq - we * (m.ld * id + m.flux)) / m.lq,
               torqueK * (m.flux * iq + dL * id * iq)};
    };
    const D k1 = stage(x0, x1, c, sn);
    double cm = 0.0, sm = 0.0, ce = 0.0, se = 0.0;
    ::sincos(pp * (th0 + w * h / 2), &sm, &cm);
    const D k2 = stage(x0 + half * k1.d0, x1 + half * k1.d1, cm, sm);
    const D k3 = stage(x0 + half * k2.d0, x1 + half * k2.d1, cm, sm);
    ::sincos(pp * (th0 + w * h), &se, &ce);
    const D k4 = stage(x0 + h * k3.d0, x1 + h * k3.d1, ce, se);
    x0 += sixth * (k1.d0 + 2 * k2.d0 + 2 * k3.d0 + k4.d0);
    x1 += sixth * (k1.d1 + 2 * k2.d1 + 2 * k3.d1 + k4.d1);
    torque = (k1.t + 2 * k2.t + 2 * k3.t + k4.t) / 6;

    // The mechanics (the shaft turns at the sub-step's start).
    if (hold) {
      omega = holdOmega;
    } else {
      const double drive = torque - load - mech.viscous * omega;
      const int dir = Sign(omega);
      const double next = omega + h * (drive - mech.coulomb * dir) / mech.inertia;
      omega = (Sign(next) != Sign(omega) && std::abs(drive) <= mech.coulomb) ? 0.0 : next;
    }
    theta += h * omega;
    const double turn = 2.0 * M_PI;
    if (theta >= turn || theta < 0) theta -= turn * std::floor(theta / turn);

    angle = pp * theta;
    ::sincos(angle, &sn, &c);
    const double ia = x0 * c - x1 * sn;
    const double ib = x0 * sn + x1 * c;
    i0 = ia;
    i1 = -0.5 * ia + kSqrt3 / 2 * ib;
    i2 = -0.5 * ia - kSqrt3 / 2 * ib;

    const double idc = udc > 1e-9 ? (v0 * i0 + v1 * i1 + v2 * i2) / udc : 0.0;
    const double target = in.source - in.r * idc;
    udc = target + (udc - target) * in.linkDecay;
    if (udc < 0.0) udc = 0.0;
    energyIdc += idc;
    ++s;
  } while (s < n && omega != 0.0);

  m_x[0] = x0;
  m_x[1] = x1;
  m_udc = udc;
  m_omega = omega;
  m_theta = theta;
  m_torque = torque;
  m_iabc = {i0, i1, i2};
  m_vleg = {v0, v1, v2};
  std::memcpy(&m_trig.arg, &angle, sizeof m_trig.arg);
  m_trig.c = c;
  m_trig.s = sn;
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
