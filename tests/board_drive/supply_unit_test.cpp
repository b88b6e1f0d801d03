// The drive as a supply unit on the whole board: a two-pole machine held
// by the dynamometer at minus its rated speed, a source with internal
// resistance on the DC link. Closed loop from the sensorless start, the
// link held at its set value, and the tracker finding the source's
// maximum power, against the plant's true voltage and power.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Diagnostic.h"
#include "common/ErrorSources.h"
#include "sim/parts/supply_unit.h"
#include "sim/rigs/sysfw_client.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/MppTracking.h"
#include "src/Parameter.h"
#include "src/VJasVOS.h"
#include "tests/board_drive/drive_board.h"
#include "tests/board_drive/drive_rig.h"
#include "tests/soak.h"

namespace board_drive {
namespace {

class SupplyUnitBoard : public DriveBoard {
 protected:
  void Boot(UNS16 bits34189, const std::function<void()>& more = {}) {
    config.plant = sim::SupplyUnitPlant(source);
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([bits34189, more] {
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      // The two-pole machine: 3000 rpm rated, no magnetising current,
      // 49 V line rms per 1000 rpm, the default motor's winding.
      p.uwId32775 = 2;
      p.ulId32772 = 30000000;
      p.uwId32769 = p.uwId32770 = 0;
      p.uwId34234 = 490;
      p.uwId34233 = 127;
      p.uwId32953 = 0x0040;  // synchronous machine without encoder
      p.uwId34189 = bits34189;
      p.uwId33149 = 34000;  // saturation current 340 A
      p.uwId34148 = 82;     // DC-link voltage controller: about 1 A per V
      p.uwId34149 = 100;    // and 10 ms
      p.uwId33300 = 5000;
      p.uwId392 = 2000;  // the speed averaged over 32 steps (2 ms)
      if (more) more();
    }));
    sim::HoldSupplyMachine(board->plant);
  }
  static UNS16 Status() { return ctlfw::stSlsGl.uwStatus; }
  bool Closed() const { return (Status() & ctlfw::SLS_ACTIVE) != 0 && (Status() & ctlfw::SLS_OPEN_LOOP) == 0; }
  sim::SupplySource source;
};

std::vector<std::array<int, 5>> Fifo() {
  std::vector<std::array<int, 5>> v;
  for (int i = 0; i < ctlfw::ErrorFifo.uwWrCnt && i < ctlfw::ERR_FIFO_LEN; ++i) {
    const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[i];
    v.push_back(
        {e.uwModul, static_cast<int>(e.slCode), e.uwClass, static_cast<int>(e.slInfo1), static_cast<int>(e.slInfo2)});
  }
  return v;
}

// From the pulse enable at minus the rated speed the estimate takes over,
// and the link is held at ID 33300 within 1 %: below the source's voltage
// the machine takes the source's power, above it the machine generates
// into the source.
TEST_F(SupplyUnitBoard, HoldsTheLinkAtItsSetValueInClosedLoop) {
  ASSERT_NO_FATAL_FAILURE(Boot(ctlfw::VJ_ALS_VOS));
  ASSERT_NO_FATAL_FAILURE(Enable());
  const sim::Time t0 = board->Now();
  ASSERT_TRUE(board->RunUntil([this] { return Closed(); }, sim::Seconds(2), sim::Us(250)));
  EXPECT_LE(board->Now() - t0, sim::Seconds(2));
  struct Row {
    UNS16 set;  // 0.1 V
    bool generating;
  };
  constexpr Row rows[] = {{4000, false}, {2500, false}, {5500, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    ctlfw::stParameter.uwId33300 = r.set;
    Run(0.4);
    double worst = 0;
    bool closed = true;
    for (int i = 0; i < 200; ++i) {
      Run(0.001);
      closed &= Closed();
      worst = std::max(worst, std::abs(board->plant.Udc() - r.set / 10.0));
    }
    EXPECT_TRUE(closed);
    EXPECT_LE(worst, 0.01 * r.set / 10.0);
    // The machine's torque against its negative speed: generating; with it: motoring.
    EXPECT_EQ(board->plant.Torque() > 0, r.generating);
  }
  EXPECT_EQ(Fifo(), (std::vector<std::array<int, 5>>{}));
}

// The speed check: the machine held off its rated speed is reported once
// (the filtered speed with it), the link still held; a second fault is not
// reported again.
TEST_F(SupplyUnitBoard, ASpeedOffTheRatedIsReportedOnceAndTheLinkStaysHeld) {
  ASSERT_NO_FATAL_FAILURE(Boot(ctlfw::VJ_ALS_VOS));
  ASSERT_NO_FATAL_FAILURE(Enable());
  ASSERT_TRUE(board->RunUntil([this] { return Closed(); }, sim::Seconds(2), sim::Us(250)));
  Run(0.2);
  EXPECT_TRUE(Fifo().empty());
  sim::HoldSupplyMachine(board->plant, 0.85);
  ASSERT_TRUE(board->RunUntil([] { return ctlfw::ErrorFifo.uwWrCnt > 0; }, sim::Seconds(1), sim::Ms(1)));
  const auto f = Fifo();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ((std::array<int, 4>{f[0][0], f[0][1], f[0][2], f[0][3]}),
            (std::array<int, 4>{ERR_SRC_SFKT, 1, WARNING_AW_MODUL, 3}));
  EXPECT_GT(f[0][4], 0.85 * 3000e4);
  EXPECT_LT(f[0][4], 0.922 * 3000e4);
  sim::HoldSupplyMachine(board->plant, 1.2);
  Run(0.5);
  EXPECT_EQ(Fifo().size(), 1u);
  EXPECT_TRUE(Closed());
  EXPECT_NEAR(board->plant.Udc(), 500.0, 5.0);
}

// With the tracker the set value (ID 33176) starts below the link's
// voltage and climbs the source's power curve: it settles within 3 % of the
// voltage of maximum power with the power within 1 % of the maximum, and
// follows a 10 % step of the open-circuit voltage, each within 60 s.
TEST_F(SupplyUnitBoard, TheTrackerFindsTheMaximumPowerAndFollowsTheSource) {
  ASSERT_NO_FATAL_FAILURE(Boot(ctlfw::VJ_ALS_VOS | ctlfw::VOS_MPP));
  ASSERT_NO_FATAL_FAILURE(Enable());
  ASSERT_TRUE(board->RunUntil([this] { return Closed(); }, sim::Seconds(2), sim::Us(250)));
  const double start = ctlfw::FormalPar.slId33176 / 10.0;
  EXPECT_NEAR(start, 0.9375 * source.openCircuit, 10.0);
  // The set value and the machine's electrical power over a second.
  auto settled = [this] {
    double u = 0, p = 0;
    for (int i = 0; i < 100; ++i) {
      Run(0.01);
      u += ctlfw::FormalPar.slId33176 / 10.0 / 100;
      p += board->plant.Udc() * board->plant.DcCurrent() / 100;
    }
    return std::pair{u, p};
  };
  Run(soak::kFull ? 59.0 : 7.0);
  auto [u, p] = settled();
  const double mpp = source.MaxPowerVoltage();
  if (!soak::kFull) {
    // The short run only shows the climb: well on the way down to the maximum.
    EXPECT_LT(std::abs(u - mpp), 0.6 * std::abs(start - mpp));
    EXPECT_GT(p, 0.7 * source.MaxPower());
    return;
  }
  EXPECT_NEAR(u, mpp, 0.03 * mpp);
  EXPECT_NEAR(p, source.MaxPower(), 0.01 * source.MaxPower());
  source.openCircuit *= 1.1;
  sim::SetSourceOpenCircuit(board->plant, source.openCircuit);
  Run(59.0);
  std::tie(u, p) = settled();
  EXPECT_NEAR(u, source.MaxPowerVoltage(), 0.03 * source.MaxPowerVoltage());
  EXPECT_NEAR(p, source.MaxPower(), 0.01 * source.MaxPower());
  EXPECT_TRUE(Closed());
  // Above its rated current for a minute the machine may warn, but neither
  // the supply unit nor anything else reports an error.
  for (const auto& e : Fifo()) {
    SCOPED_TRACE(testing::Message() << e[0] << ", " << e[1] << ", " << e[2] << ", " << e[3]);
    EXPECT_NE(e[0], 40);
    EXPECT_TRUE(e[2] == WARNING_AW_MODUL || e[2] == WARNING_AZ_MODUL);
  }
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// The speed the loop reads (the estimate's step through the moving average
// of ID 392: 4, 8 or 32 steps) against the machine's: the PLL's step
// swings by about half the speed from one step to the next, so one reading
// through the shortest average lies anywhere within that, but over 0.2 s
// every length reads the machine's speed.
TEST_F(SupplyUnitBoard, EveryAveragingLengthReadsTheMachinesSpeed) {
  for (const UNS16 f : {UNS16(0), UNS16(300), UNS16(2000)}) {
    SCOPED_TRACE(f);
    ASSERT_NO_FATAL_FAILURE(Boot(ctlfw::VJ_ALS_VOS, [f] { ctlfw::stParameter.uwId392 = f; }));
    ASSERT_NO_FATAL_FAILURE(Enable());
    ASSERT_TRUE(board->RunUntil([this] { return Closed(); }, sim::Seconds(2), sim::Us(250)));
    Run(0.5);
    double mean = 0, plant = 0;
    constexpr int kSteps = 3200;
    for (int i = 0; i < kSteps; ++i) {
      Run(62.5e-6);
      mean += ctlfw::stGlobDat.slNist[0] * kRpmUnit / kSteps;
      plant += PlantRpm() / kSteps;
    }
    EXPECT_NEAR(plant, -3000, 1);
    EXPECT_NEAR(mean, plant, 0.002 * 3000);
  }
}

}  // namespace
}  // namespace board_drive

namespace board_drive {
namespace {

// The link's set value is P-0-0532 (ID 33300) of the control processor's
// table: the database has no stored value of it and passes a write and a
// read straight on to ctlfw, so a tool sets the link's voltage while the
// drive holds it.
TEST_F(SupplyUnitBoard, TheLinksSetValueWrittenThroughTheDatabaseIsHeld) {
  ASSERT_NO_FATAL_FAILURE(Boot(ctlfw::VJ_ALS_VOS));
  ASSERT_TRUE(board->RunUntil(
      [] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING && sysfw::DiagHistoryIdle(); },
      sim::Seconds(20), sim::Ms(10)));
  ASSERT_NO_FATAL_FAILURE(Enable());
  ASSERT_TRUE(board->RunUntil([this] { return Closed(); }, sim::Seconds(2), sim::Us(250)));
  sim::SysfwClient client(*board);
  for (const UNS16 set : {UNS16(4200), UNS16(5600)}) {
    SCOPED_TRACE(set);
    ASSERT_EQ(client.Write(32768 + 532, set, 2).code, 0);
    EXPECT_EQ(ctlfw::stParameter.uwId33300, set);
    EXPECT_EQ(client.Read(32768 + 532).value, set);
    Run(0.5);
    EXPECT_NEAR(board->plant.Udc(), set / 10.0, 0.01 * set / 10.0);
  }
  EXPECT_TRUE(Closed());
}

}  // namespace
}  // namespace board_drive
