#include "sim/stm32/usart.h"

#include "platform/stm32f4/stm32f4.h"
#include "sim/stm32/regs.h"

namespace sim {

namespace {
using UsartRegs = stm32f4::USART_TypeDef;
using namespace stm32f4;
bool EvenParity(std::uint8_t b) { return (__builtin_popcount(b) & 1) != 0; }  // the parity bit of even parity
}  // namespace

std::uint32_t UartLineLevels(const UartChar& c) {
  const bool parity = EvenParity(c.byte) == c.parityOk;
  return (std::uint32_t{c.byte} << 1) | (parity ? 1u << 9 : 0u) | (1u << 10);
}

Stm32Usart::Stm32Usart(Scheduler& s, DmaRoute route, std::uint32_t pclkHz)
    : m_sched(s), m_route(route), m_pclk(pclkHz) {}

void Stm32Usart::Reset() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_brr = m_cr1 = m_cr2 = m_cr3 = m_gtpr = 0;
  m_tdr = m_rdr = m_shift = 0;
  m_tdrFull = m_shifting = false;
  m_tc = true;
  m_rxne = m_pe = m_fe = m_ore = false;
  m_srReadWithTc = false;
}

Time Stm32Usart::BitTime() const {
  if (m_brr == 0) return 0;
  // USARTDIV = BRR / 16 (mantissa and fraction): bit = 16 * USARTDIV / pclk = BRR / pclk.
  return static_cast<Time>((static_cast<std::uint64_t>(kTicksPerSecond) * m_brr + m_pclk / 2) / m_pclk);
}

bool Stm32Usart::Enabled() const { return (m_cr1 & USART_CR1_UE) != 0 && m_brr != 0; }

// The transmit DMA stream fills an empty transmit register.
void Stm32Usart::FetchDma() {
  if (m_tdrFull || !Enabled() || !(m_cr3 & USART_CR3_DMAT) || !m_route.dma || m_route.txStream < 0) return;
  std::uint32_t v = 0;
  if (m_route.dma->MemoryToPeripheral(m_route.txStream, m_route.channel, v)) {
    m_tdr = static_cast<std::uint16_t>(v & 0x1FFu);
    m_tdrFull = true;
  }
}

// Starts the next word when the transmitter is on and idle and has one.
void Stm32Usart::Kick() {
  if (!Enabled() || !(m_cr1 & USART_CR1_TE)) return;
  FetchDma();
  if (m_shifting || !m_tdrFull) return;
  m_shift = m_tdr;
  m_tdrFull = false;
  m_shifting = true;
  m_tc = false;
  ++charsOut;
  const int bits = 1 + ((m_cr1 & USART_CR1_M) ? 9 : 8) + ((m_cr2 >> 12) & 3u ? 2 : 1);
  if (onTransmitStart) onTransmitStart(m_sched.Now(), Outgoing());
  m_event = m_sched.After(bits * BitTime(), [this] {
    m_event = 0;
    Done();
  });
  // The transmit register is free again: the DMA stream may refill it.
  FetchDma();
}

// The character in the shift register as the line carries it.
UartChar Stm32Usart::Outgoing() const {
  UartChar c;
  c.byte = static_cast<std::uint8_t>(m_shift);
  c.bitTime = BitTime();
  const bool m9 = (m_cr1 & USART_CR1_M) != 0, pce = (m_cr1 & USART_CR1_PCE) != 0, odd = (m_cr1 & USART_CR1_PS) != 0;
  c.framingOk = m9 && pce && !odd && ((m_cr2 >> 12) & 3u) == 0;
  c.parityOk = true;
  return c;
}

void Stm32Usart::Done() {
  m_shifting = false;
  const UartChar c = Outgoing();
  if (onTransmit) onTransmit(c);
  Kick();
  if (!m_shifting) m_tc = true;
}

