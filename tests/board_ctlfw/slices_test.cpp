// ctlfw alone on the board: the time-slice chain, the watchdog and the
// overrun reaction, as a user of the board sees them.
#include <gtest/gtest.h>

#include <string>

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/board.h"
#include "sim/board/lines.h"
#include "sim/core/bus.h"
#include "src/Error.h"

namespace sim {
namespace {

using namespace stm32f4;

struct SliceCount {
  std::uint64_t t62, t125, t250, t1ms, t5ms;
};

class CtlfwBoard : public ::testing::Test {
 protected:
  CtlfwBoard() {
    BoardConfig cfg;
    cfg.withNetx = false;
    board = std::make_unique<Board>(cfg);
  }
  // Power on with a marker in the kept record, as a test may seed it.
  void Boot() {
    ctlfw::stProtected = {};
    ctlfw::stProtected.slTest1 = 0x1234;
    board->PowerOn();
    ASSERT_TRUE(board->RunUntil([&] { return Count().t62 > 0; }, Ms(5), Us(1)));
  }
  SliceCount Count() const {
    const CortexM4& c = board->stm->cpu;
    return {c.Entries(TIM3_IRQn), c.Entries(EXTI1_IRQn), c.Entries(EXTI2_IRQn), c.Entries(EXTI3_IRQn),
            c.Entries(EXTI4_IRQn)};
  }
  std::uint64_t Resets() const { return board->stm->cpu.resets; }
  std::unique_ptr<Board> board;
};

TEST_F(CtlfwBoard, OneSecondRunsEverySliceAtItsRateAndNoLinkSlice) {
  Boot();
  const SliceCount a = Count();
  board->RunFor(Seconds(1));
  const SliceCount b = Count();
  EXPECT_EQ(b.t62 - a.t62, 16000u);
  EXPECT_EQ(b.t125 - a.t125, 8000u);
  EXPECT_EQ(b.t1ms - a.t1ms, 1000u);
  EXPECT_EQ(b.t5ms - a.t5ms, 200u);
  EXPECT_EQ(b.t250, 0u);
  EXPECT_EQ(Resets(), 1u);  // the 5 ms slice kept the watchdog quiet
  EXPECT_EQ(board->stm->watchdogResets, 0u);
  const std::string report = board->ReportJson();
  EXPECT_NE(report.find("\"slices\""), std::string::npos);
}

TEST_F(CtlfwBoard, StarvedFiveMillisecondSliceResetsAfterAboutFifteenMilliseconds) {
  Boot();
  board->RunFor(Ms(20));
  // Stop right after a 5 ms slice has refreshed the watchdog, then keep it from running.
  const std::uint64_t n = Count().t5ms;
  ASSERT_TRUE(board->RunUntil([&] { return Count().t5ms > n; }, Ms(6), Us(1)));
  const Time refreshed = board->Now();
  board->stm->cpu.Enable(EXTI4_IRQn, false);
  ASSERT_TRUE(board->RunUntil([&] { return Resets() == 2; }, Ms(30), Us(10)));
  const double ms = ToSeconds(board->Now() - refreshed) * 1e3;
  EXPECT_NEAR(ms, 14.8, 0.5);
  EXPECT_EQ(board->stm->watchdogResets, 1u);
  board->RunFor(Ms(5));
  // No record: a reset by the watchdog alone leaves no trace and no report.
  EXPECT_EQ(ctlfw::stProtected.uwSystemError, 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  EXPECT_EQ(ctlfw::stProtected.slTest1, 0x1234);
  EXPECT_GT(Count().t62, 0u);  // running again
}

TEST_F(CtlfwBoard, OverrunOfTheFastSliceResetsAndIsReportedAfterTheRestart) {
  Boot();
  board->RunFor(Ms(2));
  board->stm->cpu.SetHandlerCost(TIM3_IRQn, Us(70));
  ASSERT_TRUE(board->RunUntil([&] { return Resets() == 2; }, Ms(1), Us(5)));
  board->stm->cpu.SetHandlerCost(TIM3_IRQn, 0);
  board->RunFor(Ms(10));
  EXPECT_EQ(Resets(), 2u);
  EXPECT_EQ(board->stm->watchdogResets, 1u);  // the immediate reset by clearing bit 6
  EXPECT_EQ(ctlfw::stProtected.uwSystemError, 1);
  EXPECT_EQ(ctlfw::stProtected.uwErrorNumber, 10);
  EXPECT_EQ(ctlfw::stProtected.uwErrorInfo, 2);
  EXPECT_EQ(ctlfw::stProtected.slTest1, 0x1234);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ(e.uwModul, 4);
  EXPECT_EQ(e.slCode, 10);
  EXPECT_EQ(e.uwClass, 16);
  EXPECT_EQ(e.slInfo1, 2);
  EXPECT_NE(ctlfw::RT_Stat.ulState & ::Q_ERROR, 0u);
  // The power stage was inhibited before the reset; after it the pulses stay off.
  EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
}

TEST_F(CtlfwBoard, TimersStayLockedToTheMasterWhenItsPeriodChanges) {
  Boot();
  // TIM1 and TIM3 restart at every TIM4 update, whatever TIM4's period.
  for (std::uint32_t arr : {20999u, 21010u, 20990u}) {
    board->stm->tim4.Write(SIM_REG(stm32f4::TIM_TypeDef, ARR), arr);
    const std::uint64_t n = board->stm->tim4.updates;
    ASSERT_TRUE(board->RunUntil([&] { return board->stm->tim4.updates > n + 1; }, Ms(1), Ns(12)));
    EXPECT_LE(board->stm->tim3.Counter(), 1u);
    EXPECT_LE(board->stm->tim1.Counter(), 2u);
  }
}

TEST_F(CtlfwBoard, WithoutCrystalTheChipRunsSlowOnTheInternalOscillator) {
  board->stm->rcc.hsePresent = false;
  board->PowerOn();
  board->RunFor(Ms(20));
  // 16 MHz instead of 84 MHz timer clock: a 62.5 us slice every 328 us.
  EXPECT_NEAR(double(Count().t62), 20000.0 / 328.1, 3.0);
}

TEST_F(CtlfwBoard, TickCountersFollowTheSlices) {
  Boot();
  const UNS16 ms0 = ctlfw::uwTktZlr1ms, t100 = ctlfw::uwTktZlr100ms;
  board->RunFor(Ms(250));
  EXPECT_NEAR(UNS16(ctlfw::uwTktZlr1ms - ms0), 250, 1);
  EXPECT_NEAR(UNS16(ctlfw::uwTktZlr100ms - t100), 2, 1);
  EXPECT_EQ(ctlfw::uw_tktzlr25, 0);
}

// The resolver's excitation comes from the chip's TIM3: a power-on starts it
// anew with the chip, in its first half-wave, whichever half-wave it was in
// before. PE6 (high: negative half-wave) runs the same after each power-on.
TEST_F(CtlfwBoard, APowerOnStartsTheResolverExcitationAnew) {
  const Stm32Gpio& pe = *board->stm->gpio[lines::kPortE];
  const auto phases = [&] {
    std::string levels;
    for (int i = 0; i < 600; ++i) {
      board->RunFor(Us(5));
      levels += pe.Level(lines::kPinExcPhase) ? '1' : '0';
    }
    return levels;
  };
  board->PowerOn();
  const std::string first = phases();
  ASSERT_NE(first.find('1'), std::string::npos);
  // Off in a positive half-wave that follows a negative one.
  ASSERT_TRUE(board->RunUntil([&] { return pe.Level(lines::kPinExcPhase); }, Ms(1), Us(1)));
  ASSERT_TRUE(board->RunUntil([&] { return !pe.Level(lines::kPinExcPhase); }, Ms(1), Us(1)));
  board->PowerOn();
  EXPECT_EQ(phases(), first);
}

}  // namespace
}  // namespace sim
