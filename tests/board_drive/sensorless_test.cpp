// Synchronous sensorless running on the whole board, against the plant's
// true angle and speed: the start in open loop and the change to closed
// loop, the speed and angle held at a few speeds, the start's failures,
// and the estimate beside an encoder taking over when the encoder fails.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsSynchron.h"
#include "common/ErrorSources.h"
#include "sim/parts/encoder.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

constexpr double kElecTurn = 2 * M_PI;

int Wrap16Sls(double d) {
  const auto v = static_cast<std::int64_t>(std::llround(d)) & 0xFFFF;
  return static_cast<int>(v >= 0x8000 ? v - 0x10000 : v);
}

class SyncSensorless : public DriveBoard {
 protected:
  void Boot(const std::function<void()>& more = {}) {
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([more] {
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      p.uwId32953 = 0x0040;  // synchronous motor without encoder
      p.ulId32800 = 0x43;    // speed from the bus through the ramp
      p.slId32780 = 25000;   // about 2000 rpm/s up and down
      p.ulId32781 = 25000;
      p.uwId392 = 2000;     // the speed feedback averaged over 32 steps (2 ms)
      p.uwId34233 = 127;    // stator resistance in the drive's unit (as the inductances)
      p.uwId34069 = 10000;  // starting current 100 A
      p.uwId33149 = 34000;  // saturation current 340 A
      if (more) more();
    }));
  }
  // The estimated electrical angle against the plant's (65536 a turn). The
  // estimate stands for the rotor one and a half steps back: it reads the
  // voltages of two steps ago and the currents' change over the last one.
  int AngleError() const {
    const sim::Plant& pl = board->plant;
    const double back = 1.5 * pl.HalfPeriod() * pl.OmegaMech() * pl.Params().pmsm.polePairs;
    const double est = ctlfw::stSls.uwKWinkelEst * double(ctlfw::stSls.uwPolPaare);
    return Wrap16Sls(est - (pl.ThetaElec() - back) * 65536.0 / kElecTurn);
  }
  static UNS16 Status() { return ctlfw::stSlsGl.uwStatus; }
  // Runs until the plant turns within 2 % of a speed (the ramp takes its time).
  bool RunUpTo(double rpm, double seconds) {
    return board->RunUntil([this, rpm] { return std::abs(PlantRpm() - rpm) < 0.02 * std::abs(rpm); },
                           sim::Ns(static_cast<std::int64_t>(seconds * 1e9)), sim::Ms(1));
  }
};

// From standstill the field turns in open loop with the starting current
// until the EMF is there, then the estimate takes over within 2 s; in
// closed loop the speed stays within 1 % and the estimate within 10 degrees
// electrical of the rotor at 20 %, 50 % and 100 % of the rated speed,
// under load, and after a reversal through standstill. The closed loop,
// once taken, is not left while the EMF holds.
TEST_F(SyncSensorless, StartsOpenThenHoldsSpeedAndAngleClosed) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(1000 / kRpmUnit)));
  bool sawOpen = false;
  const sim::Time t0 = board->Now();
  ASSERT_TRUE(board->RunUntil(
      [&sawOpen] {
        sawOpen |= (Status() & ctlfw::SLS_OPEN_LOOP) != 0;
        return (Status() & ctlfw::SLS_ACTIVE) != 0 && (Status() & ctlfw::SLS_OPEN_LOOP) == 0;
      },
      sim::Seconds(2), sim::Us(250)));
  EXPECT_TRUE(sawOpen);
  EXPECT_NE(Status() & ctlfw::SLS_OPEN_LOOP_ENTERED, 0);
  EXPECT_LE(board->Now() - t0, sim::Seconds(2));
  struct Row {
    double rpm, loadNm;
  };
  constexpr Row rows[] = {{1000, 0}, {2500, 0}, {2500, 60}, {5000, 0}, {-2500, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rpm << " rpm, load " << r.loadNm << " N m");
    SetSpeed(static_cast<SGN32>(std::lround(r.rpm / kRpmUnit)));
    board->plant.SetLoadTorque(r.loadNm);
    ASSERT_TRUE(RunUpTo(r.rpm, 5.0));
    Run(0.5);
    int worstAngle = 0;
    double worstRpm = 0;
    bool closed = true;
    for (int i = 0; i < 300; ++i) {
      Run(0.001);
      closed &= (Status() & ctlfw::SLS_ACTIVE) != 0 && (Status() & ctlfw::SLS_OPEN_LOOP) == 0;
      worstAngle = std::max(worstAngle, std::abs(AngleError()));
      worstRpm = std::max(worstRpm, std::abs(PlantRpm() - r.rpm));
    }
    EXPECT_TRUE(closed);
    EXPECT_LE(worstRpm, 0.01 * std::abs(r.rpm));
    EXPECT_LE(worstAngle, 1820);  // 10 degrees electrical
  }
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

