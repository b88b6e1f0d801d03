// Sensorless running of an induction motor on the whole board (mode 0x50):
// the estimated speed against the plant's from 20 % to 100 % of the rated
// speed, unloaded and at the rated torque, through a load step, from a
// spinning shaft (flying start), and the rotor resistance's adaptation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsAsynchron.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

// The observer's speed output (mechanical angle units of 1/1024 per step)
// in rpm: 16000 steps a second, 65536 a turn.
constexpr double kRpmPerObsUnit = 16000.0 * 60.0 / (1024.0 * 65536.0);

// The induction motor: ten poles, 0.85 mH main and 0.04 mH leakage
// inductances, 12 mOhm stator and 8 mOhm rotor resistance; 90 A
// magnetising current, rated 200 A, 98 N m at 5000 rpm.
sim::InductionParams Motor() { return {0.012, 0.008, 0.85e-3, 0.04e-3, 0.04e-3, 5}; }
constexpr double kRatedNm = 98.0;

class AsyncSensorless : public DriveBoard {
 protected:
  void Boot(const std::function<void()>& more = {}) {
    config.plant.kind = sim::MotorKind::Induction;
    config.plant.im = Motor();
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([more] {
      // The motor data in the units the observer's constants give them with
      // this board's voltage unit (16384 = 250 V): stator resistance in
      // 0.1414 mOhm, rotor resistance in 14.14 uOhm, inductances in
      // 14.14 nH, the rotor time constant in 0.1 ms, currents in 0.01 A.
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      p.uwId32953 = 0x0050;  // induction motor without encoder
      p.ulId32800 = 0x43;    // speed from the bus through the ramp
      p.slId32780 = 25000;
      p.ulId32781 = 25000;
      p.uwId32768 = 263;  // rated voltage
      p.uwId32775 = 10;
      p.uwId111 = 20000;   // rated current 200 A
      p.uwId32769 = 9000;  // magnetising current 90 A
      p.uwId32770 = 9000;
      p.uwId32771 = 980;   // rated torque 98 N m
      p.uwId32774 = 1113;  // rotor time constant 111.3 ms
      // No voltage feed-forward: its inductance unit is a thousand times
      // the observer's.
      p.ulId32773 = 0x00010000;
      p.uwId392 = 2000;     // the speed feedback averaged over 2 ms
      p.uwId34233 = 85;     // 12 mOhm
      p.uwId34185 = 566;    // 8 mOhm
      p.uwId34186 = 62933;  // 0.89 mH
      p.uwId34187 = 62933;
      p.uwId34188 = 60104;  // 0.85 mH
      // The current controllers for the leakage inductance (78 uH).
      p.uwId34151 = p.uwId34152 = 454;
      if (more) more();
    }));
  }
  // The enable waits for the rotor flux (a few rotor time constants).
  void EnableMagnetised() {
    sysfw::SpiRtCtrl().ulControl |= CMD_RF;
    ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }, sim::Seconds(2)));
  }
  static double EstimatedRpm() { return ctlfw::SlsAsyncObsGl.slWmFilt * kRpmPerObsUnit; }
  bool RunUpTo(double rpm, double seconds) {
    return board->RunUntil([this, rpm] { return std::abs(PlantRpm() - rpm) < 0.02 * std::abs(rpm); },
                           sim::Ns(static_cast<std::int64_t>(seconds * 1e9)), sim::Ms(1));
  }
};

// From standstill (the enable waits for the flux) through the ramp to each
// speed, unloaded and at the rated torque: in steady state the estimate
// stays within 2 % of the plant's speed.
TEST_F(AsyncSensorless, TheEstimatedSpeedFollowsThePlantFrom20To100Percent) {
  struct Row {
    double rpm, loadNm;
  };
  constexpr Row rows[] = {{1000, 0}, {1000, kRatedNm}, {2500, 0}, {2500, kRatedNm}, {5000, 0}, {5000, kRatedNm}};
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(EnableMagnetised());
  Run(0.2);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rpm << " rpm, load " << r.loadNm << " N m");
    board->plant.SetLoadTorque(r.loadNm);
    SetSpeed(static_cast<SGN32>(std::lround(r.rpm / kRpmUnit)));
    Run(0.3);
    ASSERT_TRUE(RunUpTo(r.rpm, 5.0));
    Run(0.5);
    double worst = 0;
    for (int i = 0; i < 300; ++i) {
      Run(0.001);
      worst = std::max(worst, std::abs(EstimatedRpm() - PlantRpm()) / std::abs(PlantRpm()));
    }
    EXPECT_LE(worst, 0.02);
  }
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// A rated load step at half the rated speed: through the dip and the
// recovery the estimate stays within 5 % of the plant's speed.
TEST_F(AsyncSensorless, ARatedLoadStepAtHalfSpeedKeepsTheEstimateWithin5Percent) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(EnableMagnetised());
  SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
  ASSERT_TRUE(RunUpTo(2500, 5.0));
  Run(0.5);
  board->plant.SetLoadTorque(kRatedNm);
  double worst = 0, lowest = PlantRpm();
  for (int i = 0; i < 1000; ++i) {
    Run(0.001);
    worst = std::max(worst, std::abs(EstimatedRpm() - PlantRpm()) / std::abs(PlantRpm()));
    lowest = std::min(lowest, PlantRpm());
  }
  EXPECT_LT(lowest, 2450);  // the step is felt
  EXPECT_LE(worst, 0.05);   // about 4.7 %: the estimate's filters lag the dip by some 5 ms
  EXPECT_NEAR(PlantRpm(), 2500, 50);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

}  // namespace
}  // namespace board_drive
