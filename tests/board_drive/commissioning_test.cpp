// The commissioning functions on the whole board, against the plant's true
// values: the current-sensor offsets tracked with the pulses off, the rotor
// alignment of the run-up on an incremental encoder (both variants) with
// the commutation check, a reversed encoder, the movement test, and the
// displays.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>

#include "ControlMod/src/SysMst.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "common/ErrorSources.h"
#include "src/Bav.h"
#include "sim/rigs/sysfw_client.h"
#include "src/Error.h"
#include "src/Kommandierung.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"
#include "tests/soak.h"

namespace board_drive {
namespace {

constexpr double kTurn = 2 * M_PI;
constexpr int kPolePairs = 10;

[[maybe_unused]] int Wrap16(double d) {
  const auto v = static_cast<std::int64_t>(std::llround(d)) & 0xFFFF;
  return static_cast<int>(v >= 0x8000 ? v - 0x10000 : v);
}
std::array<int, 4> Entry(const ctlfw::ErrFifoElemItem& e) {
  return {e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1)};
}
[[maybe_unused]] bool HasEntry(const std::array<int, 4>& want) {
  for (UNS16 i = 0; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i)
    if (Entry(ctlfw::ErrorFifo.List[i]) == want) return true;
  return false;
}

// The drive's electrical commutation angle against the plant's rotor angle
// (65536 per electrical turn; the default board counts both the same way).
int CommutationError(const sim::Board& b) {
  return Wrap16(kPolePairs * ctlfw::stGeber.uwKomm - b.plant.ThetaElec() * 65536.0 / kTurn);
}

// With the pulses off the current loop tracks the sensors' offsets and the
// 1 ms slice hands them to the converter's scaling: the three currents read
// zero within 0.2 % of the inverter's peak current (16384).
TEST_F(DriveBoard, CurrentsReadZeroWithThePulsesOffWhateverTheSensorOffsets) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  constexpr std::array<double, 3> rows[] = {{0, 0, 0}, {40, 40, 40}, {-40, -40, -40}, {40, -40, 0}, {-40, 25, 40}};
  for (const std::array<double, 3>& err : rows) {
    SCOPED_TRACE(testing::Message() << err[0] << " " << err[1] << " " << err[2]);
    for (int k = 0; k < 3; ++k) board->plant.Sensor(k).offset = 2048 + err[k];
    Run(0.25);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(ctlfw::stAdWandler.swAdResult[k]), 33) << k;
  }
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// The run-up on an incremental encoder (sin/cos, kind 0) finds the
// commutation by the rotor alignment; the board's shaft is turned by hand
// between the runs.
class Alignment : public DriveBoard {
 protected:
  void Boot(double mountRad, const std::function<void()>& more = {}, sim::EncoderKind kind = sim::EncoderKind::SinCos) {
    config.encoder.kind = kind;
    config.encoder.mountRad = mountRad;
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([more, kind] {
      if (kind == sim::EncoderKind::SinCos) {
        ctlfw::stParameter.uwId32953 = 0x0010;  // synchronous motor, sin/cos encoder
        ctlfw::stParameter.uwId32776 = 2048;
        ctlfw::stParameter.uwId32960 = 1;
        ctlfw::stParameter.uwId32961 = 1;
      } else {
        ctlfw::stParameter.uwId32953 = 0x0011;  // synchronous motor, resolver tracks as envelopes
      }
      ctlfw::stParameter.uwId34094 = 65535;  // the current's rise: about 230 ms
      ctlfw::stParameter.uwId34099 = 50;     // dwell 50 ms
      if (more) more();
    }));
    // The bare rotor on the aligning current rings at about 28 Hz for
    // seconds (its friction is all the damping it has); the bench couples
    // a damped load, as the alignment needs the rotor to settle in a dwell.
    board->plant.Mech().viscous = 5.0;
  }
  // The shaft turned to an electrical angle (degrees) with the drive off.
  void TurnShaftTo(double deg) {
    const double target = deg / 360.0 * kTurn / kPolePairs;
    double d = std::remainder(target - board->plant.ThetaMech(), kTurn / kPolePairs);
    board->plant.HoldSpeed(true, d / 0.1);
    Run(0.1);
    board->plant.HoldSpeed(false);
    Run(0.05);
  }
  // Enabled: the run-up with the alignment; false when it did not end.
  bool EnableWithAlignment(double seconds = 8) {
    ctlfw::st_rotpos.uwSwkMerk = 0;
    sysfw::SpiRtCtrl().ulControl |= CMD_RF;
    return board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_RF) != 0; },
                           sim::Ns(static_cast<std::int64_t>(seconds * 1e9)), sim::Ms(5));
  }
};

