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

#include "ControlMod/src/SysLiwBildung.h"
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
#include "sim/rigs/sysfw_client.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

class HiperfaceBoard : public AbsEncoderBoard {
 protected:
  // Kind 7 on the encoder or its label variant.
  void BootKind(sim::EncoderKind kind, double turns = 0.0) {
    EncoderKindRow k = kHiperfaceKind;
    k.kind = kind;
    ASSERT_NO_FATAL_FAILURE(AbsEncoderBoard::BootKind(k, turns));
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

// Kind 2 reads the same encoder: the commutation and the initial position
// from the tracks and the absolute read.
TEST_F(HiperfaceBoard, KindTwoRunsOnTheEncoderToo) {
  EncoderKindRow k = kHiperfaceKind;
  k.type = 0x0012;
  ASSERT_NO_FATAL_FAILURE(AbsEncoderBoard::BootKind(k, 0.3));
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, ctlfw::GEBERTYP_MULTI);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulMpU, 32768u);
  // 0.3 turns in the motor's sense within the 4096 turns.
  const double range = 4096.0 * 65536.0, p = 0.3 * 65536.0;
  EXPECT_NEAR(ctlfw::SysLiwBildung[0].Out.Xi, ctlfw::stSysMst.swMotorRicht < 0 ? range - p : p, 16.0);
  Run(0.1);
  EXPECT_LE(std::abs(CommutationError()), 40);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
}

// The drive's motor and drive data blocks written by the service codes
// (07095, 1) create the encoder's data fields 0 and 1; after a power cycle
// the initialisation finds the block and codes 32 and 33 read it back.
TEST_F(HiperfaceBoard, TheDataBlocksLiveInTheDataFieldsOverAPowerCycle) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hiperface_blocks_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  config.stateDir = dir.string();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Hiperface));
  EXPECT_EQ(ctlfw::HiperfaceDbExists(), 0);
  auto client = std::make_unique<sim::SysfwClient>(*board);
  auto service = [&](std::uint16_t code) {
    EXPECT_EQ(client->Write(sysfw::IdP(75), code, 2).code, 0);
    board->RunUntil([] { return sysfw::stDth.stDthService.uwStatus != 7; }, sim::Seconds(10), sim::Ms(1));
    return client->Read(sysfw::IdP(75)).value;
  };
  // The encoder's type and periods, as commissioning sets them.
  ASSERT_EQ(client->Write(sysfw::IdP(185), 0x0017, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdP(8), 1024, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 555, 2, 0).code, 0);
  EXPECT_EQ(service(7095), 3);
  EXPECT_EQ(service(1), 3);
  EXPECT_EQ(ctlfw::HiperfaceDbExists(), 1);
  const auto& f = board->hiperface->Fields();
  ASSERT_TRUE(f[0].exists && f[1].exists);
  EXPECT_EQ(f[0].data[6] | (f[0].data[7] << 8), ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(f[1].data[0] | (f[1].data[1] << 8), ctlfw::ADB_SCHLUESSEL_2_00);
  client.reset();
  board->SaveState();
  board.reset();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Hiperface));
  client = std::make_unique<sim::SysfwClient>(*board);
  bool kept = false;
  for (const auto& m : board->Memories())
    if (m.file == "encoder_hiperface.bin") kept = m.source == sim::ImageSource::kStateFolder;
  EXPECT_TRUE(kept);
  EXPECT_EQ(ctlfw::HiperfaceDbExists(), 1);
  EXPECT_EQ(ctlfw::uwErrorM, 0);
  EXPECT_EQ(ctlfw::uwErrorU, 0);
  EXPECT_EQ(sysfw::stDthGdb.uwLenMdb, 92);
  EXPECT_EQ(sysfw::stDthGdb.uwLenAdb, 126);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 5, 2, 2).code, 0);
  EXPECT_EQ(service(32), 3);
  EXPECT_EQ(client->Read(sysfw::IdS(100), 7, 2, sysfw::DTH_READ_DATA_INT).value, 555);
  client.reset();
  board.reset();
  std::filesystem::remove_all(dir);
}

// The label variant: no drive data block, so the initialisation reads the
// type label and builds the motor and user data block images, which the
// first start takes into the parameters; a label whose field 6 is damaged
// gives error 11 and no images.
TEST_F(HiperfaceBoard, AFactoryNewBoardTakesTheMotorTypeLabel) {
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::HiperfaceLabel));
  EXPECT_EQ(ctlfw::EncMem.uwError, 0);
  EXPECT_EQ(ctlfw::EncMem.uwNum, 11);
  EXPECT_EQ(ctlfw::stAntwIni.Key2, ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(ctlfw::stAntwIni.Key1, ctlfw::ADB_SCHLUESSEL_2_00);
  ASSERT_TRUE(board->RunUntil([] { return (sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS) == 0; },
                              sim::Seconds(10), sim::Ms(10)));
  EXPECT_EQ(sysfw::stDthGdb.uwMdbKey, ctlfw::MDB_SCHLUESSEL_2_01);
  for (UNS16 set = 0; set < 4; ++set) {
    SCOPED_TRACE(set);
    EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdP(4), set), 45000000);  // the label's rated speed
    EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdP(7), set), 20);
  }
  board.reset();

  config.hiperfaceBadLabelField = 6;
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::HiperfaceLabel));
  EXPECT_EQ(ctlfw::EncMem.uwError, 11);
  EXPECT_EQ(ctlfw::stAntwIni.Key2, 0);
  EXPECT_EQ(sysfw::stDthGdb.uwLenMdb, 0);
}

}  // namespace
}  // namespace board_drive