std::array<int, 4> FifoEntry(const ctlfw::ErrFifoElemItem& e) {
  return {e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)};
}

// What keeps the start from succeeding: open motor leads (the current does
// not follow: reported at the 320th open-loop step), a blocked rotor (no
// EMF for 640 steps), and motor data without resistance or inductance
// (reported by the drive initialisation).
TEST_F(SyncSensorless, StartFailuresAreReported) {
  struct Row {
    const char* what;
    std::function<void()> params;
    std::function<void(sim::Board&)> plant;
    std::array<int, 4> want;
    double minMs, maxMs;  // after the open loop began; both 0: at the initialisation
  };
  const Row rows[] = {
      {"leads open",
       {},
       [](sim::Board& b) { b.plant.SetLeadsOpen(true); },
       {ERR_SRC_AW, 61, ERROR_AW_MODUL, 3},
       19.9,
       20.1},
      {"rotor blocked",
       {},
       [](sim::Board& b) { b.plant.HoldSpeed(true, 0.0); },
       {ERR_SRC_AW, 61, ERROR_AW_MODUL, 2},
       40.0,
       200.0},
      {"no resistance",
       [] { ctlfw::stParameter.uwId34233 = ctlfw::stParameter.uwId34164 = 0; },
       {},
       {ERR_SRC_BAV, 174, KONFIG_FEHLER, 1},
       0,
       0},
      {"no inductance",
       [] { ctlfw::stParameter.uwId34045 = ctlfw::stParameter.uwId34046 = ctlfw::stParameter.uwId34167 = 0; },
       {},
       {ERR_SRC_BAV, 174, KONFIG_FEHLER, 2},
       0,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(Boot(r.params));
    if (r.maxMs == 0) {
      ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
      EXPECT_EQ(FifoEntry(ctlfw::ErrorFifo.List[0]), r.want);
      continue;
    }
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    r.plant(*board);
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(1000 / kRpmUnit)));
    ASSERT_TRUE(board->RunUntil([] { return (Status() & ctlfw::SLS_OPEN_LOOP) != 0; }, sim::Ms(100), sim::Ns(62500)));
    const sim::Time t0 = board->Now();
    ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt != 0; }, sim::Ms(500), sim::Ns(62500)));
    const double ms = sim::ToUs(board->Now() - t0) / 1000;
    EXPECT_EQ(FifoEntry(ctlfw::ErrorFifo.List[0]), r.want);
    EXPECT_GE(ms, r.minMs);
    EXPECT_LE(ms, r.maxMs);
    EXPECT_EQ(ctlfw::stSlsGl.uwErrorStat & 1, 1);
    Run(0.005);
    EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);  // reported once
  }
}

