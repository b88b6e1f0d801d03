// Stand-in for the control processor's 250 µs cycle pulse (its TIM4 channel
// 1 output: high for the first half of each period) on the netX input
// "GPIO_T250", until the control program drives the line itself. The period
// follows the control processor's own clock (ppm offset); each edge can be
// moved by a bounded jitter drawn from a fixed-seed generator.
#pragma once
#include <cstdint>

#include "sim/core/scheduler.h"
#include "sim/netx/gpio.h"

namespace sim {

class CtlPulse {
 public:
  CtlPulse(Scheduler& s, NetxGpio& gpio, int line, std::int32_t ppm, Time jitter);
  void Start(Time delay = 0);
  void Stop();
  bool Running() const { return m_running; }
  std::uint64_t pulses = 0;

 private:
  void Edge(bool high);
  Scheduler& m_sched;
  NetxGpio& m_gpio;
  int m_line;
  Time m_half;
  Time m_jitter;
  Time m_next = 0;  // undisturbed time of the next edge
  std::uint64_t m_rng = 0x9E3779B97F4A7C15ull;
  Scheduler::EventId m_event = 0;
  bool m_running = false;
};

}  // namespace sim
