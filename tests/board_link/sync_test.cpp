// The two clocks and the bus: the netX follows ctlfw's cycle pulse whatever
// the offset of the two crystals, and ctlfw's timers follow the bus sync
// latch that sysfw measures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/board_link/board_link.h"
#include "tests/soak.h"

namespace board_link {
namespace {

using namespace sim;

class ClockOffset : public BoardLink, public ::testing::WithParamInterface<std::int32_t> {};

// A minute in the soak build, 5 s under the sanitizers.
TEST_P(ClockOffset, CaptureStaysInTheWindowForAMinute) {
  BoardConfig cfg;
  cfg.stmPpm = GetParam();
  ASSERT_NO_FATAL_FAILURE(Boot(cfg));
  board->RunFor(Ms(100));
  board->ctlLink->maxAbsPulseTicks = 0;
  WatchSlices();
  const Time span = soak::Span(Seconds(60), Seconds(5));
  const Counts a = Now();
  board->RunFor(span);
  const Counts b = Now();
  // The slice count of an update in the last microsecond is sampled just after it.
  board->RunFor(Us(2));
  // Within 3 us (300 ticks of 10 ns) of counter 0's wrap at every pulse.
  EXPECT_LE(board->ctlLink->maxAbsPulseTicks, 300);
  EXPECT_EQ(board->netx->chipResets, 0u);
  EXPECT_EQ(board->stm->cpu.resets, 1u);
  EXPECT_EQ(sysfw::stApi.uwMotionSync, sysfw::MOTION_SYNC_LOCKED);
  // The netX period follows: about 5 ticks (200 ppm of 25,000) off the nominal.
  EXPECT_NEAR(double(sysfw::stTaktSync.slCntMax + 1), 25000.0 * (1.0 - GetParam() * 1e-6), 2.5);
  // Four transfers and one real-time block per pulse, four slices per TIM4 period.
  const std::uint64_t periods = b.tim4Updates - a.tim4Updates;
  EXPECT_NEAR(double(periods), 4000.0 * ToSeconds(span) * (1.0 + GetParam() * 1e-6), 2.0);
  EXPECT_NEAR(double(b.transfers - a.transfers), 4.0 * double(periods), 4.0);
  EXPECT_NEAR(double(b.rt - a.rt), double(periods), 1.0);
  EXPECT_EQ(sliceOddPeriods, 0u);
  EXPECT_GE(slicePeriods + 1, periods);
}

INSTANTIATE_TEST_SUITE_P(PlusMinus200ppm, ClockOffset, ::testing::Values(200, -200),
                         [](const ::testing::TestParamInfo<std::int32_t>& i) {
                           return std::string(i.param > 0 ? "CtlFast" : "CtlSlow");
                         });

struct BusCase {
  UNS16 uwPgtCycle;        // bus cycle in 250 us steps
  std::int32_t stmPpm;     // ctlfw's crystal against the bus master's clock
  std::int32_t slLatchUs;  // first latch from the wrap that begins an interpolation cycle
};

// Boots the board with the bus cycle set and ctlfw's synchronisation started,
// then starts the bus master's latches at the case's distance from a wrap of
// counter 0 that begins an interpolation cycle; *firstLatch = when sysfw saw
// the first one.
class BusSyncBoard : public BoardLink, public ::testing::WithParamInterface<BusCase> {
 protected:
  void StartLatches(const BusCase& c, Time* firstLatch) {
    BoardConfig cfg;
    cfg.stmPpm = c.stmPpm;
    ASSERT_NO_FATAL_FAILURE(Boot(cfg));
    SetPgtCycle(c.uwPgtCycle);
    // The drive initialisation starts ctlfw's synchronisation with the bus cycle.
    ctlfw::InitSynchronisation(static_cast<UNS16>(c.uwPgtCycle * 250));
    ASSERT_TRUE(board->RunUntil([] { return sysfw::stTaktSync.uwPgtZustand == 2; }, Ms(20)));
    WatchSlices();
    ASSERT_TRUE(board->RunUntil(
        [&] { return sysfw::stTaktSync.uwPgtCnt == 0 && board->netx->gpio.CounterValue(0) > 1000; }, Ms(5), Us(20)));
    const Time wrap = board->Now() - Ns(10ull * board->netx->gpio.CounterValue(0));
    const Time period = Us(250) * c.uwPgtCycle;
    board->link->busSync.Start(Time(std::int64_t(wrap + period) + std::int64_t(Us(1)) * c.slLatchUs), period);
    ASSERT_TRUE(board->RunUntil([] { return sysfw::stTaktSync.boSyncBus != 0; }, Ms(20)));
    *firstLatch = board->Now();
  }
};

class BusSync : public BusSyncBoard {};

TEST_P(BusSync, SynchronousAfterASecondAndCtlfwFollowsThePhase) {
  const BusCase c = GetParam();
  Time firstLatch = 0;
  ASSERT_NO_FATAL_FAILURE(StartLatches(c, &firstLatch));
  // Pulled into phase, then 1 s of latches inside the window.
  ASSERT_TRUE(board->RunUntil([] { return sysfw::stApi.boBusSynchron != 0; }, Ms(2000)));
  EXPECT_GE(board->Now() - firstLatch, Ms(990));
  EXPECT_LE(board->Now() - firstLatch, Ms(1500));
  // ctlfw's timers hold the latch at counter 0's wrap.
  board->ctlLink->maxAbsPulseTicks = 0;
  int worst = 0, worstCtl = 0;
  for (int i = 0; i < 200; ++i) {
    board->RunFor(Ms(5));
    worst = std::max(worst, std::abs(int(sysfw::stTaktSync.swTaktSync)));
    worstCtl = std::max(worstCtl, std::abs(int(ctlfw::RT_Ctrl.swTaktsync)));
  }
  EXPECT_NE(sysfw::stApi.boBusSynchron, 0u);
  EXPECT_LE(worst, 300);  // ns
  EXPECT_LE(worstCtl, 300);
  EXPECT_LE(board->ctlLink->maxAbsPulseTicks, 300);
  // The integral holds the crystal offset: a fast crystal needs longer periods.
  if (c.stmPpm != 0) { EXPECT_EQ(ctlfw::TaktSync.slInt > 0, c.stmPpm > 0); }
  // Four 62.5 us slices in every TIM4 period, through the pull-in and the lock.
  EXPECT_GT(slicePeriods, 8000u);
  EXPECT_EQ(sliceOddPeriods, 0u);
  EXPECT_EQ(board->netx->chipResets, 0u);
  EXPECT_EQ(board->stm->cpu.resets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cycles, BusSync,
                         ::testing::Values(BusCase{4, 0, -40}, BusCase{8, 0, -40}, BusCase{4, 150, -40},
                                           BusCase{8, -150, -40}, BusCase{8, 0, 100}, BusCase{4, 0, -400},
                                           BusCase{4, 0, -235}),
                         [](const ::testing::TestParamInfo<BusCase>& i) {
                           return "Cycle" + std::to_string(i.param.uwPgtCycle * 250) + "us" +
                                  (i.param.stmPpm > 0   ? "Fast"
                                   : i.param.stmPpm < 0 ? "Slow"
                                                        : "") +
                                  "Latch" + (i.param.slLatchUs < 0 ? "Before" : "After") +
                                  std::to_string(std::abs(i.param.slLatchUs)) + "us";
                         });

// The first latch on both sides of every 250 us step edge of the interpolation
// cycle, of the 10 us window, of the half period (where the measured phase
// turns from late to early) and of the point about 21 us before the wrap where
// the link's last transfer of a cycle ends (a latch it sees counts as early):
// from every one the bus becomes synchronous within 2 s and stays so.
class BusSyncPhase : public BusSyncBoard {};

TEST_P(BusSyncPhase, SynchronousWithinTwoSeconds) {
  const BusCase c = GetParam();
  Time firstLatch = 0;
  ASSERT_NO_FATAL_FAILURE(StartLatches(c, &firstLatch));
  ASSERT_TRUE(board->RunUntil([] { return sysfw::stApi.boBusSynchron != 0; }, Ms(2000)));
  EXPECT_GE(board->Now() - firstLatch, Ms(990));
  int worst = 0;
  for (int i = 0; i < 40; ++i) {
    board->RunFor(Ms(5));
    EXPECT_NE(sysfw::stApi.boBusSynchron, 0u);
    worst = std::max(worst, std::abs(int(sysfw::stTaktSync.swTaktSync)));
  }
  EXPECT_LE(worst, 300);  // ns
  EXPECT_EQ(sliceOddPeriods, 0u);
  EXPECT_EQ(board->netx->chipResets, 0u);
  EXPECT_EQ(board->stm->cpu.resets, 1u);
}

INSTANTIATE_TEST_SUITE_P(Edges, BusSyncPhase,
                         ::testing::Values(BusCase{4, 0, -1}, BusCase{4, 0, 1}, BusCase{4, 0, -10}, BusCase{4, 0, -11},
                                           BusCase{4, 0, -20}, BusCase{4, 0, -23}, BusCase{4, 0, -125},
                                           BusCase{4, 0, -126}, BusCase{4, 0, -249}, BusCase{4, 0, -251},
                                           BusCase{4, 0, 249}, BusCase{4, 0, 251}, BusCase{4, 0, 499},
                                           BusCase{4, 0, 501}, BusCase{4, 150, -251}, BusCase{4, -150, 1}),
                         [](const ::testing::TestParamInfo<BusCase>& i) {
                           return std::string(i.param.stmPpm > 0   ? "Fast"
                                              : i.param.stmPpm < 0 ? "Slow"
                                                                   : "") +
                                  "Latch" + (i.param.slLatchUs < 0 ? "Before" : "After") +
                                  std::to_string(std::abs(i.param.slLatchUs)) + "us";
                         });

}  // namespace
}  // namespace board_link
