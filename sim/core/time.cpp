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
  auto gcd = [](std::uint64_t a, std::uint64_t b) { while (b) { auto t = a % b; a = b; b = t; } return a; };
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
}

std::uint64_t Clock::CyclesAt(Time t) const {
  if (t < m_epochTime) return m_epochCycles;  // before the epoch: not used by callers
  std::uint64_t dt = t - m_epochTime;
  // cycles = dt * den / num, with dt bounded by re-basing.
  std::uint64_t whole = dt / m_num;
  std::uint64_t rest = dt % m_num;
  return m_epochCycles + whole * m_den + (rest * m_den) / m_num;
}

Time Clock::TimeOfCycle(std::uint64_t n) const {
  std::uint64_t dn = n - m_epochCycles;
  std::uint64_t whole = dn / m_den;
  std::uint64_t rest = dn % m_den;
  // ceil so that CyclesAt(TimeOfCycle(n)) >= n
  return m_epochTime + whole * m_num + (rest * m_num + m_den - 1) / m_den;
}

void Clock::Rebase(Time t) {
  // Move the epoch to the last edge that lies a whole number of den-cycles
  // after the old one, so that the arithmetic stays exact.
  std::uint64_t dt = t - m_epochTime;
  std::uint64_t whole = dt / m_num;
  m_epochTime += whole * m_num;
  m_epochCycles += whole * m_den;
}

}  // namespace sim
