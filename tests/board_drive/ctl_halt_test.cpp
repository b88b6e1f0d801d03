// The control processor held in reset while the motor turns: its pins are
// in their reset state, so the gate drivers switch off and the motor coasts
// on its friction; the cycle pulse stops, sysfw stops with error 77 and its
// restart files diagnosis 1034.
#include <cmath>

#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

TEST_F(DriveBoard, AControlProcessorHeldInResetLetsTheMotorCoastAndSysfwFilesTheLostPulse) {
  Boot();
  Enable();
  SetSpeed(static_cast<SGN32>(0.5 * kNominalRpm / kRpmUnit));
  Run(1.0);
  const double rpm0 = PlantRpm();
  ASSERT_GT(rpm0, 0.45 * kNominalRpm);
  board->inject->HaltCtl(board->Now());
  Run(0.5);
  // No gate switches: the phase currents have died away, the motor gives no torque.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(board->plant.PhaseCurrent(k), 0.0, 0.5) << "phase " << k;
  EXPECT_NEAR(board->plant.Torque(), 0.0, 0.05);
  // Coasting on viscous and Coulomb friction (about 0.8 Nm on 0.0383 kg m^2
  // at 2500 rpm): some 100 rpm slower after 0.5 s.
  const double rpm1 = PlantRpm();
  EXPECT_LT(rpm1, rpm0 - 60.0);
  EXPECT_GT(rpm1, rpm0 - 160.0);
  Run(0.5);
  EXPECT_LT(PlantRpm(), rpm1 - 60.0);
  // sysfw misses the pulse, stops with error 77 and enters it at its restart.
  bool filed = false;
  ASSERT_TRUE(board->RunUntil(
      [&] {
        for (const sim::Board::Diagnosis& d : board->Diagnoses()) filed |= d.number == 1034;
        return filed;
      },
      sim::Seconds(10), sim::Ms(10)));
  EXPECT_EQ(board->netx->chipResets, 1u);
}

}  // namespace
}  // namespace board_drive
