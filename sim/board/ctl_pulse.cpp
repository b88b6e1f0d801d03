/*
 * Produces a square wave on one netX input from scheduler events. Start stops a running wave and
 * schedules the first rising edge; each edge sets the level and schedules the opposite one, so one
 * event is pending while it runs. Stop cancels that event and leaves the line low.
 */
#include "sim/board/ctl_pulse.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {
const EventKind kPulseEdge("cycle pulse stand-in");
}

CtlPulse::CtlPulse(Scheduler& s, NetxGpio& gpio, int line, std::int32_t ppm, Time jitter)
    : m_sched(s), m_gpio(gpio), m_line(line), m_jitter(jitter) {
  if (ppm <= -kMaxClockPpm || ppm >= kMaxClockPpm)
    throw std::invalid_argument("a cycle-pulse clock offset of " + std::to_string(ppm) + " ppm");
  if (jitter >= Us(125)) throw std::invalid_argument("a cycle-pulse jitter of half a period or more");
  // 125 µs per half period of a clock that runs ppm fast shortens the period.
  const long double half = static_cast<long double>(Us(125)) * 1e6L / (1e6L + ppm);
  // At +100 ppm the 525000 ticks of 125 µs become 524947; the fraction is cut off.
  m_half = static_cast<Time>(half);
}

void CtlPulse::Start(Time delay) {
  Stop();
  m_running = true;
  m_next = m_sched.Now() + delay;
  m_event = m_sched.At(
      m_next, [this] { Edge(true); }, kPulseEdge);
}

void CtlPulse::Stop() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_running = false;
  m_gpio.SetInput(m_line, false);
}

void CtlPulse::Edge(bool high) {
  m_gpio.SetInput(m_line, high);
  if (high) ++pulses;
  // m_next leaves the jitter out, so offsets do not add up from edge to edge.
  m_next += m_half;
  Time at = m_next;
  if (m_jitter > 0) {
    m_rng = m_rng * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t span = 2 * m_jitter + 1;
    const std::int64_t off = static_cast<std::int64_t>((m_rng >> 33) % span) - static_cast<std::int64_t>(m_jitter);
    const std::int64_t t = static_cast<std::int64_t>(at) + off;
    // An edge drawn at or before now moves to the next tick, which keeps the edges in order.
    at = t <= static_cast<std::int64_t>(m_sched.Now()) ? m_sched.Now() + 1 : static_cast<Time>(t);
  }
  m_event = m_sched.At(
      at, [this, high] { Edge(!high); }, kPulseEdge);
}

}  // namespace sim
