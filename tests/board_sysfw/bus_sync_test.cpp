// The bus-sync evaluation of the system timer interrupt on the board, with a
// latch source on GPIO 29 and the interpolation cycle set by the test (the
// database provides it later).
#include <gtest/gtest.h>

#include <cstdlib>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "sim/board/board.h"

namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;
using sim::Us;

// sysfw alone, with the stand-in for the control processor's cycle pulse.
sim::BoardConfig SysfwOnly() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  return cfg;
}

// A bus sync latch: a short pulse on GPIO 29 every period from a start time.
struct LatchTrain {
  LatchTrain(sim::Board& b, sim::Time first, sim::Time period) : board(b), period(period) { Next(first); }
  void Next(sim::Time t) {
    ev = board.sched.At(t, [this, t] {
      board.netx->gpio.SetInput(29, true);
      board.sched.After(Us(1), [this] { board.netx->gpio.SetInput(29, false); });
      ++latches;
      if (running) Next(t + period);
    });
  }
  void Stop() { running = false; }
  sim::Board& board;
  sim::Time period;
  sim::Scheduler::EventId ev = 0;
  bool running = true;
  int latches = 0;
};

TEST(SysfwBusSync, InterpolationCounterAndBusSyncWithTheLatch) {
  sim::Board board(SysfwOnly());
  board.PowerOn();
  ASSERT_TRUE(board.RunUntil([] { return uwStart == 3; }, Seconds(4)));
  stApi.uwPgtCycle = 4;  // 1 ms bus cycle
  ASSERT_TRUE(board.RunUntil([] { return stTaktSync.boInit && stTaktSync.uwPgtZustand == 2; }, Ms(50)));
  EXPECT_EQ(stTaktSync.uwSyncCntCalc, 1000);
  EXPECT_EQ(stTaktSync.uwTaktDef, 4 - 4 / 5);

  // The counter runs 0..3 in 250 µs steps, mirrored into stApi and the real-time block.
  std::array<int, 4> seen{};
  for (int i = 0; i < 40; i++) {
    board.RunFor(Us(250));
    ASSERT_LT(stApi.uwPgtCntInt, 4);
    seen[stApi.uwPgtCntInt]++;
    EXPECT_EQ(SpiRtCtrl().uwPgt, stApi.uwPgtCntInt);
  }
  for (int n : seen) EXPECT_EQ(n, 10);

  // Find the counter-0 wrap at which the interpolation step becomes 0 and
  // put the latch 2 µs before the next such wrap.
  // (10 µs past the wrap its interrupt has run.)
  ASSERT_TRUE(board.RunUntil([&] { return stTaktSync.uwPgtCnt == 0 && board.netx->gpio.CounterValue(0) > 1000; }, Ms(2),
                             Us(20)));
  const sim::Time wrap = board.Now() - sim::Ns(10ull * board.netx->gpio.CounterValue(0));
  LatchTrain latch(board, wrap + Ms(1) - Us(2), Ms(1));

  board.RunFor(Ms(900));
  EXPECT_EQ(stTaktSync.boSyncBus, 1u);
  EXPECT_EQ(stApi.boBusSynchron, 0u);  // 1000 latches are needed
  board.RunFor(Ms(300));
  EXPECT_EQ(stApi.boBusSynchron, 1u);
  EXPECT_LE(std::abs(stTaktSync.swTaktSync), 10000);
  EXPECT_LT(stTaktSync.swTaktSync, 0);  // the latch comes just before the wrap
  EXPECT_EQ(SpiRtCtrl().swTaktsync, stTaktSync.swTaktSync);

  // The latches stop: more than 4 missing bus cycles drop the sync, and the
  // capture of the bus has ended with it.
  latch.Stop();
  board.RunFor(Ms(8));
  EXPECT_EQ(stApi.boBusSynchron, 0u);
  EXPECT_EQ(stTaktSync.boSyncBus, 0u);

  // So a dead control processor is still detected.
  board.ctlPulse->Stop();
  EXPECT_TRUE(board.RunUntil([&] { return board.netx->chipResets == 1; }, Ms(20)));
}

