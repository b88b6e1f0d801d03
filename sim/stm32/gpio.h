// GPIO ports A-E with their input levels (driven by the board), SYSCFG's
// routing of external-interrupt lines to ports and the EXTI controller:
// edge detection into the pending register, software triggers, and the
// interrupt lines EXTI0..4, EXTI9_5 and EXTI15_10 of the core.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"

namespace sim {

class Stm32Exti;

class Stm32Gpio : public Device {
 public:
  Stm32Gpio(int port, Stm32Exti& exti) : m_port(port), m_exti(exti) { Reset(); }
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // Every register but the write-only BSRR reads as it is kept (the input
  // register's word is kept up to date with the pins, modes and outputs).
  const std::uint32_t* PlainRead(std::uint32_t off) const override;

  // Board side: level applied to a pin (inputs) and the level the pin drives.
  void SetInput(int pin, bool level);
  bool Output(int pin) const { return (m_odr >> pin) & 1u; }
  std::uint32_t Mode(int pin) const { return (m_moder >> (2 * pin)) & 3u; }
  std::uint32_t AltFunction(int pin) const { return (m_afr[pin / 8] >> (4 * (pin % 8))) & 0xFu; }
  bool Level(int pin) const;
  // Called when an output pin changes its level (pin, level), and when the
  // board changes an input (alternate functions such as a timer's break input).
  std::function<void(int, bool)> onOutputChange;
  std::function<void(int, bool)> onInputChange;
  // The pins whose input changes onInputChange is called for (a bit per pin).
  std::uint32_t inputChangePins = 0xFFFFu;

 private:
  void OutputsChanged(std::uint32_t before);
  // The output pins (mode 01), a bit per pin, for the input register's reads.
  void SetModer(std::uint32_t v);
  int m_port;
  Stm32Exti& m_exti;
  std::uint32_t m_moder = 0, m_otyper = 0, m_ospeedr = 0, m_pupdr = 0, m_odr = 0, m_lckr = 0;
  std::uint32_t m_afr[2] = {};
  std::uint32_t m_outPins = 0;          // the output pins of m_moder (bit per pin)
  std::uint32_t m_inputs = 0xFFFFFFFF;  // undriven inputs read high (pull-ups on the board)
  // The input register as it reads: output pins (mode 01) their output, the others their input.
  std::uint32_t m_idr = 0;
  void UpdateIdr() { m_idr = ((m_odr & m_outPins) | (m_inputs & ~m_outPins)) & 0xFFFFu; }
};

class Stm32Syscfg : public Device {
 public:
  void Reset() {
    m_memrmp = m_pmc = m_cmpcr = 0;
    m_exticr.fill(0);
  }
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // Port (0 = A) routed to external-interrupt line `line`.
  int PortOfLine(int line) const { return int((m_exticr[line / 4] >> (4 * (line % 4))) & 0xFu); }

 private:
  std::uint32_t m_memrmp = 0, m_pmc = 0, m_cmpcr = 0;
  std::array<std::uint32_t, 4> m_exticr{};
};

class Stm32Exti : public Device {
 public:
  Stm32Exti(CortexM4& cpu, Stm32Syscfg& syscfg) : m_cpu(cpu), m_syscfg(syscfg) {}
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // Every register reads as it is kept.
  const std::uint32_t* PlainRead(std::uint32_t off) const override;
  // A pin of `port` changed level: the line of the same number sees the edge if routed to it.
  void PinEdge(int port, int pin, bool level);
  std::uint32_t Pending() const { return m_pr; }

 private:
  void Lines();
  CortexM4& m_cpu;
  Stm32Syscfg& m_syscfg;
  std::uint32_t m_imr = 0, m_emr = 0, m_rtsr = 0, m_ftsr = 0, m_swier = 0, m_pr = 0;
  // The level each of the seven interrupt lines was last given, a bit per
  // line (all low at power-on; only this model drives them).
  std::uint32_t m_linesGiven = 0;
};

}  // namespace sim