// The estimate beside the resolver (bit 29 of P-0-0005): it only watches
// while the encoder is right; when the encoder's signal fails it takes the
// drive over and keeps the motor turning, or brakes it with the torque of
// P-0-0382 ramped in and fed to the current loop.
class SensorlessMonitor : public SyncSensorless {
 protected:
  // monitoring: the encoder checks on too (bit 0 of P-0-0005).
  void Boot(UNS16 brakeTorque, bool monitoring = false) {
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([brakeTorque, monitoring] {
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      // The take-over alone meets the encoder's failure unless the encoder
      // monitoring (bit 0, on in the default set) is asked for.
      p.ulId32773 = (p.ulId32773 | 1u << 29) & ~1u;
      if (monitoring) p.ulId32773 |= 1u;
      p.uwId33151 = 300;  // 30 degrees electrical
      p.uwId33150 = brakeTorque;
      p.uwId392 = 2000;  // the speed feedback averaged over 2 ms, as the estimate needs
      p.uwId34233 = 127;
      p.uwId33149 = 34000;
    }));
  }
};

TEST_F(SensorlessMonitor, WatchesTheEncoderAndTakesOverWhenItsSignalFails) {
  for (const UNS16 brakeTorque : {0, 200}) {  // 0.1 % of the rated torque
    SCOPED_TRACE(brakeTorque);
    ASSERT_NO_FATAL_FAILURE(Boot(brakeTorque));
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
    ASSERT_TRUE(RunUpTo(2500, 2.0));
    Run(0.3);
    // Watching: the estimate runs beside the encoder, nothing is reported.
    EXPECT_EQ(Status() & (ctlfw::SLS_EMK_OK | ctlfw::SLS_ACTIVE), ctlfw::SLS_EMK_OK);
    EXPECT_LE(std::abs(AngleError()), 1820);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_DYNBR_ACT, 0u);
    board->encoder.SetFault(sim::EncoderFault::Loss);
    ASSERT_TRUE(board->RunUntil([] { return (Status() & ctlfw::SLS_TAKEN_OVER) != 0; }, sim::Ms(5), sim::Ns(62500)));
    EXPECT_NE(Status() & ctlfw::SLS_ACTIVE, 0);
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_DYNBR_ACT, 0u);
    if (brakeTorque == 0) {
      Run(0.5);
      EXPECT_NEAR(PlantRpm(), 2500, 50);
      EXPECT_LE(std::abs(AngleError()), 1820);
      EXPECT_TRUE(board->stm->tim1.MainOutputEnabled());
    } else {
      // The ramp, 15 a step, reaches the braking torque within a ms; the
      // current loop takes it: the plant's torque works against the motion.
      Run(0.05);
      const double want = -brakeTorque / 1000.0 * 122.0;
      EXPECT_EQ(ctlfw::stSls.swTorqueRamp, -static_cast<SGN16>(brakeTorque));
      EXPECT_NEAR(board->plant.Torque(), want, 0.1 * std::abs(want));
      const double before = PlantRpm();
      Run(0.1);
      // About 24 N m on 0.0383 kg m2: some 640 rpm less in 0.1 s.
      EXPECT_NEAR(before - PlantRpm(), -want / 0.0383 * 0.1 * 60 / kElecTurn, 100);
    }
  }
}

// With the encoder checks armed the signal loss is reported and the
// encoder's error set, but the estimate that took over keeps the pulses on:
// the drive's error reaction brakes the motor under control, and the pulses
// go off only once it has slowed down (without the exception they went off
// within a millisecond of the take-over and the motor coasted).
TEST_F(SensorlessMonitor, TheEncoderCheckReportsTheLossAndKeepsThePulsesOnAfterTheTakeOver) {
  ASSERT_NO_FATAL_FAILURE(Boot(0, true));
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
  ASSERT_TRUE(RunUpTo(2500, 2.0));
  Run(0.3);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  board->encoder.SetFault(sim::EncoderFault::Loss);
  ASSERT_TRUE(board->RunUntil([] { return (Status() & ctlfw::SLS_TAKEN_OVER) != 0; }, sim::Ms(5), sim::Ns(62500)));
  // The 1 ms check reports the loss.
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt != 0; }, sim::Ms(5), sim::Ns(62500)));
  EXPECT_EQ(FifoEntry(ctlfw::ErrorFifo.List[0]), (std::array<int, 4>{ERR_SRC_AW, 7, ERROR_AW_MODUL, 7}));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_ENC_ERR, 0u);
  const sim::Time reported = board->Now();
  ASSERT_TRUE(board->RunUntil([this] { return !board->stm->tim1.MainOutputEnabled(); }, sim::Ms(500), sim::Us(250)));
  EXPECT_GE(board->Now() - reported, sim::Ms(10));
  EXPECT_LT(PlantRpm(), 1000);  // braked from 2500
}

