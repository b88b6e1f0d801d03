// The STM32F4 chip of the board: Cortex-M4 core, address space, clocks and
// the peripheral models, wired as on the chip (timer triggers, DMA request
// lines, ADC triggers, interrupt lines, the watchdog's reset).
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/time.h"
#include "sim/stm32/adc.h"
#include "sim/stm32/can.h"
#include "sim/stm32/dma.h"
#include "sim/stm32/flash_memory.h"
#include "sim/stm32/gpio.h"
#include "sim/stm32/nvic.h"
#include "sim/stm32/rcc.h"
#include "sim/stm32/regs.h"
#include "sim/stm32/spi.h"
#include "sim/stm32/spi_master.h"
#include "sim/stm32/tim.h"
#include "sim/stm32/usart.h"
#include "sim/stm32/wwdg.h"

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
  // The reset line held low (until the next PowerOn): the core stops at once,
  // the peripherals stay in their reset state.
  void HoldInReset();
  bool HeldInReset() const { return m_heldInReset; }
  // Called when a reset while running has put the peripherals into their
  // reset state (a reset of the chip's own, or the reset line held): its
  // timers stand, its pins are inputs.
  std::function<void()> onReset;

  // Level of a pin as the board sees it (port 0 = A), and its changes
  // (outputs and timer outputs on alternate-function pins).
  bool Pin(int port, int pin) const;
  std::function<void(int, int, bool)> onPinChange;

  Scheduler& sched;
  std::string image;
  std::int32_t ppm;
  Clock hclk;     // core clock
  Clock timclk1;  // timer clock of APB1
  Clock timclk2;  // timer clock of APB2
  CortexM4 cpu;
  Bus bus;
  NvicDevice nvic;
  ScbDevice scb;
  Stm32Rcc rcc;
  PlainRegisters pwr, flash, dbgmcu;
  Stm32Syscfg syscfg;
  Stm32Exti exti;
  std::array<std::unique_ptr<Stm32Gpio>, 5> gpio;
  Stm32Dma dma1, dma2;
  Stm32Timer tim1, tim3, tim4, tim5, tim9;
  Stm32Adc adc1, adc2, adc3;
  Stm32AdcCommon adcCommon;
  Stm32Wwdg wwdg;
  // SPI1: the link's slave end (DMA2 streams 2 and 3, channel 3).
  Stm32Spi spi1;
  // SPI3: master of the encoder's data line (DMA1 streams 0 and 5, channel 0).
  Stm32SpiMaster spi3;
  // USART3: the Hiperface encoder's line (DMA1 streams 1 and 3, channel 4).
  Stm32Usart usart3;
  // CAN1: on the bus while its clock is on and PA11/PA12 are in alternate function 9.
  Stm32Can can1;
  // The main flash (a new part holds the build's program) and the
  // program's read view of its start.
  Stm32FlashMemory mainFlash;
  Stm32FlashPort flashPort{mainFlash};
  std::uint64_t powerOns = 0;
  std::uint64_t watchdogResets = 0;

 private:
  void ResetModels();
  void ApplyClocks(const Stm32Rcc::Rates& r);
  void Tim1Tim9Irqs();
  // TIM3 steps the references of the channels whose edges an ADC takes as
  // its injected trigger (the writer's selection about to become `source`).
  void FollowTim3Refs(const Stm32Adc* writer = nullptr, int source = -1);
  const CortexM4::Handler* m_table = nullptr;
  std::uint32_t m_tim1Flags = 0, m_tim9Flags = 0;
  // The levels last given to the four lines of TIM1 and TIM9, a bit per line
  // (all low at power-on, and only these timers drive them).
  std::uint32_t m_tim1Lines = 0;
  bool m_heldInReset = false;
};

}  // namespace sim
