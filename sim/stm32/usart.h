// STM32F4 USART (asynchronous mode): BRR gives the bit time from the APB
// clock (16 times oversampling), CR1 the word (M: 8 or 9 bits, PCE/PS the
// parity in the word's top bit), TE/RE the directions; a word written to
// DR, or handed over by the transmit DMA stream while TXE and CR3.DMAT,
// goes out start bit, data, stop bit after the one before it; TC rises when
// the line falls idle. Words from the line land in DR (RXNE) or go to the
// receive DMA stream (CR3.DMAR); parity and framing errors set PE and FE,
// a word arriving while RXNE is still set sets ORE.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/stm32/dma.h"

namespace sim {

// A character on an asynchronous serial line: eight data bits with the
// sender's even-parity bit and bit time; `parityOk` false when the parity
// bit does not match the data, `framingOk` false when the sender's word is
// not start, 8 data, even parity, stop.
struct UartChar {
  std::uint8_t byte = 0;
  bool parityOk = true;
  bool framingOk = true;
  Time bitTime = 0;
};

// The levels of a character on the line, from its start bit on: bit i of
// the result is the i-th bit time (start, eight data bits least significant
// first, even parity, wrong when `parityOk` is false, stop): 11 bits.
constexpr int kUartLineBits = 11;
std::uint32_t UartLineLevels(const UartChar& c);

class Stm32Usart : public Device {
 public:
  struct DmaRoute {
    Stm32Dma* dma = nullptr;
    int rxStream = -1, txStream = -1, channel = 0;
  };
  Stm32Usart(Scheduler& s, DmaRoute route, std::uint32_t pclkHz);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  // A DMA stream was enabled: a waiting transmit request is served.
  void OnDmaEnable() { Kick(); }
  // Bit time of the divider in force (0 while BRR is 0).
  Time BitTime() const;
  // A character from the line, at the end of its stop bit.
  void Receive(const UartChar& c);
  // A character the transmitter sent, at the end of its stop bit.
  std::function<void(const UartChar&)> onTransmit;
  // The same character as its start bit goes out (for a waveform).
  std::function<void(Time start, const UartChar&)> onTransmitStart;

  std::uint64_t charsOut = 0, charsIn = 0;

 private:
  bool Enabled() const;
  UartChar Outgoing() const;
  void FetchDma();
  void Kick();
  void Done();
  Scheduler& m_sched;
  DmaRoute m_route;
  std::uint32_t m_pclk;
  std::uint32_t m_brr = 0, m_cr1 = 0, m_cr2 = 0, m_cr3 = 0, m_gtpr = 0;
  std::uint16_t m_tdr = 0, m_rdr = 0, m_shift = 0;
  bool m_tdrFull = false, m_shifting = false, m_tc = true;
  bool m_rxne = false, m_pe = false, m_fe = false, m_ore = false;
  bool m_srReadWithTc = false;
  Scheduler::EventId m_event = 0;
};

}  // namespace sim
