/*
 * Turns register accesses and board-driven pin levels into port state, pin interrupts and
 * callbacks. An input change goes from SetInput to Stm32Exti::PinEdge, which asks Stm32Syscfg
 * whether the line is routed to that port, pends it if edge and mask allow, and passes the result
 * to the core through Lines. An output change goes from a register write through OutputsChanged to
 * onOutputChange. The input register is kept as a ready word, so code that alters modes, outputs
 * or inputs has to call UpdateIdr.
 */
#include "sim/stm32/gpio.h"

#include "platform/stm32f4/stm32f4.h"

namespace sim {

namespace {
using R = stm32f4::GPIO_TypeDef;
using ExtiRegs = stm32f4::EXTI_TypeDef;
using SyscfgRegs = stm32f4::SYSCFG_TypeDef;
constexpr std::uint32_t kModer = SIM_REG(R, MODER), kOtyper = SIM_REG(R, OTYPER), kOspeedr = SIM_REG(R, OSPEEDR),
                        kPupdr = SIM_REG(R, PUPDR), kIdr = SIM_REG(R, IDR), kOdr = SIM_REG(R, ODR),
                        kBsrr = SIM_REG(R, BSRR), kLckr = SIM_REG(R, LCKR), kAfrl = SIM_REG(R, AFR[0]),
                        kAfrh = SIM_REG(R, AFR[1]);
constexpr RegArray kExticr = SIM_REG_ARRAY(SyscfgRegs, EXTICR);
}

// m_inputs survives the reset because those levels belong to the board. No output callback is made
// from here.
void Stm32Gpio::Reset() {
  // Port A and B leave reset with their debug pins configured.
  SetModer(m_port == 0 ? 0xA8000000u : (m_port == 1 ? 0x00000280u : 0u));
  m_otyper = 0;
  m_ospeedr = m_port == 1 ? 0x000000C0u : 0u;
  m_pupdr = m_port == 0 ? 0x64000000u : (m_port == 1 ? 0x00000100u : 0u);
  m_odr = 0;
  m_lckr = 0;
  m_afr[0] = m_afr[1] = 0;
  // SetModer has already refreshed the input word, but with the old m_odr, so it is built again
  // now that the outputs are cleared.
  UpdateIdr();
}

// Keeps the bit pairs equal to 01, then squeezes every second bit together in four steps. With
// pins 0 and 5 as outputs, v = 0x401 passes through 0x201, 0x201 and 0x21 to end as 0x21, bits 0
// and 5.
void Stm32Gpio::SetModer(std::uint32_t v) {
  m_moder = v;
  std::uint32_t out = v & ~(v >> 1) & 0x55555555u;  // bit 2p per output pin p
  out = (out | (out >> 1)) & 0x33333333u;
  out = (out | (out >> 2)) & 0x0F0F0F0Fu;
  out = (out | (out >> 4)) & 0x00FF00FFu;
  out = (out | (out >> 8)) & 0x0000FFFFu;  // bit p
  m_outPins = out;
  UpdateIdr();
}

bool Stm32Gpio::Level(int pin) const { return Mode(pin) == 1 ? Output(pin) : ((m_inputs >> pin) & 1u) != 0; }

// The level is stored even while the pin is an output, so it shows up once the mode changes back.
// A repeated level ends early and causes neither an edge nor a callback.
void Stm32Gpio::SetInput(int pin, bool level) {
  const bool was = (m_inputs >> pin) & 1u;
  if (level)
    m_inputs |= 1u << pin;
  else
    m_inputs &= ~(1u << pin);
  if (was == level) return;
  // Must come before PinEdge: that can raise an interrupt in the core, and a handler reading IDR
  // has to find the new level.
  UpdateIdr();
  if (Mode(pin) != 1) m_exti.PinEdge(m_port, pin, level);
  if (((inputChangePins >> pin) & 1u) && onInputChange) onInputChange(pin, level);
}

std::uint32_t Stm32Gpio::Read(std::uint32_t off) {
  switch (off) {
    case kModer: return m_moder;
    case kOtyper: return m_otyper;
    case kOspeedr: return m_ospeedr;
    case kPupdr: return m_pupdr;
    case kIdr: return m_idr;
    case kOdr: return m_odr;
    case kBsrr: return 0;  // write-only: reads as 0
    case kLckr: return m_lckr;
    case kAfrl: return m_afr[0];
    case kAfrh: return m_afr[1];
    default: return UnknownRead(off);
  }
}

// Has to agree with Read for each offset it answers. BSRR has no stored word to point to, so it
// gets nullptr like an unknown offset.
const std::uint32_t* Stm32Gpio::PlainRead(std::uint32_t off) const {
  switch (off) {
    case kModer: return &m_moder;
    case kOtyper: return &m_otyper;
    case kOspeedr: return &m_ospeedr;
    case kPupdr: return &m_pupdr;
    case kIdr: return &m_idr;
    case kOdr: return &m_odr;
    case kLckr: return &m_lckr;
    case kAfrl: return &m_afr[0];
    case kAfrh: return &m_afr[1];
    default: return nullptr;
  }
}

// Compares m_odr with its value before the write, so writes that leave the outputs alone cost
// little. The input word is refreshed before the callbacks, which may read the port. Pins in other
// modes change their latch silently.
void Stm32Gpio::OutputsChanged(std::uint32_t before) {
  const std::uint32_t diff = (before ^ m_odr) & 0xFFFFu;
  if (diff) UpdateIdr();
  if (!diff || !onOutputChange) return;
  for (int p = 0; p < 16; ++p)
    if (((diff >> p) & 1u) && Mode(p) == 1) onOutputChange(p, Output(p));
}

void Stm32Gpio::Write(std::uint32_t off, std::uint32_t v) {
  const std::uint32_t before = m_odr;
  switch (off) {
    case kModer: SetModer(v); break;
    case kOtyper: m_otyper = v & 0xFFFFu; break;
    case kOspeedr: m_ospeedr = v; break;
    case kPupdr: m_pupdr = v; break;
    case kOdr: m_odr = v & 0xFFFFu; break;
    case kBsrr: m_odr = (m_odr | (v & 0xFFFFu)) & ~(v >> 16); break;
    case kLckr: m_lckr = v; break;
    case kAfrl: m_afr[0] = v; break;
    case kAfrh: m_afr[1] = v; break;
    default: UnknownWrite(off); break;  // IDR is read-only
  }
  OutputsChanged(before);
}

// Lines runs with nothing pending and so lowers the interrupt lines still high. m_linesGiven must
// not be cleared by hand, or those lines would stay raised in the core.
void Stm32Exti::Reset() {
  m_imr = m_emr = m_rtsr = m_ftsr = m_swier = m_pr = 0;
  Lines();
}

// An edge on a masked line is not remembered, so unmasking it later raises nothing for it.
void Stm32Exti::PinEdge(int port, int pin, bool level) {
  if (m_syscfg.PortOfLine(pin) != port) return;
  const std::uint32_t bit = 1u << pin;
  if ((level && (m_rtsr & bit)) || (!level && (m_ftsr & bit))) {
    if (m_imr & bit) m_pr |= bit;
    Lines();
  }
}

void Stm32Exti::Lines() {
  // EXTI0-EXTI4, EXTI9_5, EXTI15_10, each from the lines pending now. A
  // line keeping its level is not given it again (a handler taken on a
  // rising line may give the lines new levels; the rest are given these).
  static constexpr int kIrqs[7] = {6, 7, 8, 9, 10, 23, 40};
  const std::uint32_t act = m_pr & m_imr;
  const std::uint32_t levels =
      (act & 0x1Fu) | std::uint32_t((act & 0x03E0u) != 0) << 5 | std::uint32_t((act & 0xFC00u) != 0) << 6;
  for (int i = 0; i < 7; ++i) {
    // Up to the next line to change (read anew after each line given).
    const std::uint32_t changed = (m_linesGiven ^ levels) >> i;
    // Also keeps zero away from __builtin_ctz, whose result is undefined for it.
    if (changed == 0) return;
    i += __builtin_ctz(changed);
    // Noted before the call, because a handler started by SetIrqLevel may write EXTI registers and
    // enter Lines again; it must see this line as already given.
    m_linesGiven ^= 1u << i;
    m_cpu.SetIrqLevel(kIrqs[i], ((levels >> i) & 1u) != 0);
  }
}

const std::uint32_t* Stm32Exti::PlainRead(std::uint32_t off) const {
  switch (off) {
    case SIM_REG(ExtiRegs, IMR): return &m_imr;
    case SIM_REG(ExtiRegs, EMR): return &m_emr;
    case SIM_REG(ExtiRegs, RTSR): return &m_rtsr;
    case SIM_REG(ExtiRegs, FTSR): return &m_ftsr;
    case SIM_REG(ExtiRegs, SWIER): return &m_swier;
    case SIM_REG(ExtiRegs, PR): return &m_pr;
    default: return nullptr;
  }
}

std::uint32_t Stm32Exti::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(ExtiRegs, IMR): return m_imr;
    case SIM_REG(ExtiRegs, EMR): return m_emr;
    case SIM_REG(ExtiRegs, RTSR): return m_rtsr;
    case SIM_REG(ExtiRegs, FTSR): return m_ftsr;
    case SIM_REG(ExtiRegs, SWIER): return m_swier;
    case SIM_REG(ExtiRegs, PR): return m_pr;
    default: return UnknownRead(off);
  }
}