TEST_F(Alignment, BothVariantsFindTheCommutationFromAnyStartAndMounting) {
  struct Row {
    double mount;  // rad
    bool littleMotion;
    double start;  // electrical degrees
  };
  // Four starts, both variants and two mountings; the soak build runs each
  // start with both variants.
  constexpr Row all[] = {{0.0, false, 30}, {0.0, true, 120},  {0.0, false, 210}, {0.0, true, 300},
                         {2.0, true, 30},  {2.0, false, 120}, {2.0, true, 210},  {2.0, false, 300}};
  constexpr Row some[] = {{0.0, false, 30}, {0.0, true, 120}, {2.0, true, 210}, {2.0, false, 300}};
  double mount = -1;
  for (const Row& r : soak::kFull ? std::span<const Row>(all) : std::span<const Row>(some)) {
    SCOPED_TRACE(testing::Message() << r.mount << " " << r.littleMotion << " " << r.start);
    if (r.mount != mount) {
      ASSERT_NO_FATAL_FAILURE(Boot(r.mount));
      mount = r.mount;
    }
    if (r.littleMotion)
      ctlfw::stParameter.ulId32773 |= 1u << 28;
    else
      ctlfw::stParameter.ulId32773 &= ~(1u << 28);
    ASSERT_NO_FATAL_FAILURE(TurnShaftTo(r.start));
    ASSERT_TRUE(EnableWithAlignment());
    EXPECT_NE(ctlfw::RT_Stat.ulState & Q_SWK, 0u);
    // Within 3 degrees electrical.
    EXPECT_LE(std::abs(CommutationError(*board)), 546);
    Run(0.05);
    EXPECT_GE(ctlfw::stSwkCheck.swIst_m, r.littleMotion ? 0 : 90);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    ASSERT_NO_FATAL_FAILURE(Disable());
  }
}

// The rotor alignment as a service command (60837) from sysfw over the
// link's command block: the chart asks the ready graph for the service
// enable, aligns, keeps the enable until sysfw takes CMD_RF away, then puts
// the motor model back and answers done.
class AlignmentCommand : public Alignment {
 protected:
  struct Result {
    bool answered = false, failed = false;
    int fieldError = 0;    // the field's angle (the soft commutation's) against the plant's, 65536 a turn
    bool aligned = false;  // the chart reached its wait for the enable's end
    SGN16 slope = 0;       // the line check's slope x 100
  };
  // Starts 60837 over the link, gives the enable once the chart asks for
  // it and takes it away 0.1 s after the alignment has ended.
  Result RunCommand() {
    Result res;
    // One client per board: its task lives as long as the board's netX.
    if (clientBoard != board.get()) {
      client = std::make_unique<sim::SysfwClient>(*board);
      clientBoard = board.get();
    }
    // The command block is SystemCommand's too: the test's job goes in once
    // the start-up's jobs (the database's default image, the set after it)
    // are through and the block is idle.
    EXPECT_TRUE(board->RunUntil(
        [] {
          return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING &&
                 sysfw::stSpiCmd[SPI_CHANNEL_CTL].uwCmdZustand == 0;
        },
        sim::Seconds(10), sim::Ms(1)));
    UNS16 answer = 1;
    client->Post([&answer] {
      ST_SPI_CMD_BLK& c = sysfw::stSpiControl[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unCtrl.stCmd;
      c.uwCmd = ctlfw::SERVICE_CMD;
      c.uwPara = ctlfw::AUSRICHTEN_ROTOR;
      c.unPara.ulData[0] = 0;
      while ((answer = sysfw::SpiSetCmdBlock(SPI_CHANNEL_CTL)) == 1) rX_SysSleepTask(1);
    });
    ctlfw::st_rotpos.uwSwkMerk = 0;
    const bool asked = board->RunUntil(
        [] {
          return ctlfw::SCmdDoStep == ctlfw::SCmdDoStep_WartenAufRF || ctlfw::SCmdData.uwStatus == ctlfw::SCMD_ERROR;
        },
        sim::Seconds(2), sim::Ms(1));
    if (asked && ctlfw::SCmdDoStep == ctlfw::SCmdDoStep_WartenAufRF) {
      sysfw::SpiRtCtrl().ulControl |= CMD_RF;
      res.aligned = board->RunUntil([] { return ctlfw::SCmdDoStep == ctlfw::SCmdDoStep_WartenAufRfInaktiv; },
                                    sim::Seconds(10), sim::Ms(1));
      Run(0.1);
      res.fieldError = Wrap16(ctlfw::stSysMst.uwWinkSoftKomm - board->plant.ThetaElec() * 65536.0 / kTurn);
      res.slope = ctlfw::stSwkCheck.swIst_m;
    }
    sysfw::SpiRtCtrl().ulControl &= ~CMD_RF;
    res.answered = board->RunUntil([this] { return client->Idle(); }, sim::Seconds(5), sim::Ms(1));
    res.failed = answer != 0 || (sysfw::stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_CMD].unStat.stCmd.uwCmd & CMD_ERR) != 0;
    return res;
  }
  std::unique_ptr<sim::SysfwClient> client;
  const sim::Board* clientBoard = nullptr;
};

