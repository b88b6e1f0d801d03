// STM32F4 SPI unit as bus master with software slave select: a word (8 or
// 16 bits, CR1.DFF) written to DR, or handed over by the transmit DMA
// stream, is clocked out at the rate of the baud-rate divider (APB1 / 2^(BR+1));
// the peer on the lines answers bit by bit, and the received word goes to DR
// or to the receive DMA stream when the word is complete. The next word
// follows without a gap while one is there; otherwise the clock line rests.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/stm32/dma.h"

namespace sim {

// A device on the clock and data lines of a synchronous serial master.
class SyncSerialPeer {
 public:
  virtual ~SyncSerialPeer() = default;
  // One clock period starting at t: the master drives mosi; the result is
  // the level of the peer's data line as the master samples it.
  virtual bool Clock(Time t, bool mosi) = 0;
};

class Stm32SpiMaster : public Device {
 public:
  struct DmaRoute {
    Stm32Dma* dma = nullptr;
    int rxStreams[2] = {-1, -1};
    int txStreams[2] = {-1, -1};
    int channel = 0;
  };
  Stm32SpiMaster(Scheduler& s, DmaRoute route, std::uint32_t pclkHz);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Attach(SyncSerialPeer* peer) { m_peer = peer; }
  // A DMA stream was enabled: a waiting transmit word is taken.
  void OnDmaEnable() { Kick(); }
  // Duration of one clock period with the divider in force.
  Time BitTime() const;
  bool ClockIdleHigh() const { return (m_cr1 & 2u) != 0; }
  // CR1.CPHA: the data taken at the second clock edge of a bit.
  bool SecondEdge() const { return (m_cr1 & 1u) != 0; }
  // The lines for a waveform: every bit of a word as it starts (the level
  // the unit drives and the one it samples), and the clock's rest level at
  // each write of CR1.
  std::function<void(Time start, bool mosi, bool miso)> onBit;
  std::function<void(bool idleHigh)> onClockRest;

  std::uint64_t wordsOut = 0;

 private:
  bool FetchTx(std::uint16_t& w);
  void Kick();
  void Done();
  Scheduler& m_sched;
  DmaRoute m_route;
  std::uint32_t m_pclk;
  SyncSerialPeer* m_peer = nullptr;
  std::uint32_t m_cr1 = 0, m_cr2 = 0;
  std::uint16_t m_txDr = 0, m_rxDr = 0, m_shiftIn = 0;
  bool m_txFull = false, m_rxFull = false, m_ovr = false, m_busy = false;
  Scheduler::EventId m_event = 0;
};

}  // namespace sim