// A commutation offset beyond P-0-0383 (the resolver turned on its shaft):
// the estimate reports the deviation and takes the drive over.
TEST_F(SensorlessMonitor, ACommutationOffsetBeyondTheLimitIsReportedAndTakenOver) {
  ASSERT_NO_FATAL_FAILURE(Boot(0));
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
  ASSERT_TRUE(RunUpTo(2500, 2.0));
  Run(0.3);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  // The offset turned back 20 degrees electrical: the estimate (which lags
  // the rotor by its step and a half, some 14 degrees here) stays within
  // the limit of 30.
  ctlfw::stGeber.uwKommOffset = static_cast<UNS16>(ctlfw::stGeber.uwKommOffset - 364);
  Run(0.1);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  EXPECT_EQ(Status() & ctlfw::SLS_TAKEN_OVER, 0);
  // 60 degrees do not.
  ctlfw::stGeber.uwKommOffset = static_cast<UNS16>(ctlfw::stGeber.uwKommOffset - 728);
  ASSERT_TRUE(board->RunUntil([] { return (Status() & ctlfw::SLS_TAKEN_OVER) != 0; }, sim::Ms(50), sim::Ns(62500)));
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(FifoEntry(ctlfw::ErrorFifo.List[0]), (std::array<int, 4>{ERR_SRC_AW, 61, ERROR_AW_MODUL, 1}));
  EXPECT_NE(Status() & ctlfw::SLS_ACTIVE, 0);
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_DYNBR_ACT, 0u);
  EXPECT_EQ(ctlfw::stGeber.uwKommOffset, 0);
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// The speed the loop runs on (the estimate's step through the 2 ms moving
// average) against the rotor's: its mean over a second is the rotor's, but
// one reading swings around it. The EMF is formed from the set voltages,
// and the power stage's dead time (1.667 us; the compensation ID 34184 takes
// at most 10 timer counts, a small part of it) adds a voltage error that
// makes the angle wobble by a few degrees at about 200 Hz: at 1000 rpm one
// reading lies up to 12 % off, less at higher speeds where the EMF is
// larger; without the dead time the readings stay within 0.5 %.
TEST_F(SyncSensorless, TheLoopsSpeedIsTheRotorsOnAverageAndSwingsWithTheDeadTime) {
  struct Row {
    double rpm;
    bool deadTime;
    double swingAbove, swingBelow;  // the largest reading's distance from the mean, share of the speed
  };
  constexpr Row rows[] = {{1000, true, 0.05, 0.15}, {1000, false, 0.0, 0.005}, {2500, true, 0.01, 0.05}};
  const double boardDeadTime = config.plant.inv.deadTime;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rpm << " rpm, dead time " << r.deadTime);
    config.plant.inv.deadTime = r.deadTime ? boardDeadTime : 0.0;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(Enable());
    SetSpeed(static_cast<SGN32>(std::lround(r.rpm / kRpmUnit)));
    ASSERT_TRUE(RunUpTo(r.rpm, 3.0));
    Run(0.5);
    constexpr int kSteps = 16000;  // 1 s
    double mean = 0, plant = 0, lo = 1e9, hi = -1e9;
    for (int i = 0; i < kSteps; ++i) {
      Run(62.5e-6);
      const double n = ctlfw::SysDzr[0].Out.AnzDzIst * kRpmUnit;
      mean += n / kSteps;
      plant += PlantRpm() / kSteps;
      lo = std::min(lo, n);
      hi = std::max(hi, n);
    }
    EXPECT_EQ(ctlfw::stGlobDat.slNist[0], ctlfw::SysDzr[0].Out.AnzDzIst);
    EXPECT_NEAR(plant, r.rpm, 0.002 * r.rpm);
    EXPECT_NEAR(mean, plant, 0.002 * r.rpm);
    const double swing = std::max(hi - mean, mean - lo) / r.rpm;
    EXPECT_GE(swing, r.swingAbove);
    EXPECT_LE(swing, r.swingBelow);
  }
}

