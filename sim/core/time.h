// Virtual time. One tick is 1/4.2 GHz: every clock of the board (168, 84 and
// 42 MHz on the STM32F4, 100 MHz counters on the netX 51) has an integer
// period in ticks, and 64 bits of ticks last 139 years.
#pragma once
#include <cstdint>

namespace sim {

// The largest clock offset a Clock takes (exclusive), in ppm.
constexpr std::int32_t kMaxClockPpm = 1'000'000;

using Time = std::uint64_t;
constexpr Time kTicksPerSecond = 4'200'000'000ULL;
constexpr Time kTicksPerMs = 4'200'000ULL;
constexpr Time kTicksPerUs = 4'200ULL;
constexpr Time kNever = ~0ULL;

constexpr Time Seconds(std::uint64_t s) { return s * kTicksPerSecond; }
constexpr Time Ms(std::uint64_t ms) { return ms * kTicksPerMs; }
constexpr Time Us(std::uint64_t us) { return us * kTicksPerUs; }
// Nanoseconds are 4.2 ticks; fractions are dropped.
constexpr Time Ns(std::uint64_t ns) { return ns * 42 / 10; }
constexpr double ToSeconds(Time t) { return double(t) / double(kTicksPerSecond); }
constexpr double ToUs(Time t) { return double(t) / double(kTicksPerUs); }

// Quotient and remainder that take the 32-bit instruction when both
// operands fit (the common case for counter phases and prescalers; the
// 64-bit division is a library call in the 32-bit build).
inline std::uint64_t DivFast(std::uint64_t n, std::uint64_t d) {
  if (((n | d) >> 32) == 0) return std::uint32_t(n) / std::uint32_t(d);
  return n / d;
}
inline std::uint64_t ModFast(std::uint64_t n, std::uint64_t d) {
  if (((n | d) >> 32) == 0) return std::uint32_t(n) % std::uint32_t(d);
  return n % d;
}

// Division by a fixed divisor through a precomputed reciprocal: a few
// multiplications, exact.
class Divider {
 public:
  void Set(std::uint64_t d) {
    m_d = d ? d : 1;
    m_m = ~0ULL / m_d;
  }
  std::uint64_t Divisor() const { return m_d; }
  std::uint64_t Quot(std::uint64_t n) const {
    // m <= 2^64 / d, so the estimate is never too large and at most 2 short.
    std::uint64_t q = MulHi(n, m_m);
    std::uint64_t r = n - q * m_d;
    while (r >= m_d) {
      ++q;
      r -= m_d;
    }
    return q;
  }

 private:
  static std::uint64_t MulHi(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = std::uint32_t(a), a1 = a >> 32, b0 = std::uint32_t(b), b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + std::uint32_t(p01) + std::uint32_t(p10);
    return p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  }
  // 8-aligned (the 32-bit host aligns 64-bit members to 4): the sanitizer
  // build checks an access it knows aligned with half the code.
  alignas(8) std::uint64_t m_d = 1, m_m = ~0ULL;
};

// A clock derived from the timeline: a nominal period in ticks, with an
// optional offset in ppm. Cycle n of the clock starts at Edge(n), rounded
// down to a tick; edges are computed from an epoch that moves forward so that
// the products stay in 64 bits. Set() refuses (std::invalid_argument) a
// frequency of 0 and offsets of a million ppm or more either way.
class Clock {
 public:
  Clock() { Set(100'000'000); }
  Clock(std::uint32_t hz, std::int32_t ppm = 0) { Set(hz, ppm); }
  void Set(std::uint32_t hz, std::int32_t ppm = 0);
  std::uint32_t Hz() const { return m_hz; }
  std::int32_t Ppm() const { return m_ppm; }
  // Number of whole cycles elapsed at time t (t >= the clock's start).
  std::uint64_t CyclesAt(Time t) const {
    // A clock without offset counts from a nearby edge in 32 bits: the same
    // result as from the epoch, since the base lies a whole number of
    // periods after it. A time before the edge wraps the difference far
    // beyond 32 bits, so one test of its high word covers both sides.
    const std::uint64_t dt = t - m_nearTime;
    if (m_near && (dt >> 32) == 0) return m_nearCycles + Quot32(std::uint32_t(dt));
    return CyclesAtFar(t);
  }
  // Time at which cycle count n is reached.
  Time TimeOfCycle(std::uint64_t n) const {
    const std::uint64_t dn = n - m_nearCycles;
    if (m_near && (dn >> 32) == 0) return m_nearTime + std::uint64_t(std::uint32_t(dn)) * std::uint32_t(m_num);
    return TimeOfCycleFar(n);
  }
  // Re-bases the epoch at time t (keeps edges unchanged).
  void Rebase(Time t);

 private:
  std::uint64_t CyclesAtFar(Time t) const;
  Time TimeOfCycleFar(std::uint64_t n) const;
  // Moves the near base to the last edge at or before t (t >= the epoch).
  void Near(Time t) const;
  // dt / m_num for a period of 32 bits: the estimate from the reciprocal
  // is at most two short.
  std::uint32_t Quot32(std::uint32_t dt) const {
    std::uint32_t q = std::uint32_t((std::uint64_t(dt) * m_inv32) >> 32);
    std::uint32_t r = dt - q * std::uint32_t(m_num);
    while (r >= std::uint32_t(m_num)) {
      ++q;
      r -= std::uint32_t(m_num);
    }
    return q;
  }

  std::uint32_t m_hz = 100'000'000;
  std::int32_t m_ppm = 0;
  // period = m_num / m_den ticks (m_den is 1 for a clock without offset)
  // (The 64-bit members 8-aligned, as in Divider.)
  alignas(8) std::uint64_t m_num = 42, m_den = 1;
  Divider m_byNum, m_byDen;
  alignas(8) std::uint64_t m_epochCycles = 0;
  alignas(8) Time m_epochTime = 0;
  // For a clock without offset and a period of 32 bits: an edge after the
  // epoch (time and cycle count) that the conversions near it start from,
  // moved forward as time goes on, and the period's 32-bit reciprocal.
  bool m_near = false;
  std::uint32_t m_inv32 = 0;
  alignas(8) mutable Time m_nearTime = 0;
  alignas(8) mutable std::uint64_t m_nearCycles = 0;
};

}  // namespace sim
