/*
 * Models a UART at the level of whole characters. A write to the data register queues a character,
 * and StartNext schedules one event for its character time; that event hands the character to the
 * line and calls StartNext again, so sending runs on until the FIFO is empty or held. In the other
 * direction Receive fills a FIFO that reads of the data register empty. Format and Depth decode
 * the line-control words at each use, so there is no second copy to keep in step.
 */
#include "sim/netx/uart_port.h"

#include "platform/netx51/uart.h"

namespace sim {

namespace {
using Regs = netx51::NX51_UARTX_AREA_T;
}

// A divisor of 650 gives 100 MHz / (16 x 651), about 9600 baud.
double UartFormat::Baud() const { return double(netx51::NX51_UART_CLOCK) / (16.0 * (baudDivisor + 1)); }

Time UartFormat::CharTime() const {
  // Bits x 16 x (divisor + 1) cycles of the 100 MHz UART clock.
  const std::uint64_t cycles = std::uint64_t(Bits()) * 16u * (baudDivisor + 1u);
  // Multiplied before dividing, so that only a fraction of a tick is lost.
  return Time(cycles * kTicksPerSecond / netx51::NX51_UART_CLOCK);
}

UartFormat NetxUartPort::Format() const {
  UartFormat f;
  // The middle register is the high byte: 0x02 and 0x8A make 0x28A, which is 650.
  f.baudDivisor = (m_lcrM & 0xFFu) << 8 | (m_lcrL & 0xFFu);
  f.dataBits = 5 + int((m_lcrH >> 5) & 3u);
  f.parity = (m_lcrH & netx51::UART_LCR_H_PEN) ? ((m_lcrH & netx51::UART_LCR_H_EPS) ? 2 : 1) : 0;
  f.stopBits = (m_lcrH & netx51::UART_LCR_H_STP2) ? 2 : 1;
  return f;
}

bool NetxUartPort::Enabled() const { return (m_cr & netx51::UART_CR_UARTEN) != 0; }

// The character being shifted stays in m_tx until it is sent and so takes up one place of this
// depth.
std::size_t NetxUartPort::Depth() const { return (m_lcrH & netx51::UART_LCR_H_FEN) ? netx51::NX51_UART_FIFO_DEPTH : 1; }

std::uint32_t NetxUartPort::Read(std::uint32_t off) {
  switch (off) {
    case SIM_REG(Regs, ulUartdr): {
      if (m_rx.empty()) return 0;
      const std::uint32_t v = m_rx.front();
      m_rx.pop_front();
      return v;
    }
    case SIM_REG(Regs, ulUartrsr): return m_rsr;
    case SIM_REG(Regs, ulUartlcr_h): return m_lcrH;
    case SIM_REG(Regs, ulUartlcr_m): return m_lcrM;
    case SIM_REG(Regs, ulUartlcr_l): return m_lcrL;
    case SIM_REG(Regs, ulUartcr): return m_cr;
    case SIM_REG(Regs, ulUartfr): {
      std::uint32_t f = 0;
      if (m_shifting || !m_tx.empty()) f |= netx51::UART_FR_BUSY;
      if (m_rx.empty()) f |= netx51::UART_FR_RXFE;
      if (m_rx.size() >= Depth()) f |= netx51::UART_FR_RXFF;
      if (m_tx.size() >= Depth()) f |= netx51::UART_FR_TXFF;
      if (m_tx.empty()) f |= netx51::UART_FR_TXFE;
      return f;
    }
    default: return UnknownRead(off);
  }
}

void NetxUartPort::Write(std::uint32_t off, std::uint32_t v) {
  switch (off) {
    case SIM_REG(Regs, ulUartdr):
      // A character written while the UART is off or the FIFO is full is lost.
      if (!Enabled() || m_tx.size() >= Depth()) return;
      m_tx.push_back(static_cast<std::uint8_t>(v));
      if (!m_shifting) StartNext();
      break;
    case SIM_REG(Regs, ulUartrsr): m_rsr = 0; break;
    case SIM_REG(Regs, ulUartlcr_h): m_lcrH = v & 0x7Fu; break;
    case SIM_REG(Regs, ulUartlcr_m): m_lcrM = v & 0xFFu; break;
    case SIM_REG(Regs, ulUartlcr_l): m_lcrL = v & 0xFFu; break;
    case SIM_REG(Regs, ulUartcr):
      m_cr = v;
      if (!Enabled()) {
        // Off: the FIFOs empty, a character being shifted is cut off.
        m_tx.clear();
        m_rx.clear();
        // The pending event would take a character from m_tx, which is now empty, so it must not
        // run.
        if (m_event) m_sched.Cancel(m_event);
        m_event = 0;
        m_shifting = false;
      }
      break;
    default: UnknownWrite(off); break;
  }
}

// A hold set by HoldTx and the counters outlast the reset.
void NetxUartPort::Reset() {
  if (m_event) m_sched.Cancel(m_event);
  m_event = 0;
  m_shifting = false;
  m_lcrH = m_lcrM = m_lcrL = m_cr = m_rsr = 0;
  m_tx.clear();
  m_rx.clear();
}

void NetxUartPort::HoldTx(bool hold) {
  // A character already being shifted still goes out; StartNext sees the hold afterwards.
  m_holdTx = hold;
  if (!hold && !m_shifting) StartNext();
}

void NetxUartPort::StartNext() {
  if (m_tx.empty() || m_holdTx) {
    m_shifting = false;
    return;
  }
  m_shifting = true;
  const std::uint8_t c = m_tx.front();
  const UartFormat f = Format();
  // The format is captured at the start, so a change of line control in mid-character affects only
  // the next one.
  m_event = m_sched.After(f.CharTime(), [this, c, f] {
    m_event = 0;
    // Removed before onTransmit, so the callback finds the place free. m_shifting is still set, so
    // a character it writes is only queued and StartNext below sends it.
    m_tx.pop_front();
    ++sent;
    if (onTransmit) onTransmit(c, f);
    StartNext();
  });
}

void NetxUartPort::Receive(std::uint8_t c, std::uint32_t errors) {
  if (!Enabled()) return;
  if (m_rx.size() >= Depth()) {
    ++overruns;
    m_rsr |= netx51::UART_DR_OE >> 8;
    return;
  }
  ++received;
  errors &= netx51::UART_DR_ERRORS;
  // The status register holds the error bits eight places lower than the data register, and they
  // add up there until it is written.
  m_rsr |= errors >> 8;
  m_rx.push_back(c | errors);
}

}  // namespace sim
