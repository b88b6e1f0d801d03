// The motor encoder on the whole board: the resolver model on the plant's
// shaft, evaluated by ctlfw's tracking loop, against the true angle and
// speed at the instant of the track samples; its faults through the real
// path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "ControlMod/src/SysLiwBildung.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Encoder/src/Geber.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Resolver.h"
#include "Encoder/src/Sinusgeber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "common/ErrorSources.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/AccessTbl.h"
#include "src/Kommandierung.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

using sim::EncoderFault;
using sim::Us;

constexpr double kTurn = 2 * M_PI;
constexpr double kUnitsPerRad = 65536.0 / kTurn;
constexpr double kTick = 62.5e-6;
constexpr double kRpmPerRadS = 60.0 / kTurn;

int Wrap16(double d) {
  const auto v = static_cast<std::int64_t>(std::llround(d)) & 0xFFFF;
  return static_cast<int>(v >= 0x8000 ? v - 0x10000 : v);
}

class EncoderBoard : public DriveBoard {
 protected:
  // The angle the tracking loop holds after a slice: the demodulated track
  // stands for the middle of the two samples it is made of, half a step
  // before the latest, and the loop's step moves it one step on.
  static constexpr double kShift = 0.5 * kTick;
  int AngleError() const {
    const sim::Board::EncoderSample& s = board->EncoderSliceSample();
    return Wrap16(ctlfw::stResolver.uwTrTheta - (s.theta + s.omega * kShift) * kUnitsPerRad);
  }
  double TrueRpm() const { return board->EncoderSliceSample().omega * kRpmPerRadS; }
  double MeasuredRpm() const { return ctlfw::stGlobDat.slNist[0] * kRpmUnit; }
  // Runs until the 250 us slice has just run (its counter moved).
  void ToPositionSlice() {
    const UNS16 c = ctlfw::uw_tktzlr25;
    ASSERT_TRUE(board->RunUntil([c] { return ctlfw::uw_tktzlr25 != c; }, Us(400), Us(2)));
  }
  SGN32 Xi() const { return ctlfw::SysLiwBildung[0].Out.Xi; }
};

TEST_F(EncoderBoard, ResolverAngleSpeedAndPositionFollowTheHeldShaft) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(ctlfw::stGlobDat.uwPargeber, ctlfw::PAR_R_LGEBER | ctlfw::PAR_RGEBER);
  EXPECT_EQ(ctlfw::stEncConfigData_Kom.uwHwPort, ctlfw::ENC_HW_RES);
  EXPECT_EQ(ctlfw::stEncConfigData_Diw1.pEncBaseData, &ctlfw::stEncBaseData_X130);
  EXPECT_EQ(ctlfw::stEncConfigData_Liw1.pEncBaseData, &ctlfw::stEncBaseData_X130);
  EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_RES_LOST, 0);
  for (const double rpm : {0.0, 10.0, -10.0, 1000.0, -1000.0, 6000.0, -6000.0}) {
    SCOPED_TRACE(rpm);
    board->plant.HoldSpeed(true, rpm / kRpmPerRadS);
    Run(0.05);
    int worstAngle = 0;
    double worstSpeed = 0, sumSpeed = 0;
    SGN32 xi0 = 0;
    double th0 = 0;
    for (int i = 0; i < 12; ++i) {
      ASSERT_NO_FATAL_FAILURE(ToPositionSlice());
      const sim::Board::EncoderSample& s = board->EncoderSliceSample();
      worstAngle = std::max(worstAngle, std::abs(AngleError()));
      worstSpeed = std::max(worstSpeed, std::abs(MeasuredRpm() - TrueRpm()));
      sumSpeed += MeasuredRpm() - TrueRpm();
      // The position counts the angle (65536 per turn) from where it stood.
      const double th = (s.theta + s.omega * kShift) * kUnitsPerRad;
      if (i == 0) {
        xi0 = Xi();
        th0 = th;
      } else {
        EXPECT_NEAR(static_cast<double>(Xi() - xi0), th - th0, 20.0) << i;
      }
      Run(0.0013);
    }
    EXPECT_LE(worstAngle, 20);
    // The speed within 0.5 % or 2 rpm on average; each value carries the
    // converter's quantisation through the loop's proportional path (one
    // step of 12 bits is about 18 rpm of one tick, four ticks averaged).
    EXPECT_LE(std::abs(sumSpeed / 12), std::max(2.0, 0.005 * std::abs(rpm)));
    EXPECT_LE(worstSpeed, std::max(8.0, 0.005 * std::abs(rpm)));
  }
}

