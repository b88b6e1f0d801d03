// Reset and clock control: oscillator and PLL start-up with their ready
// flags, the system-clock switch and the bus prescalers. The chip's clocks
// start at the configured rates (168 MHz core, 84/168 MHz timers); from the
// first write of the clock configuration register on they follow it, so a
// crystal that never starts leaves the chip on the 16 MHz internal oscillator.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "sim/core/scheduler.h"

namespace sim {

class Stm32Rcc : public Device {
 public:
  explicit Stm32Rcc(Scheduler& s) : m_sched(s) { Reset(); }
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

  // Board: does the crystal oscillate, and how long it takes to start.
  bool hsePresent = true;
  Time hseStartup = Us(100);
  Time pllLock = Us(100);

  struct Rates {
    std::uint32_t hclk, pclk1, pclk2, tim1, tim2;  // tim1/tim2: timer clocks of APB1/APB2
  };
  Rates Current() const;
  // Called when the system clock or a prescaler changes (after the first configuration write).
  std::function<void(const Rates&)> onClockChange;

  std::uint32_t ahb1enr = 0, apb1enr = 0, apb2enr = 0;

 private:
  void Changed();
  Scheduler& m_sched;
  std::uint32_t m_cr = 0, m_pllcfgr = 0, m_cfgr = 0, m_cir = 0;
  Time m_hseReadyAt = kNever, m_pllReadyAt = kNever;
  bool m_configured = false;
  // The registers the model only stores (resets, low-power enables, backup domain).
  std::uint32_t m_regs[sizeof(stm32f4::RCC_TypeDef) / 4] = {};
};

}  // namespace sim
