// The ready graph on the whole board: CMD_RF runs the run-up, the mode
// change and the brake release before Q_RF; its withdrawal runs the drive
// down, applies the brake at standstill and switches the pulses off. The
// brake's acknowledgements are the test's, so each waiting point is held.
#include <cmath>

#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "ControlMod/src/SysDzr.h"
#include "common/ErrorSources.h"
#include "sim/board/lines.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using sim::Ms;
using sim::Us;

struct Brake {
  static inline bool open = false;   // what the release acknowledgement says
  static inline bool closed = true;  // what the run-down acknowledgement says
  static UNS16 QuitHl() { return open ? ctlfw::HOBR_OPEN : 0; }
  static UNS16 QuitTl() { return closed ? 0 : 1; }
};

class ReadyGraph : public DriveBoard {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Boot());
    Brake::open = false;
    Brake::closed = true;
    ctlfw::HoldBrCtrlGl.pfQuitHl = Brake::QuitHl;
    ctlfw::HoldBrCtrlGl.pfQuitTl = Brake::QuitTl;
  }
  static UNS32 State() { return ctlfw::RT_Stat.ulState; }
  bool Moe() const { return board->stm->tim1.MainOutputEnabled(); }
  bool GateDisabled() const { return board->stm->gpio[sim::lines::kPortE]->Output(sim::lines::kPinGateDisable); }
  void SetRf(bool on) {
    if (on)
      sysfw::SpiRtCtrl().ulControl |= CMD_RF;
    else
      sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
  }
  // Runs for a time and tells whether Q_RF came up at any point of it.
  bool QrfWithin(double seconds) {
    bool seen = false;
    board->RunUntil(
        [&] {
          seen = seen || (State() & Q_RF) != 0;
          return false;
        },
        sim::Ns(static_cast<std::int64_t>(seconds * 1e9)), Us(50));
    return seen;
  }
  std::vector<std::array<int, 4>> Fifo() const {
    std::vector<std::array<int, 4>> v;
    for (int i = 0; i < ctlfw::ErrorFifo.uwWrCnt; ++i) {
      const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[i];
      v.push_back({e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)});
    }
    return v;
  }
  // The error reset as the command channel does it.
  void ResetErrors() {
    ctlfw::ErrorInit();
    ctlfw::RT_Stat.ulState &= ~(Q_ERROR | Q_WARN);
  }
};

TEST_F(ReadyGraph, QrfComesOnlyOnceTheBrakeIsOpenAndGoesAfterItClosedAtStandstill) {
  SetRf(true);
  EXPECT_FALSE(QrfWithin(0.1));
  // Run-up, mode change done; the brake release waits for the brake.
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 6);
  EXPECT_NE(ctlfw::HoldBrCtrlGl.uwCtrlState & ctlfw::HOBR_RELEASE, 0);
  EXPECT_NE(State() & Q_RF_START, 0u);
  EXPECT_TRUE(Moe());
  EXPECT_FALSE(GateDisabled());
  EXPECT_EQ(ctlfw::SCmdData.uwRfStatus, 0);

  Brake::open = true;
  ASSERT_TRUE(board->RunUntil([] { return (State() & Q_RF) != 0; }, Ms(20)));
  EXPECT_EQ(ctlfw::SCmdData.uwRfStatus, 1);
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, 0);  // the configured speed row
  EXPECT_EQ(ctlfw::stAwmDat.uwBaZustand, 1);
  EXPECT_EQ(ctlfw::stGlobDat.uwDzReglerStat & 1, 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);

  // Switch-off: the run-down waits for the brake to close before the pulses go.
  Brake::closed = false;
  SetRf(false);
  Run(0.05);
  EXPECT_NE(State() & Q_RF, 0u);
  EXPECT_NE(State() & Q_TL_RFINACT, 0u);
  EXPECT_EQ(ctlfw::HoldBrCtrlGl.uwCtrlState & ctlfw::HOBR_RELEASE, 0);
  EXPECT_TRUE(Moe());
  Brake::closed = true;
  // The pulses go with the job's end, the graph takes it at its next step.
  ASSERT_TRUE(board->RunUntil([] { return (State() & Q_RF) == 0; }, Ms(20)));
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::stGrf.uwRcase == 0; }, Ms(20)));
  EXPECT_EQ(State() & (Q_RF | Q_RF_START | Q_TL_RFINACT), 0u);
  EXPECT_NE(State() & Q_PWM_INACT, 0u);
  EXPECT_FALSE(Moe());
  EXPECT_FALSE(GateDisabled());  // PE2 is the enable logic's: the safety circuit still grants
  EXPECT_EQ(ctlfw::SCmdData.uwRfStatus, 0);
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, 0);  // kept for the next enable
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