// A rotor coasting at 2500 rpm when the drive is enabled at that speed.
// The estimate finds it at once, but the current loop holds zero current in
// a frame that does not turn with it (before the enable's end it stands,
// in the open loop it turns with the ramp, which starts from 0): the EMF
// drives a braking current. The flying start (bit 0 of P-0-1421) starts the
// open loop without current and takes the closed loop without checking the
// EMF against the ramp's speed: the speed controller, its setpoint the ramp
// far below the rotor, brakes at the torque limit until the closed loop is
// lost near 400 rpm; the open loop without current then finds too little
// EMF and stops the drive (5, 61, 4, 2). Without it the open loop waits with
// its starting current until the ramp meets the braked rotor, and the
// closed loop runs it up to the set speed.
TEST_F(SyncSensorless, ACoastingRotorIsBrakedBeforeTheClosedLoopTakesIt) {
  struct Row {
    const char* what;
    UNS16 bits34189;
    double lowestAbove, lowestBelow;  // the rotor's lowest speed after the closed loop took it
    bool runsUp;
  };
  const Row rows[] = {{"flying start", 0x0001, 0, 450, false}, {"plain start", 0x0000, 450, 800, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const UNS16 bits = r.bits34189;
    ASSERT_NO_FATAL_FAILURE(Boot([bits] { ctlfw::stParameter.uwId34189 = bits; }));
    board->plant.HoldSpeed(true, 2500 * 2 * M_PI / 60);
    Run(0.1);
    board->plant.HoldSpeed(false);
    SetSpeed(static_cast<SGN32>(std::lround(2500 / kRpmUnit)));
    sysfw::SpiRtCtrl().ulControl |= CMD_RF;
    ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; }, sim::Ms(100), sim::Us(250)));
    // Braked with the pulses on while the estimate follows the rotor.
    EXPECT_GT(PlantRpm(), 1500);
    EXPECT_LT(PlantRpm(), 2100);
    EXPECT_NE(Status() & ctlfw::SLS_EMK_OK, 0);
    EXPECT_NEAR(ctlfw::stSls.slDz * kRpmUnit, PlantRpm(), 0.1 * PlantRpm());
    ASSERT_TRUE(
        board->RunUntil([] { return (Status() & ctlfw::SLS_ACTIVE) != 0 && (Status() & ctlfw::SLS_OPEN_LOOP) == 0; },
                        sim::Seconds(1), sim::Ns(62500)));
    const double ramp = ctlfw::SysDzr[0].Out.DzSollRampe * kRpmUnit;
    if (r.runsUp)
      EXPECT_NEAR(ramp, PlantRpm(), 0.2 * PlantRpm());
    else
      EXPECT_LT(ramp, 0.2 * PlantRpm());
    double lowest = PlantRpm();
    for (int i = 0; i < 300; ++i) {
      Run(0.001);
      lowest = std::min(lowest, PlantRpm());
    }
    EXPECT_GT(lowest, r.lowestAbove);
    EXPECT_LT(lowest, r.lowestBelow);
    if (r.runsUp) {
      EXPECT_TRUE(RunUpTo(2500, 2.0));
      EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
      continue;
    }
    ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 1);
    EXPECT_EQ(FifoEntry(ctlfw::ErrorFifo.List[0]), (std::array<int, 4>{ERR_SRC_AW, 61, ERROR_AW_MODUL, 2}));
    EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
  }
}

}  // namespace
}  // namespace board_drive
