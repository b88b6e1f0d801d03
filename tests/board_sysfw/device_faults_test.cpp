// The power stage's enable inputs, the holding brake's feedback and the
// warnings of the control processor on the real path: the drive enabled
// through InverterOnGraph by the fieldbus source, what a user sees of each
// fault (its diagnosis, the red LED, the drive switched off and no longer
// ready, the warning bit 33074), and the error reset that brings it back.
#include <set>
#include <utility>

#include "src/Error.h"
#include "src/Parameter.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/board_sysfw/sequences_board.h"
#include "tests/soak.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::DcReady;
using board_sysfw::EnableOn;
using board_sysfw::kP;
using board_sysfw::Ready;
using board_sysfw::SequencesBoard;
using sim::HoldingBrake;
using sim::Injector;
using sim::Ms;
using sim::Seconds;
using sim::Us;

class DeviceFaults : public SequencesBoard {
 protected:
  // The netX's power-stage enable output (PIO 35, low = enabled).
  bool PowerStageOff() const { return (board->netx->hifPio.Level(0) >> (35 - 32)) & 1u; }
  bool RedLed() { return Sysfw()["leds"]["red"].get<bool>(); }
  // Status code 33074 as the Diagnostic module publishes it.
  static int Warning() { return sysfw::DiagGetStatus() & 0x01; }
  // The fault filed, the drive off and no longer ready, the red LED lit.
  void ExpectSwitchedOffWith(std::uint32_t source, std::uint32_t code) {
    ASSERT_TRUE(board->RunUntil([] { return !CtlfwEnabled() && !EnableOn() && !Ready(); }, Seconds(1), Ms(1)));
    board->RunFor(Ms(50));
    EXPECT_TRUE(Has(source, code));
    EXPECT_TRUE(RedLed());
    EXPECT_FALSE(board->stm->tim1.MainOutputEnabled());
  }
  // The error reset brings the drive back: ready, no diagnoses, enabled and
  // disabled again.
  void ExpectBackAfterTheReset() {
    ASSERT_TRUE(ErrorReset());
    ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
    board->RunFor(Ms(50));
    EXPECT_TRUE(board->Diagnoses().empty());
    EXPECT_FALSE(RedLed());
    EXPECT_EQ(Rf(1), 0);
    EXPECT_TRUE(CtlfwEnabled());
    EXPECT_EQ(Rf(2), 0);
    EXPECT_FALSE(CtlfwEnabled());
  }
  static std::array<int, 5> CtlfwEntry(int k) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[k];
    return {e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1), static_cast<int>(e.slInfo2)};
  }
};

// The safety circuit withdraws the enable, or its lines disagree, while the
// drive is enabled: both processors report (5, 16), the pulses are off
// within 16 ms, the netX takes its enable output away; with the lines back
// at rest the error reset brings the drive back.
TEST_F(DeviceFaults, TheSafetyCircuitWhileEnabledSwitchesTheDriveOffUntilTheReset) {
  struct Row {
    const char* what;
    Injector::SafetyLines lines;
    int info2;  // of ctlfw's report
  };
  const Row rows[] = {
      {"enable withdrawn", {true, true, false}, 0},
      {"EFL alone", {true, false, true}, 1},
      {"EFH alone", {false, true, true}, 1},
      {"all inactive", {false, false, false}, 1},
  };
  Set(kP + 28, 5);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(Rf(1), 0);
    ASSERT_TRUE(CtlfwEnabled());
    EXPECT_FALSE(PowerStageOff());
    const UNS16 uwBefore = ctlfw::ErrorFifo.uwWrCnt;
    const sim::Time t0 = board->Now() + Ms(1);
    board->inject->SetSafetyLines(r.lines, t0);
    ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, Ms(30), Us(20)));
    EXPECT_LE(sim::ToUs(board->Now() - t0), 16000);
    ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffWith(5, 16));
    ASSERT_GT(ctlfw::ErrorFifo.uwWrCnt, uwBefore);
    EXPECT_EQ(CtlfwEntry(uwBefore), (std::array<int, 5>{5, 16, 4, 1, r.info2}));
    EXPECT_TRUE(PowerStageOff());
    EXPECT_TRUE(board->stm->gpio[4]->Level(2));  // PE2: gate drivers disabled
    // Refused while the error stands.
    EXPECT_EQ(Rf(1), -13);
    EXPECT_FALSE(CtlfwEnabled());
    board->inject->SetSafetyLines({}, board->Now());
    board->RunFor(Ms(20));
    ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
  }
}

