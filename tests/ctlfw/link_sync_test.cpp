// The phase lock of the timers to the bus cycle: the loop's gains and limits,
// the spreading of a correction over the 250 us steps, the auto-reload values
// of TIM4 and TIM3, and on the timer models with a 62.5 us handler that
// takes as long as on the chip: exactly four 62.5 us slices per TIM4 period,
// whatever period the lock gives TIM4 and however it changes it.
#include <gtest/gtest.h>

#include <vector>

#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/core/bus.h"
#include "tests/ctlfw/chip_context.h"

namespace ctlfw {
namespace {

using namespace sim;
using namespace stm32f4;
using ctlfw_test::RunOnChip;

// ---- gains, limits and spreading -------------------------------------------

TEST(InitSynchronisation, GainsAndLimitsByBusCycle) {
  struct Case {
    UNS16 uwCycle, uw250Cycl;
    SGN16 swKp, swKi;
    SGN32 slLim;
  };
  const Case cases[] = {
      {1000, 4, 344, 17, 786432},
      {1999, 7, 344, 17, 3 * 7 * 65536},
      {2000, 8, 1376, 68, 3 * 8 * 65536},  // "below 2000" takes the small gains
      {4000, 16, 1376, 68, 3 * 16 * 65536},
  };
  for (const Case& c : cases) {
    TaktSync = {};
    TaktSync.slInt = 12345;
    TaktSync.swTics250 = 7;
    InitSynchronisation(c.uwCycle);
    EXPECT_EQ(TaktSync.uw250Cycl, c.uw250Cycl) << c.uwCycle;
    EXPECT_EQ(TaktSync.swKp, c.swKp) << c.uwCycle;
    EXPECT_EQ(TaktSync.swKi, c.swKi) << c.uwCycle;
    EXPECT_EQ(TaktSync.slLimP, c.slLim) << c.uwCycle;
    EXPECT_EQ(TaktSync.slLimN, -c.slLim) << c.uwCycle;
    EXPECT_EQ(TaktSync.slInt, 0) << c.uwCycle;
    EXPECT_EQ(TaktSync.swTics250, 0) << c.uwCycle;
  }
}

TEST(SyncReloads, RoundingAndLimitsOfOneStep) {
  struct Case {
    SGN16 d;
    UNS32 ulTim4, ulTim3;
  };
  const Case cases[] = {
      {0, 20999, 5249},    {1, 21000, 5250},   {-1, 20998, 5248},  {3, 21002, 5250},     {4, 21003, 5250},
      {5, 21004, 5251},    {-4, 20995, 5248},  {-5, 20994, 5247},  {60, 21059, 5264},    {61, 21059, 5264},
      {1000, 21059, 5264}, {-12, 20987, 5246}, {-13, 20987, 5246}, {-1000, 20987, 5246},
  };
  for (const Case& c : cases) {
    const SyncReloads r = SyncReloadsOf(c.d);
    EXPECT_EQ(r.ulTim4Arr, c.ulTim4) << c.d;
    EXPECT_EQ(r.ulTim3Arr, c.ulTim3) << c.d;
    // Four TIM3 periods never end more than three ticks before TIM4's.
    const long lEarly = long(r.ulTim4Arr + 1) - 4 * long(r.ulTim3Arr + 1);
    EXPECT_GE(lEarly, -3) << c.d;
    EXPECT_LE(lEarly, 3) << c.d;
  }
}

// The steps of the running chip: Synchronisation computes the auto-reload
// values that the next 62.5 us slice in the last quarter of TIM4's period writes.
class SyncOnChip : public ::testing::Test {
 protected:
  SyncOnChip() : chip(s, "ctlfw") { table.fill(Default_Handler); }
  // The per-step lengthening (ticks) of TIM4 after each call.
  std::vector<int> Steps(const std::vector<std::pair<SGN16, UNS16>>& calls) {
    std::vector<int> d;
    RunOnChip(s, chip, table, [&] {
      for (auto [td, sync] : calls) {
        Synchronisation(td, sync);
        d.push_back(boSyncPending ? int(stSyncPending.ulTim4Arr) - 20999 : 9999);
      }
    });
    return d;
  }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

TEST_F(SyncOnChip, NothingHappensBeforeTheInitialisation) {
  TaktSync = {};
  boSyncPending = 0;
  Steps({{20000, 0}, {20000, 1}});
  EXPECT_FALSE(boSyncPending);
  EXPECT_EQ(chip.tim4.Read(SIM_REG(stm32f4::TIM_TypeDef, ARR)), 0xFFFFu);  // the reset value: never written
  EXPECT_EQ(chip.tim3.Read(SIM_REG(stm32f4::TIM_TypeDef, ARR)), 0xFFFFu);
  EXPECT_EQ(TaktSync.slInt, 0);
}

TEST_F(SyncOnChip, TenTicksOverFourStepsGoThreeThreeTwoTwo) {
  InitSynchronisation(1000);
  // Proportional part only: TimeDelay x 344 >> 14 = 10 needs TimeDelay 477;
  // the integral adds 477 x 17 = 8109, below one tick.
  const std::vector<int> d = Steps({{477, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}});
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 3);
  EXPECT_EQ(d[2], 2);
  EXPECT_EQ(d[3], 2);
  EXPECT_EQ(d[4], 0);  // the next cycle without error: only the integral, below one tick
  EXPECT_EQ(TaktSync.slInt, 477 * 17);
}

TEST_F(SyncOnChip, NegativeCorrectionSpreadsTheRemainderDownwards) {
  InitSynchronisation(1000);
  // -10 ticks: -3, -3, -2, -2 (the remainder keeps the sign of the correction).
  // The shifts round down: -400 x 344 >> 14 = -9, and the integral adds -1.
  const std::vector<int> d = Steps({{-400, 0}, {0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(d, (std::vector<int>{-3, -3, -2, -2}));
  EXPECT_EQ(TaktSync.swRest250, 0);
}

TEST_F(SyncOnChip, TheIntegralStopsAtItsLimit) {
  InitSynchronisation(1000);
  std::vector<std::pair<SGN16, UNS16>> calls;
  for (int i = 0; i < 200; ++i) calls.push_back({20000, 0});
  const std::vector<int> d = Steps(calls);
  EXPECT_EQ(TaktSync.slInt, 786432);
  EXPECT_EQ(d.back(), 60);  // clamped step
  EXPECT_EQ(stSyncPending.ulTim3Arr, 5264u);
}

// ---- four 62.5 us slices per TIM4 period on the timer models ----------------

struct SliceBench {
  static inline std::uint64_t entries = 0, overruns = 0;
  static inline std::vector<SGN16> steps;  // d of each TIM4 period, applied in its third slice
  static inline std::size_t next = 0;
  // As the 62.5 us handler: clear the flag, run the body (its time is the
  // handler cost), test the flag again. In the third slice of a TIM4 period
  // the 250 us slice's synchronisation runs (there the real-time block arrives).
  static void Tim3() {
    TIM_TypeDef* const t3 = TIM3();
    if ((t3->SR & TIM_SR_UIF) == 0) return;
    t3->SR = ~TIM_SR_UIF;
    ++entries;
    SynchronisationApply();  // as the link's step does first in every slice
    const UNS32 cnt4 = TIM4()->CNT;
    if (cnt4 >= 2 * 5250 && cnt4 < 3 * 5250 && next < steps.size()) Synchronisation(steps[next++], 0);
    if (t3->SR & TIM_SR_UIF) ++overruns;
  }
  static void Start() {
    // A direct loop: the step's correction is its TimeDelay (uw250Cycl 1, P = TimeDelay, no integral).
    TaktSync = {};
    TaktSync.uw250Cycl = 1;
    TaktSync.swKp = 16384;
    TaktSync.slLimP = 1 << 30;
    TaktSync.slLimN = -(1 << 30);
    boSyncPending = 0;
    TIM_TypeDef* const t4 = TIM4();
    t4->CR1 = TIM_CR1_ARPE;
    t4->CR2 = TIM_CR2_MMS_UPDATE;
    t4->ARR = 20999;
    t4->EGR = TIM_EGR_UG;
    t4->SR = 0;
    TIM_TypeDef* const t3 = TIM3();
    t3->CR1 = TIM_CR1_ARPE;
    t3->CR2 = TIM_CR2_MMS_UPDATE;
    t3->SMCR = TIM_SMCR_TS(3) | TIM_SMCR_SMS_RESET;
    t3->ARR = 5249;
    t3->EGR = TIM_EGR_UG;
    t3->SR = 0;
    t3->DIER = TIM_DIER_UIE;
    NvicEnable(TIM3_IRQn);
    t3->CR1 |= TIM_CR1_CEN;
    t4->CR1 |= TIM_CR1_CEN;
    for (;;) Platform_WaitHook();
  }
};

struct SliceCase {
  const char* name;
  std::vector<SGN16> steps;
};

class FourSlices : public ::testing::TestWithParam<SliceCase> {};

struct BenchResult {
  std::uint64_t entries, overruns, tim3Updates, tim4Periods;
  std::size_t stepsApplied;
};

// Runs the TIM4 periods of the steps and `extra` settled ones, and 100 us more.
BenchResult RunBench(const std::vector<SGN16>& steps, std::uint64_t extra) {
  Scheduler s;
  Stm32Chip chip(s, "none");
  std::array<CortexM4::Handler, 98> table{};
  table.fill(Default_Handler);
  table[1] = SliceBench::Start;
  table[16 + TIM3_IRQn] = SliceBench::Tim3;
  SliceBench::entries = SliceBench::overruns = 0;
  SliceBench::steps = steps;
  SliceBench::next = 0;
  chip.cpu.SetHandlerCost(TIM3_IRQn, Us(20));
  chip.PowerOn(table.data());
  s.RunFor(Us(250) * (steps.size() + extra) + Us(100));
  // The first TIM4 update is the start's own (UG).
  return {SliceBench::entries, SliceBench::overruns, chip.tim3.updates, chip.tim4.updates - 1, SliceBench::next};
}

TEST_P(FourSlices, PerTim4Period) {
  const BenchResult r = RunBench(GetParam().steps, 3);
  EXPECT_EQ(r.stepsApplied, GetParam().steps.size());
  EXPECT_EQ(r.tim4Periods, GetParam().steps.size() + 3);
  EXPECT_EQ(r.entries, 4 * r.tim4Periods + 1);  // and one of the last 100 us
  EXPECT_EQ(r.overruns, 0u);
}

// With TIM3's four periods ending one to three ticks before TIM4's update,
// TIM3 sees two update events (its own, then TIM4's restart) that the 62.5 us
// handler takes as one interrupt.
TEST(FourSlicesMerged, TwoUpdateEventsOneInterrupt) {
  struct Case {
    SGN16 d;
    std::uint64_t eventsPerPeriod;
  };
  const Case cases[] = {{-1, 5},  {-2, 5}, {-3, 5}, {-4, 4}, {-5, 5}, {-11, 5}, {-12, 4},
                        {-13, 4}, {0, 4},  {1, 4},  {3, 4},  {60, 4}, {61, 4}};
  for (const Case& c : cases) {
    // The step is applied in the first TIM4 period and governs the second on.
    const BenchResult a = RunBench({c.d}, 1);
    const BenchResult b = RunBench({c.d}, 5);
    EXPECT_EQ(b.entries - a.entries, 4u * 4u) << c.d;
    EXPECT_EQ(b.tim3Updates - a.tim3Updates, 4u * c.eventsPerPeriod) << c.d;
    EXPECT_EQ(b.overruns, 0u) << c.d;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FourSlices,
    ::testing::Values(SliceCase{"Nominal", {0, 0}}, SliceCase{"LongestStep", {60, 60, 60}},
                      SliceCase{"ClampedLong", {61, 61}}, SliceCase{"ShortestStep", {-12, -12, -12}},
                      SliceCase{"ClampedShort", {-13, -13}}, SliceCase{"OneTickShorter", {-1, -1, -1}},
                      SliceCase{"TwoShorter", {-2, -2}}, SliceCase{"ThreeShorter", {-3, -3}},
                      SliceCase{"FiveShorter", {-5, -5}}, SliceCase{"OneLonger", {1, 1}},
                      SliceCase{"UpAcrossAQuarter", {-5, -4, 3, 4, 5}},
                      SliceCase{"DownAcrossAQuarter", {5, 4, 3, 0, -1, -4, -5}},
                      SliceCase{"LongestToShortest", {60, -12, 60, -12}}, SliceCase{"LongestToNominal", {60, 0, 60, 0}},
                      SliceCase{"ShortestToLongest", {-12, 60, -12}}),
    [](const ::testing::TestParamInfo<SliceCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ctlfw
