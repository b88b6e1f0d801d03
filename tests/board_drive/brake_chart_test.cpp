// The brake chart on the whole board: the ready graph releases the brake
// before Q_RF and waits its opening delay; the switch-off applies it at
// standstill and ends after the closing delay; in manual mode the control
// word's bit alone moves it.
#include <array>
#include <optional>

#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using sim::Ms;
using sim::Time;
using sim::Us;

class BrakeChart : public DriveBoard {
 protected:
  static UNS32 State() { return ctlfw::RT_Stat.ulState; }
  // The first instant at which cond holds, within limit.
  std::optional<Time> When(const std::function<bool()>& cond, Time limit) {
    std::optional<Time> at;
    board->RunUntil(
        [&] {
          if (cond()) at = board->sched.Now();
          return at.has_value();
        },
        limit, Us(50));
    return at;
  }
};

TEST_F(BrakeChart, QrfWaitsForTheOpeningDelayAndTheSwitchOffForTheClosingDelay) {
  Boot([] {
    ctlfw::stParameter.uwId206 = 100;  // 40 steps, 10 ms
    ctlfw::stParameter.uwId207 = 200;  // 80 steps, 20 ms
  });
  EXPECT_EQ(ctlfw::HoldBrCtrl.uwOpDelay, 40);
  EXPECT_EQ(ctlfw::HoldBrCtrl.uwClDelay, 80);
  sysfw::SpiRtCtrl().ulControl |= CMD_RF;
  const auto released = When([] { return (State() & Q_BRAKE) != 0; }, Ms(100));
  ASSERT_TRUE(released);
  EXPECT_EQ(State() & Q_RF, 0u);
  const auto ready = When([] { return (State() & Q_RF) != 0; }, Ms(100));
  ASSERT_TRUE(ready);
  EXPECT_GE(*ready - *released, Ms(10));
  EXPECT_NE(State() & Q_BRAKE_STATE, 0u);
  EXPECT_EQ(ctlfw::HoldBrMotorCtrlDoStep, ctlfw::HoldBrMotorCtrlDoStep_BrakeOpend);
  Run(0.05);
  sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
  const auto applied = When([] { return (State() & Q_BRAKE) == 0; }, Ms(500));
  ASSERT_TRUE(applied);
  EXPECT_NE(State() & Q_RF, 0u);  // the run-down waits for the closing delay
  const auto off = When([] { return (State() & Q_RF) == 0; }, Ms(200));
  ASSERT_TRUE(off);
  EXPECT_GE(*off - *applied, Ms(20));
  EXPECT_EQ(State() & Q_BRAKE_STATE, 0u);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// The manual request is bit 23 of sysfw's control word: its edges move the
// brake, with or without the enable.
TEST_F(BrakeChart, ManualModeFollowsTheControlWordsBit) {
  Boot([] { ctlfw::stParameter.uwId34118 = ctlfw::BR_MODE_ID_MAN; });
  EXPECT_FALSE(State() & Q_BRAKE);
  sysfw::SpiRtCtrl().ulControl |= CMD_BRAKE_MANMODE;
  EXPECT_TRUE(When([] { return (State() & Q_BRAKE_STATE) != 0; }, Ms(10)));
  EXPECT_NE(State() & Q_BRAKE, 0u);
  sysfw::SpiRtCtrl().ulControl &= ~CMD_BRAKE_MANMODE;
  EXPECT_TRUE(When([] { return (State() & Q_BRAKE_STATE) == 0; }, Ms(10)));
  EXPECT_EQ(State() & Q_BRAKE, 0u);
  // The enable does not wait for the brake in manual mode.
  Enable();
  EXPECT_EQ(State() & Q_BRAKE, 0u);
  Disable();
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// The brake model with the feedback check on (P-0-0005 bit 13): the coil
// on BA3 lifts the armature within 4 ms, well inside the 10 ms opening
// delay; the contact on GPIO 5 reaches ctlfw as CMD_BRAKE_QUIT.
class BrakeModel : public BrakeChart {
 protected:
  void BootChecked() {
    Boot([this] {
      ctlfw::stParameter.uwId206 = 100;  // 10 ms
      ctlfw::stParameter.uwId207 = 200;  // 20 ms
      ctlfw::stParameter.ulId32773 |= 0x2000;
      board->brake->SetTimes(Ms(4), Ms(4));
    });
  }
  static std::array<int, 3> First() {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
    return {e.uwModul, static_cast<int>(e.slCode), static_cast<int>(e.slInfo1)};
  }
};

TEST_F(BrakeModel, TheCoilMovesTheBrakeAndItsContactAnswers) {
  ASSERT_NO_FATAL_FAILURE(BootChecked());
  EXPECT_NE(sysfw::SpiRtCtrl().ulControl & CMD_BRAKE_QUIT, 0u);  // closed at rest
  ASSERT_NO_FATAL_FAILURE(Enable());
  EXPECT_TRUE(board->brake->Energised());
  EXPECT_TRUE(board->brake->Open());
  EXPECT_EQ(sysfw::SpiRtCtrl().ulControl & CMD_BRAKE_QUIT, 0u);
  Run(0.05);
  ASSERT_NO_FATAL_FAILURE(Disable());
  Run(0.01);
  EXPECT_FALSE(board->brake->Open());
  EXPECT_NE(sysfw::SpiRtCtrl().ulControl & CMD_BRAKE_QUIT, 0u);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// A brake that does not open: reported after the opening delay, no Q_RF.
TEST_F(BrakeModel, ABrakeThatDoesNotOpenGivesNoEnable) {
  for (sim::HoldingBrake::Fault f : {sim::HoldingBrake::Fault::CoilOpen, sim::HoldingBrake::Fault::StuckClosed}) {
    SCOPED_TRACE(static_cast<int>(f));
    board.reset();
    ASSERT_NO_FATAL_FAILURE(BootChecked());
    board->brake->SetFault(f);
    sysfw::SpiRtCtrl().ulControl |= CMD_RF;
    EXPECT_FALSE(When([] { return (State() & Q_RF) != 0; }, Ms(200)));
    ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
    EXPECT_EQ(First(), (std::array<int, 3>{ERR_SRC_AZ, 47, 0}));
    EXPECT_FALSE(board->brake->Open());
    EXPECT_EQ(State() & Q_BRAKE, 0u);
  }
}

// The contact reports closed while the brake is open: reported, switched off.
TEST_F(BrakeModel, AContactThatReportsClosedWhileOpenSwitchesOff) {
  ASSERT_NO_FATAL_FAILURE(BootChecked());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.05);
  board->brake->SetFault(sim::HoldingBrake::Fault::ContactStuckClosed);
  EXPECT_TRUE(When([] { return (State() & Q_RF) == 0; }, Ms(500)));
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(First(), (std::array<int, 3>{ERR_SRC_AZ, 47, 1}));
  EXPECT_EQ(State() & Q_BRAKE, 0u);
}

// A brake that does not close after the switch-off: error 50, Q_BRAKE_ERR,
// and it stays so (recovery by restart).
TEST_F(BrakeModel, ABrakeThatDoesNotCloseIsReportedAndStays) {
  ASSERT_NO_FATAL_FAILURE(BootChecked());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.05);
  board->brake->SetFault(sim::HoldingBrake::Fault::StuckOpen);
  sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
  EXPECT_TRUE(When([] { return (State() & Q_BRAKE_ERR) != 0; }, Ms(500)));
  Run(0.05);
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(ctlfw::ErrorFifo.List[0].slCode, 50);
  EXPECT_TRUE(board->brake->Open());
  EXPECT_EQ(ctlfw::HoldBrMotorCtrlDoStep, ctlfw::HoldBrMotorCtrlDoStep_FatalBrError);
}

}  // namespace
}  // namespace board_drive
