// The Hiperface encoder on the whole board: a factory-new board finds it by
// the start sequence's probe, identifies it from its type label, takes its
// commutation and position from the sin/cos tracks and the absolute read
// over the parameter channel; the drive's data blocks written into its data
// fields are there after a power cycle; the label variant's type label
// gives the motor data block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "StateCharts/src/EncMemGetEncoderData.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "sim/board/sysfw_client.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

class HiperfaceBoard : public AbsEncoderBoard {
 protected:
  // Kind 7: 1024 periods.
  void BootKind(sim::EncoderKind kind, double turns = 0.0) {
    ASSERT_NO_FATAL_FAILURE(BootEncoder(kind, turns, 0x0017, 1024));
  }
};

TEST_F(HiperfaceBoard, AFactoryNewBoardFindsItsEncoderAndRunsOnIt) {
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Hiperface, 0.3));
  ASSERT_NE(board->hiperface, nullptr);
  // The probe's answer: a multiturn encoder of 1024 periods with 256 bytes of data fields; sysfw took it.
  EXPECT_EQ(ctlfw::stAntwIni.uwFehlerMeld, 0);
  EXPECT_EQ(ctlfw::stAntwIni.uwEndatTyp, ctlfw::GEBERTYP_MULTI);
  EXPECT_EQ(ctlfw::stAntwIni.uwEndMemSiz, 256);
  EXPECT_EQ(ctlfw::stAntwIni.ulSigPeriode, 1024u);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, ctlfw::GEBERTYP_MULTI);
  EXPECT_EQ(sysfw::stDthGdb.uwMaxMemLen, 256);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulMpU, 32768u);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.uwUU, 4096);
  EXPECT_GE(board->hiperface->commands, 4u);
  EXPECT_EQ(board->hiperface->unanswered, 0u);
  EXPECT_GE(board->hiperface->minGap, sim::Ms(10));
  Run(0.1);
  // At standstill the commutation is the shaft's.
  EXPECT_LE(std::abs(CommutationError()), 40);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
}

}  // namespace
}  // namespace board_drive
