/*
 * Answers a synchronous serial master one clock at a time, playing an absolute encoder with a word
 * memory. Clock() opens a frame after a rest, shifts the command in and asks Answer() at clocks 8
 * and 32 whether it is complete; Answer() puts the whole reply in m_tx, which later clocks shift
 * out. Positions come from the angle callback plus an offset held in the memory itself, so writes
 * to that area move them. Load() and Save() exchange the memory with an image file.
 */
#include "sim/parts/encoder_endat.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr std::uint8_t kModePos = 0x07, kModeSelect = 0x0E, kModeWrite = 0x1C, kModeRead = 0x23, kModeReset = 0x2A;
constexpr std::uint8_t kMaker1 = 0xA1, kMaker2 = 0xA3, kOper = 0xA7, kStatus = 0xB9;
}  // namespace

bool ParseEndatFault(const std::string& s, EndatFault& f) {
  static const std::pair<const char*, EndatFault> kNames[] = {
      {"crc", EndatFault::CrcOnce},        {"crc-always", EndatFault::CrcAlways}, {"error-bit", EndatFault::ErrorBit},
      {"no-answer", EndatFault::NoAnswer}, {"late-start", EndatFault::LateStart}, {"wrong-echo", EndatFault::WrongEcho},
  };
  for (const auto& [name, fault] : kNames)
    if (s == name) {
      f = fault;
      return true;
    }
  return false;
}

// The result is read from the last cell to the first, each inverted. One 0 bit leaves the cells at
// 1,0,1,0,1 and gives 0x0A; no bits at all give 0.
std::uint8_t EndatEncoder::Crc5(std::uint64_t v, int n) {
  // Shift register of five cells; the feedback enters cells 0, 1 and 3.
  std::array<bool, 5> r = {true, true, true, true, true};
  for (int i = n - 1; i >= 0; --i) {
    const bool fb = r[4] != (((v >> i) & 1u) != 0);
    r = {fb, r[0] != fb, r[1], r[2] != fb, r[3]};
  }
  std::uint8_t c = 0;
  for (int i = 4; i >= 0; --i) c = static_cast<std::uint8_t>((c << 1) | (r[i] ? 0 : 1));
  return c;
}

EndatEncoder::EndatEncoder(EndatConfig c, std::function<double(Time)> angle) : m_c(c), m_angle(std::move(angle)) {
  const int n = Bits();
  auto& m1 = Area(kMaker1);
  m1[0x09] = c.oem1;
  m1[0x0A] = c.oem2;
  // The low bits carry the position length: 13 + 12 bits give 0x8019.
  m1[0x0D] = static_cast<std::uint16_t>(0x8000 | n);
  m1[0x0E] = c.multiBits > 0 ? 0xE000 : 0xC000;
  m1[0x0F] = static_cast<std::uint16_t>(c.periods);
  auto& m2 = Area(kMaker2);
  m2[0x00] = static_cast<std::uint16_t>(c.periods >> 16);
  m2[0x01] = static_cast<std::uint16_t>(c.multiBits > 0 ? 1u << c.multiBits : 1u);
  const std::uint32_t mpu = 1u << c.singleBits;
  m2[0x04] = static_cast<std::uint16_t>(mpu);
  m2[0x05] = static_cast<std::uint16_t>(mpu >> 16);
  for (int i = 0; i < 3; ++i) m2[0x0B + i] = c.serial[i];
  // Snapshot taken after the configured words are in; Load() starts from it, so changes to m_areas
  // made later do not alter the delivered state.
  m_delivered = m_areas;
}

ImageRead EndatEncoder::Load(const std::string& path, bool factoryNew) {
  m_areas = m_delivered;
  ImageRead r = ReadImage(path, kImageBytes, factoryNew);
  if (r.source == ImageSource::kStateFolder) {
    std::size_t i = 0;
    for (auto& area : m_areas)
      for (std::uint16_t& w : area) {
        // The bytes are indexed without a size check, so an image reported as kStateFolder must
        // hold kImageBytes bytes.
        w = static_cast<std::uint16_t>(r.bytes[i] | (r.bytes[i + 1] << 8));
        i += 2;
      }
  }
  r.bytes.clear();
  return r;
}

std::string EndatEncoder::Save(const std::string& path) const {
  if (path.empty()) return "";
  std::vector<std::uint8_t> b;
  b.reserve(kImageBytes);
  for (const auto& area : m_areas)
    for (std::uint16_t w : area) {
      b.push_back(static_cast<std::uint8_t>(w));
      b.push_back(static_cast<std::uint8_t>(w >> 8));
    }
  return WriteImage(path, b);
}

std::uint64_t EndatEncoder::Offset() const {
  const auto& o = m_areas[(kOper >> 1) & 0x1F];
  return std::uint64_t(o[0]) | (std::uint64_t(o[1]) << 16) | (std::uint64_t(o[2]) << 32);
}

