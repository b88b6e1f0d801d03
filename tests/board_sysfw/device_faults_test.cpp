// The power stage's enable inputs, the holding brake's feedback and the
// warnings of the control processor on the real path: the drive enabled
// through InverterOnGraph by the fieldbus source, what a user sees of each
// fault (its diagnosis, the red LED, the drive switched off and no longer
// ready, the warning bit 33074), and the error reset that brings it back.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "common/ErrorSources.h"
#include "sim/board/lines.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/IgbtTemp.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#include "Global/System/Modules/Diagnostic.h"
#include "tests/board_sysfw/seep_words.h"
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
 public:
  sim::Plant& Plant() { return board->plant; }
  Injector& Inject() { return *board->inject; }
  using SequencesBoard::PowerCycle;
  using SequencesBoard::Set;
  // An error (class 4) in ctlfw's FIFO since entry `from`.
  static bool ErrorEntered(int from) {
    for (int k = from; k < ctlfw::ErrorFifo.uwWrCnt && k < 4; ++k)
      if (ctlfw::ErrorFifo.List[k].uwClass == 4) return true;
    return false;
  }
  using SequencesBoard::board;
  using SequencesBoard::client;

 protected:
  // The netX's power-stage enable output (PIO 35, low = enabled).
  bool PowerStageOff() const { return board->netx->hifPio.LineLevel(35); }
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
    EXPECT_TRUE(board->stm->gpio[sim::lines::kPortE]->Level(sim::lines::kPinGateDisable));  // gate drivers disabled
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

// The supply switched off while the drive turns at 500 rpm: the link sags.
// ctlfw has no under-voltage check of its own and files nothing: its pulses
// stay on and its currents within the current limit until the netX's
// DC-bus check sees the link below the 385 V minimum, files (4, 25) and
// switches the drive off. The run-down then brakes the shaft to standstill
// with the pulses on, which feeds the shaft's energy back into the link
// (nothing else draws on it), applies the brake and switches the pulses off.
TEST_F(DeviceFaults, AnUnderVoltageAtSpeedLeavesThePulsesOnUntilTheNetxSwitchesOff) {
  constexpr double kRpmPerRad = 60 / (2 * 3.14159265358979);
  Set(kP + 28, 5);
  ASSERT_EQ(client->Write(36, 5000000, 4).code, 0);  // 500 rpm
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(400));
  ASSERT_NEAR(board->plant.OmegaMech() * kRpmPerRad, 500, 20);
  ASSERT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  const sim::Time t0 = board->Now();
  board->supply.SwitchOff(t0);
  // Every 50 us: the link, the largest phase current, the pulses.
  double iMax = 0, uMin = 1e9, uPeak = 0;
  sim::Time filed = 0;
  double uFiled = 0, rpmFiled = 0;
  bool pulsesOffBeforeStandstill = false;
  int n = 0;  // Has() only every 1 ms
  ASSERT_TRUE(board->RunUntil(
      [&] {
        const double u = board->plant.Udc();
        for (int k = 0; k < 3; ++k) iMax = std::max(iMax, std::abs(board->plant.PhaseCurrent(k)));
        uMin = std::min(uMin, u);
        if (filed != 0) uPeak = std::max(uPeak, u);
        const bool moe = board->stm->tim1.MainOutputEnabled();
        if (!moe && std::abs(board->plant.OmegaMech() * kRpmPerRad) > 10) pulsesOffBeforeStandstill = true;
        if (filed == 0 && ++n % 20 == 0 && Has(4, 25)) {
          filed = board->Now();
          uFiled = u;
          rpmFiled = board->plant.OmegaMech() * kRpmPerRad;
        }
        return filed != 0 && !moe;
      },
      Seconds(4), Us(50)));
  // Filed in the 5 ms check after the link passed the minimum.
  EXPECT_LT(uFiled, 385);
  EXPECT_GT(uFiled, 370);
  EXPECT_NEAR(rpmFiled, 500, 20);
  // The pulses on until standstill, the currents within the inverter's peak
  // current (the run-down's braking current at its peak), the link held up
  // by the shaft's energy, below the generator current reduction's 816 V.
  EXPECT_FALSE(pulsesOffBeforeStandstill);
  EXPECT_LT(iMax, 400);
  EXPECT_GT(iMax, 50);
  EXPECT_GT(uMin, 350);
  EXPECT_GT(uPeak, uFiled);
  EXPECT_LT(uPeak, 816);
  EXPECT_LT(sim::ToUs(board->Now() - filed), 200000);
  board->RunFor(Ms(50));
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_FALSE(board->brake->Energised());
  EXPECT_NEAR(board->plant.OmegaMech() * kRpmPerRad, 0, 10);
  ASSERT_EQ(board->Diagnoses().size(), 1u) << Sysfw()["diagnoses"];
  EXPECT_EQ(board->Diagnoses()[0].errorClass, 16u);
  EXPECT_TRUE(RedLed());
  board->supply.SwitchOn(board->Now());
  ASSERT_TRUE(board->RunUntil([this] { return board->supply.ContactorClosed(); }, Seconds(1), Ms(1)));
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());
}