// On the resolver board (the encoder kinds with an absolute angle take the
// command) from four shaft positions and two mountings: the rotor ends on
// the field's angle within 3 degrees electrical, the line check passes, and
// the command answers done with the enable gone and the model back.
TEST_F(AlignmentCommand, TheRotorAlignmentCommandAlignsFromAnyStartAndMounting) {
  struct Row {
    double mount;  // rad
    double start;  // electrical degrees
  };
  constexpr Row all[] = {{0.0, 30}, {0.0, 120}, {0.0, 210}, {0.0, 300}, {2.0, 30}, {2.0, 120}, {2.0, 210}, {2.0, 300}};
  constexpr Row some[] = {{0.0, 30}, {0.0, 210}, {2.0, 120}, {2.0, 300}};
  double mount = -1;
  for (const Row& r : soak::kFull ? std::span<const Row>(all) : std::span<const Row>(some)) {
    SCOPED_TRACE(testing::Message() << r.mount << " " << r.start);
    if (r.mount != mount) {
      ASSERT_NO_FATAL_FAILURE(Boot(r.mount, {}, sim::EncoderKind::ResolverH));
      mount = r.mount;
    }
    ASSERT_NO_FATAL_FAILURE(TurnShaftTo(r.start));
    const Result res = RunCommand();
    EXPECT_TRUE(res.aligned);
    EXPECT_LE(std::abs(res.fieldError), 546);
    EXPECT_GE(res.slope, 90);
    EXPECT_LE(res.slope, 130);
    EXPECT_TRUE(res.answered);
    EXPECT_FALSE(res.failed);
    EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_RF, 0u);
    EXPECT_EQ(ctlfw::SCmdData.uwRfControl, 0);
    EXPECT_EQ(ctlfw::stSysMst.uwWinkSoftKomm, 0);
    EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
    Run(0.2);
  }
}

// The incremental encoder has no absolute angle to align: the command is
// refused (22, 16, 2) with the pulses cut, and answers failed.
TEST_F(AlignmentCommand, TheRotorAlignmentCommandIsRefusedOnAnIncrementalEncoder) {
  ASSERT_NO_FATAL_FAILURE(Boot(0.0));
  const Result res = RunCommand();
  EXPECT_FALSE(res.aligned);
  EXPECT_TRUE(res.answered);
  EXPECT_TRUE(res.failed);
  EXPECT_TRUE(HasEntry({ERR_SRC_SEEP, 16, ERROR_AW_MODUL, 2}));
  EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
}

// A reversed encoder: the measured angles run against the applied ones,
// the check reports a negative slope and cuts the pulses.
TEST_F(Alignment, AReversedEncoderFailsTheCheck) {
  config.encoder.direction = +1;
  ASSERT_NO_FATAL_FAILURE(Boot(0.0));
  ASSERT_NO_FATAL_FAILURE(TurnShaftTo(100));
  EnableWithAlignment();
  Run(0.05);
  EXPECT_TRUE(HasEntry({ERR_SRC_AW, 58, ERROR_AW_MODUL, 11}));
  EXPECT_LT(ctlfw::stSwkCheck.swIst_m, 0);
  EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
}

