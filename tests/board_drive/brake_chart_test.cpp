// The brake chart on the whole board: the ready graph releases the brake
// before Q_RF and waits its opening delay; the switch-off applies it at
// standstill and ends after the closing delay; in manual mode the control
// word's bit alone moves it.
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

}  // namespace
}  // namespace board_drive