// The fan (PIO 47) runs while the drive is enabled and a minute after.
TEST_F(DeviceFaults, TheFanRunsOnAMinuteAfterTheEnable) {
  auto fan = [this] { return board->netx->hifPio.LineLevel(47); };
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

// ---- the fault table: the drive enabled and turning ----

namespace {

constexpr double kRpm = 2 * 3.14159265358979 / 60;  // rad/s per rpm

// What a row sees of ctlfw's error FIFO: module, code, class, info 1.
using Entry = std::array<int, 4>;

struct FaultRow {
  const char* name;
  // Configuration before the enable (nullptr: none).
  void (*prepare)(DeviceFaults&);
  // The fault, from `at` on.
  void (*inject)(DeviceFaults&, sim::Time at);
  // The fault gone again (nullptr: it went by itself).
  void (*clear)(DeviceFaults&);
  // ctlfw's entries in their order, the error last (rows of 0 unused).
  std::array<Entry, 3> fifo;
  std::uint32_t source, code;  // of sysfw's diagnosis
  // What the bound below counts from (nullptr: the fault's instant), seen
  // within buildsUp at the given step: the error entered, or the speed ctlfw
  // measures past its limit.
  bool (*reached)(int fifoFrom);
  sim::Time buildsUp, step;
  // How long from there until the pulses are off.
  sim::Time offWithin;
  // The warning time from the first entry (the warning) to the error, which
  // P-0-0175 x 10 ms sets (0: not checked).
  sim::Time warningTime = 0;
};

// A dynamometer on the shaft (the car's wheels): holds it at a speed whatever
// the drive does.
void Hold(DeviceFaults& f, double rpm) { f.Plant().HoldSpeed(true, rpm * kRpm); }

// The integrators of power stage and motor below their warning levels again
// (the shaft let go, no current): the reset then leaves no warning.
void Cool(DeviceFaults& f) {
  f.Plant().HoldSpeed(false);
  ASSERT_TRUE(f.board->RunUntil(
      [] {
        return ctlfw::stI2tCheckU.slSum <= ctlfw::stI2tCheckU.slWarn &&
               ctlfw::stI2tCheck.slSum <= ctlfw::stI2tCheck.slWarn;
      },
      Seconds(30), Ms(5)));
}

// A fault line pulled low for `ms`.
template <Injector::FaultLine kLine, int kMs>
void Pull(DeviceFaults& f, sim::Time at) {
  f.Inject().AssertFaultLine(kLine, at, Ms(kMs));
}
// The dynamometer at a speed from `at` on.
template <int kRpmHeld>
void HoldAt(DeviceFaults& f, sim::Time at) {
  f.board->sched.At(at, [&f] { Hold(f, kRpmHeld); });
}
void OpenLink(DeviceFaults& f, sim::Time at) { f.Inject().OpenLinkLines(at, Ms(20)); }
// The motor's integrator switched on (P-0-0005 bit 14) with 0.5 s at its peak
// current (P-0-1400), written without the system update: the enable's system
// start for the pending changes runs the drive initialisation that takes them.
void MotorI2tOn(DeviceFaults& f) {
  ASSERT_EQ(f.client->Write(kP + 5, 0x04014000, 4).code, 0);
  ASSERT_EQ(f.client->Write(kP + 1400, 5, 2).code, 0);
}
// The wheels brought to a stop and let go.
void Stop(DeviceFaults& f) {
  Hold(f, 0);
  f.Plant().HoldSpeed(false);
}
bool OverTheLimit(int) { return ctlfw::stGlobDat.uwDiwAnz[0] > ctlfw::stHwCheck.uwNmax; }
// The power stage's I2t time at 8 kHz (device EEPROM word 24) a fifth of the
// board's: the same integrator and levels in a fifth of the time.
void ShortPowerStageI2t(DeviceFaults& f) {
  board_sysfw::SetSeepWords(*f.board, {{24, 12}});
  f.PowerCycle();
}
// The coolant at 80 degC and ctlfw's heat-sink reading settled there.
void HotCoolant(DeviceFaults& f) {
  f.board->thermal.SetCoolant(80);
  f.board->thermal.Reset();
  f.board->RunFor(Seconds(6));
}
bool JunctionOverItsLimit(int) { return ctlfw::FormalPar.swId34215 > ctlfw::stIgbtConst.sw_TempGrenz; }
// A power unit whose heat sink is supervised by its analog sensor (device
// EEPROM word 20 bit 0x20) against 50 degC (word 37), with 0.5 s of warning
// (P-0-0175).
void AnalogHeatSink(DeviceFaults& f) {
  board_sysfw::SetSeepWords(*f.board, {{20, 0x8220}, {37, 500}});
  f.Set(kP + 175, 50);
  f.PowerCycle();
}
// The coolant (and the heat sink with it) at a temperature from `at` on.
template <int kDegC>
void CoolantAt(DeviceFaults& f, sim::Time at) {
  f.board->sched.At(at, [&f] {
    f.board->thermal.SetCoolant(kDegC);
    f.board->thermal.Reset();
  });
}
// The heat sink back at 25 degC and ctlfw's reading below the limit.
void CoolHeatSink(DeviceFaults& f) {
  f.board->thermal.SetCoolant(25);
  f.board->thermal.Reset();
  ASSERT_TRUE(f.board->RunUntil([] { return ctlfw::TemperatureGl.swTempItk < 450; }, Seconds(15), Ms(5)));
}
// A motor with a linear winding sensor (P-0-1398 = 10006: the 754/1067/1450
// mV type, switched off at 100 degC) and 0.5 s of warning (P-0-0175).
void WindingSensor(DeviceFaults& f) {
  f.Set(kP + 1398, 10006);
  f.Set(kP + 175, 50);
  f.PowerCycle();
}
template <int kDegC>
void WindingAt(DeviceFaults& f, sim::Time at) {
  f.board->sched.At(at, [&f] { f.board->thermal.SetWinding(kDegC); });
}
void CoolWinding(DeviceFaults& f) {
  f.board->thermal.SetWinding(25);
  ASSERT_TRUE(f.board->RunUntil([] { return ctlfw::TemperatureGl.swTempIte < 900; }, Seconds(5), Ms(5)));
}

// The brake's feedback checked (P-0-0005 bit 13) with 10 ms opening and
// 20 ms closing delays (S-0-0206, S-0-0207) and a brake whose armature moves
// in 4 ms, written without the system update: the enable's system start
// takes them.
void BrakeChecked(DeviceFaults& f) {
  f.board->brake->SetTimes(Ms(4), Ms(4));
  ASSERT_EQ(f.client->Write(kP + 5, 0x04012000, 4).code, 0);
  ASSERT_EQ(f.client->Write(206, 100, 2).code, 0);
  ASSERT_EQ(f.client->Write(207, 200, 2).code, 0);
}
// The brake's contact reads closed while the brake is open.
void ContactClosed(DeviceFaults& f, sim::Time at) {
  f.board->sched.At(at, [&f] { f.board->brake->SetFault(HoldingBrake::Fault::ContactStuckClosed); });
}
void ContactBack(DeviceFaults& f) { f.board->brake->SetFault(HoldingBrake::Fault::None); }

using FL = Injector::FaultLine;

// clang-format off
const FaultRow kFaultRows[] = {
    // name, prepare, inject, clear, ctlfw's entries, sysfw's diagnosis, reference, bound
    {"OverCurrentPE15", nullptr, Pull<FL::PE15, 30>, nullptr,
     {{{ERR_SRC_AZ, 16, ERROR_AW_MODUL, 0}}}, ERR_SRC_AZ, 16, nullptr, 0, 0, Us(100)},
    {"DcLinkOverVoltagePB7", nullptr, Pull<FL::PB7, 30>, nullptr,
     {{{ERR_SRC_AZ, 35, ERROR_AW_MODUL, 0}}}, ERR_SRC_AZ, 35, nullptr, 0, 0, Us(5500)},
    {"AuxiliarySupplyPB6", nullptr, Pull<FL::PB6, 30>, nullptr,
     {{{ERR_SRC_AZ, 33, ERROR_AW_MODUL, 0}}}, ERR_SRC_AZ, 33, nullptr, 0, 0, Us(5500)},
    {"PhaseFaultPB8", nullptr, Pull<FL::PB8, 30>, nullptr,
     {{{ERR_SRC_AW, 30, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 30, nullptr, 0, 0, Us(5500)},
    {"GateDriverHDH", nullptr, Pull<FL::HDH, 10>, nullptr,
     {{{ERR_SRC_AW, 16, ERROR_AW_MODUL, 1}}}, ERR_SRC_AW, 16, nullptr, 0, 0, Us(190)},
    {"GateDriverHDL", nullptr, Pull<FL::HDL, 10>, nullptr,
     {{{ERR_SRC_AW, 16, ERROR_AW_MODUL, 1}}}, ERR_SRC_AW, 16, nullptr, 0, 0, Us(190)},
    {"LinkLinesOpen", nullptr, OpenLink, nullptr,
     {{{ERR_SRC_AW, 57, ERROR_AW_MODUL, 1}}}, ERR_SRC_AW, 57, nullptr, 0, 0, Us(1500)},
    // The shaft stopped against the speed setpoint: the speed loop asks for
    // its limit, 340 A of the power stage's 200 A rated.
    {"PowerStageI2t", ShortPowerStageI2t, HoldAt<0>, Cool,
     {{{ERR_SRC_AW, 53, WARNING_AW_MODUL, 0}, {ERR_SRC_AW, 54, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 54,
     DeviceFaults::ErrorEntered, Seconds(8), Ms(1), Us(5500)},
    // The motor's error comes long before the power stage's (whose warning
    // it meets) and runs the drive down.
    {"MotorI2t", MotorI2tOn, HoldAt<0>, Cool,
     {{{ERR_SRC_AW, 55, WARNING_AW_MODUL, 0}, {ERR_SRC_AW, 53, WARNING_AW_MODUL, 0},
       {ERR_SRC_AW, 56, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 56,
     DeviceFaults::ErrorEntered, Seconds(8), Ms(1), Seconds(2)},
    // The wheels drive the motor past 1.25 x its maximum speed (S-0-0113
    // 6000 rpm). The first overspeed after the drive initialisation's encoder
    // configuration has two grace calls of the 5 ms check.
    // The stalled shaft's current heats the junction model past its 150 degC
    // above a hot heat sink: the 1 ms check cuts the pulses at once. The
    // power stage's I2t warning (at a tenth of its error level) comes first.
    {"JunctionModel", HotCoolant, HoldAt<0>, Cool,
     {{{ERR_SRC_AW, 53, WARNING_AW_MODUL, 0}, {ERR_SRC_AW, 17, ERROR_AW_MODUL, 2}}}, ERR_SRC_AW, 17,
     JunctionOverItsLimit, Seconds(4), Us(100), Us(1000)},
    // The heat sink past its limit: the warning, the error after the warning
    // time (P-0-0175 = 50: 0.5 s), the drive run down.
    {"HeatSinkAnalog", AnalogHeatSink, CoolantAt<80>, CoolHeatSink,
     {{{ERR_SRC_AW, 46, WARNING_AW_MODUL, 0}, {ERR_SRC_AW, 42, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 42,
     DeviceFaults::ErrorEntered, Seconds(8), Ms(1), Seconds(2), Ms(500)},
    {"MotorSensorHot", WindingSensor, WindingAt<115>, CoolWinding,
     {{{ERR_SRC_AW, 47, WARNING_AW_MODUL, 0}, {ERR_SRC_AW, 43, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 43,
     DeviceFaults::ErrorEntered, Seconds(4), Ms(1), Seconds(2), Ms(500)},
    {"Overspeed", nullptr, HoldAt<7600>, Stop,
     {{{ERR_SRC_AW, 15, ERROR_AW_MODUL, 0}}}, ERR_SRC_AW, 15, OverTheLimit, Ms(100), Us(10), Us(15500)},
    // The brake chart sees the contact closed while the brake is released:
    // the drive is switched off.
    {"BrakeContactClosedWhileOpen", BrakeChecked, ContactClosed, ContactBack,
     {{{ERR_SRC_AZ, 47, ERROR_AW_MODUL, 1}}}, ERR_SRC_AZ, 47,
     DeviceFaults::ErrorEntered, Seconds(1), Ms(1), Seconds(2)},
};
// clang-format on

void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.name; }

class FaultTable : public DeviceFaults, public ::testing::WithParamInterface<FaultRow> {};

// Each fault while the drive turns: ctlfw's entry (after its warning), the
// pulses off within the row's bound, sysfw's diagnosis filed, the drive off
// and not ready; with the fault gone the error reset brings it back and it
// turns again.
TEST_P(FaultTable, TheFaultIsFiledTheDriveOffAndTheResetTurnsItAgain) {
  const FaultRow& r = GetParam();
  Set(kP + 28, 5);
  if (r.prepare) r.prepare(*this);
  ASSERT_EQ(client->Write(36, 5000000, 4).code, 0);  // 500 rpm
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(400));
  ASSERT_TRUE(CtlfwEnabled()) << Sysfw()["diagnoses"];
  ASSERT_NEAR(Plant().OmegaMech() / kRpm, 500, 20);
  const UNS16 uwBefore = ctlfw::ErrorFifo.uwWrCnt;
  const sim::Time t0 = board->Now() + Ms(1);
  if (r.inject) r.inject(*this, t0);
  sim::Time tRef = t0, tWarned = 0;
  if (r.warningTime != 0) {
    ASSERT_TRUE(board->RunUntil([&] { return ctlfw::ErrorFifo.uwWrCnt > uwBefore; }, r.buildsUp, r.step));
    tWarned = board->Now() - r.step;
  }
  if (r.reached) {
    ASSERT_TRUE(board->RunUntil([&] { return r.reached(uwBefore); }, r.buildsUp, r.step)) << Sysfw()["diagnoses"];
    tRef = board->Now() - r.step;
  }
  ASSERT_TRUE(board->RunUntil([&] { return !board->stm->tim1.MainOutputEnabled(); }, r.offWithin + Ms(5), Us(10)));
  EXPECT_LE(board->Now() - tRef, r.offWithin);
  if (r.warningTime != 0) { EXPECT_NEAR(sim::ToUs(tRef - tWarned) / 1000.0, sim::ToUs(r.warningTime) / 1000.0, 10); }
  board->RunFor(Ms(20));
  std::vector<Entry> seen;
  for (int k = uwBefore; k < ctlfw::ErrorFifo.uwWrCnt && k < 4; ++k) {
    const std::array<int, 5> e = CtlfwEntry(k);
    seen.push_back({e[0], e[1], e[2], e[3]});
  }
  std::vector<Entry> expected;
  for (const Entry& e : r.fifo)
    if (e != Entry{}) expected.push_back(e);
  EXPECT_EQ(seen, expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffWith(r.source, r.code));
  if (r.clear) r.clear(*this);
  board->RunFor(Ms(50));
  ASSERT_TRUE(ErrorReset());
  ASSERT_TRUE(board->RunUntil([] { return Ready() && DcReady(); }, Seconds(6), Ms(5)));
  board->RunFor(Ms(50));
  EXPECT_TRUE(board->Diagnoses().empty()) << Sysfw()["diagnoses"];
  EXPECT_FALSE(RedLed());
  Plant().HoldSpeed(false);
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(400));
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_NEAR(Plant().OmegaMech() / kRpm, 500, 20);
  EXPECT_EQ(Rf(2), 0);
}

// The brake's other two faults on the real path, with its feedback checked:
// a brake that does not open gives (4, 47, 4, 0) and no Q_RF (the reset
// brings the drive back); one that does not close after the switch-off gives
// (5, 50) and Q_BRAKE_ERR, which stays until a power cycle.
TEST_F(DeviceFaults, TheBrakeThatDoesNotOpenOrDoesNotClose) {
  Set(kP + 28, 5);
  BrakeChecked(*this);
  board->brake->SetFault(HoldingBrake::Fault::StuckClosed);
  bool qrf = false;
  EXPECT_NE(Rf(1), 0);
  ASSERT_TRUE(board->RunUntil(
      [&] {
        qrf = qrf || CtlfwEnabled();
        return ctlfw::ErrorFifo.uwWrCnt > 0;
      },
      Seconds(2), Ms(1)));
  board->RunFor(Ms(50));
  EXPECT_FALSE(qrf);
  EXPECT_EQ(CtlfwEntry(0), (std::array<int, 5>{4, 47, 4, 0, 0}));
  EXPECT_TRUE(Has(4, 47)) << Sysfw()["diagnoses"];
  board->brake->SetFault(HoldingBrake::Fault::None);
  ASSERT_NO_FATAL_FAILURE(ExpectBackAfterTheReset());

  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(100));
  board->brake->SetFault(HoldingBrake::Fault::StuckOpen);
  Rf(2);
  ASSERT_TRUE(board->RunUntil([] { return (ctlfw::RT_Stat.ulState & Q_BRAKE_ERR) != 0; }, Seconds(2), Ms(1)));
  board->RunFor(Ms(500));
  EXPECT_NE(ctlfw::RT_Stat.ulState & Q_BRAKE_ERR, 0u);
  EXPECT_EQ(CtlfwEntry(0)[1], 50);
  EXPECT_EQ(CtlfwEntry(0)[0], 5);
  EXPECT_TRUE(Has(5, 50)) << Sysfw()["diagnoses"];
  board->brake->SetFault(HoldingBrake::Fault::None);
  PowerCycle();
  EXPECT_EQ(ctlfw::RT_Stat.ulState & Q_BRAKE_ERR, 0u);
  EXPECT_TRUE(board->Diagnoses().empty()) << Sysfw()["diagnoses"];
}

INSTANTIATE_TEST_SUITE_P(DeviceFaults, FaultTable, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

}  // namespace
