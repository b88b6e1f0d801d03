// Speed control on the whole board: the cascade closed on the plant, the
// step response against a float model of cascade and plant, the torque
// limits, and the fast parameters of the service block.
#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysCopy.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/default_params.h"
#include "sim/rigs/sysfw_client.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

// The speed cascade in floating point: encoder speed as the mean of four
// 62.5 us differences, the PI speed controller every 125 us with its output
// and integrator clamped at the torque-current limit, the current loop as a
// lag of its crossover, the motor's mechanics.
struct CascadeModel {
  double kp, ki;  // A per rpm, A per rpm and 125 us step
  double ilim;    // A
  double kt = 1.5 * 10 * 0.0542, j = 0.0383, viscous = 0.002, coulomb = 0.3;
  double tauI = 1.0 / 5000.0;
  double w = 0, iq = 0, iref = 0, integ = 0, refRpm = 0;
  std::vector<double> hist = std::vector<double>(4, 0.0);
  int tick = 0;
  double Rpm() const { return w * 60 / (2 * M_PI); }
  void Step() {
    constexpr double h = 62.5e-6;
    const double w0 = w;
    for (int s = 0; s < 8; ++s) {
      iq += (iref - iq) * (h / 8) / tauI;
      const double drive = kt * iq - viscous * w;
      if (w == 0 && std::abs(drive) <= coulomb) continue;
      w += (h / 8) * (drive - coulomb * (w > 0 ? 1 : w < 0 ? -1 : (drive > 0 ? 1 : -1))) / j;
    }
    hist[tick % 4] = (w0 + w) / 2 * 60 / (2 * M_PI);
    if (tick % 2 == 0) {
      double meas = 0;
      for (double v : hist) meas += v / 4;
      const double e = refRpm - meas;
      integ = std::clamp(integ + ki * e, -ilim, ilim);
      iref = std::clamp(kp * e + integ, -ilim, ilim);
    }
    ++tick;
  }
};

struct StepResponse {
  double overshootPct, settleS;
};

// Overshoot and settling (inside +-2 % of the step for good) of a response
// sampled every ms, measured from its first move.
StepResponse Evaluate(const std::vector<double>& rpm, double from, double to) {
  const double span = to - from;
  size_t start = 0;
  while (start < rpm.size() && std::abs(rpm[start] - from) < 0.01 * std::abs(span)) ++start;
  double peak = 0;
  size_t settled = start;
  for (size_t i = start; i < rpm.size(); ++i) {
    peak = std::max(peak, (rpm[i] - from) / span);
    if (std::abs(rpm[i] - to) > 0.02 * std::abs(span)) settled = i + 1;
  }
  return {(peak - 1) * 100, (settled - start) * 1e-3};
}

class SpeedBoard : public DriveBoard {
 protected:
  // kp and ki of the speed controller as the drive forms them from the
  // service block (Kp, Tn) and the current norm.
  CascadeModel Model(double ilimUnits) const {
    const double kpFakt = 15000.0 * 32768.0 / 40000.0;  // rated / peak current x 32768
    const double kpInt = std::floor(kpFakt * static_cast<double>(sim::BoardDefault(100)) / 8192.0);
    const double kiInt = std::floor(160.0 * kpInt / static_cast<double>(sim::BoardDefault(101)));
    const double aPerUnit = kAmpsPerUnit, unitsPerRpm = 1e4;
    CascadeModel m;
    m.kp = kpInt / 65536.0 * unitsPerRpm * aPerUnit;
    m.ki = kiInt / 8388608.0 * unitsPerRpm * aPerUnit;
    m.ilim = ilimUnits * aPerUnit;
    return m;
  }
  // Runs to a new speed setpoint, sampling every ms; checks the current
  // setpoint against the limits and the d current on the way.
  std::vector<double> StepTo(double rpm, double seconds) {
    SetSpeed(static_cast<SGN32>(std::lround(rpm / kRpmUnit)));
    std::vector<double> out;
    for (int i = 0; i < static_cast<int>(seconds * 1000); ++i) {
      Run(0.001);
      out.push_back(PlantRpm());
      // The 1 ms limitation may have changed the limits after the current
      // loop's last step: the setpoint is inside the limits of then or now.
      const SGN16 iq = ctlfw::SysMst[0].Out.IqSollBeg;
      const SGN16 p = ctlfw::SysMBeg[0].Out.MBegP, n = ctlfw::SysMBeg[0].Out.MBegN;
      EXPECT_LE(iq, std::max(p, lastP)) << i;
      EXPECT_GE(iq, std::min(n, lastN)) << i;
      lastP = p;
      lastN = n;
      maxId = std::max(maxId, std::abs(static_cast<int>(ctlfw::SysMst[0].Out.IdIst)));
      sumId += std::abs(ctlfw::SysMst[0].Out.IdIst);
      ++samples;
      maxIqRef = std::max(maxIqRef, std::abs(static_cast<int>(iq)));
    }
    return out;
  }
  int maxIqRef = 0, maxId = 0, samples = 0;
  SGN16 lastP = 0, lastN = 0;
  double sumId = 0;
};

