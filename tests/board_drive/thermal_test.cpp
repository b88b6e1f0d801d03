// The power stage's heat on the whole board: the heat-sink sensor as ctlfw
// reads it against the board's heat sink, and ctlfw's junction model (ID
// 34215) against the hottest junction of the board's six devices.
#include <cmath>

#include "src/Parameter.h"
#include "src/Temperature.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

class Thermal : public DriveBoard {};

// The coolant set and the board's heat sink put at it: once ctlfw's 3 s
// filter has settled, ID 33116 reads it within 1 degC.
TEST_F(Thermal, TheHeatSinkSensorReadsTheBoardsHeatSink) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (double coolant : {65.0, 5.0}) {
    SCOPED_TRACE(coolant);
    board->thermal.SetCoolant(coolant);
    board->thermal.Reset();
    Run(15);
    EXPECT_NEAR(ctlfw::TemperatureGl.swTempItk / 10.0, board->thermal.HeatSink(), 1.0);
  }
}

// Held against a load the speed loop carries the current; after four
// seconds (the junction and most of the case node settled) ctlfw's model,
// which books a phase's whole loss on the device of its current's sign,
// gives a rise above its heat-sink reading (ID 34215 less ID 33116) at most
// 3 degC below and 15 degC above the rise of the board's hottest junction
// above its heat sink (ctlfw's heat-sink filter still settles from the
// start: its lag is the other test's).
TEST_F(Thermal, TheJunctionModelFollowsTheHottestDevice) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Enable());
  const sim::PmsmParams& m = board->plant.Params().pmsm;
  const double kt = 1.5 * m.polePairs * m.flux;  // N m per A
  constexpr double kRatedAmps = 150.0;
  struct Row {
    double rpm, share;  // of the rated current
  };
  constexpr Row rows[] = {{0, 0.5}, {0, 1.0}, {1000, 0.5}, {1000, 1.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rpm << " rpm, " << r.share * 100 << " %");
    SetSpeed(static_cast<SGN32>(std::lround(r.rpm / kRpmUnit)));
    board->plant.SetLoadTorque(kt * kRatedAmps * r.share);
    Run(4);
    EXPECT_NEAR(PlantRpm(), r.rpm, 20);
    const double model = (ctlfw::FormalPar.swId34215 - ctlfw::TemperatureGl.swTempItk) / 10.0;
    const double hottest = board->thermal.HottestJunction() - board->thermal.HeatSink();
    EXPECT_GE(model, hottest - 3);
    EXPECT_LE(model, hottest + 15);
    EXPECT_GT(hottest, 2);
  }
}

}  // namespace
}  // namespace board_drive