// Inconsistent lines while the drive is off: after 200 ms the netX reports
// (5, 57) and ctlfw (5, 57, 4, 1); the system is no longer ready.
TEST_F(DeviceFaults, InconsistentSafetyLinesWhileOffAreReportedAfter200ms) {
  Set(kP + 28, 5);
  const sim::Time t0 = board->Now() + Ms(1);
  board->inject->SetSafetyLines({true, false, true}, t0);
  ASSERT_TRUE(board->RunUntil([this] { return Has(5, 57); }, Ms(400), Us(100)));
  const double ms = sim::ToUs(board->Now() - t0) / 1000.0;
  EXPECT_GE(ms, 200.0);
  EXPECT_LE(ms, 216.0);
  board->RunFor(Ms(50));
  EXPECT_FALSE(Ready());
  EXPECT_TRUE(RedLed());
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(CtlfwEntry(0)[1], 57);
  board->inject->SetSafetyLines({}, board->Now());
  board->RunFor(Ms(20));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
}

// The netX's brake check (P-0-0133 bit 7; bit 13 clear: also while the
// brake is applied) compares the contact (GPIO 5, 1 = open) and the coil
// driver's status (PIO 38) with the release request: a wrong pair that
// lasts 50 ms raises nothing, one that lasts on is reported (4, 76, info)
// in its 52nd millisecond and switches the drive off.
TEST_F(DeviceFaults, BrakeFeedbackFaultsAreReportedInTheir52ndMillisecond) {
  struct Row {
    const char* what;
    HoldingBrake::Fault fault;
    bool enable;             // the fault meets a release request
    std::int32_t p133;       // the check's configuration
    sim::Time lasts;         // 0: stays
    std::uint32_t expected;  // info of the report; 0: none
  };
  const Row rows[] = {
      {"coil open: the driver reports it", HoldingBrake::Fault::CoilOpen, true, 0x80, 0, 5},
      {"armature stuck closed", HoldingBrake::Fault::StuckClosed, true, 0x80, 0, 4},
      {"contact reads closed while released", HoldingBrake::Fault::ContactStuckClosed, true, 0x80, 0, 4},
      {"contact reads open while applied", HoldingBrake::Fault::ContactStuckOpen, false, 0x80, 0, 2},
      {"the same for 50 ms", HoldingBrake::Fault::ContactStuckOpen, false, 0x80, Ms(50), 0},
      {"not checked while applied", HoldingBrake::Fault::ContactStuckOpen, false, 0x2080, 0, 0},
      {"check off", HoldingBrake::Fault::StuckClosed, true, 0, 0, 0},
  };
  Set(kP + 28, 5);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Set(kP + 133, r.p133);
    board->RunFor(Ms(100));  // the armature has settled
    // The fault's first instant: at once, or when ctlfw asks for the release.
    sim::Time t0 = board->Now();
    board->brake->SetFault(r.fault);
    if (r.lasts) board->sched.After(r.lasts, [this] { board->brake->SetFault(HoldingBrake::Fault::None); });
    if (r.enable) {
      ASSERT_EQ(Rf(1), 0);
      // The netX drives the coil in the millisecond in which its check
      // first sees the release request.
      t0 = board->brake->EnergisedAt();
    }
    const bool reported = board->RunUntil([this] { return Has(4, 76); }, Ms(120), Us(100));
    EXPECT_EQ(reported, r.expected != 0);
    if (reported) {
      const double ms = sim::ToUs(board->Now() - t0) / 1000.0;
      EXPECT_GE(ms, 50.9);
      EXPECT_LE(ms, 52.5);
      EXPECT_EQ(sysfw::stDiagnostic.stHwCheck.stHwBrake.ulInfo, r.expected);
      if (r.enable) {
        ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffWith(4, 76));
      } else {
        board->RunFor(Ms(50));
        EXPECT_FALSE(Ready());
        EXPECT_TRUE(RedLed());
      }
      board->brake->SetFault(HoldingBrake::Fault::None);
      board->RunFor(Ms(50));
      ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
    } else {
      EXPECT_TRUE(board->Diagnoses().empty());
      EXPECT_TRUE(Ready());
      if (r.enable) { EXPECT_EQ(Rf(2), 0); }
      board->brake->SetFault(HoldingBrake::Fault::None);
      board->RunFor(Ms(20));
    }
  }
}