// P-0-1327 negative: the field first turns 45 degrees mechanical forward and
// back in 128 steps each way; with 10 pole pairs that is 81920 electrical
// units, past the 16-bit angle, and the test still ends.
TEST_F(Alignment, TheMovementTestEndsAtTenPolePairs) {
  ASSERT_NO_FATAL_FAILURE(Boot(0.0, [] { ctlfw::stParameter.uwId34095 = static_cast<UNS16>(-150); }));
  ASSERT_NO_FATAL_FAILURE(TurnShaftTo(60));
  ctlfw::st_rotpos.uwSwkMerk = 0;
  sysfw::SpiRtCtrl().ulControl |= CMD_RF;
  // The field's travel, followed by the rotor: forward, then back.
  double fwd = 0, back = 0, last = board->plant.ThetaMech(), travel = 0;
  bool sawTest = false;
  for (int i = 0; i < 800 && (ctlfw::RT_Stat.ulState & Q_RF) == 0; ++i) {
    Run(0.01);
    const UNS16 c = ctlfw::st_rotpos.uw_komcase;
    if (c == 2 || c == 3) sawTest = true;
    if (sawTest) travel += std::remainder(board->plant.ThetaMech() - last, kTurn);
    last = board->plant.ThetaMech();
    fwd = std::max(fwd, travel);
    back = std::min(back, travel - fwd);
  }
  ASSERT_NE(ctlfw::RT_Stat.ulState & Q_RF, 0u);
  EXPECT_TRUE(sawTest);
  EXPECT_NEAR(fwd * 360 / kTurn, 45.0, 3.0);  // mechanical degrees
  EXPECT_NEAR(back * 360 / kTurn, -45.0, 3.0);
  EXPECT_LE(std::abs(CommutationError(*board)), 546);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

// The electrical displays (active power, torque constant) scale the loop's
// voltage by the power unit's DC reference with constants for a voltage
// unit 5 sqrt 2 larger than this board's full PWM swing (16384 = half the
// 500 V reference): they read the plant's values divided by this.
constexpr double kVoltUnitRatio = 5 * M_SQRT2;

// Held at a speed against a load, motoring and braking both ways: the
// mechanical power from the displayed torque (P-0-1431, its magnitude
// P-0-0332) against the plant's shaft power, the electrical active power
// (P-0-0403) against the plant's terminal power, the adapted torque
// constant (P-0-1351) against the plant's, and the power-threshold bit
// around S-0-0158.
TEST_F(DriveBoard, PowerAndTorqueConstantDisplaysFollowThePlant) {
  // The stator resistance in the drive's unit (the same ratio as the inductances).
  ASSERT_NO_FATAL_FAILURE(Boot([] { ctlfw::stParameter.uwId34233 = 127; }));
  ASSERT_NO_FATAL_FAILURE(Enable());
  const sim::PmsmParams& m = board->plant.Params().pmsm;
  const double kt = 1.5 * m.polePairs * m.flux;  // N m per A
  struct Row {
    double rpm, loadNm;  // a positive load works against positive speed
  };
  constexpr Row rows[] = {{2000, 60}, {2000, -60}, {-2000, -60}, {-2000, 60}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rpm << " rpm, load " << r.loadNm << " N m");
    SetSpeed(static_cast<SGN32>(std::lround(r.rpm / kRpmUnit)));
    board->plant.SetLoadTorque(r.loadNm);
    Run(0.8);
    // The plant every 62.5 us, the displays every ms, over 0.2 s.
    double shaft = 0, terminal = 0, dMech = 0, dAbs = 0, dActive = 0, dKt = 0;
    constexpr int kMs = 200, kSteps = 16;
    for (int i = 0; i < kMs; ++i) {
      for (int k = 0; k < kSteps; ++k) {
        Run(62.5e-6);
        const sim::Plant& pl = board->plant;
        shaft += pl.Torque() * pl.OmegaMech() / (kMs * kSteps);
        terminal +=
            (pl.Torque() * pl.OmegaMech() + 1.5 * m.rs * (pl.Id() * pl.Id() + pl.Iq() * pl.Iq())) / (kMs * kSteps);
      }
      dMech += ctlfw::FormalPar.slId34199 / double(kMs);
      dAbs += ctlfw::FormalPar.slId33100 / double(kMs);
      dActive += ctlfw::FormalPar.slId33171 / double(kMs);
      dKt += ctlfw::FormalPar.ulId34119 / double(kMs);
    }
    EXPECT_NEAR(PlantRpm(), r.rpm, 5.0);
    EXPECT_NEAR(dMech, shaft, 0.03 * std::abs(shaft));
    EXPECT_NEAR(dAbs, std::abs(shaft), 0.03 * std::abs(shaft));
    EXPECT_NEAR(dActive * kVoltUnitRatio, terminal, 0.05 * std::abs(terminal));
    EXPECT_NEAR(dKt * 1e-4 * kVoltUnitRatio, kt, 0.03 * kt);
    // The power-threshold bit: set above S-0-0158, clear below it.
    for (const double f : {0.8, 1.2}) {
      ctlfw::stParameter.swId158 = static_cast<SGN16>(std::lround(f * std::abs(shaft)));
      Run(0.005);
      EXPECT_EQ((ctlfw::RT_Stat.uwRealTimeBits & 0x0080) != 0, f < 1) << f;
    }
  }
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

}  // namespace
}  // namespace board_drive