// Starts the board with a 1 ms bus cycle and waits for the interpolation
// counter.
void BootWithBusCycle(sim::Board& board) {
  board.PowerOn();
  ASSERT_TRUE(board.RunUntil([] { return uwStart == 3; }, Seconds(4)));
  stApi.uwPgtCycle = 4;
  ASSERT_TRUE(board.RunUntil([] { return stTaktSync.boInit && stTaktSync.uwPgtZustand == 2; }, Ms(50)));
}

// Waits for the system timer interrupt of an interpolation cycle's first
// step; returns the time of that wrap of counter 0.
sim::Time NextFirstStepWrap(sim::Board& board) {
  EXPECT_TRUE(board.RunUntil([] { return stTaktSync.uwPgtCnt != 0; }, Ms(2), Us(20)));
  EXPECT_TRUE(board.RunUntil([&] { return stTaktSync.uwPgtCnt == 0 && board.netx->gpio.CounterValue(0) > 1000; }, Ms(2),
                             Us(20)));
  return board.Now() - sim::Ns(10ull * board.netx->gpio.CounterValue(0));
}

// Latches in the wrong 250 us step keep the bus in its capture, but such a
// capture makes no progress: it must not hide a lost cycle pulse.
TEST(SysfwBusSync, LatchesInTheWrongStepDoNotExemptTheLostPulse) {
  sim::Board board(SysfwOnly());
  ASSERT_NO_FATAL_FAILURE(BootWithBusCycle(board));
  LatchTrain latch(board, board.Now() + Us(333), Ms(1));
  board.RunFor(Ms(50));
  ASSERT_EQ(stTaktSync.boSyncBus, 1u);
  ASSERT_EQ(stApi.boBusSynchron, 0u);
  board.ctlPulse->Stop();
  const sim::Time t0 = board.Now();
  EXPECT_TRUE(board.RunUntil([&] { return board.netx->chipResets == 1; }, Ms(30)));
  EXPECT_LE(board.Now() - t0, Ms(4));  // ten cycles, then the stop
  latch.Stop();
}

// A capture that makes progress (every latch in the window, counting the
// synchronous state up) may go on without the pulse; the exemption ends with
// the capture: once the bus is synchronous the lost pulse stops the system
// within ten cycles.
TEST(SysfwBusSync, PulseSupervisionIsExemptOnlyWhileTheCaptureMakesProgress) {
  sim::Board board(SysfwOnly());
  ASSERT_NO_FATAL_FAILURE(BootWithBusCycle(board));
  NextFirstStepWrap(board);
  board.ctlPulse->Stop();
  // Without the pulse the counter runs its longest period, 25,150 ticks; a
  // master whose cycle is four such periods keeps its latch in the window.
  const sim::Time wrap = NextFirstStepWrap(board);
  ASSERT_EQ(board.netx->gpio.CounterMax(0), 25149u);
  const sim::Time cycle = sim::Ns(4 * 251500);
  LatchTrain latch(board, wrap + cycle - Us(2), cycle);
  board.RunFor(Ms(900));
  EXPECT_EQ(board.netx->chipResets, 0u);
  EXPECT_EQ(stTaktSync.boSyncBus, 1u);
  EXPECT_GT(stTaktSync.uwSyncCnt, 850);
  EXPECT_LE(std::abs(stTaktSync.swTaktSync), 10000);
  ASSERT_TRUE(board.RunUntil([] { return stApi.boBusSynchron != 0; }, Ms(300)));
  const sim::Time t0 = board.Now();
  EXPECT_TRUE(board.RunUntil([&] { return board.netx->chipResets == 1; }, Ms(30)));
  EXPECT_LE(board.Now() - t0, Ms(3));
  latch.Stop();
}

}  // namespace
