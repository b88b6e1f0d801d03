#include "sim/core/time.h"

#include <stdexcept>
#include <string>

namespace sim {

void Clock::Set(std::uint32_t hz, std::int32_t ppm) {
  // 0 Hz has no period; -1,000,000 ppm would stop the clock and beyond it run backwards.
  if (hz == 0) throw std::invalid_argument("a clock of 0 Hz");
  if (ppm <= -kMaxClockPpm || ppm >= kMaxClockPpm)
    throw std::invalid_argument("a clock offset of " + std::to_string(ppm) + " ppm");
  m_hz = hz;
  m_ppm = ppm;
  // period = 4.2e9 / (hz * (1 + ppm/1e6)) = 4.2e9 * 1e6 / (hz * (1e6 + ppm))
  // Keep num/den small: divide the common factors of hz out first.
  std::uint64_t num = kTicksPerSecond;
  std::uint64_t den = hz;
  auto gcd = [](std::uint64_t a, std::uint64_t b) {
    while (b) {
      auto t = a % b;
      a = b;
      b = t;
    }
    return a;
  };
  std::uint64_t g = gcd(num, den);
  num /= g;
  den /= g;
  if (ppm != 0) {
    num *= 1'000'000ULL;
    den *= std::uint64_t(1'000'000 + ppm);
    g = gcd(num, den);
    num /= g;
    den /= g;
  }
  m_num = num;
  m_den = den;
  m_byNum.Set(num);
  m_byDen.Set(den);
  m_near = den == 1 && (num >> 32) == 0;
  m_inv32 = m_near ? std::uint32_t(0xFFFFFFFFu / std::uint32_t(num)) : 0;
  m_nearTime = m_epochTime;
  m_nearCycles = m_epochCycles;
}

void Clock::Near(Time t) const {
  const std::uint64_t whole = m_byNum.Quot(t - m_epochTime);
  m_nearTime = m_epochTime + whole * m_num;
  m_nearCycles = m_epochCycles + whole;
}

std::uint64_t Clock::CyclesAtFar(Time t) const {
  if (t < m_epochTime) return m_epochCycles;  // before the epoch: not used by callers
  const std::uint64_t dt = t - m_epochTime;
  // cycles = dt * den / num, with dt bounded by re-basing.
  const std::uint64_t whole = m_byNum.Quot(dt);
  if (m_den == 1) {
    // Later conversions near t start from the edge before it.
    if (m_near && t >= m_nearTime) Near(t);
    return m_epochCycles + whole;
  }
  const std::uint64_t rest = dt - whole * m_num;
  return m_epochCycles + whole * m_den + m_byNum.Quot(rest * m_den);
}

Time Clock::TimeOfCycleFar(std::uint64_t n) const {
  const std::uint64_t dn = n - m_epochCycles;
  if (m_den == 1) return m_epochTime + dn * m_num;
  const std::uint64_t whole = m_byDen.Quot(dn);
  const std::uint64_t rest = dn - whole * m_den;
  // ceil so that CyclesAt(TimeOfCycle(n)) >= n
  return m_epochTime + whole * m_num + m_byDen.Quot(rest * m_num + m_den - 1);
}

void Clock::Rebase(Time t) {
  // Move the epoch to the last edge that lies a whole number of den-cycles
  // after the old one, so that the arithmetic stays exact.
  std::uint64_t dt = t - m_epochTime;
  std::uint64_t whole = m_byNum.Quot(dt);
  m_epochTime += whole * m_num;
  m_epochCycles += whole * m_den;
  m_nearTime = m_epochTime;
  m_nearCycles = m_epochCycles;
}

}  // namespace sim
