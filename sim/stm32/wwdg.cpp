/*
 * Models the down-counter without an event per count: its value is worked out on demand from the
 * last load, and one scheduled event stands for the moment it runs out. Each reload, clock change
 * or configuration write sets a new base and moves that event.
 */
#include "sim/stm32/wwdg.h"

#include "platform/stm32f4/stm32f4.h"

namespace sim {

namespace {
using R = stm32f4::WWDG_TypeDef;
}  // namespace

void Stm32Wwdg::Reset() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_active = false;
  m_cfr = 0x7F;
  m_sr = 0;
  Load(0x7F);
}

Time Stm32Wwdg::CountPeriod() const {
  const std::uint64_t div = 4096ull << ((m_cfr >> 7) & 3u);
  return Time(div * kTicksPerSecond / m_pclk1);
}

// The mask wraps the count at 7 bits: loaded with 0x7F, it reads 0x3F after 64 periods.
std::uint32_t Stm32Wwdg::Counter() const {
  const std::uint64_t n = (m_sched.Now() - m_loadedAt) / CountPeriod();
  return std::uint32_t((m_t0 - n) & 0x7Fu);
}

void Stm32Wwdg::Load(std::uint32_t t) {
  m_t0 = t & 0x7Fu;
  m_loadedAt = m_sched.Now();
  Schedule();
}

// The count is taken at the old clock before the new one applies; otherwise the time already
// elapsed would be rescaled.
void Stm32Wwdg::SetPclk1(std::uint32_t hz) {
  const std::uint32_t t = Counter();
  m_pclk1 = hz;
  Load(t);
}

void Stm32Wwdg::Schedule() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  if (!m_active) return;
  // Reset when the counter passes from 0x40 to 0x3F.
  if (m_t0 < 0x40) return;
  // The extra period covers the step from 0x40 to 0x3F: a load of 0x7F lasts 64 periods, 0x40
  // lasts one.
  const Time at = m_loadedAt + Time(m_t0 - 0x40 + 1) * CountPeriod();
  static const EventKind kWatchdog("stm32 watchdog");
  m_event = m_sched.At(
      at,
      [this] {
        // Cleared before the callback, so that a Reset() called from it finds no event to cancel.
        m_event = 0;
        ++resets;
        if (onReset) onReset();
      },
      kWatchdog);
}

std::uint32_t Stm32Wwdg::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(R, CR): return (m_active ? 0x80u : 0u) | Counter();
    case SIM_REG(R, CFR): return m_cfr;
    case SIM_REG(R, SR): return m_sr;
    default: return UnknownRead(off);
  }
}

void Stm32Wwdg::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(R, CR): {
      const bool wasActive = m_active;
      const std::uint32_t before = Counter();
      m_active = m_active || (v & 0x80u);
      // With a window of 0x50, a write at count 0x60 resets and one at 0x50 reloads; the
      // activating write is exempt.
      if (wasActive && before > (m_cfr & 0x7Fu)) {  // refreshed outside the window
        ++resets;
        if (onReset) onReset();
        return;
      }
      Load(v & 0x7Fu);
      if (wasActive) ++refreshes;
      if (m_active && !(v & 0x40u)) {  // bit 6 cleared: reset at once
        ++resets;
        if (onReset) onReset();
      }
      break;
    }
    case SIM_REG(R, CFR): {
      // Read before m_cfr changes, since the prescaler bits set the count period.
      const std::uint32_t t = Counter();
      m_cfr = v & 0x3FFu;
      Load(t);
      break;
    }
    case SIM_REG(R, SR): m_sr &= v; break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
