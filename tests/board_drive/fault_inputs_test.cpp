// The power stage's fault inputs with the drive enabled and turning: the
// fault is reported once, the pulses are off within the 5 ms check, and
// after the fault has gone and the errors are reset the drive turns again.
#include <cmath>

#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Error.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using sim::Injector;
using sim::Ms;

class FaultInputs : public DriveBoard {};

TEST_F(FaultInputs, EachComparatorLineIsReportedOnceAndCutsThePulses) {
  struct Row {
    const char* what;
    Injector::FaultLine line;
    std::array<int, 4> entry;  // module, code, class, info
    double offWithinS;
  };
  const Row rows[] = {
      {"DC-link over-voltage PB7", Injector::FaultLine::PB7, {4, 35, 4, 0}, 0.0055},
      {"auxiliary supply PB6", Injector::FaultLine::PB6, {4, 33, 4, 0}, 0.0055},
      {"phase fault PB8", Injector::FaultLine::PB8, {5, 30, 4, 0}, 0.0055},
      {"phase over-current PE15", Injector::FaultLine::PE15, {4, 16, 4, 0}, 0.0001},
  };
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
    Run(0.2);
    ASSERT_NEAR(PlantRpm(), 500, 20);
    const sim::Time t0 = board->Now() + Ms(1);
    board->inject->AssertFaultLine(r.line, t0, Ms(30));
    ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(20), sim::Us(20)));
    EXPECT_LE(sim::ToUs(board->Now() - t0), r.offWithinS * 1e6);
    Run(0.05);
    ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
    EXPECT_EQ((std::array<int, 4>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)}),
              r.entry);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);  // once, with the break input enabled
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
    // Withdrawn, reset, enabled again: turning.
    SetSpeed(0);
    sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
    Run(0.05);
    sysfw::SpiRtCtrl().ulControl |= CMD_CLR_ERR;
    ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_ERROR) == 0; }, Ms(50)));
    sysfw::SpiRtCtrl().ulControl &= ~CMD_CLR_ERR;
    Run(0.05);
  }
}

// A gate driver that reports desaturation (its feedback line low) cuts the
// pulses within three 62.5 us ticks; the trip is an error, not a warning,
// so that sysfw withdraws the enable.
TEST_F(FaultInputs, GateDriverFeedbackLowCutsThePulsesAndReportsAnError) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
  Run(0.2);
  const sim::Time t0 = board->Now();
  board->stm->gpio[4]->SetInput(4, false);  // HDH
  ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(5), sim::Us(5)));
  EXPECT_LE(sim::ToUs(board->Now() - t0), 187.5 + 5);
  Run(0.01);
  board->stm->gpio[4]->SetInput(4, true);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ((std::array<int, 5>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1),
                                static_cast<int>(e.slInfo2)}),
            (std::array<int, 5>{5, 16, 4, 1, 5}));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
}

}  // namespace
}  // namespace board_drive