std::vector<double> ModelStep(CascadeModel& m, double rpm, double seconds) {
  m.refRpm = rpm;
  std::vector<double> out;
  for (int i = 0; i < static_cast<int>(seconds * 1000); ++i) {
    for (int k = 0; k < 16; ++k) m.Step();
    out.push_back(m.Rpm());
  }
  return out;
}

TEST_F(SpeedBoard, InitialisationEndsCleanAndTheDcLinkIsMeasured) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(ctlfw::uwService, 0);
  EXPECT_EQ(ctlfw::stGlobDat.uwPoweron, 1);
  EXPECT_EQ(ctlfw::stGlobDat.uwFloatFlag, 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  EXPECT_EQ(ctlfw::stSysMst.uwIsqNenn, 6144);  // 150 A of 400 A
  // The DC link in 0.1 V within 1 % and the adaption factor to the 500 V reference.
  const double udc = board->plant.Udc();
  EXPECT_NEAR(ctlfw::stSysMst.uwDcVolt, udc * 10, udc * 0.1);
  EXPECT_NEAR(ctlfw::stSysMst.uwDcAdp, 5000.0 * 4096.0 / ctlfw::stSysMst.uwDcVolt, 1.0);
  // The report shows the same, the speed mode's combinations and the constants.
  const nlohmann::json r = nlohmann::json::parse(board->ReportJson())["stm32"]["control"];
  EXPECT_EQ(r["drive_init"]["service"], 0);
  EXPECT_EQ(r["drive_init"]["poweron"], 1);
  EXPECT_EQ(r["drive_init"]["error_fifo"].size(), 0u);
  EXPECT_EQ(r["constants"]["uwIsqNenn"], 6144);
  EXPECT_EQ(r["constants"]["ulKlage"], ctlfw::stSysLageregler.ulKlage);
  const auto has = [](const nlohmann::json& rows, int c) {
    return std::find(rows.begin(), rows.end(), c) != rows.end();
  };
  EXPECT_TRUE(has(r["combinations"]["SysDzr"], ctlfw::SysDzr_CDzRegler_ModDzRegler)) << r["combinations"];
  EXPECT_TRUE(has(r["combinations"]["SysMst"], ctlfw::SysMst_CMotorMod_ModSyncModel)) << r["combinations"];
}

// The rig's unity rows hold in the database's conversions too: a torque
// limit written through the database is taken as it stands and reads back.
TEST_F(SpeedBoard, TheRigsUnitsHoldInTheDatabasesConversions) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // The database takes writes once its default image and the start-up record are stored.
  ASSERT_TRUE(board->RunUntil(
      [] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING && sysfw::DiagHistoryIdle(); },
      sim::Seconds(20), sim::Ms(10)));
  sim::SysfwClient client(*board);
  for (const SGN32 v : {2200, -2200}) {
    SCOPED_TRACE(v);
    const UNS32 id = v > 0 ? 82 : 83;
    ASSERT_EQ(client.Write(id, v, 2).code, 0);
    EXPECT_EQ(static_cast<SGN16>(client.Read(id).value), v);
  }
}

