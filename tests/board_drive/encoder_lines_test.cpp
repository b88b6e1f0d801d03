// The encoder's lines in the board's waveform, read back as a logic
// analyser would: the EnDat frames decoded from SPI3's clock and data lines
// (the parameter read-out's commands and answers, the position frames with
// their CRC, the clock rate, the start delays of TIM4's compare, the 125 us
// spacing), and the Hiperface frames from USART3's lines (8E1 at 9600 baud,
// the checksum, PD14 driving the line only while the chip sends, the pause
// between frames).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/parts/encoder_endat.h"
#include "sim/parts/encoder_hiperface.h"
#include "tests/vcd_reader.h"

namespace board_drive {
namespace {

using vcd_test::Changes;
using vcd_test::ReadVcd;

// The level of a line at t (ns).
int Level(const Changes& c, std::uint64_t t) {
  const auto at = std::upper_bound(c.begin(), c.end(), t, [](std::uint64_t v, const auto& e) { return v < e.first; });
  return at == c.begin() ? c.front().second : std::prev(at)->second;
}

// The instants a line rises (to 1) or falls.
std::vector<std::uint64_t> Edges(const Changes& c, int to) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (c[i].second == to && c[i - 1].second != to) out.push_back(c[i].first);
  return out;
}

std::string TempVcd(const char* name) { return ::testing::TempDir() + name + std::to_string(::getpid()) + ".vcd"; }

// A synchronous frame: the clock's bits closer than 2 us to each other; the
// data lines sampled at each bit's first clock edge (the clock rests high).
struct SpiFrame {
  std::vector<std::uint64_t> edges;
  std::vector<int> out, in;
  // n bits from bit `at` of a direction, the first the most significant.
  std::uint64_t Bits(const std::vector<int>& line, std::size_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<std::uint64_t>(line.at(at + i));
    return v;
  }
  std::uint32_t Command() const { return static_cast<std::uint32_t>(Bits(out, 0, 16)); }
  // The encoder's start bit: the first 1 it sends from bit `from` on.
  std::size_t StartBit(std::size_t from) const {
    for (std::size_t i = from; i < in.size(); ++i)
      if (in[i]) return i;
    return in.size();
  }
};

std::vector<SpiFrame> SpiFrames(const std::map<std::string, Changes>& v) {
  const Changes& sck = v.at("encoder.SPI3_SCK");
  std::vector<SpiFrame> frames;
  for (const std::uint64_t e : Edges(sck, 0)) {
    if (frames.empty() || e - frames.back().edges.back() > 2000) frames.emplace_back();
    SpiFrame& f = frames.back();
    f.edges.push_back(e);
    f.out.push_back(Level(v.at("encoder.SPI3_MOSI"), e));
    f.in.push_back(Level(v.at("encoder.SPI3_MISO"), e));
  }
  return frames;
}

// The last rise of a handler's line at or before t.
std::uint64_t EntryBefore(const Changes& handler, std::uint64_t t) {
  std::uint64_t last = 0;
  for (const std::uint64_t r : Edges(handler, 1))
    if (r <= t) last = r;
  return last;
}

// A factory-new board on an EnDat encoder: the probe's power-on, the
// parameter read-out and the cyclic position frames on the waveform.
TEST(EncoderLines, TheEndatFramesOnTheWaveform) {
  sim::BoardConfig cfg;
  cfg.encoder.kind = sim::EncoderKind::Endat;
  cfg.encoder.periods = 2048;
  cfg.encoder.mountRad = 0.3 * 2 * M_PI;
  const std::string path = TempVcd("encoder_lines_endat_");
  cfg.vcdPath = path;
  cfg.vcdSignals = "encoder.*,stm32.TIM4_IRQHandler,stm32.TIM1_BRK_TIM9_IRQHandler,stm32.EXTI3_IRQHandler";
  auto board = std::make_unique<sim::Board>(cfg);
  board->PowerOn();
  ASSERT_TRUE(board->RunUntil([&] { return board->endat->positionFrames >= 200; }, sim::Seconds(8)));
  board->RunFor(sim::Us(100));  // the last frame to its end
  const std::uint64_t position = board->endat->Position(board->Now());
  board.reset();  // closes the file
  const auto v = ReadVcd(path);
  std::remove(path.c_str());
  const std::vector<SpiFrame> frames = SpiFrames(v);
  std::vector<const SpiFrame*> parameter, pos;
  for (const SpiFrame& f : frames)
    if (f.edges.size() >= 16) (f.Command() == 0x0700 ? pos : parameter).push_back(&f);
  ASSERT_GE(parameter.size(), 22u);
  ASSERT_GE(pos.size(), 100u);

  // The clock: 1.3125 MHz (APB1 / 32), one 16-bit word after the other.
  for (const SpiFrame* f : {parameter.front(), pos.back()})
    for (std::size_t i = 1; i < f->edges.size(); ++i) ASSERT_NEAR(double(f->edges[i] - f->edges[i - 1]), 761.9, 1.0);

  // The parameter read-out: five words a frame, each answer after the
  // 32-bit command with the address echoed, the data and a right CRC.
  const std::uint32_t readout[22] = {0x0EA1, 0x230D, 0x2309, 0x230A, 0x230E, 0x230F, 0x0EA3, 0x2300,
                                     0x2301, 0x2304, 0x2305, 0x230B, 0x230C, 0x230D, 0x0EA7, 0x2300,
                                     0x2301, 0x0EB9, 0x2300, 0x1C00, 0x1C01, 0x2A00};
  for (std::size_t k = 0; k < 22; ++k) {
    SCOPED_TRACE(k);
    const SpiFrame& f = *parameter[k];
    EXPECT_EQ(f.Command(), readout[k]);
    ASSERT_EQ(f.edges.size(), 80u);
    const std::size_t s = f.StartBit(32);
    ASSERT_LE(s + 30, f.in.size());
    const std::uint64_t body = f.Bits(f.in, s + 1, 24);
    EXPECT_EQ(body >> 16, readout[k] & 0xFF);
    EXPECT_EQ(f.Bits(f.in, s + 25, 5), sim::EndatEncoder::Crc5(body, 24));
  }
  // 0x230D: bit 15 set, 25 position bits.
  const SpiFrame& bits = *parameter[1];
  EXPECT_EQ(bits.Bits(bits.in, bits.StartBit(32) + 9, 16), 0x8000u | 25u);

  // The position frames: four words, after the mode command the start bit,
  // the error bit clear, 25 bits of position least significant first and
  // a right CRC; one every 125 us.
  constexpr int n = 25;
  for (std::size_t k = pos.size() - 100; k < pos.size(); ++k) {
    SCOPED_TRACE(k);
    const SpiFrame& f = *pos[k];
    ASSERT_EQ(f.edges.size(), 64u);
    const std::size_t s = f.StartBit(8);
    ASSERT_LE(s + 2 + n + 5, f.in.size());
    const std::uint64_t body = f.Bits(f.in, s + 1, n + 1);
    EXPECT_EQ(body >> n, 0u);
    std::uint64_t p = 0;
    for (int i = 0; i < n; ++i) p |= static_cast<std::uint64_t>(f.in[s + 2 + i]) << i;
    EXPECT_EQ(p, position);
    EXPECT_EQ(f.Bits(f.in, s + 2 + n, 5), sim::EndatEncoder::Crc5(body, n + 1));
    EXPECT_NEAR(double(f.edges.front() - pos[k - 1]->edges.front()), 125000.0, 2.0);
  }

  // The start after the transfer is armed: TIM4's compare 640 ticks of
  // 84 MHz after the TIM9 interrupt (position), 2112 after the 1 ms slice
  // (parameters); the clock's first edge half a bit after the compare.
  const Changes& tim4 = v.at("stm32.TIM4_IRQHandler");
  struct Start {
    const SpiFrame* frame;
    const char* armedBy;
    int ticks;
  };
  for (const Start& r : {Start{pos.back(), "stm32.TIM1_BRK_TIM9_IRQHandler", 640},
                         Start{parameter.back(), "stm32.EXTI3_IRQHandler", 2112}}) {
    SCOPED_TRACE(r.ticks);
    const std::uint64_t first = r.frame->edges.front();
    const std::uint64_t compare = EntryBefore(tim4, first);
    EXPECT_NEAR(double(first - compare), 761.9 / 2, 30.0);
    EXPECT_NEAR(double(compare - EntryBefore(v.at(r.armedBy), compare)), r.ticks * 1e3 / 84.0, 200.0);
  }
}

// An asynchronous character at `start` (ns) on a line: its 8E1 bits,
// sampled in the middle of each bit time.
struct LineChar {
  std::uint8_t byte = 0;
  bool parityOk = false, stopOk = false;
};
LineChar ReadChar(const Changes& line, std::uint64_t start, double bit) {
  LineChar c;
  int ones = 0;
  for (int i = 0; i < 9; ++i) {
    const int b = Level(line, start + static_cast<std::uint64_t>((1.5 + i) * bit));
    if (i < 8) c.byte = static_cast<std::uint8_t>(c.byte | (b << i));
    ones += b;
  }
  c.parityOk = ones % 2 == 0;
  c.stopOk = Level(line, start + static_cast<std::uint64_t>(10.5 * bit)) == 1;
  return c;
}

// A Hiperface frame: its characters and the instants of its first start
// bit and its last stop bit's end; characters less than 3 apart belong to it.
struct UartFrame {
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0, end = 0;
  bool charsOk = true;
};
std::vector<UartFrame> UartFrames(const Changes& line, double bit) {
  std::vector<UartFrame> frames;
  std::uint64_t free = 0;  // the line is idle from here on
  for (const std::uint64_t fall : Edges(line, 0)) {
    if (fall < free) continue;  // a fall inside a character
    const LineChar c = ReadChar(line, fall, bit);
    if (frames.empty() || double(fall - frames.back().end) > 3 * 11 * bit) {
      frames.emplace_back();
      frames.back().start = fall;
    }
    UartFrame& f = frames.back();
    f.bytes.push_back(c.byte);
    f.charsOk = f.charsOk && c.parityOk && c.stopOk;
    f.end = fall + static_cast<std::uint64_t>(11 * bit);
    free = f.end - static_cast<std::uint64_t>(bit / 2);
  }
  return frames;
}

std::uint8_t Xor(const std::vector<std::uint8_t>& b, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x ^= b[i];
  return x;
}

// A factory-new board on a Hiperface encoder: the probe's initialisation
// dialogue on the waveform.
TEST(EncoderLines, TheHiperfaceFramesOnTheWaveform) {
  sim::BoardConfig cfg;
  cfg.encoder.kind = sim::EncoderKind::Hiperface;
  cfg.encoder.periods = 1024;
  const std::string path = TempVcd("encoder_lines_hiperface_");
  cfg.vcdPath = path;
  cfg.vcdSignals = "encoder.*";
  auto board = std::make_unique<sim::Board>(cfg);
  board->PowerOn();
  // The first four frames of the initialisation.
  ASSERT_TRUE(board->RunUntil([&] { return board->hiperface->answers >= 4; }, sim::Seconds(8)));
  board->RunFor(sim::Ms(20));
  board.reset();
  const auto v = ReadVcd(path);
  std::remove(path.c_str());
  const Changes &tx = v.at("encoder.USART3_TX"), &rx = v.at("encoder.USART3_RX"), &dir = v.at("encoder.PD14");

  // 9600 baud (BRR 0x1117 at 42 MHz): the shortest level on the line is one bit.
  constexpr double kBit = 4375.0 * 1e9 / 42e6;
  std::uint64_t shortest = ~0ull;
  for (std::size_t i = 2; i < tx.size(); ++i) shortest = std::min(shortest, tx[i].first - tx[i - 1].first);
  EXPECT_NEAR(double(shortest), kBit, 2.0);

  const std::vector<UartFrame> sent = UartFrames(tx, kBit), answers = UartFrames(rx, kBit);
  ASSERT_GE(sent.size(), 4u);
  ASSERT_GE(answers.size(), 4u);
  // The first frame reads the type label: address 0x40, 0x52, checksum.
  EXPECT_EQ(sent.front().bytes, (std::vector<std::uint8_t>{0x40, 0x52, 0x12}));
  std::size_t a = 0;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    SCOPED_TRACE(k);
    const UartFrame& f = sent[k];
    EXPECT_TRUE(f.charsOk);
    ASSERT_GE(f.bytes.size(), 3u);
    EXPECT_EQ(f.bytes[0], 0x40);
    EXPECT_EQ(Xor(f.bytes, f.bytes.size()), 0);
    // The chip drives the line for the whole frame, and releases it before the answer.
    EXPECT_EQ(Level(dir, f.start), 1);
    EXPECT_EQ(Level(dir, f.end - 1000), 1);
    // Not less than 10 ms after the frame before.
    if (k > 0) { EXPECT_GE(f.start - sent[k - 1].end, 10'000'000u); }
    while (a < answers.size() && answers[a].start < f.end) ++a;
    if (a == answers.size()) break;
    const UartFrame& r = answers[a];
    if (k + 1 < sent.size()) { ASSERT_LT(r.start, sent[k + 1].start); }
    EXPECT_TRUE(r.charsOk);
    EXPECT_EQ(Level(dir, r.start), 0);
    EXPECT_EQ(Level(dir, r.end - 1000), 0);
    ASSERT_GE(r.bytes.size(), 3u);
    EXPECT_EQ(r.bytes[0], 0x40);
    EXPECT_EQ(r.bytes[1], f.bytes[1]);
    EXPECT_EQ(Xor(r.bytes, r.bytes.size() - 1), r.bytes.back());
  }
}

}  // namespace
}  // namespace board_drive