// The measured speed's scale: its mean over every 62.5 us step of a span of
// whole turns at a held speed is the plant's within 10 ppm, over a sweep of
// speeds and both directions (the moving average of the default set, 32
// steps, folded into the speed constant).
TEST_F(EncoderBoard, ResolverSpeedHasThePlantsScaleOverASweep) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (const double rpm : {300.0, -300.0, 1000.0, -1000.0, 3000.0, 6000.0, -6000.0}) {
    SCOPED_TRACE(rpm);
    board->plant.HoldSpeed(true, rpm / kRpmPerRadS);
    Run(0.05);
    double sum = 0;
    constexpr int kSamples = 9600;  // every 62.5 us step of 0.6 s: whole turns at each speed
    for (int i = 0; i < kSamples; ++i) {
      board->RunFor(sim::Ns(62500));
      sum += MeasuredRpm();
    }
    const double mean = sum / kSamples;
    EXPECT_NEAR(mean, TrueRpm(), 1e-5 * std::abs(rpm) + 0.005);
  }
}

TEST_F(EncoderBoard, ResolverFollowsTheFastestAccelerationWithinSixty) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.02);
  SetSpeed(static_cast<SGN32>(std::lround(5000 / kRpmUnit)));
  int worst = 0;
  double peakAccel = 0, last = board->plant.OmegaMech();
  for (int i = 0; i < 200 && PlantRpm() < 4500; ++i) {
    Run(0.001);
    peakAccel = std::max(peakAccel, (board->plant.OmegaMech() - last) / 0.001);
    last = board->plant.OmegaMech();
    worst = std::max(worst, std::abs(AngleError()));
  }
  EXPECT_GT(peakAccel, 4000.0);  // rad/s^2: the torque limit on the inertia
  EXPECT_LE(worst, 60);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

TEST_F(EncoderBoard, ResolverLossFreezesAngleAndSpeedAndSetsItsBit) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
  Run(0.05);
  board->encoder.SetFault(EncoderFault::Loss);
  Run(0.002);
  EXPECT_NE(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_RES_LOST, 0);
  const UNS16 angle = ctlfw::stResolver.uwTrTheta;
  const SGN32 speed = ctlfw::stResolver.slSpeed;
  Run(0.01);
  EXPECT_EQ(ctlfw::stResolver.uwTrTheta, angle);
  EXPECT_EQ(ctlfw::stResolver.slSpeed, speed);
  // The last speed stays: that of the tick whose demodulation had one
  // half-wave already gone.
  EXPECT_NEAR(MeasuredRpm(), 300, 30);
  board->encoder.SetFault(EncoderFault::None);
  Run(0.02);
  EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_RES_LOST, 0);
  EXPECT_LE(std::abs(AngleError()), 20);
}

