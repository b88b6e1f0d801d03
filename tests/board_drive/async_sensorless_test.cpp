// Sensorless running of an induction motor on the whole board (mode 0x50):
// the estimated speed against the plant's from 20 % to 100 % of the rated
// speed, unloaded and at the rated torque, through a load step, from a
// spinning shaft (flying start), and the rotor resistance's adaptation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsAsynchron.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "common/ErrorSources.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "sim/rigs/default_params.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

// The observer's speed output (mechanical angle units of 1/1024 per step)
// in rpm: 16000 steps a second, 65536 a turn.
constexpr double kRpmPerObsUnit = 16000.0 * 60.0 / (1024.0 * 65536.0);

sim::InductionParams Motor() { return sim::InductionMotor(); }
constexpr double kRatedNm = sim::kInductionRatedNm;
// Vs: the rotor's remanent flux, about 2.6 % of its rated flux (0.0765 Vs).
constexpr double kRemanence = 0.002;

// The board with the induction motor, its data in the drive
// (sim/rigs/default_params) over the default set.
class AsyncSensorless : public DriveBoard {
 protected:
  void Boot(const std::function<void()>& more = {}) {
    config.plant.kind = sim::MotorKind::Induction;
    config.plant.im = Motor();
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([more] {
      for (const sim::DefaultParam& d : sim::InductionMotorParameters()) StoreInCtlfw(d.id, d.value);
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      p.ulId32800 = 0x43;  // speed from the bus through the ramp
      p.slId32780 = 25000;
      p.ulId32781 = 25000;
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

// The flying start (bit 0 of P-0-1421) on a shaft coasting at half the
// rated speed with the pulses off: the speed ramp starts from the
// observer's speed, and the observer cannot find the rotor's. The drive
// magnetises with a standing field (its stator frequency starts at 0), in
// which a spinning unexcited rotor gives no steady EMF; the frequency
// correction is bounded by a share of the stator frequency, so it cannot
// leave 0; the rotor's remanent EMF turns at the rotor's 208 Hz, far
// beyond the observer's 25 Hz filter on the voltage across the flux. The
// speed handed to the ramp is thus near 0: the drive brakes the shaft
// (the power stage's overload warning with it) and then runs it up to the
// set speed, where the estimate holds.
TEST_F(AsyncSensorless, TheFlyingStartOnACoastingRotorStartsTheRampFromStandstill) {
  ASSERT_NO_FATAL_FAILURE(Boot([] { ctlfw::stParameter.uwId34189 = 0x0001; }));
  board->plant.Induction().remanence = kRemanence;
  board->plant.HoldSpeed(true, 2500 * 2 * M_PI / 60);
  Run(0.1);
  board->plant.HoldSpeed(false);
  SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
  sysfw::SpiRtCtrl().ulControl |= CMD_RF;
  // Magnetising: the shaft still near its speed, the estimate near 0.
  double worstEstimate = 0;
  const sim::Time t0 = board->Now();
  while ((ctlfw::RT_Stat.ulState & Q_RF) == 0 && board->Now() - t0 < sim::Seconds(2)) {
    Run(0.001);
    worstEstimate = std::max(worstEstimate, std::abs(EstimatedRpm()));
  }
  ASSERT_NE(ctlfw::RT_Stat.ulState & Q_RF, 0u);
  EXPECT_GT(PlantRpm(), 2300);
  EXPECT_LT(worstEstimate, 125);
  EXPECT_NE(ctlfw::stGlobDat.uwDzReglerStat & 0x0080, 0);  // the ramp still follows the observer
  Run(0.1);
  EXPECT_LT(std::abs(ctlfw::SlsAsyncObsGl.slStart_IstDrz * kRpmUnit), 125);
  // Braked to near standstill, then run up to the set speed.
  double lowest = PlantRpm();
  for (int i = 0; i < 600; ++i) {
    Run(0.001);
    lowest = std::min(lowest, PlantRpm());
  }
  EXPECT_LT(lowest, 250);
  ASSERT_TRUE(RunUpTo(2500, 3.0));
  Run(0.3);
  EXPECT_NEAR(EstimatedRpm(), PlantRpm(), 0.02 * 2500);
  for (UNS16 i = 0; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[i];
    EXPECT_EQ((std::array<int, 4>{e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)}),
              (std::array<int, 4>{ERR_SRC_AW, 53, WARNING_AW_MODUL, 0}));
  }
}

// With the adaptation (bit 1 of P-0-1421) and the plant's rotor 30 % above
// the drive's resistance (a warm rotor), at half speed and rated torque:
// the slip measured from the observer's oscillation (the rotor's small
// remanent flux turns against the field at the slip frequency) lies above
// the model's, and the correction factor rises from 1 towards 1.3.
TEST_F(AsyncSensorless, TheRotorResistanceAdaptationMovesTowardsAWarmRotor) {
  ASSERT_NO_FATAL_FAILURE(Boot([] { ctlfw::stParameter.uwId34189 = 0x0002; }));
  board->plant.Induction().rr = 1.3 * Motor().rr;
  board->plant.Induction().remanence = kRemanence;
  ASSERT_NO_FATAL_FAILURE(EnableMagnetised());
  SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
  ASSERT_TRUE(RunUpTo(2500, 5.0));
  board->plant.SetLoadTorque(kRatedNm);
  const ctlfw::ANISOTROPIE& a = ctlfw::Anisotropie;
  Run(7.0);
  const SGN32 half = a.sl_Korrekturfaktor_u;
  Run(6.99);
  // The plant's slip: its flux's turning less the rotor's (5 pole pairs).
  double slip = 0, angle = board->plant.RotorFluxAngle();
  constexpr int kSteps = 160;
  for (int i = 0; i < kSteps; ++i) {
    Run(62.5e-6);
    const double next = board->plant.RotorFluxAngle();
    slip += (std::remainder(next - angle, 2 * M_PI) / 62.5e-6 - 5 * board->plant.OmegaMech()) / kSteps;
    angle = next;
  }
  // 1.085 after 7 s, 1.147 after 14 s with the speed setpoint constant
  // from 4 s on; the slip measured from the oscillation is the plant's
  // (12.4 against 12.3 rad/s).
  EXPECT_NE(a.sl_W2Mess, 0);
  EXPECT_NEAR(a.sl_W2Mess_Filt * 1e-3, slip, 0.03 * slip);
  EXPECT_GT(half, 1040000);
  EXPECT_GT(a.sl_Korrekturfaktor_u, half + 30000);
  EXPECT_LT(a.sl_Korrekturfaktor_u, 1300000);
  EXPECT_EQ(ctlfw::SlsAsyncObs.slKW2_korr,
            static_cast<SGN32>(static_cast<SGN64>(ctlfw::SlsAsyncObs.slKW2) * a.sl_Korrekturfaktor_u / 1000000));
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

}  // namespace
}  // namespace board_drive