// A warning of the control processor (the power stage's thermal switch
// open) only sets 33074: the drive stays enabled, both LEDs blink; the
// error it becomes after the warning time (P-0-0175 0: 4 s) switches it off.
TEST_F(DeviceFaults, AWarningOnlySetsTheWarningBitUntilItBecomesAnError) {
  Set(kP + 28, 5);
  ASSERT_EQ(Rf(1), 0);
  EXPECT_EQ(Warning(), 0);
  board->inject->OpenThermalSwitch(Injector::ThermalSwitch::PowerStage, board->Now());
  ASSERT_TRUE(board->RunUntil([this] { return Has(5, 46); }, Ms(400), Ms(1)));
  const sim::Time warned = board->Now();
  board->RunFor(Ms(5));
  EXPECT_EQ(Warning(), 1);
  std::set<std::pair<bool, bool>> seen;
  for (int i = 0; i < 150; ++i) {
    board->RunFor(Ms(10));
    const nlohmann::json l = Sysfw()["leds"];
    seen.insert({l["red"].get<bool>(), l["green"].get<bool>()});
  }
  EXPECT_EQ(seen, (std::set<std::pair<bool, bool>>{{false, false}, {true, true}}));
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_TRUE(EnableOn());
  EXPECT_TRUE(Ready());
  ASSERT_TRUE(board->RunUntil([this] { return Has(5, 42); }, Seconds(3), Ms(1)));
  EXPECT_NEAR(sim::ToUs(board->Now() - warned) / 1000.0, 4000, 10);
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffWith(5, 42));
  board->inject->OpenThermalSwitch(Injector::ThermalSwitch::PowerStage, board->Now(), 1);
  board->RunFor(Ms(200));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
  EXPECT_EQ(Warning(), 0);
}

// The fan (PIO 47) runs while the drive is enabled and a minute after.
TEST_F(DeviceFaults, TheFanRunsOnAMinuteAfterTheEnable) {
  auto fan = [this] { return ((board->netx->hifPio.Level(0) >> (47 - 32)) & 1u) != 0; };
  Set(kP + 28, 5);
  EXPECT_FALSE(fan());
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(100));
  EXPECT_TRUE(fan());
  ASSERT_EQ(Rf(2), 0);
  const sim::Time off = board->Now();
  board->RunUntil([&] { return !fan(); }, soak::Span(Seconds(62), Seconds(3)), Ms(10));
  const double seconds = sim::ToUs(board->Now() - off) / 1e6;
  if (soak::kFull) {
    EXPECT_FALSE(fan());
    EXPECT_NEAR(seconds, 60.0, 0.15);
    EXPECT_FALSE(Sysfw()["controller_enable"]["fan"].get<bool>());
  } else {
    EXPECT_TRUE(fan());
    EXPECT_GE(seconds, 3.0);
    EXPECT_TRUE(Sysfw()["controller_enable"]["fan"].get<bool>());
  }
}

}  // namespace