TEST_F(ReadyGraph, TheRunDownBrakesTheTurningDriveToStandstillFirst) {
  ctlfw::stParameter.uwId32782 = 1;  // wait for standstill
  Brake::open = true;
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(1000 / kRpmUnit)));
  Run(0.3);
  ASSERT_NEAR(PlantRpm(), 1000, 20);
  SetRf(false);
  Run(0.01);
  EXPECT_NE(State() & Q_RF, 0u);
  EXPECT_NE(State() & Q_TL_RFINACT, 0u);
  ASSERT_TRUE(board->RunUntil([] { return (State() & Q_RF) == 0; }, sim::Seconds(2)));
  // The standstill window is 10 rpm of the measured speed, which the
  // resolver's tracking loop gives about a millisecond late while braking.
  EXPECT_LT(std::abs(PlantRpm()), 12);
  EXPECT_FALSE(Moe());
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

TEST_F(ReadyGraph, RisingEnableWithAnErrorPendingIsNotRememberedAfterTheReset) {
  ctlfw::WriteErrorFifo(ctlfw::AW1, 52, ERROR_AW_MODUL, 0, 0, 0);
  SetRf(true);
  EXPECT_FALSE(QrfWithin(0.05));
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  ResetErrors();
  EXPECT_FALSE(QrfWithin(0.1));
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  SetRf(false);
  Run(0.01);
  Brake::open = true;
  SetRf(true);
  EXPECT_TRUE(QrfWithin(0.1));
}

// An error that comes while the run-up runs fails it: no release of the
// brake, no Q_RF, the pulses off and the run-up's error reported.
TEST_F(ReadyGraph, AnErrorDuringTheRunUpFailsItInsteadOfReleasingTheBrake) {
  Brake::open = true;
  SetRf(true);
  ASSERT_TRUE(
      board->RunUntil([] { return ctlfw::stGrf.uwRcase == 2 && ctlfw::stAwmDat.uwBaZustand == 4; }, Ms(50), Us(5)));
  ctlfw::WriteErrorFifo(ctlfw::AW1, 52, ERROR_AW_MODUL, 0, 0, 0);
  EXPECT_FALSE(QrfWithin(0.1));
  EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
  EXPECT_EQ(ctlfw::HoldBrCtrlGl.uwCtrlState & ctlfw::HOBR_RELEASE, 0);
  EXPECT_FALSE(Moe());
  EXPECT_EQ(State() & Q_RF_START, 0u);
  EXPECT_EQ(Fifo(), (std::vector<std::array<int, 4>>{{ERR_SRC_AW, 52, ERROR_AW_MODUL, 0},
                                                     {ERR_SRC_AW, 34, ERROR_AW_MODUL, 1}}));
}

// A release that the brake reports failed (bit 9) ends the release job as
// failed, before and during its wait: switch-off without Q_RF.
TEST_F(ReadyGraph, AFailedBrakeReleaseEndsInTheSwitchOffWithoutQrf) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "failed before the job" : "failed while it waits");
    ctlfw::ClearStatusBits(ctlfw::HoldBrCtrlGl.uwCtrlState, ctlfw::HOBR_OPEN_ERR);
    SetRf(false);
    Run(0.02);
    ASSERT_EQ(ctlfw::stGrf.uwRcase, 0);
    SetRf(true);
    ASSERT_TRUE(board->RunUntil([] { return ctlfw::stGrf.uwRcase == (5); }, Ms(100), Us(50)));
    if (before) ctlfw::SetStatusBits(ctlfw::HoldBrCtrlGl.uwCtrlState, ctlfw::HOBR_OPEN_ERR);
    ASSERT_TRUE(board->RunUntil([] { return ctlfw::stGrf.uwRcase == 6; }, Ms(20), Us(50)));
    if (!before) {
      Run(0.02);
      ASSERT_EQ(ctlfw::stGrf.uwRcase, 6);
      ctlfw::SetStatusBits(ctlfw::HoldBrCtrlGl.uwCtrlState, ctlfw::HOBR_OPEN_ERR);
    }
    EXPECT_FALSE(QrfWithin(0.05));
    EXPECT_EQ(ctlfw::stGrf.uwRcase, 0);
    EXPECT_FALSE(Moe());
    EXPECT_EQ(State() & (Q_RF_START | Q_RF), 0u);
    EXPECT_EQ(ctlfw::SCmdData.uwRfStatus, 0);
  }
}

TEST_F(ReadyGraph, WithServiceBitFiveTheLastModeChangeGoesIntoTheSpeedZeroRow) {
  ctlfw::stParameter.ulId32773 |= 0x20;
  Brake::open = true;
  ASSERT_NO_FATAL_FAILURE(Enable());
  EXPECT_EQ(ctlfw::stGlobDat.uwAktBa, ctlfw::BA_ROW_SPEED0);
  EXPECT_EQ(ctlfw::stAwmDat.uwBaZustand, 1);
}

}  // namespace
}  // namespace board_drive
