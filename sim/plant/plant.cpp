#include "sim/plant/plant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

inline __attribute__((always_inline)) int Sign(double x) { return (x > 0) - (x < 0); }

}  // namespace

PlantParams RacingMotorDefaults() { return PlantParams{}; }

Plant::Plant(const PlantParams& p) : m_p(p) {}

void Plant::HoldSpeed(bool hold, double omegaMech) {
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
  if (!m_trig.valid || bits != m_trig.arg) {
    m_trig.valid = true;
    m_trig.arg = bits;
    m_trig.c = std::cos(th);
    m_trig.s = std::sin(th);
  }
  c = m_trig.c;
  s = m_trig.s;
}

// Inlined into the step (four stages per sub-step).
template <bool kPmsm>
__attribute__((always_inline)) inline Plant::Deriv Plant::Electrical(const std::array<double, 4>& x, const Stage& st,
                                                                     double theta) const {
  const double va = st.va, vb = st.vb, we = st.we;
  Deriv r;
  if constexpr (kPmsm) {
    const PmsmParams& m = m_p.pmsm;
    const double th = m.polePairs * theta;
    double c = 0.0, s = 0.0;
    CosSin(th, c, s);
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
      const double th = m.polePairs * theta;
      double c = 0.0, s = 0.0;
      CosSin(th, c, s);
      const double ma = m.remanence * c, mb = m.remanence * s;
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
  const double linkDecay = std::exp(-h / tau);
  const double source = m_supply ? dc.sourceVoltage : 0.0;
  const HalfStep in{h, duty, r, source, linkDecay, gating};
  m_idc = (pmsm ? SubSteps<true>(in) : SubSteps<false>(in)) / m_p.subSteps;
}

template <bool kPmsm>
double Plant::SubSteps(const HalfStep& in) {
  const double h = in.h;
  const bool gating = in.gating;
  const int pp = kPmsm ? m_p.pmsm.polePairs : m_p.im.polePairs;
  // The induction motor's rotor flux decay over one sub-step without stator
  // current (taken when first needed).
  double fluxDecay = -1.0;
  // One sub-step; its DC current.
  const auto step = [&]() __attribute__((always_inline)) {
    std::array<double, 3> vleg{};
    bool freeze = false;
    if (gating) {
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
      const Deriv k1 = Electrical<kPmsm>(m_x, st, th0);
      const Deriv k2 = Electrical<kPmsm>(add(m_x, k1.dx, h / 2), st, th0 + w * h / 2);
      const Deriv k3 = Electrical<kPmsm>(add(m_x, k2.dx, h / 2), st, th0 + w * h / 2);
      const Deriv k4 = Electrical<kPmsm>(add(m_x, k3.dx, h), st, th0 + w * h);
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
      energyIdc += step();
      continue;
    }
    // A sub-step is a function of this state alone (and of what stays over
    // the half period): when it leaves the state as it found it, every
    // further sub-step does the same. A turning shaft moves the state anyway.
    const std::array<double, 10> state = StateWords();
    const double idc = step();
    energyIdc += idc;
    if (StateIs(state)) {
      // The remaining sub-steps' currents summed one by one; adding a zero
      // again after once changes nothing (not even the sum's sign).
      if (idc != 0.0)
        for (++s; s < m_p.subSteps; ++s) energyIdc += idc;
      else if (s + 1 < m_p.subSteps)
        energyIdc += idc;
      break;
    }
  }
  return energyIdc;
}

std::array<double, 10> Plant::StateWords() const {
  return {m_theta, m_omega, m_udc, m_x[0], m_x[1], m_x[2], m_x[3], m_iabc[0], m_iabc[1], m_iabc[2]};
}

// The state bit for bit as s holds it (the words most likely to move first).
bool Plant::StateIs(const std::array<double, 10>& s) const {
  const auto same = [](double a, double b) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
  };
  return same(m_theta, s[0]) && same(m_omega, s[1]) && same(m_udc, s[2]) && same(m_x[0], s[3]) && same(m_x[1], s[4]) &&
         same(m_x[2], s[5]) && same(m_x[3], s[6]) && same(m_iabc[0], s[7]) && same(m_iabc[1], s[8]) &&
         same(m_iabc[2], s[9]);
}

}  // namespace sim
