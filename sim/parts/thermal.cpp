#include "sim/parts/thermal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/plant/plant.h"

namespace sim {

namespace {
// The same bits (a zero's sign included).
bool Same(double a, double b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}
}  // namespace

void ThermalModel::Reset() {
  m_still = false;
  m_heatSink = m_winding = m_coolant;
  m_loss.fill(0.0);
  m_nodeJ.fill(0.0);
  m_nodeC.fill(0.0);
}

// Each phase's current flows through the upper position (IGBT or diode by
// its sign) while the upper switch is on, the share of the half period the
// leg's mean voltage gives, and through the lower one for the rest. The
// IGBT of the side the current leaves by commutates it.
void ThermalModel::Step(const Plant& plant) {
  const double dt = plant.HalfPeriod();
  const double udc = plant.Udc();
  if (dt != m_factorsDt) {
    m_factorsDt = dt;
    m_fsw = 1.0 / (2.0 * dt);
    m_aJ = 1.0 - std::exp(-dt / m_p.tauJunction);
    m_aC = 1.0 - std::exp(-dt / m_p.tauCase);
    m_dtHeatSink = dt / m_p.cHeatSink;
    m_dtWinding = dt / m_p.cWinding;
    m_still = false;
  }
  const double fsw = m_fsw;
  const bool gating = plant.Gating();
  double copper = 0.0, total = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double i = plant.PhaseCurrent(k);
    const double a = std::fabs(i);
    copper += i * i;
    double up = 0.0, low = 0.0;
    if (gating && a > 0.0) {
      const double d = udc > 1.0 ? std::clamp(plant.LegVoltage(k) / udc, 0.0, 1.0) : 0.5;
      const double cond = (m_p.v0 + m_p.ron * a) * a;
      const double sw = m_p.esw * a * std::max(udc, 0.0) * fsw;
      up = d * cond + (i > 0 ? sw : 0.0);
      low = (1.0 - d) * cond + (i < 0 ? sw : 0.0);
    }
    m_loss[2 * k] = up;
    m_loss[2 * k + 1] = low;
    total += up + low;
  }
  const double aJ = m_aJ, aC = m_aC;
  const double rs = plant.Params().kind == MotorKind::Pmsm ? plant.Params().pmsm.rs : plant.Params().im.rs;
  // Without a loss (every one +0) the step is a function of the temperatures
  // alone: once it leaves them as it finds them, so does every further one.
  if (total == 0.0 && copper == 0.0) {
    if (m_still && Same(rs, m_stillRs)) return;
    bool still = true;
    const auto set = [&still](double& v, double next) {
      still = still && Same(v, next);
      v = next;
    };
    for (int n = 0; n < 6; ++n) {
      set(m_nodeJ[n], m_nodeJ[n] + (m_loss[n] * m_p.rJunction - m_nodeJ[n]) * aJ);
      set(m_nodeC[n], m_nodeC[n] + (m_loss[n] * m_p.rCase - m_nodeC[n]) * aC);
    }
    set(m_heatSink, m_heatSink + m_dtHeatSink * (total - (m_heatSink - m_coolant) / m_p.rHeatSink));
    set(m_winding, m_winding + m_dtWinding * (copper * rs - (m_winding - m_coolant) / m_p.rWinding));
    m_still = still;
    m_stillRs = rs;
    return;
  }
  m_still = false;
  for (int n = 0; n < 6; ++n) {
    m_nodeJ[n] += (m_loss[n] * m_p.rJunction - m_nodeJ[n]) * aJ;
    m_nodeC[n] += (m_loss[n] * m_p.rCase - m_nodeC[n]) * aC;
  }
  m_heatSink += m_dtHeatSink * (total - (m_heatSink - m_coolant) / m_p.rHeatSink);
  m_winding += m_dtWinding * (copper * rs - (m_winding - m_coolant) / m_p.rWinding);
}

double ThermalModel::Junction(int device) const {
  return m_heatSink + m_loss[device] * m_p.rDirect + m_nodeJ[device] + m_nodeC[device];
}

double ThermalModel::HottestJunction() const {
  double t = Junction(0);
  for (int n = 1; n < 6; ++n) t = std::max(t, Junction(n));
  return t;
}

}  // namespace sim
