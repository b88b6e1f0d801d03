// The power stage's fault inputs with the drive enabled and turning: the
// fault is reported once, the pulses are off within the 5 ms check, and
// after the fault has gone and the errors are reset the drive turns again.
#include <cmath>

#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "common/ErrorSources.h"
#include "sim/board/lines.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"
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
      {"DC-link over-voltage PB7", Injector::FaultLine::PB7, {ERR_SRC_AZ, 35, ERROR_AW_MODUL, 0}, 0.0055},
      {"auxiliary supply PB6", Injector::FaultLine::PB6, {ERR_SRC_AZ, 33, ERROR_AW_MODUL, 0}, 0.0055},
      {"phase fault PB8", Injector::FaultLine::PB8, {ERR_SRC_AW, 30, ERROR_AW_MODUL, 0}, 0.0055},
      {"phase over-current PE15", Injector::FaultLine::PE15, {ERR_SRC_AZ, 16, ERROR_AW_MODUL, 0}, 0.0001},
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
  for (Injector::FaultLine line : {Injector::FaultLine::HDH, Injector::FaultLine::HDL}) {
    SCOPED_TRACE(line == Injector::FaultLine::HDH ? "HDH" : "HDL");
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
    Run(0.2);
    ASSERT_NEAR(PlantRpm(), 500, 20);
    const sim::Time t0 = board->Now() + sim::Us(10);
    board->inject->AssertFaultLine(line, t0, Ms(10));
    ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(5), sim::Us(5)));
    EXPECT_LE(sim::ToUs(board->Now() - t0), 187.5 + 5);
    Run(0.02);
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
    EXPECT_EQ((std::array<int, 5>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1),
                                  static_cast<int>(e.slInfo2)}),
              (std::array<int, 5>{5, 16, 4, 1, 5}));
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
    SetSpeed(0);
    sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
    Run(0.05);
    sysfw::SpiRtCtrl().ulControl |= CMD_CLR_ERR;
    ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_ERROR) == 0; }, Ms(50)));
    sysfw::SpiRtCtrl().ulControl &= ~CMD_CLR_ERR;
    Run(0.05);
  }
}

// The safety circuit's enable lines at rest grant the enable: Q_EF, sysfw's
// CMD_EF and PE2 cleared, the enable check armed.
TEST_F(FaultInputs, TheSafetyCircuitAtRestGrantsTheEnable) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  Run(0.05);
  EXPECT_NE(ctlfw::stHwCheck.uwHwc5 & ctlfw::HWC_EF, 0);
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_EF, 0u);
  EXPECT_NE(sysfw::SpiRtCtrl().ulControl & CMD_EF, 0u);
  EXPECT_FALSE(board->stm->gpio[sim::lines::kPortE]->Level(sim::lines::kPinGateDisable));  // enabled
  EXPECT_EQ(ctlfw::FormalPar.uwId34055, 4);                                                // two-channel
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// The enable withdrawn by the safety circuit, or its lines inconsistent,
// while the drive is enabled: reported and the pulses off once the lines
// have passed their 10 ms filter (within 16 ms).
TEST_F(FaultInputs, TheSafetyCircuitsLinesWhileEnabled) {
  struct Row {
    const char* what;
    Injector::SafetyLines lines;
    int info2;
  };
  const Row rows[] = {
      {"enable withdrawn", {true, true, false}, 0},
      {"inconsistent", {true, false, true}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    board.reset();  // a fresh board per row
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
    Run(0.2);
    ASSERT_NEAR(PlantRpm(), 500, 20);
    const sim::Time t0 = board->Now() + Ms(1);
    board->inject->SetSafetyLines(r.lines, t0, Ms(100));
    ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(30), sim::Us(20)));
    EXPECT_LE(sim::ToUs(board->Now() - t0), 16000);
    Run(0.02);
    EXPECT_TRUE(board->stm->gpio[sim::lines::kPortE]->Level(sim::lines::kPinGateDisable));  // disabled
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_EF, 0u);
    ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
    EXPECT_EQ((std::array<int, 5>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1),
                                  static_cast<int>(e.slInfo2)}),
              (std::array<int, 5>{5, 16, 4, 1, r.info2}));
    EXPECT_EQ(ctlfw::stHwCheck.uwHwc5 & ctlfw::HWC_EF, 0);  // quiet until the reset
  }
}

// Inconsistent lines with the drive disabled: error 57 after 200 ms of it.
TEST_F(FaultInputs, InconsistentSafetyLinesWhileDisabledAfter200ms) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  Run(0.05);
  const sim::Time t0 = board->Now() + Ms(1);
  board->inject->SetSafetyLines({false, true, true}, t0);
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt > 0; }, Ms(400), sim::Us(100)));
  const double ms = sim::ToUs(board->Now() - t0) / 1000.0;
  EXPECT_GE(ms, 200.0);
  EXPECT_LE(ms, 216.0);  // the 10 ms filter and one 5 ms step more
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ((std::array<int, 4>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)}),
            (std::array<int, 4>{ERR_SRC_AW, 57, ERROR_AW_MODUL, 1}));
  EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_EF, 0u);
}

// sysfw stops (the netX halted): no more link transfers, the link check
// cuts the pulses within 1.5 ms and reports 57.
TEST_F(FaultInputs, AStoppedLinkCutsThePulses) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
  Run(0.2);
  ASSERT_NEAR(PlantRpm(), 500, 20);
  const sim::Time t0 = board->Now();
  board->netx->cpu.SetHalted(true);
  ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(10), sim::Us(10)));
  EXPECT_LE(sim::ToUs(board->Now() - t0), 1500);
  Run(0.01);
  EXPECT_TRUE(board->stm->gpio[sim::lines::kPortE]->Level(sim::lines::kPinGateDisable));
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ((std::array<int, 4>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)}),
            (std::array<int, 4>{ERR_SRC_AW, 57, ERROR_AW_MODUL, 1}));
}

// The power stage's thermal switch opens while the drive turns: sysfw
// forwards it (its 100 ms slot), ctlfw warns (5, 46) and, the warning time
// of P-0-0175 x 10 ms later, stops with (5, 42).
TEST_F(FaultInputs, AnOpenPowerStageThermalSwitchWarnsThenStops) {
  ASSERT_NO_FATAL_FAILURE(Boot([] { ctlfw::stParameter.uwId32943 = 50; }));  // 0.5 s
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(500 / kRpmUnit)));
  Run(0.2);
  ASSERT_NEAR(PlantRpm(), 500, 20);
  EXPECT_NE(sysfw::SpiRtCtrl().ulControl & CMD_BTW, 0u);  // closed
  board->inject->OpenThermalSwitch(Injector::ThermalSwitch::PowerStage, board->Now());
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt > 0; }, Ms(300), sim::Us(100)));
  const sim::Time warned = board->Now();
  EXPECT_EQ(sysfw::SpiRtCtrl().ulControl & CMD_BTW, 0u);
  auto entry = [](int k) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[k];
    return std::array<int, 3>{e.uwModul, static_cast<int>(e.slCode), e.uwClass};
  };
  EXPECT_EQ(entry(0), (std::array<int, 3>{5, 46, 2}));
  EXPECT_TRUE(board->stm->tim1.MainOutputEnabled());  // a warning: still turning
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt > 1; }, Ms(700), sim::Us(100)));
  EXPECT_NEAR(sim::ToUs(board->Now() - warned) / 1000.0, 500, 10);
  EXPECT_EQ(entry(1), (std::array<int, 3>{5, 42, 4}));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ERROR, 0u);
}

}  // namespace
}  // namespace board_drive
