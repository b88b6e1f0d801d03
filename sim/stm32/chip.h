// The STM32F4 chip of the board: Cortex-M4 core, address space, clocks and
// the peripheral models.
#pragma once
#include <memory>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/time.h"
#include "sim/stm32/nvic.h"
#include "sim/stm32/tim.h"

namespace sim {

class Stm32Chip {
 public:
  Stm32Chip(Scheduler& s, std::string image, std::int32_t ppm = 0);
  ~Stm32Chip();

  // Power-on: globals back to power-on values (kept areas aside), models
  // reset, the core starts at the reset vector of table.
  void PowerOn(const CortexM4::Handler* table, Time delay = 0);
  // A reset requested by the chip itself (watchdog): the running code stops
  // at once, the reset follows after delay.
  void RequestReset(Time delay = Us(1));

  Scheduler& sched;
  std::string image;
  Clock hclk;       // 168 MHz core clock
  Clock timclk1;    // 84 MHz timer clock of APB1
  Clock timclk2;    // 168 MHz timer clock of APB2
  CortexM4 cpu;
  Bus bus;
  NvicDevice nvic;
  ScbDevice scb;
  Stm32Timer tim1, tim3, tim4;
  std::uint64_t powerOns = 0;

 private:
  void ResetModels();
  const CortexM4::Handler* m_table = nullptr;
};

}  // namespace sim
