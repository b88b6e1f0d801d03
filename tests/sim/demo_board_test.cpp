/*
 * Powers a board in demo mode, runs it for just over 10 ms of simulated time and checks both
 * demos' run counters against their expected rates.
 */
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/demo/m4/demo_m4.h"
#include "sim/demo/netx/demo_netx.h"

namespace sim {
namespace {

TEST(DemoBoard, ChainsRunAtTheirRates) {
  BoardConfig cfg;
  cfg.demo = true;
  Board b(cfg);
  b.PowerOn();
  b.RunFor(Ms(10) + Us(10));
  const auto& n = demo_netx::stCounters;
  EXPECT_TRUE(n.boStarted);
  // 40 in 10 ms is one per 250 us; the next two counts are a half and a quarter of that, each
  // within one.
  EXPECT_NEAR(n.ulIsr, 40, 1);
  EXPECT_NEAR(n.aulRuns[0], 40, 1);
  EXPECT_NEAR(n.aulRuns[1], 20, 1);
  EXPECT_NEAR(n.aulRuns[2], 10, 1);
  const auto& m = demo_m4::stCounters;
  EXPECT_EQ(m.ulFast, 160u);
  EXPECT_EQ(m.ulMid, 80u);
  EXPECT_EQ(m.ulSlow, 10u);
  EXPECT_EQ(m.ulOverruns, 0u);
  EXPECT_GT(m.ulLoops, 1000u);
}

}  // namespace
}  // namespace sim
