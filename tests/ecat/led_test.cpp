// The RUN and ERR indicators (the status LED's green and red halves, active
// low on HIF PIO 79 and 80) by state and by refusal, sampled over their
// 1.2 s pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/ecat/ecat_board.h"
#include "tests/vcd_reader.h"

namespace {

using sim::Ms;

// Time passing, with the master cycling (empty outputs) or without.
void Advance(EcatBench& b, bool cycle, sim::Time t) {
  if (cycle)
    b.CycleFor(t, [](int) { return std::vector<std::uint8_t>{}; });
  else
    b.RunFor(t);
}

// 60 samples 20 ms apart ('#' lit, '.' dark), taken after one 200 ms step in
// which the indicator takes up a new state.
std::string Pattern(EcatBench& b, int pio, bool cycle) {
  Advance(b, cycle, Ms(200));
  std::string s;
  for (int i = 0; i < 60; ++i) {
    const bool lit = !b.board->netx->hifPio.LineLevel(pio);
    s += lit ? '#' : '.';
    Advance(b, cycle, Ms(20));
  }
  return s;
}
// Lit 200 ms steps in the 1.2 s pattern: each covers 10 samples.
int LitSteps(const std::string& p) {
  const auto lit = std::count(p.begin(), p.end(), '#');
  return lit % 10 == 0 ? int(lit / 10) : -1;
}

constexpr int kRun = 79, kErr = 80;

TEST(EcatLeds, RunShowsTheStateErrShowsTheRefusal) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  // Init: RUN dark, ERR dark.
  EXPECT_EQ(LitSteps(Pattern(b, kRun, false)), 0);
  EXPECT_EQ(LitSteps(Pattern(b, kErr, false)), 0);
  // A refused request: ERR single flash (one step of six lit).
  ASSERT_EQ(b.master->RequestState(4), 0x11);
  EXPECT_EQ(LitSteps(Pattern(b, kErr, false)), 1);
  ASSERT_EQ(b.master->RequestState(1), 1);
  EXPECT_EQ(LitSteps(Pattern(b, kErr, false)), 0);
  // PreOp: RUN blinking (every other step).
  ASSERT_EQ(b.ToPreOp(), 2);
  EXPECT_EQ(LitSteps(Pattern(b, kRun, false)), 3);
  // SafeOp refused by a check: ERR blinking.
  b.master->ConfigureProcessData(2, 2);
  b.master->ConfigureDc(1'000'000);
  ASSERT_EQ(b.master->RequestState(4), 0x12);
  EXPECT_EQ(LitSteps(Pattern(b, kErr, false)), 3);
  ASSERT_EQ(b.Acknowledge(), 2);
  EXPECT_EQ(LitSteps(Pattern(b, kErr, false)), 0);
  // SafeOp: RUN single flash; Op: RUN on.
  ASSERT_EQ(b.Set(15, 7), 0);
  ASSERT_EQ(b.ToSafeOp(), 4);
  EXPECT_EQ(LitSteps(Pattern(b, kRun, true)), 1);
  b.master->Wr16(0x0120, 8);
  ASSERT_EQ(b.CycleUntil(8, sim::Seconds(4)), 8);
  const std::string op = Pattern(b, kRun, true);
  EXPECT_EQ(op.find('.'), std::string::npos) << op;
  EXPECT_EQ(LitSteps(Pattern(b, kErr, true)), 0);
}

// Milliseconds lit (the pin low) in [from, from + 1.2 s), times in ns.
int LitMs(const vcd_test::Changes& c, std::uint64_t from) {
  const std::uint64_t to = from + 1'200'000'000;
  int level = 1;
  std::uint64_t lit = 0, t = from;
  for (const auto& [when, v] : c) {
    if (when <= from) {
      level = v;
      continue;
    }
    if (when >= to) break;
    if (level == 0) lit += when - t;
    t = when;
    level = v;
  }
  if (level == 0) lit += to - t;
  return int(lit / 1'000'000);
}

// The same patterns in the board's waveform: the LED lines as the pins drive them.
TEST(EcatLeds, TheWaveformShowsTheStatusLedByState) {
  sim::BoardConfig cfg;
  const std::string path = ::testing::TempDir() + "ecat_leds_" + std::to_string(::getpid()) + ".vcd";
  cfg.vcdPath = path;
  cfg.vcdSignals = "netx.RUN_LED,netx.ERR_LED";
  EcatBench b{cfg};
  ASSERT_TRUE(b.Boot());
  const auto ns = [&b] { return std::uint64_t(b.board->sched.Now()) * 10 / 42; };
  // The start of a 1.2 s window, one 200 ms step after a change of state.
  std::map<std::string, std::uint64_t> at;
  const auto window = [&](const std::string& what, bool cycle) {
    Advance(b, cycle, Ms(200));
    at[what] = ns();
    Advance(b, cycle, Ms(1200));
  };
  window("init", false);
  ASSERT_EQ(b.ToPreOp(), 2);
  window("preop", false);
  b.master->ConfigureProcessData(2, 2);
  b.master->ConfigureDc(1'000'000);
  ASSERT_EQ(b.master->RequestState(4), 0x12);
  window("refused", false);
  ASSERT_EQ(b.Acknowledge(), 2);
  ASSERT_EQ(b.Set(15, 7), 0);
  ASSERT_EQ(b.ToSafeOp(), 4);
  window("safeop", true);
  b.master->Wr16(0x0120, 8);
  ASSERT_EQ(b.CycleUntil(8, sim::Seconds(4)), 8);
  window("op", true);
  b.master.reset();
  b.board.reset();  // closes the file
  const auto lines = vcd_test::ReadVcd(path);
  const auto run = vcd_test::Line(lines, "netx.RUN_LED"), err = vcd_test::Line(lines, "netx.ERR_LED");
  ASSERT_FALSE(run.empty());
  ASSERT_FALSE(err.empty());
  struct Row {
    const char* what;
    int runMs, errMs;  // lit in the 1.2 s window
  };
  for (const Row r :
       {Row{"init", 0, 0}, Row{"preop", 600, 0}, Row{"refused", 600, 600}, Row{"safeop", 200, 0}, Row{"op", 1200, 0}}) {
    SCOPED_TRACE(r.what);
    EXPECT_NEAR(LitMs(run, at[r.what]), r.runMs, 2);
    EXPECT_NEAR(LitMs(err, at[r.what]), r.errMs, 2);
  }
  std::remove(path.c_str());
}

}  // namespace