TEST_F(EncoderBoard, ResolverTrimBringsALargerCosineTrackToItsRatio) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(ctlfw::stResolver.swAbglF1, 4096);
  // 5 turns a second: each turn gives one ratio, eight make the trim.
  board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
  Run(0.3);
  EXPECT_NEAR(ctlfw::stResolver.swAbglF1, 4096, 20);  // equal tracks
  // A cosine 10 % larger: the ripple of the angle before the trim settles.
  board->encoder.SetFault(EncoderFault::Imbalance);
  int before = 0;
  for (int i = 0; i < 100; ++i) {
    Run(0.0011);
    before = std::max(before, std::abs(AngleError()));
  }
  Run(2.5);
  EXPECT_NEAR(ctlfw::stResolver.swAbglF1, 4506, 25);
  int after = 0;
  for (int i = 0; i < 100; ++i) {
    Run(0.0011);
    after = std::max(after, std::abs(AngleError()));
  }
  EXPECT_LT(after, before / 3) << before;
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// The sin/cos encoder (2048 periods, kind 0): the fine position at the
// sampling instant, the commutation angle and the speed.
class SinCosBoard : public DriveBoard {
 protected:
  void Boot(const std::function<void()>& more = {}) {
    config.encoder.kind = sim::EncoderKind::SinCos;
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([more] {
      ctlfw::stParameter.uwId32953 = 0x0010;  // synchronous motor, sin/cos encoder
      ctlfw::stParameter.uwId32776 = 2048;    // periods per turn
      ctlfw::stParameter.uwId32960 = 1;       // motor-encoder ratio 1:1
      ctlfw::stParameter.uwId32961 = 1;
      if (more) more();
    }));
  }
  // The fine position the slice formed against the shaft at its sample
  // (8192 steps per period), as a difference modulo one period.
  int FineError() const {
    const sim::Board::EncoderSample& s = board->EncoderSliceSample();
    const double truth = ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(s) / 65536.0 * 2048 * 8192;
    double d = std::fmod(static_cast<double>(static_cast<SGN32>(ctlfw::stEncBaseData_X131.ulSiwl)) - truth, 8192.0);
    if (d > 4096) d -= 8192;
    if (d < -4096) d += 8192;
    return static_cast<int>(std::lround(d));
  }
};

TEST_F(SinCosBoard, FinePositionAndSpeedFollowTheHeldShaft) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(ctlfw::stGlobDat.uwPargeber, ctlfw::PAR_SINGEBER);
  EXPECT_EQ(ctlfw::stGlobDat.pfPosition2, &ctlfw::SinusgeberAuswertung);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const double rpm : {0.0, 10.0, -10.0, 1000.0, -1000.0, 6000.0}) {
    SCOPED_TRACE(rpm);
    board->plant.HoldSpeed(true, rpm / kRpmPerRadS);
    Run(0.03);
    int worst = 0, kommFirst = 0, kommWorst = 0;
    double worstSpeed = 0;
    for (int i = 0; i < 12; ++i) {
      Run(0.0011);
      worst = std::max(worst, std::abs(FineError()));
      // The commutation angle (65536 per turn) against the shaft, up to a constant.
      const sim::Board::EncoderSample& s = board->EncoderSliceSample();
      const int komm =
          Wrap16(ctlfw::stEncBaseData_X131.uwKomm - ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(s));
      if (i == 0) kommFirst = komm;
      kommWorst = std::max(kommWorst, std::abs(Wrap16(komm - kommFirst)));
      const double meas = ctlfw::stGlobDat.slNist[0] * kRpmUnit;
      worstSpeed = std::max(worstSpeed, std::abs(meas - board->EncoderSliceSample().omega * kRpmPerRadS));
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(kommWorst, 1);
    EXPECT_LE(worstSpeed, std::max(1.0, 0.001 * std::abs(rpm)));
    EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & (ctlfw::ERR_HW_SIN_AMPL | ctlfw::ERR_HW_SIN_QUAD), 0);
  }
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// Kind 1: the resolver's tracks read directly as a sin/cos pair (the H flag).
TEST_F(DriveBoard, ResolverEnvelopesWithTheHFlagFollowTheShaft) {
  config.encoder.kind = sim::EncoderKind::ResolverH;
  ASSERT_NO_FATAL_FAILURE(Boot([] { ctlfw::stParameter.uwId32953 = 0x0011; }));
  EXPECT_EQ(ctlfw::stResolverGl.uwHFlag, 1);
  EXPECT_EQ(ctlfw::stSysMst.slVorsteuerIn, -68120);
  for (const double rpm : {0.0, 1000.0, -6000.0}) {
    SCOPED_TRACE(rpm);
    board->plant.HoldSpeed(true, rpm / kRpmPerRadS);
    Run(0.03);
    int worst = 0;
    for (int i = 0; i < 12; ++i) {
      Run(0.0011);
      // No demodulation: the loop's angle is the latest sample's, one step on.
      const sim::Board::EncoderSample& s = board->EncoderSliceSample();
      const double truth =
          ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(s) + s.omega * kTick * kUnitsPerRad;
      worst = std::max(worst, std::abs(Wrap16(ctlfw::stResolver.uwTrTheta - truth)));
    }
    EXPECT_LE(worst, 20);
    EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_RES_LOST, 0);
  }
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