TEST_F(SpeedBoard, StepToHalfTheNominalSpeedAndBackThroughZeroAsTheModelGives) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.02);
  const double half = kNominalRpm / 2;
  const std::vector<double> up = StepTo(half, 0.4);
  const std::vector<double> down = StepTo(-half, 0.6);
  CascadeModel m = Model(ctlfw::SysMBeg[0].Out.MBegP);
  const std::vector<double> mUp = ModelStep(m, half, 0.4);
  const std::vector<double> mDown = ModelStep(m, -half, 0.6);
  for (const auto& [board, model, from, to] :
       {std::tuple{&up, &mUp, 0.0, half}, std::tuple{&down, &mDown, half, -half}}) {
    SCOPED_TRACE(to);
    const StepResponse b = Evaluate(*board, from, to);
    const StepResponse f = Evaluate(*model, from, to);
    EXPECT_NEAR(b.overshootPct, f.overshootPct, 4.0);
    EXPECT_NEAR(b.settleS, f.settleS, 0.25 * f.settleS + 0.01);
    EXPECT_NEAR(board->back(), to, 10.0);
  }
  // The d current stays near 0: a transient when the torque current reverses
  // at speed, about 1 % of the peak current on average.
  EXPECT_LT(sumId / samples, 0.01 * 16384);
  EXPECT_LT(maxId, 0.4 * 16384);
  // The torque current reached its limit on the way.
  EXPECT_GE(maxIqRef, ctlfw::SysMBeg[0].Out.MBegP - 50);
}

TEST_F(SpeedBoard, ReducedTorqueLimitsGiveTheAccelerationOfTheInertia) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // S-0-0082/0083 at 80 % of the rated torque through the service block.
  SetServiceBlock(60000000, -60000000, 800, -800, static_cast<UNS16>(sim::BoardDefault(100)),
                  static_cast<UNS16>(sim::BoardDefault(101)));
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.1);  // the limits follow a change with 1/8 per ms
  const SGN16 lim = ctlfw::SysMBeg[0].Out.MBegP;
  EXPECT_NEAR(lim, 800 * 6291 / 1024, 2);
  SetSpeed(static_cast<SGN32>(std::lround(kNominalRpm / 2 / kRpmUnit)));
  Run(0.02);
  const double w0 = board->plant.OmegaMech();
  Run(0.05);
  const double w1 = board->plant.OmegaMech();
  // The current stays at the limit while the speed ramps up.
  EXPECT_NEAR(ctlfw::SysMst[0].Out.IqIst, lim, 0.03 * lim);
  const double torque = 1.5 * 10 * 0.0542 * lim * kAmpsPerUnit;
  const double expected = (torque - 0.3 - 0.002 * (w0 + w1) / 2) / 0.0383;
  EXPECT_NEAR((w1 - w0) / 0.05, expected, 0.05 * expected);
}

TEST_F(SpeedBoard, SpeedGainThroughTheServiceBlockReachesTheControllerWithinSixMs) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  Run(0.02);
  const SGN16 before = ctlfw::SysDzAdp[0].Out.Kp;
  SetServiceBlock(60000000, -60000000, 2200, -2200, 176, 400);
  const sim::Time t0 = board->Now();
  ASSERT_TRUE(board->RunUntil([&] { return ctlfw::SysDzAdp[0].Out.Kp != before; }, sim::Ms(10), sim::Us(62)));
  EXPECT_LE(board->Now() - t0, sim::Ms(6));
  EXPECT_EQ(ctlfw::SysDzAdp[0].Out.Kp, (12288 * 176) >> 13);
  EXPECT_EQ(*ctlfw::ISysDzr_0.CDzRegler.In.Kp, ctlfw::SysDzAdp[0].Out.Kp);
}

}  // namespace
}  // namespace board_drive
