// The SSI encoder on the whole board: kind 4 with its fixed identity, a
// frame every 125 us at one phase of the cycle, the commutation from the
// sin/cos tracks and the initial position from the absolute read (its frame
// faults are rows of the encoder fault table).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ControlMod/src/SysLiwBildung.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

constexpr std::uint32_t kPeriods = sim::SsiEncoder::kPeriods;
constexpr std::uint32_t kResolution = kSsiKind.resolution;

class SsiBoard : public AbsEncoderBoard {
 protected:
  void BootSsi(double turns) {
    ASSERT_NO_FATAL_FAILURE(BootKind(kSsiKind, turns));
    ASSERT_NE(board->ssi, nullptr);
  }
};

TEST_F(SsiBoard, TheBoardRunsOnItsSsiEncoder) {
  ASSERT_NO_FATAL_FAILURE(BootSsi(0.3));
  // The fixed identity: one turn of 2^20 steps, 10240 periods.
  EXPECT_EQ(ctlfw::stEncoderMon.uwDev, ctlfw::AWG_TYP_SSI);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulPpU, kPeriods);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulMpU, 0x100000u);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.uwUU, 1);
  // The initial position is the encoder's, in the resolution's counts.
  EXPECT_NEAR(ctlfw::SysLiwBildung[0].Out.Xi, SingleTurnPosition(0.3, kResolution), 16.0);
  // Frames every 125 us at one phase.
  const std::uint64_t before = board->ssi->frames;
  Run(0.1);
  EXPECT_NEAR(static_cast<double>(board->ssi->frames - before), 800.0, 2.0);
  EXPECT_EQ(board->ssi->intervalMin, sim::Us(125));
  EXPECT_EQ(board->ssi->intervalMax, sim::Us(125));
  EXPECT_EQ(ctlfw::stSsi.udEnPos, board->ssi->Position(board->Now()));
  // At standstill the commutation is the shaft's.
  EXPECT_LE(std::abs(CommutationError()), 40);
  EXPECT_EQ(ctlfw::stHwCheck.uwErrorHW & (ctlfw::SSI_ERR_PARITY | ctlfw::SSI_ERR_S2), 0);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
}

// A power cycle at another angle: the initial position follows the shaft.
// Both starts change the position encoder after power-on (the start sequence
// ran with the catalogue's kind before the download): the absolute position
// is taken again.
TEST_F(SsiBoard, TheInitialPositionFollowsAPowerCycleAtAnotherAngle) {
  ASSERT_NO_FATAL_FAILURE(BootSsi(0.1));
  EXPECT_NEAR(ctlfw::SysLiwBildung[0].Out.Xi, SingleTurnPosition(0.1, kResolution), 16.0);
  board.reset();
  ASSERT_NO_FATAL_FAILURE(BootSsi(0.65));
  EXPECT_NEAR(ctlfw::SysLiwBildung[0].Out.Xi, SingleTurnPosition(0.65, kResolution), 16.0);
  EXPECT_LE(std::abs(CommutationError()), 40);
}

}  // namespace
}  // namespace board_drive
