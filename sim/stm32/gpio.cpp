#include "sim/stm32/gpio.h"

namespace sim {

namespace {
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10,
                        kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;
}

void Stm32Gpio::Reset() {
  // Port A and B leave reset with their debug pins configured.
  m_moder = m_port == 0 ? 0xA8000000u : (m_port == 1 ? 0x00000280u : 0u);
  m_otyper = 0;
  m_ospeedr = m_port == 1 ? 0x000000C0u : 0u;
  m_pupdr = m_port == 0 ? 0x64000000u : (m_port == 1 ? 0x00000100u : 0u);
  m_odr = 0;
  m_lckr = 0;
  m_afr[0] = m_afr[1] = 0;
}

bool Stm32Gpio::Level(int pin) const {
  return Mode(pin) == 1 ? Output(pin) : ((m_inputs >> pin) & 1u) != 0;
}

void Stm32Gpio::SetInput(int pin, bool level) {
  const bool was = (m_inputs >> pin) & 1u;
  if (level) m_inputs |= 1u << pin;
  else m_inputs &= ~(1u << pin);
  if (was != level && Mode(pin) != 1) m_exti.PinEdge(m_port, pin, level);
  if (was != level && onInputChange) onInputChange(pin, level);
}

std::uint32_t Stm32Gpio::Read(std::uint32_t off) {
  switch (off) {
    case kModer: return m_moder;
    case kOtyper: return m_otyper;
    case kOspeedr: return m_ospeedr;
    case kPupdr: return m_pupdr;
    case kIdr: {
      std::uint32_t v = 0;
      for (int p = 0; p < 16; ++p)
        if (Level(p)) v |= 1u << p;
      return v;
    }
    case kOdr: return m_odr;
    case kLckr: return m_lckr;
    case kAfrl: return m_afr[0];
    case kAfrh: return m_afr[1];
    default: return 0;
  }
}

void Stm32Gpio::OutputsChanged(std::uint32_t before) {
  const std::uint32_t diff = (before ^ m_odr) & 0xFFFFu;
  if (!diff || !onOutputChange) return;
  for (int p = 0; p < 16; ++p)
    if (((diff >> p) & 1u) && Mode(p) == 1) onOutputChange(p, Output(p));
}

void Stm32Gpio::Write(std::uint32_t off, std::uint32_t v) {
  const std::uint32_t before = m_odr;
  switch (off) {
    case kModer: m_moder = v; break;
    case kOtyper: m_otyper = v & 0xFFFFu; break;
    case kOspeedr: m_ospeedr = v; break;
    case kPupdr: m_pupdr = v; break;
    case kOdr: m_odr = v & 0xFFFFu; break;
    case kBsrr: m_odr = (m_odr | (v & 0xFFFFu)) & ~(v >> 16); break;
    case kLckr: m_lckr = v; break;
    case kAfrl: m_afr[0] = v; break;
    case kAfrh: m_afr[1] = v; break;
    default: break;
  }
  OutputsChanged(before);
}

void Stm32Exti::Reset() {
  m_imr = m_emr = m_rtsr = m_ftsr = m_swier = m_pr = 0;
  Lines();
}

void Stm32Exti::PinEdge(int port, int pin, bool level) {
  if (m_syscfg.PortOfLine(pin) != port) return;
  const std::uint32_t bit = 1u << pin;
  if ((level && (m_rtsr & bit)) || (!level && (m_ftsr & bit))) {
    if (m_imr & bit) m_pr |= bit;
    Lines();
  }
}

void Stm32Exti::Lines() {
  const std::uint32_t act = m_pr & m_imr;
  for (int line = 0; line < 5; ++line) m_cpu.SetIrqLevel(6 + line, (act >> line) & 1u);
  m_cpu.SetIrqLevel(23, (act & 0x03E0u) != 0);   // EXTI9_5
  m_cpu.SetIrqLevel(40, (act & 0xFC00u) != 0);   // EXTI15_10
}

std::uint32_t Stm32Exti::Read(std::uint32_t off) {
  switch (off) {
    case 0x00: return m_imr;
    case 0x04: return m_emr;
    case 0x08: return m_rtsr;
    case 0x0C: return m_ftsr;
    case 0x10: return m_swier;
    case 0x14: return m_pr;
    default: return 0;
  }
}

void Stm32Exti::Write(std::uint32_t off, std::uint32_t v) {
  v &= 0x007FFFFFu;
  switch (off) {
    case 0x00: m_imr = v; break;
    case 0x04: m_emr = v; break;
    case 0x08: m_rtsr = v; break;
    case 0x0C: m_ftsr = v; break;
    case 0x10: {
      // A 0-to-1 transition of a software-trigger bit pends its (unmasked) line.
      const std::uint32_t rise = v & ~m_swier;
      m_swier |= v;
      m_pr |= rise & m_imr;
      break;
    }
    case 0x14:
      m_pr &= ~v;  // rc_w1
      m_swier &= ~v;
      break;
    default: break;
  }
  Lines();
}

}  // namespace sim