void Stm32Exti::Write(std::uint32_t off, std::uint32_t v) {
  v &= 0x007FFFFFu;
  switch (off) {
    case SIM_REG(ExtiRegs, IMR): m_imr = v; break;
    case SIM_REG(ExtiRegs, EMR): m_emr = v; break;
    case SIM_REG(ExtiRegs, RTSR): m_rtsr = v; break;
    case SIM_REG(ExtiRegs, FTSR): m_ftsr = v; break;
    case SIM_REG(ExtiRegs, SWIER): {
      // A 0-to-1 transition of a software-trigger bit pends its (unmasked) line.
      const std::uint32_t rise = v & ~m_swier;
      // Writing 0 does not clear a trigger bit. It falls when the line's PR bit is cleared, and
      // only then can a new write of 1 trigger again.
      m_swier |= v;
      m_pr |= rise & m_imr;
      break;
    }
    case SIM_REG(ExtiRegs, PR):
      m_pr &= ~v;  // rc_w1
      m_swier &= ~v;
      break;
    default: UnknownWrite(off); return;
  }
  // Any of these registers can alter what is pending and unmasked, so the core's lines are worked
  // out anew after each known write.
  Lines();
}

std::uint32_t Stm32Syscfg::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(SyscfgRegs, MEMRMP): return m_memrmp;
    case SIM_REG(SyscfgRegs, PMC): return m_pmc;
    case SIM_REG(SyscfgRegs, CMPCR): return m_cmpcr;
    default: return kExticr.Holds(off) ? m_exticr[kExticr.Index(off)] : UnknownRead(off);
  }
}

void Stm32Syscfg::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(SyscfgRegs, MEMRMP): m_memrmp = v & 0xFFFFu; break;
    case SIM_REG(SyscfgRegs, PMC): m_pmc = v & 0xFFFFu; break;
    case SIM_REG(SyscfgRegs, CMPCR): m_cmpcr = v & 0xFFFFu; break;
    default:
      if (kExticr.Holds(off))
        m_exticr[kExticr.Index(off)] = v & 0xFFFFu;
      else
        UnknownWrite(off);
      break;
  }
}

}  // namespace sim
