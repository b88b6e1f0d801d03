// The board between the netX and the STM32 on the link: ctlfw's SPI1 on the
// netX SPI unit's ctlfw chip select, and ctlfw's cycle pulse (TIM4 channel 1
// on PD12) into the netX capture input GPIO 31 ("GPIO_T250"). The adapter on
// the chip select watches every transfer (block numbers both ways, its place
// in the 250 us cycle of counter 0) for the report and the tests.
#pragma once
#include <array>
#include <cstdint>

#include "sim/core/spi_peer.h"
#include "sim/util/json.h"

namespace sim {

class Board;
class NetxChip;
class Stm32Spi;

class CtlLinkWiring : public SpiPeer {
 public:
  explicit CtlLinkWiring(Board& board);
  void Select(bool on) override;
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool sampleLate) override;
  // PD12 changed level: a rising edge is the cycle pulse.
  void Pulse(bool level);
  // The line from PD12 to GPIO 31 cut (the netX input stays low) or mended.
  void CutPulse(bool cut);
  bool PulseCut() const { return m_pulseCut; }
  // The link's lines open between the chips (a loose connector): the STM32
  // sees no chip select and no clock, the netX reads its pulled-up input,
  // all ones (the empty block). Mended, the next transfer passes again.
  void SetLinesOpen(bool open);
  bool LinesOpen() const { return m_linesOpen; }
  void Report(Json& j);

  // Transfers on the ctlfw chip select, and those by the block number of the
  // control block sent and of the status block returned.
  // (The counts and the burst's length 8-aligned: every transfer reaches
  // them, and the sanitizer build checks aligned accesses faster.)
  alignas(8) std::uint64_t transfers = 0;
  // Transfers the netX clocked while the lines were open.
  std::uint64_t lostTransfers = 0;
  alignas(8) std::array<std::uint64_t, 16> ctrlBlocks{}, statBlocks{};
  // The last transfer in each quarter of counter 0's period: its start after
  // the wrap of counter 0 (µs) and the status block number it returned.
  std::array<double, 4> slotStartUs{};
  std::array<int, 4> slotStatus{{-1, -1, -1, -1}};
  std::array<int, 4> slotCtrl{{-1, -1, -1, -1}};
  // Rising edges of PD12 and counter 0's value at the last one, as a signed
  // distance from its wrap in 10 ns ticks.
  std::uint64_t pulses = 0;
  std::int64_t lastPulseTicks = 0;
  // The largest distance of a pulse from the wrap since the first pulse inside
  // the capture window (+-300 ticks), i.e. since the netX locked (tests may set 0).
  std::int64_t maxAbsPulseTicks = 0;
  bool pulseLocked = false;

 private:
  Board& m_board;
  NetxChip& m_nx;  // the board's netX and the STM32's SPI1 (there for the wiring's life)
  Stm32Spi& m_spi;
  int m_vcdPd12 = -1;
  bool m_pulseCut = false, m_pd12 = false;
  bool m_linesOpen = false;
  // The last burst's length (ticks of the timeline) and its length in counter ticks.
  alignas(8) std::uint64_t m_burstTime = ~0ULL;
  alignas(8) std::int64_t m_burstTicks = 0;
  bool m_burstTicksNarrow = true;  // m_burstTicks fits in 32 bits
};

}  // namespace sim
