// The RUN and ERR indicators (the status LED's green and red halves, active
// low on HIF PIO 79 and 80) by state and by refusal, sampled over their
// 1.2 s pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/ecat/ecat_board.h"

namespace {

using sim::Ms;

// 60 samples 20 ms apart ('#' lit, '.' dark), taken after one 200 ms step in
// which the indicator takes up a new state.
std::string Pattern(EcatBench& b, int pio, bool cycle) {
  auto advance = [&](sim::Time t) {
    if (cycle)
      b.CycleFor(t, [](int) { return std::vector<std::uint8_t>{}; });
    else
      b.RunFor(t);
  };
  advance(Ms(200));
  std::string s;
  for (int i = 0; i < 60; ++i) {
    const bool lit = ((b.board->netx->hifPio.Level((pio - 32) / 32) >> ((pio - 32) % 32)) & 1u) == 0;
    s += lit ? '#' : '.';
    advance(Ms(20));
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

}  // namespace
