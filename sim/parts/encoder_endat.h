// An EnDat 2.1 encoder on the data line pair of SPI3, bit by bit on the
// master's clock: it takes the mode command and, for the memory modes, the
// address and data word, and answers after its latency with a start bit,
// the position (error bit, position least significant bit first, CRC) or
// the parameter (address echo, data, CRC). The position is latched at the
// end of the mode command. A frame starts at the first clock after the line
// has rested for longer than half the recovery time; a frame that begins
// within the recovery time after the last one ended gets no answer.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/board/state_folder.h"
#include "sim/core/time.h"
#include "sim/stm32/spi_master.h"

namespace sim {

enum class EndatFault {
  None,
  CrcOnce,    // the next position frame carries a wrong CRC
  CrcAlways,  // every frame does
  ErrorBit,   // the position frames' error bit is set
  NoAnswer,   // the data line stays low
  LateStart,  // the start bit comes beyond the frame the master clocks
  WrongEcho,  // parameter frames echo a wrong address
};
bool ParseEndatFault(const std::string& s, EndatFault& f);

struct EndatConfig {
  int singleBits = 13;           // steps per turn: 2^singleBits
  int multiBits = 12;            // turns told apart: 2^multiBits (0: singleturn)
  std::uint32_t periods = 2048;  // sin/cos periods per turn
  int latency = 2;               // clocks between the command and the start bit
  Time recovery = Us(20);
  std::uint16_t oem1 = 0x0000, oem2 = 0x0000;  // OEM section codes
  std::array<std::uint16_t, 3> serial = {0x1234, 0x5678, 0x9ABC};
};

class EndatEncoder : public SyncSerialPeer {
 public:
  // angle: the encoder shaft's angle (radians, unwrapped) at a time.
  EndatEncoder(EndatConfig c, std::function<double(Time)> angle);
  bool Clock(Time t, bool mosi) override;
  void SetFault(EndatFault f) { m_fault = f; }
  EndatFault Fault() const { return m_fault; }

  // Memory areas by their selection code (0xA1 ... 0xB9), 256 words each.
  std::array<std::uint16_t, 256>& Area(std::uint8_t mrs) { return m_areas[(mrs >> 1) & 0x1F]; }
  // The position it reports now (offset applied), n bits.
  std::uint64_t Position(Time t) const;
  int Bits() const { return m_c.singleBits + m_c.multiBits; }
  // The zero-point offset (operating area, words 0-2).
  std::uint64_t Offset() const;

  // The line's own CRC-5 (x^5 + x^3 + x + 1, start 0x1F, inverted) over the
  // n bits of v, the first bit sent the most significant of them.
  static std::uint8_t Crc5(std::uint64_t v, int n);

  // The encoder's memory as kept in the state folder: the 32 areas of 256
  // words, little-endian. Load takes an image of this size (none: the
  // delivered state) and refuses any other; Save: "" when done, else why not.
  static constexpr std::size_t kImageBytes = 32 * 256 * 2;
  ImageRead Load(const std::string& path, bool factoryNew = false);
  std::string Save(const std::string& path) const;

  std::uint64_t positionFrames = 0, parameterFrames = 0, unanswered = 0, crcInjected = 0;
  Time lastFrameStart = 0;
  // Spacing of consecutive position frames (start to start) and the phase
  // of their start within a period of `phasePeriod` from time 0.
  Time intervalMin = 0, intervalMax = 0, phaseMin = 0, phaseMax = 0;
  std::uint64_t intervals = 0;
  Time phasePeriod = Us(125);

 private:
  void StartFrame(Time t);
  void Answer(Time t);
  EndatConfig m_c;
  std::function<double(Time)> m_angle;
  EndatFault m_fault = EndatFault::None;
  std::array<std::array<std::uint16_t, 256>, 32> m_areas{};
  std::array<std::array<std::uint16_t, 256>, 32> m_delivered{};
  Time m_lastPosFrame = kNever;
  std::uint8_t m_mrs = 0xA1;  // area selected
  // Frame in progress.
  bool m_inFrame = false, m_silent = false;
  Time m_lastClock = 0, m_frameEnd = 0;
  int m_clock = 0;               // clocks of this frame so far
  std::uint32_t m_rx = 0;        // bits taken from the master
  std::uint64_t m_tx = 0;        // answer bits, first to go out the most significant
  int m_txBits = 0, m_txAt = 0;  // their count and the clock of the start bit
};

}  // namespace sim
