// Position control on the whole board: a trapezoidal profile sent every
// cycle as a bus master would, followed by the position loop on the plant
// with the default set's velocity and torque feed-forwards.
#include <algorithm>
#include <cmath>

#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "Global/System/Modules/SysCopy.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/default_params.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

constexpr double kCountsPerTurn = 65536.0;

// Position of a trapezoidal move (counts) at time t: ramp up over ta to v
// (counts/s), constant, ramp down over ta, total distance d.
double Trapezoid(double t, double v, double ta, double d) {
  const double a = v / ta;
  const double tc = d / v - ta;  // time at constant speed
  const double te = 2 * ta + tc;
  if (t <= 0) return 0;
  if (t < ta) return 0.5 * a * t * t;
  if (t < ta + tc) return 0.5 * a * ta * ta + v * (t - ta);
  if (t < te) {
    const double r = te - t;
    return d - 0.5 * a * r * r;
  }
  return d;
}

TEST_F(DriveBoard, TrapezoidalMoveFollowsWithinSpeedOverKvAndEndsInPosition) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // The master: position mode, setpoint valid (CMD_SWG) from the start.
  SelectMode(1);
  sysfw::stSyst.stSysCopy.boSWG = 1;
  const SGN32 x0 = ctlfw::SysLiwBildung[0].Out.Xi;
  SetPosition(x0);
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.05);

  const double v = 1000.0 / 60.0 * kCountsPerTurn;  // 1000 rpm
  const double ta = 0.1, d = 5 * kCountsPerTurn;
  const double kv = static_cast<double>(sim::BoardDefault(104)) / 60.0;  // 1/s
  const double end = 2 * ta + d / v - ta;
  double maxLag = 0;
  int inPosAfter = -1;
  for (int ms = 0; ms < static_cast<int>((end + 0.1) * 1000); ++ms) {
    SetPosition(x0 + static_cast<SGN32>(std::lround(Trapezoid(ms * 1e-3, v, ta, d))));
    Run(0.001);
    const double lag = std::abs(static_cast<double>(ctlfw::SysLageregler[0].Out.LrDiffReal));
    maxLag = std::max(maxLag, lag);
    if (ms * 1e-3 > end && inPosAfter < 0 && (ctlfw::SysLageregler[0].Out.Status & ctlfw::LR_STATUS_INPOS))
      inPosAfter = ms - static_cast<int>(end * 1000);
  }
  // Following distance: within the profile speed over Kv (what the loop
  // needs without its feed-forwards) plus a margin; with the velocity and
  // torque feed-forwards of the default set a small part of it.
  EXPECT_LT(maxLag, 1.2 * v / kv);
  EXPECT_LT(maxLag, 0.05 * v / kv);
  ASSERT_GE(inPosAfter, 0);
  EXPECT_LE(inPosAfter, 60);
  Run(0.3);
  // The measured position of the standing shaft moves in steps of about 9
  // increments (the encoder's resolution at standstill), so one sample lies
  // a step off or not depending on the phase: its mean over 100 ms is checked.
  double err = 0;
  constexpr int kSamples = 400;
  for (int i = 0; i < kSamples; ++i) {
    board->RunFor(sim::Us(250));
    err += static_cast<double>((x0 + static_cast<SGN32>(d)) - ctlfw::SysLiwBildung[0].Out.Xi) / kSamples;
  }
  EXPECT_LE(std::abs(err), 5.0);
  // The shaft stands where the encoder says.
  const double shaft = board->plant.ThetaMech() / (2 * M_PI) * kCountsPerTurn;
  const double target = std::fmod(static_cast<double>(x0) + d, kCountsPerTurn);
  EXPECT_NEAR(std::remainder(shaft - target, kCountsPerTurn), 0.0, 8.0);
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// A write with immediate effect (command case 6) of S-0-0104 while the axis
// moves: the position gain is recomputed and in force at the next 250 us
// step, and the speed setpoint goes on without a gap.
TEST_F(DriveBoard, TemporaryWriteOfKvRecomputesTheGainWithoutAGap) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  SelectMode(1);
  sysfw::stSyst.stSysCopy.boSWG = 1;
  const SGN32 x0 = ctlfw::SysLiwBildung[0].Out.Xi;
  SetPosition(x0);
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.05);
  const double v = 500.0 / 60.0 * kCountsPerTurn;
  double x = x0;
  auto cycle = [&] {
    x += v * 1e-3;
    SetPosition(static_cast<SGN32>(std::lround(x)));
    Run(0.001);
  };
  for (int i = 0; i < 200; ++i) cycle();  // at constant speed
  const UNS32 before = ctlfw::stSysLageregler.ulKlage;
  const SGN32 nBefore = ctlfw::SysLageregler[0].Out.DzSoll;
  ctlfw::stMonitor.uwKmdCase = ctlfw::WRITE_PARA_TEMP;
  UNS32 kv = 1800;
  ctlfw::WriteParameter(104, &kv);
  ctlfw::stMonitor.uwKmdCase = ctlfw::KMD_IDLE;
  EXPECT_EQ(ctlfw::stParameter.uwId104, 1800);
  EXPECT_EQ(ctlfw::stSysLageregler.ulKlage, static_cast<UNS64>(before) * 1800 / 1200);
  board->RunFor(sim::Us(300));
  EXPECT_EQ(static_cast<UNS32>(ctlfw::ISysLageregler_0.ModLagereg1.Const.Klage), ctlfw::stSysLageregler.ulKlage);
  // The speed setpoint neither drops nor jumps: the following distance is
  // small with the feed-forwards, so the gain change moves it little.
  EXPECT_NEAR(ctlfw::SysLageregler[0].Out.DzSoll, nBefore, 0.02 * std::abs(nBefore));
  for (int i = 0; i < 100; ++i) cycle();
  EXPECT_LT(std::abs(ctlfw::SysLageregler[0].Out.LrDiffReal), 300);
  EXPECT_NEAR(PlantRpm(), 500.0, 5.0);
}

}  // namespace
}  // namespace board_drive
