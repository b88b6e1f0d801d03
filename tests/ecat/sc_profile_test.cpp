// The Sercos profile functions: drive ON through the master's control word
// on a configured SoE drive (the real partners: DC link, InverterOnGraph,
// the mode change through ScProfile and SystemCommand, ctlfw), the mode
// change's refusals and its limit, and the expanded positioning's
// arithmetic (jerk ratio, override, the target's scaling).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/Kommunikation/Profile/ScProfile.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SystemCommand.h"
#include "sim/core/image.h"
#include "tests/db/test_modules.h"
#include "tests/ecat/soe_drive_board.h"

namespace {

using sysfw::stScpf;
using sysfw::stSoeCtrlM;

// Reports of source 141 code 39 filed so far: their info words.
std::vector<std::array<std::uint32_t, 3>> ProfileErrors() {
  std::vector<sysfw::ST_ERROR_FIFO> d(40);
  d.resize(sysfw::DiagReadCurrentErrors(d.data(), 40));
  std::vector<std::array<std::uint32_t, 3>> v;
  for (const auto& e : d)
    if (e.ulModulNr == 141 && e.ulErrorCode == 39 && e.ulErrorClass == 512)
      v.push_back({e.ulInfo1, e.ulInfo2, e.ulInfo3});
  return v;
}

// Bits 14 and 15 with bit 13 (no halt): the DC link, drive ON, the primary
// mode (speed, the setpoint S-0-0036 from the MDT) confirmed by the drive;
// the plant turns at the commanded speed. Bit 15 dropped switches the
// drive off again.
TEST_F(SoeDriveBoard, DriveOnThroughTheControlWordEnablesAndTurns) {
  ASSERT_TRUE(ToOp());
  controlword = 0xE000;
  velocity = 5'000'000;  // 500 rpm
  ASSERT_TRUE(CycleUntil([this] { return (StatusWord() & 0xC000) == 0xC000; }, sim::Seconds(3)))
      << std::hex << StatusWord();
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(stSoeCtrlM.uwRfState, 5);
  EXPECT_EQ(stSoeCtrlM.aswJobResult[sysfw::SOE_CTRL_RF], 0);
  EXPECT_EQ(stScpf.swLastModeResult, 0);
  EXPECT_EQ((StatusWord() >> 8) & 7, 0);
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 0);
  Hold(sim::Ms(800));
  EXPECT_NEAR(VelocityFeedback(), 5'000'000, 500'000);
  EXPECT_NEAR(bench->board->plant.OmegaMech() * 60 / (2 * 3.14159265358979), 500, 50);
  controlword = 0x6000;
  ASSERT_TRUE(CycleUntil([] { return !CtlfwEnabled(); }, sim::Seconds(2)));
  Hold(sim::Ms(50));
  EXPECT_EQ(stSoeCtrlM.uwRfState, 1);
  EXPECT_NE(StatusWord() & 0xC000, 0xC000);
  EXPECT_TRUE(ProfileErrors().empty());
}

// A mode whose expanded-mode field is neither 0 nor 1 is refused with -4
// and (141, 39, 512, 1); the drive's mode stays.
TEST_F(SoeDriveBoard, AnUnknownExpandedModeIsRefused) {
  ASSERT_EQ(bench->Set(32768 + 33, 0x02000003, 4), 0);
  ASSERT_EQ(bench->SystemUpdate(), 0);
  ASSERT_TRUE(ToOp());
  controlword = 0x2100;  // mode 1 (P-0-0033), drive off
  Hold(sim::Ms(100));
  EXPECT_EQ(stScpf.swLastModeResult, -4);
  EXPECT_EQ(stSoeCtrlM.aswJobResult[sysfw::SOE_CTRL_OPMODE], -4);
  EXPECT_EQ(ProfileErrors(), (std::vector<std::array<std::uint32_t, 3>>{{1, 0, 0}}));
  EXPECT_EQ(sysfw::stSyst.stSysCopy.uwAktBa, 0);
}

// The expanded positioning through SoE: mode 1 (P-0-0033) is the
// interpolated position mode with the expanded-mode field 1; the master
// writes the positioning values over the service channel and selects mode 1
// in the control word. Each new target becomes a positioning job of the
// command server: the drive stands on it with S-0-0437 bit 0 and S-0-0430
// showing it; at half the override it runs at half the speed; a new target
// while it runs is sent at once and reached; a mode change while it runs is
// refused (info 3); the halt (bit 13 clear) stops it short with S-0-0437 bit 3.
TEST_F(SoeDriveBoard, ExpandedPositioningFollowsTheTargetsWrittenOverSoe) {
  constexpr std::int32_t kTurn = 65536;
  ASSERT_EQ(bench->Set(32768 + 33, 0x01440604, 4), 0);
  ASSERT_EQ(bench->SystemUpdate(), 0);
  ASSERT_TRUE(ToOp());
  controlword = 0xE000;
  ASSERT_TRUE(Serve([this] { return (StatusWord() & 0xC000) == 0xC000; }, sim::Seconds(3))) << std::hex << StatusWord();
  const sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
  auto rpm = [this] { return bench->board->plant.OmegaMech() * 60 / (2 * 3.14159265358979); };
  auto at = [&si](std::int32_t x) { return [&si, x] { return std::abs(si.slXact - x) <= 20; }; };
  // 300 rpm, 100 rev/s^2 both ways, no jerk limit.
  ASSERT_EQ(WriteInOp(259, 3'000'000, 4), 0);
  ASSERT_EQ(WriteInOp(260, 100'000, 4), 0);
  ASSERT_EQ(WriteInOp(359, 100'000, 4), 0);
  ASSERT_EQ(WriteInOp(193, 0, 2), 0);
  const std::int32_t x0 = si.slXact;
  const std::int32_t target1 = x0 + 3 * kTurn;
  ASSERT_EQ(WriteInOp(258, target1, 4), 0);
  controlword = 0xE100;
  ASSERT_TRUE(Serve([this] { return ((StatusWord() >> 8) & 7) == 1; }, sim::Seconds(2))) << std::hex << StatusWord();
  EXPECT_EQ(stScpf.boExpandedOpMode, 1);
  ASSERT_TRUE(Serve([&] { return (stScpf.uwPositionStatus & 1) != 0 && at(target1)(); }, sim::Seconds(5)))
      << si.slXact - target1;
  EXPECT_EQ(ReadInOp(430, 4), target1);
  EXPECT_EQ(stScpf.ulPositionsSent, 1u);
  EXPECT_EQ(stScpf.stLastPosition.slSpeed, 3'000'000);
  EXPECT_EQ(stScpf.stLastPosition.ulJerk, 4u);

  // Half the override: half the speed; a new target on the way is sent at
  // once and reached.
  ASSERT_EQ(WriteInOp(108, 5000, 2), 0);
  const std::int32_t target2 = target1 + 10 * kTurn, target3 = target1 + 4 * kTurn;
  ASSERT_EQ(WriteInOp(258, target2, 4), 0);
  ASSERT_TRUE(Serve([&] { return si.slXact > target1 + 2 * kTurn; }, sim::Seconds(3)));
  EXPECT_NEAR(rpm(), 150, 10);
  EXPECT_EQ(stScpf.stLastPosition.slSpeed, 1'500'000);
  EXPECT_EQ(stScpf.uwPositionStatus & 1, 0);
  ASSERT_EQ(WriteInOp(258, target3, 4), 0);
  EXPECT_EQ(stScpf.ulPositionsSent, 3u);
  ASSERT_TRUE(Serve([&] { return (stScpf.uwPositionStatus & 1) != 0 && at(target3)(); }, sim::Seconds(5)))
      << si.slXact - target3;
  EXPECT_EQ(ReadInOp(430, 4), target3);

  // The halt stops it short; released, the drive waits for a new target.
  ASSERT_EQ(WriteInOp(108, 10000, 2), 0);
  const std::int32_t target4 = target3 + 20 * kTurn;
  ASSERT_EQ(WriteInOp(258, target4, 4), 0);
  ASSERT_TRUE(Serve([&] { return si.slXact > target3 + kTurn; }, sim::Seconds(3)));
  EXPECT_NEAR(rpm(), 300, 15);
  controlword = 0xC100;
  ASSERT_TRUE(Serve([] { return (stScpf.uwPositionStatus & 8) != 0; }, sim::Seconds(2)));
  Serve([] { return false; }, sim::Ms(300));
  EXPECT_LT(std::abs(rpm()), 2);
  const std::int32_t halted = si.slXact;
  EXPECT_LT(halted, target3 + 3 * kTurn);
  EXPECT_EQ(stScpf.ulAbortsSent, 1u);
  controlword = 0xE100;
  Serve([] { return false; }, sim::Ms(300));
  EXPECT_LE(std::abs(si.slXact - halted), 20);
  EXPECT_EQ(stScpf.ulPositionsSent, 4u);

  // A mode change while a positioning runs is refused; its report is a bus
  // error, which locks the drive out (S-0-0135 bit 13) and switches it off.
  ASSERT_EQ(WriteInOp(258, target4 + kTurn, 4), 0);
  ASSERT_TRUE(Serve([&] { return si.slXact > halted + kTurn; }, sim::Seconds(3)));
  EXPECT_EQ(stScpf.ulPositionsSent, 5u);
  controlword = 0xE000;
  Serve([] { return false; }, sim::Ms(50));
  EXPECT_EQ(stScpf.swLastModeResult, -4);
  EXPECT_EQ((StatusWord() >> 8) & 7, 1);
  EXPECT_EQ(ProfileErrors(), (std::vector<std::array<std::uint32_t, 3>>{{3, 0, 0}}));
  EXPECT_EQ(stScpf.boExpandedOpMode, 1);
  ASSERT_TRUE(Serve([this] { return (StatusWord() & 0x2000) != 0 && !CtlfwEnabled(); }, sim::Seconds(1)))
      << std::hex << StatusWord();
  EXPECT_EQ(StatusWord() & 0xC000, 0);
}

// The arithmetic of the expanded positioning.
TEST(ScProfile, JerkRatioAndOverride) {
  struct Jerk {
    std::int32_t acc, jerk;
    std::uint32_t ipo;
  } const jerks[] = {{10, 1, 10}, {1000, 1, 255}, {2, 1, 4}, {-40, 2, 20}, {1000, 0, 4}, {0, 0, 4}};
  for (const Jerk& j : jerks) EXPECT_EQ(sysfw::ScpfJerkIpo(j.acc, j.jerk), j.ipo) << j.acc << "/" << j.jerk;
  struct Speed {
    std::int32_t v;
    std::uint16_t override;
    std::int32_t speed;
  } const speeds[] = {
      {1'000'000, 5000, 500'000},
      {1'000'000, 10000, 1'000'000},
      {-1'000'000, 10000, 1'000'000},
      {INT_MAX, 10000, INT_MAX},
      {INT_MIN, 10000, INT_MAX},
      {INT_MAX, 20000, INT_MAX},
      {1'500'000'000, 20000, INT_MAX},
      {1'000'000'000, 20000, 2'000'000'000},
      {7, 0, 0},
  };
  for (const Speed& s : speeds) EXPECT_EQ(sysfw::ScpfSpeed(s.v, s.override), s.speed) << s.v << " at " << s.override;
}

// With position scaling 1/3 a target is scaled on its own every
// millisecond: a constant target gives the same drive target each time
// (an absolute value carries no remainder into the next); velocity and the
// ramps go through the shift form, a negative product with the offset.
TEST(ScProfile, SetpointScalingGivesAConstantTargetTheSameEachTime) {
  sysfw::ST_SCALING& sp = sysfw::stApi.stScaling[sysfw::EN_SCAL_POSITION_SOLL];
  sysfw::ST_SCALING& sv = sysfw::stApi.stScaling[sysfw::EN_SCAL_SPEED_IPO_SOLL];
  sysfw::ST_SCALING& sa = sysfw::stApi.stScaling[sysfw::EN_SCAL_ACCEL_SOLL];
  sp = {};
  sp.boScaling = 1;
  sp.ulMul = 1;
  sp.ulDiv = 3;
  sv = {};
  sv.boScaling = 1;
  sv.ulMul = 3;
  sv.ulDiv = 1;  // × 3 / 2
  sv.slOffset = 1;
  sa = {};
  sysfw::ST_SOLLIST& si = sysfw::stApi.stSollIst;
  si.slPositionVelocity = -5;
  si.slPositionAcceleration = 77;
  struct Row {
    std::int32_t target, scaled;
  } const rows[] = {{10, 3}, {11, 3}, {12, 4}, {-10, -3}, {-11, -3}, {2, 0}, {0x7FFFFFFF, 0x2AAAAAAA}};
  sysfw::ST_SCPF s{};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    si.slTargetPosition = r.target;
    for (int i = 0; i < 4; ++i) {
      sysfw::iScScalSetpoints(&s);
      EXPECT_EQ(s.slTargetPosition, r.scaled) << i;
    }
    EXPECT_EQ(s.slTargetPositionOld, r.target);
  }
  EXPECT_EQ(s.slPositionVelocity, -7);  // (-15 + 1) >> 1
  EXPECT_EQ(s.slPositionAcceleration, 77);
  sim::RestoreImage("sysfw");
}

}  // namespace
