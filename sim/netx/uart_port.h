// A netX 51 UART with its wire (UART0 of platform/netx51/uart.h): the
// transmitter shifts one character per character time (start bit, 5-8 data
// bits, parity, stop bits at the divisor's baud rate) out of its FIFO and
// hands it to the line; characters from the line land in the receive FIFO
// (16 deep with FIFOs on, else 1) with their error bits; a full FIFO loses
// the character and flags an overrun.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/scheduler.h"

namespace sim {

// The format of a character on the wire.
struct UartFormat {
  std::uint32_t baudDivisor = 0;
  int dataBits = 8;
  int parity = 0;  // 0 none, 1 odd, 2 even
  int stopBits = 1;
  bool operator==(const UartFormat&) const = default;
  int Bits() const { return 1 + dataBits + (parity ? 1 : 0) + stopBits; }
  double Baud() const;
  Time CharTime() const;
  // 8 data bits, even parity, one stop bit (the STM32 bootloader's format).
  bool Is8E1() const { return dataBits == 8 && parity == 2 && stopBits == 1; }
};

class NetxUartPort : public Device {
 public:
  explicit NetxUartPort(Scheduler& s) : m_sched(s) {}
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Reset();
  UartFormat Format() const;
  bool Enabled() const;
  // A character from the line, its stop bit just received; errors: DR's error bits.
  void Receive(std::uint8_t c, std::uint32_t errors = 0);
  // A character leaves on the line (its stop bit just sent).
  std::function<void(std::uint8_t, const UartFormat&)> onTransmit;
  // The transmitter held (as by a clear-to-send taken away): characters stay
  // in the FIFO until it is released.
  void HoldTx(bool hold);
  std::uint64_t sent = 0, received = 0, overruns = 0;

 private:
  void StartNext();
  std::size_t Depth() const;
  Scheduler& m_sched;
  std::uint32_t m_lcrH = 0, m_lcrM = 0, m_lcrL = 0, m_cr = 0, m_rsr = 0;
  std::deque<std::uint8_t> m_tx;
  std::deque<std::uint32_t> m_rx;
  bool m_shifting = false, m_holdTx = false;
  Scheduler::EventId m_event = 0;
};

}  // namespace sim
