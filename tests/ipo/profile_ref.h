// Independent references for the profile generators: a seven-phase
// (jerk-limited) and a three-phase (trapezoidal) motion profile computed in
// double precision from the kinematic formulas, and the measures taken from
// a generator's output by differences.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ipo_test {

// One stretch of constant jerk.
struct Segment {
  double t, j;
};

struct State {
  double x = 0, v = 0, a = 0;
};

inline State Advance(State s, double t, double j) {
  State n;
  n.x = s.x + s.v * t + s.a * t * t / 2 + j * t * t * t / 6;
  n.v = s.v + s.a * t + j * t * t / 2;
  n.a = s.a + j * t;
  return n;
}

// A profile from rest to rest over distance |d| (units and cycles: the
// caller's), with speed v, acceleration a, deceleration dec and the time tj
// the jerk takes to build each of them up (0: no jerk limit, a trapezoid).
class Profile {
 public:
  Profile(double d, double v, double a, double dec, double tj) : m_sign(d < 0 ? -1.0 : 1.0) {
    const double D = std::fabs(d);
    double vp = v;
    if (Part(vp, a, tj).s + Part(vp, dec, tj).s > D) {
      double lo = 0, hi = v;
      for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (Part(mid, a, tj).s + Part(mid, dec, tj).s > D ? hi : lo) = mid;
      }
      vp = lo;
    }
    const PartTimes pa = Part(vp, a, tj), pd = Part(vp, dec, tj);
    const double t4 = vp > 0 ? std::max(0.0, (D - pa.s - pd.s) / vp) : 0.0;
    m_vPeak = vp;
    m_ta = 2 * pa.t1 + pa.t2;
    m_td = 2 * pd.t1 + pd.t2;
    m_t4 = t4;
    if (tj > 0) {
      m_seg = {{pa.t1, pa.j}, {pa.t2, 0}, {pa.t1, -pa.j}, {t4, 0}, {pd.t1, -pd.j}, {pd.t2, 0}, {pd.t1, pd.j}};
      m_start = State{};
    } else {
      // Constant acceleration: segments of constant acceleration instead.
      m_trap = true;
      m_seg = {{vp / a, a}, {t4, 0}, {vp / dec, -dec}};
    }
  }
  double Duration() const {
    double t = 0;
    for (const Segment& s : m_seg) t += s.t;
    return t;
  }
  double VPeak() const { return m_vPeak; }
  // Times of the acceleration, the constant speed and the deceleration.
  double Ta() const { return m_ta; }
  double T4() const { return m_t4; }
  double Td() const { return m_td; }
  State At(double t) const {
    State s;
    for (const Segment& g : m_seg) {
      const double dt = std::min(t, g.t);
      if (m_trap) {
        s.x += s.v * dt + g.j * dt * dt / 2;
        s.v += g.j * dt;
        s.a = g.j;
      } else {
        s = Advance(s, dt, g.j);
      }
      t -= dt;
      if (t <= 0) break;
    }
    if (t > 0) s.a = 0;
    return {m_sign * s.x, m_sign * s.v, m_sign * s.a};
  }

 private:
  struct PartTimes {
    double t1, t2, j, s;
  };
  // From rest to v (or v to rest): jerk time t1, constant part t2, jerk j, distance s.
  static PartTimes Part(double v, double a, double tj) {
    if (v <= 0) return {0, 0, 0, 0};
    if (tj <= 0) return {0, v / a, 0, v * v / (2 * a)};
    const double j = a / tj;
    PartTimes p{};
    p.j = j;
    if (v >= a * tj) {
      p.t1 = tj;
      p.t2 = v / a - tj;
    } else {
      p.t1 = std::sqrt(v / j);
      p.t2 = 0;
    }
    p.s = v * (2 * p.t1 + p.t2) / 2;
    return p;
  }
  double m_sign;
  double m_vPeak = 0, m_ta = 0, m_t4 = 0, m_td = 0;
  bool m_trap = false;
  State m_start;
  std::vector<Segment> m_seg;
};

// Largest magnitudes of the first, second and third differences of a
// sampled position (per cycle, per cycle², per cycle³), from sample `from` on.
struct Diffs {
  double v = 0, a = 0, j = 0;
};
inline Diffs MaxDiffs(const std::vector<std::int32_t>& x, std::size_t from = 0) {
  Diffs d;
  double vPrev = 0, aPrev = 0;
  for (std::size_t k = from + 1; k < x.size(); ++k) {
    const double v = static_cast<double>(x[k]) - x[k - 1];
    const double a = v - vPrev;
    const double j = a - aPrev;
    d.v = std::max(d.v, std::fabs(v));
    if (k > from + 1) d.a = std::max(d.a, std::fabs(a));
    if (k > from + 2) d.j = std::max(d.j, std::fabs(j));
    vPrev = v;
    aPrev = a;
  }
  return d;
}

}  // namespace ipo_test
