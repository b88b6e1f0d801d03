// STM32F4 SPI unit in slave mode with hardware chip select: the bus master
// clocks frames (8 or 16 bits, CR1.DFF) while it selects the unit. The
// transmit register is loaded one frame ahead, as on the chip: the frame that
// goes out next is taken (by the transmit DMA stream, when enabled) as soon
// as the previous one moves into the shift register.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/core/bus.h"
#include "sim/core/spi_peer.h"
#include "sim/stm32/dma.h"

namespace sim {

class Stm32Spi : public Device, public SpiPeer {
 public:
  // The DMA streams and channel that serve this unit's requests (first match wins).
  struct DmaRoute {
    Stm32Dma* dma = nullptr;
    int rxStreams[2] = {-1, -1};
    int txStreams[2] = {-1, -1};
    int channel = 0;
  };
  explicit Stm32Spi(DmaRoute route);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;
  // A DMA stream was enabled: a pending transmit request is served.
  void OnDmaEnable();

  // (8-aligned: every burst counts here.)
  alignas(8) std::uint64_t framesIn = 0, underruns = 0, overruns = 0;

 private:
  void LoadTx();
  void Received(std::uint16_t f);
  // The frames of a burst moved through the DMA streams at once; false (and
  // nothing moved) where a stream reads memory that another one writes, so
  // that the frames go one by one.
  bool ExchangeByBlocks(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t frames, bool wide);
  [[gnu::noinline]] bool ExchangeByRuns(const std::uint8_t* mosi, std::uint8_t* miso, std::uint32_t n, bool wide);
  // The n frames' transmit fetches and receive stores item by item through
  // the route's streams (any setting but the usual burst of half-words).
  void TransmitRuns(std::uint8_t* miso, std::uint32_t n, bool wide, bool txDma);
  void ReceiveRuns(const std::uint8_t* mosi, std::uint32_t n, bool wide, bool rxDma);
  friend struct Stm32SpiOps;  // helpers of spi.cpp
  DmaRoute m_route;
  std::uint32_t m_cr1 = 0, m_cr2 = 0;
  std::uint16_t m_txDr = 0, m_rxDr = 0;
  bool m_txFull = false, m_rxFull = false, m_ovr = false;
};

}  // namespace sim