void Stm32Usart::Receive(const UartChar& c) {
  if (!Enabled() || !(m_cr1 & USART_CR1_RE)) return;
  ++charsIn;
  const Time own = BitTime();
  // The receiver samples at its own bit time: more than 3 % off, the stop bit is missed.
  const Time diff = own > c.bitTime ? own - c.bitTime : c.bitTime - own;
  const bool framing = c.framingOk && diff * 100 <= own * 3;
  const bool m9 = (m_cr1 & USART_CR1_M) != 0, pce = (m_cr1 & USART_CR1_PCE) != 0;
  std::uint16_t w = c.byte;
  const bool parityBit = EvenParity(c.byte) == c.parityOk;
  if (m9) w = static_cast<std::uint16_t>(w | (parityBit ? 0x100u : 0u));
  if (m_rxne) {
    m_ore = true;
    return;
  }
  if (!framing) {
    m_fe = true;
    w = 0xFF;
  }
  if (pce && !c.parityOk) m_pe = true;
  m_rdr = w;
  if ((m_cr3 & USART_CR3_DMAR) && m_route.dma && m_route.rxStream >= 0 &&
      m_route.dma->PeripheralToMemory(m_route.rxStream, m_route.channel, pce && m9 ? (w & 0xFFu) : w))
    return;
  m_rxne = true;
}

std::uint32_t Stm32Usart::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(UsartRegs, SR): {
      std::uint32_t sr = 0;
      if (m_pe) sr |= USART_SR_PE;
      if (m_fe) sr |= USART_SR_FE;
      if (m_ore) sr |= USART_SR_ORE;
      if (m_rxne) sr |= USART_SR_RXNE;
      if (m_tc) sr |= USART_SR_TC;
      if (!m_tdrFull) sr |= USART_SR_TXE;
      m_srReadWithTc = m_tc;
      return sr;
    }
    case SIM_REG(UsartRegs, DR):
      m_rxne = false;
      m_pe = m_fe = m_ore = false;  // cleared by the status read followed by this read
      return m_rdr;
    case SIM_REG(UsartRegs, BRR): return m_brr;
    case SIM_REG(UsartRegs, CR1): return m_cr1;
    case SIM_REG(UsartRegs, CR2): return m_cr2;
    case SIM_REG(UsartRegs, CR3): return m_cr3;
    case SIM_REG(UsartRegs, GTPR): return m_gtpr;
    default: return UnknownRead(off);
  }
}

void Stm32Usart::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(UsartRegs, SR):
      // RXNE and TC clear by writing 0; the other flags are read-only.
      if (!(v & USART_SR_RXNE)) m_rxne = false;
      if (!(v & USART_SR_TC)) m_tc = false;
      break;
    case SIM_REG(UsartRegs, DR):
      if (m_srReadWithTc) m_tc = false;  // the status read then the write clears TC
      m_srReadWithTc = false;
      m_tdr = static_cast<std::uint16_t>(v & 0x1FFu);
      m_tdrFull = true;
      Kick();
      break;
    case SIM_REG(UsartRegs, BRR): m_brr = v & 0xFFFFu; break;
    case SIM_REG(UsartRegs, CR1):
      m_cr1 = v & 0xBFFFu;
      if (!(m_cr1 & USART_CR1_UE)) {
        // Disabled: the word in the shifter is lost, the line falls idle.
        if (m_event) m_sched.Cancel(m_event);
        m_event = 0;
        m_shifting = m_tdrFull = false;
        m_tc = true;
      }
      Kick();
      break;
    case SIM_REG(UsartRegs, CR2): m_cr2 = v & 0x7F7Fu; break;
    case SIM_REG(UsartRegs, CR3):
      m_cr3 = v & 0x0FFFu;
      Kick();
      break;
    case SIM_REG(UsartRegs, GTPR): m_gtpr = v & 0xFFFFu; break;
    default: UnknownWrite(off); break;
  }
}

}  // namespace sim