std::uint64_t EndatEncoder::Position(Time t) const {
  const double turns = m_angle(t) / (2 * M_PI);
  // floor keeps the steps even through zero: a quarter turn backwards is -2048 at 13 bits, which
  // the 25-bit mask wraps to 33552384.
  const auto raw = static_cast<std::int64_t>(std::floor(turns * double(1ull << m_c.singleBits)));
  const std::uint64_t mask = (1ull << Bits()) - 1;
  return (static_cast<std::uint64_t>(raw) + Offset()) & mask;
}

void EndatEncoder::StartFrame(Time t) {
  // m_frameEnd still holds the previous frame's last clock here, so Clock() must update it after
  // this call. With 20 us recovery, a rest of 15 us opens a frame that stays unanswered, one of 25
  // us an answered one.
  m_silent = m_frameEnd != 0 && t - m_frameEnd < m_c.recovery;
  if (m_silent) ++unanswered;
  m_inFrame = true;
  m_clock = 0;
  m_rx = 0;
  m_txBits = 0;
  lastFrameStart = t;
}

// The command is in: the answer bits and the clock of the start bit.
void EndatEncoder::Answer(Time t) {
  // The mode is in the low six of the first eight bits, which have moved to the top byte by clock
  // 32.
  const std::uint8_t mode = static_cast<std::uint8_t>((m_clock == 8 ? m_rx : m_rx >> 24) & 0x3F);
  if (m_silent || m_fault == EndatFault::NoAnswer) return;
  if (mode == kModePos) {
    if (m_clock != 8) return;
    ++positionFrames;
    const Time start = lastFrameStart;
    // Gaps of 1 ms or more count as breaks and stay out of the statistics, but the next gap is
    // still measured from this frame.
    if (m_lastPosFrame != kNever && start - m_lastPosFrame < Ms(1)) {
      const Time d = start - m_lastPosFrame;
      intervalMin = intervals == 0 ? d : std::min(intervalMin, d);
      intervalMax = intervals == 0 ? d : std::max(intervalMax, d);
      const Time ph = start % phasePeriod;
      phaseMin = intervals == 0 ? ph : std::min(phaseMin, ph);
      phaseMax = intervals == 0 ? ph : std::max(phaseMax, ph);
      ++intervals;
    }
    m_lastPosFrame = start;
    const int n = Bits();
    const std::uint64_t p = Position(t);
    const bool err = m_fault == EndatFault::ErrorBit;
    // Error bit, then the position least significant bit first.
    std::uint64_t body = err ? 1 : 0;
    for (int i = 0; i < n; ++i) body = (body << 1) | ((p >> i) & 1u);
    std::uint8_t crc = Crc5(body, n + 1);
    if (m_fault == EndatFault::CrcOnce || m_fault == EndatFault::CrcAlways) {
      crc ^= 0x01;
      ++crcInjected;
    }
    if (m_fault == EndatFault::CrcOnce) m_fault = EndatFault::None;
    // Start bit, error bit, n position bits and five CRC bits make n + 7; with 25 bits and latency
    // 2 they occupy clocks 11 to 42.
    m_tx = (((1ull << (n + 1)) | body) << 5) | crc;
    m_txBits = n + 7;
    m_txAt = 8 + m_c.latency + 1;
  } else {
    if (m_clock != 32) return;
    const auto addr = static_cast<std::uint8_t>(m_rx >> 16);
    auto data = static_cast<std::uint16_t>(m_rx);
    switch (mode) {
      case kModeSelect: m_mrs = addr; break;
      case kModeRead: data = Area(m_mrs)[addr]; break;
      case kModeWrite:
        // Writes to these areas change nothing, and the status area accepts nothing but zero; the
        // answer echoes the data sent either way.
        if (m_mrs != kMaker1 && m_mrs != kMaker2 && m_mrs != 0xA5) {
          if (m_mrs == kStatus && data == 0)
            Area(kStatus)[addr] = 0;
          else if (m_mrs != kStatus)
            Area(m_mrs)[addr] = data;
        }
        break;
      case kModeReset: break;
      default: return;  // not a command of this encoder
    }
    ++parameterFrames;
    const std::uint8_t echo = m_fault == EndatFault::WrongEcho ? static_cast<std::uint8_t>(addr + 1) : addr;
    const std::uint64_t body = (std::uint64_t(echo) << 16) | data;
    std::uint8_t crc = Crc5(body, 24);
    if (m_fault == EndatFault::CrcAlways) crc ^= 0x01;
    m_tx = (((1ull << 24) | body) << 5) | crc;
    m_txBits = 30;
    m_txAt = 32 + m_c.latency + 1;
  }
  if (m_fault == EndatFault::LateStart) m_txAt += 48;
}

bool EndatEncoder::Clock(Time t, bool mosi) {
  if (!m_inFrame || t - m_lastClock > m_c.recovery / 2) StartFrame(t);
  m_lastClock = m_frameEnd = t;
  ++m_clock;
  if (m_clock <= 32) m_rx = (m_rx << 1) | (mosi ? 1u : 0u);
  if (m_clock == 8 || m_clock == 32) Answer(t);
  if (m_txBits == 0 || m_clock < m_txAt || m_clock >= m_txAt + m_txBits) return false;
  return ((m_tx >> (m_txBits - 1 - (m_clock - m_txAt))) & 1u) != 0;
}

}  // namespace sim
