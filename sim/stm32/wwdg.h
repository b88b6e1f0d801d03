// Window watchdog: a 7-bit down-counter clocked by PCLK1 / 4096 / prescaler.
// Once activated (WDGA, cleared only by reset) it resets the chip when bit 6
// of the counter goes to 0 (counting down from 0x40 or written as 0), or
// when it is refreshed above the window.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class Stm32Wwdg : public Device {
 public:
  explicit Stm32Wwdg(Scheduler& s) : m_sched(s) {}
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void SetPclk1(std::uint32_t hz);

  std::function<void()> onReset;  // the chip reset it requests
  std::uint64_t resets = 0;
  std::uint64_t refreshes = 0;

 private:
  std::uint32_t Counter() const;
  void Load(std::uint32_t t);
  void Schedule();
  Time CountPeriod() const;

  Scheduler& m_sched;
  std::uint32_t m_pclk1 = 42'000'000;
  bool m_active = false;
  std::uint32_t m_cfr = 0x7F, m_sr = 0;
  std::uint32_t m_t0 = 0x7F;  // counter at m_loadedAt
  Time m_loadedAt = 0;
  Scheduler::EventId m_event = 0;
};

}  // namespace sim