using sim::EncoderFault;
using sim::Ms;

// Encoder faults with the monitoring on (P-0-0005 bit 0): the hardware bit,
// the error entry, Q_ENC_ERR and the pulses off.
std::array<int, 4> Entry(const ctlfw::ErrFifoElemItem& e) {
  return {e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)};
}
bool HasEntry(const std::array<int, 4>& want) {
  for (UNS16 i = 0; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i)
    if (Entry(ctlfw::ErrorFifo.List[i]) == want) return true;
  return false;
}
void Monitoring() { ctlfw::stParameter.ulId32773 |= 0x0001; }

class SinCosFaults : public SinCosBoard {
 protected:
  // Enabled, the shaft held turning at 300 rpm.
  void Turning() {
    ASSERT_NO_FATAL_FAILURE(Boot(Monitoring));
    ctlfw::st_rotpos.uwSwkMerk = 1;  // the commutation found before: no alignment at the enable
    ASSERT_NO_FATAL_FAILURE(Enable());
    board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
    Run(0.05);
    ASSERT_TRUE(board->stm->tim1.MainOutputEnabled());
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  }
  void ExpectFault(UNS16 hwBit, const std::array<int, 4>& entry) {
    EXPECT_TRUE(board->RunUntil([this] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(10), sim::Us(20)));
    Run(0.005);
    EXPECT_NE(ctlfw::stHwCheck.uwErrorHW & hwBit, 0);
    EXPECT_TRUE(HasEntry(entry));
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
  }
};

TEST_F(SinCosFaults, LowAmplitudeFreezesTheEvaluationAndCutsThePulses) {
  ASSERT_NO_FATAL_FAILURE(Turning());
  board->encoder.SetFault(EncoderFault::LowAmplitude);
  ExpectFault(ctlfw::ERR_HW_SIN_AMPL, {ERR_SRC_AW, 7, ERROR_AW_MODUL, 1});
  const UNS32 frozen = ctlfw::stEncBaseData_X131.ulSiwl;
  Run(0.01);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulSiwl, frozen);
}

TEST_F(SinCosFaults, OneLostCountIsCorrectedTheSecondIsAnError) {
  ASSERT_NO_FATAL_FAILURE(Turning());
  board->encoder.LoseCounts(1);
  int worst = 0;
  for (int i = 0; i < 10; ++i) {
    Run(0.0011);
    worst = std::max(worst, std::abs(FineError()));
  }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_SIN_QUAD, 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  board->encoder.LoseCounts(1);
  ExpectFault(ctlfw::ERR_HW_SIN_QUAD, {ERR_SRC_AW, 7, ERROR_AW_MODUL, 20});
}

TEST_F(SinCosFaults, TracksFaultyAtTheSetUp) {
  struct Row {
    const char* what;
    EncoderFault fault;
    int info;
  };
  // The first set-up runs before the checks are armed: a missing signal is
  // then reported by the running evaluation (info 1), changing tracks by
  // the set-up itself (100).
  for (const Row& r : {Row{"no signal", EncoderFault::Loss, 1}, Row{"changing tracks", EncoderFault::Unstable, 100}}) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(Boot([this, r] {
      Monitoring();
      board->encoder.SetFault(r.fault);
    }));
    Run(0.01);
    EXPECT_TRUE(HasEntry({5, 7, 4, r.info}));
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
  }
}

