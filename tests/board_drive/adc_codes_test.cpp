// The phase currents and the DC link that the ADCs read as codes the board
// keeps between the plant's changes: at every instant looked at (every
// 5 us, between the board's events) each kept code is what the plant gives
// then, at rest, after a change of the plant at rest, and turning.
#include <string>
#include <vector>

#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

class AdcCodesBoard : public DriveBoard {
 protected:
  // Runs for seconds, looking every 5 us.
  void RunLooking(double seconds) {
    const sim::Time end = board->Now() + sim::Ns(static_cast<std::int64_t>(seconds * 1e9));
    Look(end);
    Run(seconds);
  }
  void Look(sim::Time end) {
    if (board->Now() >= end) return;
    ++looks;
    if (board->AdcCodesKept()) ++kept;
    for (const std::string& astray : board->AdcCodesAstray()) ADD_FAILURE() << "at " << board->Now() << ": " << astray;
    board->sched.After(sim::Us(5), [this, end] { Look(end); });
  }
  long looks = 0, kept = 0;
};

TEST_F(AdcCodesBoard, TheKeptCodesAreWhatThePlantGivesAtRestAfterAChangeAndTurning) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  RunLooking(0.01);
  // At rest the codes stay kept.
  EXPECT_GT(kept, looks * 9 / 10);
  // Changes that the plant's outputs show at once: the codes are read from
  // the plant again until the next half period keeps them anew.
  board->plant.SetDcVoltage(board->plant.Udc() * 0.9);
  RunLooking(0.001);
  board->plant.Sensor(0).offset += 40.0;
  board->plant.Sensor(2).gain *= 1.1;
  RunLooking(0.001);
  ASSERT_NO_FATAL_FAILURE(Enable());
  SetSpeed(static_cast<SGN32>(1000.0 / kRpmUnit));
  RunLooking(0.05);
  EXPECT_GT(PlantRpm(), 100.0);
  EXPECT_GT(kept, looks / 2);
}

}  // namespace
}  // namespace board_drive
