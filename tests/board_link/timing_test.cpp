// The instants of the first second of the default board, to the tick: every
// transfer on ctlfw's chip select (start and end), every handler entry on the
// STM32F4 (ctlfw's slices among them) and on the netX, and a hash of the bytes
// the transfers carried ("link.bytes_fnv", one value), compared with the
// recording in timing_1s.txt. The simulator may get faster but must not move
// anything that firmware can observe. When a firmware change moves them on
// purpose, record again with tools/record_timing.sh and commit the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace {

using namespace sim;

#ifndef DRIVE_TESTS_DIR
#error "DRIVE_TESTS_DIR names the tests folder"
#endif
const std::string kRecording = std::string(DRIVE_TESTS_DIR) + "/board_link/timing_1s.txt";

using Streams = std::map<std::string, std::vector<Time>>;

// Sits on the ctlfw chip select in front of the board's own adapter.
class TransferProbe : public SpiPeer {
 public:
  TransferProbe(Board& b, SpiPeer* inner, Streams& s) : m_board(b), m_inner(inner), m_streams(s) {}
  void Select(bool on) override { m_inner->Select(on); }
  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool late) override {
    m_streams["link.start"].push_back(m_board.netx->spi.lastBurstStart);
    m_streams["link.end"].push_back(m_board.Now());
    m_inner->Exchange(mosi, miso, n, late);
    // What went over the wire both ways, as one FNV-1a hash.
    for (std::size_t i = 0; i < n; ++i) {
      m_bytes = (m_bytes ^ mosi[i]) * 1099511628211ULL;
      m_bytes = (m_bytes ^ miso[i]) * 1099511628211ULL;
    }
    m_streams["link.bytes_fnv"] = {m_bytes};
  }

 private:
  Board& m_board;
  SpiPeer* m_inner;
  Streams& m_streams;
  std::uint64_t m_bytes = 1469598103934665603ULL;
};

// One line per stream: name, count, first instant, then the gaps; a block of
// gaps repeated N times is written as G1,G2,...xN.
std::string Encode(const Streams& streams) {
  std::ostringstream o;
  o << "# Instants in ticks of 1/4.2 GHz over the first second of the default board\n"
       "# (tests/board_link/timing_test.cpp): name, count, first, gaps (G1,G2xN = the block repeated N times).\n";
  for (const auto& [name, v] : streams) {
    o << name << ' ' << v.size();
    if (!v.empty()) o << ' ' << v[0];
    std::vector<Time> gaps;
    for (std::size_t i = 1; i < v.size(); ++i) gaps.push_back(v[i] - v[i - 1]);
    for (std::size_t i = 0; i < gaps.size();) {
      std::size_t bestLen = 1, bestReps = 1;
      for (std::size_t len = 1; len <= 8 && i + len <= gaps.size(); ++len) {
        std::size_t reps = 1;
        while (i + (reps + 1) * len <= gaps.size() &&
               std::equal(gaps.begin() + i, gaps.begin() + i + len, gaps.begin() + i + reps * len))
          ++reps;
        if (reps > 1 && len * reps > bestLen * bestReps) bestLen = len, bestReps = reps;
      }
      o << ' ';
      for (std::size_t k = 0; k < bestLen; ++k) o << (k ? "," : "") << gaps[i + k];
      if (bestReps > 1) o << 'x' << bestReps;
      i += bestLen * bestReps;
    }
    o << '\n';
  }
  return o.str();
}

Streams Decode(std::istream& in) {
  Streams s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::string name;
    std::size_t count = 0;
    l >> name >> count;
    std::vector<Time>& v = s[name];
    Time t = 0;
    if (count) {
      l >> t;
      v.push_back(t);
    }
    std::string tok;
    while (l >> tok) {
      const std::size_t x = tok.find('x');
      const std::size_t reps = x == std::string::npos ? 1 : std::stoull(tok.substr(x + 1));
      std::vector<Time> block;
      std::istringstream b(tok.substr(0, x));
      for (std::string g; std::getline(b, g, ',');) block.push_back(std::stoull(g));
      for (std::size_t k = 0; k < reps; ++k)
        for (Time gap : block) v.push_back(t += gap);
    }
  }
  return s;
}

Streams RecordFirstSecond() {
  Streams s;
  Board board;
  EXPECT_NE(board.ctlLink, nullptr) << "both programs must be on the board";
  if (!board.ctlLink) return s;
  TransferProbe probe(board, board.ctlLink.get(), s);
  board.link->ctlPeer = &probe;
  board.stm->cpu.onHandler = [&](int line, bool active) {
    if (active) s["stm32.irq" + std::to_string(line)].push_back(board.Now());
  };
  board.netx->cpu.onHandler = [&](int line, bool active) {
    if (active) s[line < 0 ? std::string("netx.fiq") : "netx.irq" + std::to_string(line)].push_back(board.Now());
  };
  board.PowerOn();
  board.RunFor(Seconds(1));
  return s;
}

TEST(LinkTiming, TransfersAndHandlerEntriesFallOnTheRecordedInstants) {
  const Streams now = RecordFirstSecond();
  ASSERT_GT(now.count("link.start"), 0u);
  ASSERT_GT(now.count("stm32.irq29"), 0u);  // the 62.5 us slice
  if (const char* rec = std::getenv("DRIVE_RECORD_TIMING"); rec && *rec) {
    std::ofstream(kRecording) << Encode(now);
    GTEST_SKIP() << "recorded " << kRecording;
  }
  std::ifstream in(kRecording);
  ASSERT_TRUE(in) << kRecording;
  const Streams want = Decode(in);
  for (const auto& [name, v] : want) {
    auto it = now.find(name);
    ASSERT_NE(it, now.end()) << name << " did not occur";
    const std::vector<Time>& got = it->second;
    const std::size_t n = std::min(v.size(), got.size());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(got[i], v[i]) << name << " #" << i << " at " << ToUs(v[i]) << " us moved by "
                              << (std::int64_t(got[i]) - std::int64_t(v[i])) << " ticks";
    EXPECT_EQ(got.size(), v.size()) << name;
  }
  for (const auto& [name, v] : now) EXPECT_NE(want.count(name), 0u) << name << " is not in the recording";
}

}  // namespace
