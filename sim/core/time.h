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

// A clock derived from the timeline: a nominal period in ticks, with an
// optional offset in ppm. Cycle n of the clock starts at Edge(n), rounded
// down to a tick; edges are computed from an epoch that moves forward so that
// the products stay in 64 bits. Set() refuses (std::invalid_argument) a
// frequency of 0 and offsets of a million ppm or more either way.
class Clock {
 public:
  Clock() = default;
  Clock(std::uint32_t hz, std::int32_t ppm = 0) { Set(hz, ppm); }
  void Set(std::uint32_t hz, std::int32_t ppm = 0);
  std::uint32_t Hz() const { return m_hz; }
  std::int32_t Ppm() const { return m_ppm; }
  // Number of whole cycles elapsed at time t (t >= the clock's start).
  std::uint64_t CyclesAt(Time t) const;
  // Time at which cycle count n is reached.
  Time TimeOfCycle(std::uint64_t n) const;
  // Re-bases the epoch at time t (keeps edges unchanged).
  void Rebase(Time t);

 private:
  std::uint32_t m_hz = 100'000'000;
  std::int32_t m_ppm = 0;
  // period = m_num / m_den ticks
  std::uint64_t m_num = 42'000'000, m_den = 1'000'000;
  std::uint64_t m_epochCycles = 0;
  Time m_epochTime = 0;
};

}  // namespace sim
