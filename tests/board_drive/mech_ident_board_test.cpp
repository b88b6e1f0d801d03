// The mechanics identification on the whole board: a profile of speed ramps
// and constant speeds both ways moves the plant, and each estimate (IDs
// 33196-33199) approaches the plant's inertia, friction or holding torque
// from a start value away from it, only with its bit of ID 34190 (the
// inertia's bit always on: the friction estimates need the acceleration
// torque explained). The estimates keep moving one gradient step per 10 ms
// block, so the test takes their mean over the profile's last 20 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "src/Error.h"
#include "src/MechIdent.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"
#include "tests/soak.h"

namespace board_drive {
namespace {

constexpr double kRatedOmega = kNominalRpm * 2 * M_PI / 60;

struct Segment {
  double rpm, seconds;
};
// Standstill between the runs, where the holding torque is learnt.
const std::vector<Segment> kWithStops = {{0, 1.0}, {1500, 2.0}, {300, 1.5}, {-1500, 2.5}, {-300, 1.5}, {0, 1.0}};
// No standstill: the Coulomb friction is learnt at the low constant speeds,
// and the blocks in which the speed settles after a stop (the set value
// already constant, the actual speed still falling) would pull it to 0.
const std::vector<Segment> kWithoutStops = {{1500, 2.0}, {300, 2.0}, {-1500, 2.5}, {-300, 2.0}};

// The displays: inertia (1e-7 kg m2), Coulomb friction (0.01 N m), viscous
// friction (0.01 N m at rated speed), holding torque (0.1 N m).
struct Estimates {
  double j = 0, mr = 0, mlin = 0, mh = 0;
};
Estimates Displays() {
  return {double(ctlfw::FormalPar.ulId33199), double(ctlfw::FormalPar.uwId33196), double(ctlfw::FormalPar.uwId33197),
          double(ctlfw::FormalPar.swId33198)};
}

struct Row {
  const char* name;
  double inertia, viscous, coulomb, holding;  // the plant: kg m2, N m s/rad, N m, N m
  UNS16 bits;                                 // ID 34190
  const std::vector<Segment>* profile;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class MechIdentBoard : public DriveBoard, public ::testing::WithParamInterface<Row> {
 protected:
  void Boot(const Row& r) {
    ASSERT_NO_FATAL_FAILURE(DriveBoard::Boot([&r] {
      ctlfw::ST_PARAMETER& p = ctlfw::stParameter;
      p.ulId32800 = 0x43;   // speed from the bus through the ramp
      p.slId32780 = 25000;  // about 2000 rpm/s up and down
      p.ulId32781 = 25000;
      p.uwId34190 = r.bits;
      p.uwId392 = 2000;  // the speed averaged over 32 steps (2 ms)
      // Start values away from the plant's.
      p.ulId34224 = 200000;  // 0.02 kg m2
      p.uwId34221 = 0;
      p.uwId34222 = 0;
      p.swId34223 = 0;
    }));
    board->plant.Mech() = {r.inertia, r.viscous, r.coulomb};
    board->plant.SetLoadTorque(r.holding);
  }
  // The profile repeated for `seconds`; the displays' mean over the last
  // `mean` seconds, sampled every 100 ms.
  Estimates RunProfile(const std::vector<Segment>& cycle, double seconds, double mean) {
    const int steps = static_cast<int>(std::lround(seconds * 10)),
              from = steps - static_cast<int>(std::lround(mean * 10));
    Estimates sum;
    int step = 0, samples = 0;
    while (step < steps) {
      for (const Segment& g : cycle) {
        SetSpeed(static_cast<SGN32>(std::lround(g.rpm / kRpmUnit)));
        for (int k = static_cast<int>(std::lround(g.seconds * 10)); k > 0 && step < steps; --k, ++step) {
          Run(0.1);
          if (step < from) continue;
          const Estimates e = Displays();
          sum.j += e.j, sum.mr += e.mr, sum.mlin += e.mlin, sum.mh += e.mh;
          ++samples;
        }
      }
    }
    const double n = samples > 0 ? samples : 1;
    return {sum.j / n, sum.mr / n, sum.mlin / n, sum.mh / n};
  }
};

TEST_P(MechIdentBoard, TheEstimatesApproachThePlantsMechanics) {
  const Row& r = GetParam();
  ASSERT_NO_FATAL_FAILURE(Boot(r));
  ASSERT_NO_FATAL_FAILURE(Enable());
  const Estimates plant{r.inertia * 1e7, r.coulomb * 100, r.viscous * kRatedOmega * 100, r.holding * 10};
  const Estimates start{200000, 0, 0, 0};
  // The whole minute in the soak build; under the sanitizers one cycle and a
  // bit, which shows each estimate well on its way.
  const double seconds = soak::kFull ? 60.0 : 11.0;
  const Estimates e = RunProfile(*r.profile, seconds, soak::kFull ? 20.0 : 2.0);
  // The means in the test's XML report (--gtest_output=xml).
  RecordProperty("inertia", std::to_string(e.j));
  RecordProperty("coulomb", std::to_string(e.mr));
  RecordProperty("viscous", std::to_string(e.mlin));
  RecordProperty("holding", std::to_string(e.mh));
  const auto check = [](const char* what, double est, double want, double from, double within) {
    SCOPED_TRACE(what);
    if (soak::kFull)
      EXPECT_NEAR(est, want, within * want);
    else
      EXPECT_LT(std::abs(est - want), 0.5 * std::abs(from - want));
  };
  check("inertia", e.j, plant.j, start.j, 0.10);
  // Each friction estimate moves only with its bit.
  if (r.bits & 0x2000)
    check("Coulomb friction", e.mr, plant.mr, start.mr, 0.25);
  else
    EXPECT_EQ(e.mr, 0);
  if (r.bits & 0x4000)
    check("viscous friction", e.mlin, plant.mlin, start.mlin, 0.25);
  else
    EXPECT_EQ(e.mlin, 0);
  if (r.bits & 0x1000)
    check("holding torque", e.mh, plant.mh, start.mh, 0.25);
  else
    EXPECT_EQ(e.mh, 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MechIdentBoard,
                         ::testing::Values(Row{"Inertia", 0.0383, 0, 0, 0, 0x8000, &kWithStops},
                                           Row{"Coulomb", 0.0383, 0, 0.8, 0, 0xA000, &kWithoutStops},
                                           Row{"Viscous", 0.0383, 0.01, 0, 0, 0xC000, &kWithStops},
                                           Row{"Holding", 0.0383, 0, 0, 4.0, 0x9000, &kWithStops},
                                           Row{"HeavierViscous", 0.06, 0.01, 0, 0, 0xC000, &kWithStops}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board_drive