TEST_F(EncoderBoard, ResolverLossWithTheMonitoringCutsThePulsesAndLosesTheCommutation) {
  ASSERT_NO_FATAL_FAILURE(Boot(Monitoring));
  ASSERT_NO_FATAL_FAILURE(Enable());
  board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
  Run(0.05);
  ASSERT_TRUE(board->stm->tim1.MainOutputEnabled());
  // The commutation as a finding would leave it: found.
  ctlfw::RT_Stat.ulState |= Q_SWK;
  board->encoder.SetFault(EncoderFault::Loss);
  EXPECT_TRUE(board->RunUntil([this] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(10), sim::Us(20)));
  Run(0.005);
  EXPECT_NE(ctlfw::stHwCheck.uwErrorHW & ctlfw::ERR_HW_RES_LOST, 0);
  EXPECT_TRUE(HasEntry({ERR_SRC_AW, 7, ERROR_AW_MODUL, 7}));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
  EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_SWK, 0u);
  EXPECT_EQ(ctlfw::stHwCheck.uwGbFehler, 1);
}

// Referencing at the index alone (S-0-0147 bit 11): the first index on
// the turning shaft references; without the index it stays pending and
// reports nothing.
TEST_F(SinCosBoard, ReferencingTakesTheIndexAndWaitsWithoutIt) {
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index);
    ASSERT_NO_FATAL_FAILURE(Boot());
    // A temporary write, as the command channel makes it: its handler
    // hands the referencing control to the position evaluation (the
    // download's plain store reaches only the second instance).
    ctlfw::stMonitor.uwKmdCase = ctlfw::WRITE_PARA_TEMP;
    UNS32 v = 0x0800;
    ctlfw::WriteParameter(147, &v);
    ctlfw::stMonitor.uwKmdCase = 0;
    if (!index) board->encoder.SetFault(EncoderFault::NoIndex);
    board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
    Run(0.02);
    sysfw::SpiRtCtrl().ulControl |= CMD_IWQ_CAL;
    // An index every 200 ms at 5 turns a second.
    const bool referenced =
        board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_IWQ_CAL) != 0; }, Ms(450), sim::Us(250));
    EXPECT_EQ(referenced, index);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    sysfw::SpiRtCtrl().ulControl &= ~CMD_IWQ_CAL;
  }
}

// Referencing at the index with the encoder mounted at a part of a turn:
// the counter's zero is then not the index, and the referenced position is
// the distance travelled from the index whatever the shaft's angle at
// power-on (one index a turn: the encoder's angle modulo a turn). Looked at
// with the shaft at rest afterwards; the index is latched at the counter
// read that follows it, within a 62.5 us step of travel (20 units at 300 rpm).
TEST_F(SinCosBoard, ReferencingAtTheIndexSetsTheDistanceFromItWhateverTheMounting) {
  for (const double turns : {0.0, 0.3, 0.6}) {
    SCOPED_TRACE(turns);
    config.encoder.mountRad = turns * 2 * M_PI;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ctlfw::stMonitor.uwKmdCase = ctlfw::WRITE_PARA_TEMP;
    UNS32 v = 0x0800;
    ctlfw::WriteParameter(147, &v);
    ctlfw::stMonitor.uwKmdCase = 0;
    board->plant.HoldSpeed(true, 300 / kRpmPerRadS);
    Run(0.02);
    sysfw::SpiRtCtrl().ulControl |= CMD_IWQ_CAL;
    ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_IWQ_CAL) != 0; }, Ms(450), sim::Us(250)));
    board->plant.HoldSpeed(true, 0);
    Run(0.005);
    const sim::Board::EncoderSample rest{board->ShaftAngleUnwrappedNow(), 0.0, board->Now()};
    const double want = ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(rest);
    EXPECT_LE(std::abs(Wrap16(ctlfw::SysLiwBildung[0].Out.Xi - want)), 24);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    sysfw::SpiRtCtrl().ulControl &= ~CMD_IWQ_CAL;
  }
}

}  // namespace
}  // namespace board_drive
