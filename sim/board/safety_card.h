// The safety option card's two processors (P3, P4) as the link master sees
// them: each takes 32-byte blocks in 16-bit frames and answers in the next
// transfer in which it is selected. A received event block (5) is
// acknowledged by status block 5 with b_RX = the control block's b_TX and the
// answer bits to its safety control bits; a command block (4) is answered
// with bit 15 while CMD_JOB is set; otherwise the processor sends its safety
// telegram (status block 1).
#pragma once
#include <array>
#include <cstdint>

#include "common/SpiLink.h"
#include "sim/core/spi_peer.h"

namespace sim {

class SafetyProcessor : public SpiPeer {
 public:
  explicit SafetyProcessor(std::uint16_t connId) : m_connId(connId) { PowerOn(); }
  void PowerOn();
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;

  std::array<ST_SPI_CTRL_BLOCK, SPI_BLOCKS> received{};
  std::uint64_t transfers = 0, eventBlocks = 0;
  std::uint32_t ulSafetyState = Q_SAFE_SPI_START;

 private:
  ST_SPI_STAT_BLOCK m_next{};
  std::uint16_t m_connId;
};

}  // namespace sim
