// The EnDat encoder on the whole board: a factory-new board finds it by the
// start sequence's probe, reads its parameters and drive data block, runs
// the cyclic position frames at one phase of the cycle and takes its
// commutation and position from it; a line fault reaches the error FIFO.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ControlMod/src/SysMst.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/PqGeber.h"
#include "StateCharts/src/EncMemGetEncoderData.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "src/Bav.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Data/globdat.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "tests/board_drive/drive_board.h"

namespace board_drive {
namespace {

constexpr double kTurn = 2 * M_PI;

int Wrap16(double d) {
  const auto v = static_cast<std::int64_t>(std::llround(d)) & 0xFFFF;
  return static_cast<int>(v >= 0x8000 ? v - 0x10000 : v);
}

class EndatBoard : public DriveBoard {
 protected:
  // Kind 10 (digital position with the sin/cos tracks) or 12 (digital only).
  void BootKind(sim::EncoderKind kind, double turns = 0.0, const std::function<void()>& more = {}) {
    config.encoder.kind = kind;
    config.encoder.mountRad = turns * kTurn;
    startTimeout = sim::Seconds(12);
    const bool digital = kind == sim::EncoderKind::EndatDigital;
    ASSERT_NO_FATAL_FAILURE(Boot([digital, more] {
      ctlfw::stParameter.uwId32953 = digital ? 0x001C : 0x001A;
      ctlfw::stParameter.uwId32776 = 2048;
      ctlfw::stParameter.uwId32960 = 1;
      ctlfw::stParameter.uwId32961 = 1;
      ctlfw::stParameter.ulId32773 |= 1;  // encoder monitoring
      if (more) more();
    }));
  }
  // The commutation angle against the shaft (65536 per turn; the offset
  // parameters are 0).
  int CommutationError() const {
    const sim::Board::EncoderSample s{board->ShaftAngleUnwrappedNow(), 0.0, board->Now()};
    return Wrap16(ctlfw::stGeber.uwKomm - ctlfw::stSysMst.swMotorRicht * board->EncoderTrueAngleUnits(s));
  }
};

TEST_F(EndatBoard, AFactoryNewBoardFindsItsEncoderAndRunsOnIt) {
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat, 0.3));
  ASSERT_NE(board->endat, nullptr);
  // The probe's answer: a multiturn encoder of 2048 periods, its memory the
  // two OEM sections (128 + 256 words); sysfw took it.
  EXPECT_EQ(ctlfw::stAntwIni.uwFehlerMeld, 0);
  EXPECT_EQ(ctlfw::stAntwIni.uwEndatTyp, ctlfw::GEBERTYP_MULTI);
  EXPECT_EQ(ctlfw::stAntwIni.uwEndMemSiz, 384);
  EXPECT_EQ(ctlfw::stAntwIni.ulSigPeriode, 2048u);
  EXPECT_EQ(sysfw::stApi.uwAbsEncoderTyp, ctlfw::GEBERTYP_MULTI);
  EXPECT_EQ(sysfw::stDthGdb.uwMaxMemLen, 384);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.ulMpU, 8192u);
  EXPECT_EQ(ctlfw::stEncBaseData_X131.uwUU, 4096);
  EXPECT_GT(board->endat->parameterFrames, 22u);
  // Cyclic frames every 125 us at one phase of the cycle.
  const std::uint64_t before = board->endat->positionFrames;
  Run(0.1);
  EXPECT_NEAR(static_cast<double>(board->endat->positionFrames - before), 800.0, 2.0);
  EXPECT_EQ(board->endat->intervalMin, sim::Us(125));
  EXPECT_EQ(board->endat->intervalMax, sim::Us(125));
  EXPECT_LE(board->endat->phaseMax - board->endat->phaseMin, sim::Us(1));
  // At standstill the commutation is the shaft's.
  EXPECT_LE(std::abs(CommutationError()), 4);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  for (const sim::Board::Diagnosis& d : board->Diagnoses()) ADD_FAILURE() << d.text;
}

// An encoder that carries a motor and a user data block (its memory from
// the state folder): the first start after the default image reads both,
// and sysfw takes their keys and checksums.
TEST_F(EndatBoard, TheFirstStartReadsTheEncodersDataBlocks) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("endat_blocks_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  UNS16 sumM = 0, sumU = 0;
  {
    sim::EndatConfig c;
    c.oem1 = 0x5040;
    sim::EndatEncoder e(c, [](sim::Time) { return 0.0; });
    auto& oem = e.Area(0xA9);  // encoder-memory addresses 0x40080 on
    oem[3] = ctlfw::MDB_SCHLUESSEL_2_01;
    for (int k = 6; k < 3 + 47; ++k) sumM = static_cast<UNS16>(sumM + (oem[k] = static_cast<UNS16>(3 * k)));
    oem[5] = sumM;
    oem[0x40] = ctlfw::ADB_SCHLUESSEL_2_00;
    for (int k = 0x43; k < 0x40 + 64; ++k) sumU = static_cast<UNS16>(sumU + (oem[k] = static_cast<UNS16>(k)));
    oem[0x42] = sumU;
    ASSERT_EQ(e.Save((dir / "encoder_endat.bin").string()), "");
  }
  config.stateDir = dir.string();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat));
  EXPECT_EQ(board->Memories().back().source, sim::ImageSource::kStateFolder);
  EXPECT_EQ(ctlfw::stAntwIni.Key2, ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(ctlfw::stAntwIni.Key1, ctlfw::ADB_SCHLUESSEL_2_00);
  EXPECT_EQ(ctlfw::uwErrorM, 0);
  EXPECT_EQ(ctlfw::uwErrorU, 0);
  EXPECT_EQ(ctlfw::ulChecksumM, sumM);
  EXPECT_EQ(ctlfw::ulChecksumU, sumU);
  EXPECT_EQ(ctlfw::uwMotorList[0], (47 + 2) * 2);
  EXPECT_EQ(ctlfw::uwMotorList[2 + 6], 3 * 9);  // the word at 0x40089
  EXPECT_EQ(ctlfw::uwUserList[0], (64 + 2) * 2);
  EXPECT_EQ(sysfw::stDthGdb.uwMdbKey, ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(sysfw::stDthGdb.uwAdbKey, ctlfw::ADB_SCHLUESSEL_2_00);
  board.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(EndatBoard, APositionCrcFaultOfTheDigitalKindIsReported) {
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::EndatDigital, 0.6));
  EXPECT_EQ(ctlfw::stGlobDat.pfPosition2, &ctlfw::PQgeberauswertung);
  Run(0.05);
  EXPECT_LE(std::abs(CommutationError()), 4);
  EXPECT_EQ(ctlfw::ErrorFifo.uwWrCnt, 0);
  board->SetEndatFault(sim::EndatFault::CrcOnce, "crc");
  Run(0.05);
  EXPECT_EQ(board->endat->crcInjected, 1u);
  ASSERT_GE(ctlfw::ErrorFifo.uwWrCnt, 1);
  const ctlfw::ErrFifoElemItem& e = ctlfw::ErrorFifo.List[0];
  EXPECT_EQ(e.uwModul, ctlfw::AW1);
  EXPECT_EQ(e.slCode, 6);
  EXPECT_EQ(e.slInfo1, 2);
}

// The encoder's memory lives in the state folder: what the drive wrote is
// there after a power cycle; an image of another size is refused, named,
// and left as it is.
TEST(EndatState, TheMemoryIsKeptAndABadImageIsRefused) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("endat_state_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  sim::EndatConfig c;
  c.oem1 = 0x5040;
  {
    sim::EndatEncoder e(c, [](sim::Time) { return 0.0; });
    EXPECT_EQ(e.Load((dir / "encoder_endat.bin").string()).source, sim::ImageSource::kFactoryNew);
    e.Area(0xA9)[5] = 0xBEEF;
    std::filesystem::create_directories(dir);
    EXPECT_EQ(e.Save((dir / "encoder_endat.bin").string()), "");
  }
  {
    sim::EndatEncoder e(c, [](sim::Time) { return 0.0; });
    EXPECT_EQ(e.Load((dir / "encoder_endat.bin").string()).source, sim::ImageSource::kStateFolder);
    EXPECT_EQ(e.Area(0xA9)[5], 0xBEEF);
    EXPECT_EQ(e.Area(0xA1)[0x0D], 0x8000 | 25);  // the maker's words as delivered
  }
  std::filesystem::resize_file(dir / "encoder_endat.bin", 100);
  {
    sim::EndatEncoder e(c, [](sim::Time) { return 0.0; });
    const sim::ImageRead r = e.Load((dir / "encoder_endat.bin").string());
    EXPECT_EQ(r.source, sim::ImageSource::kRefused);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(e.Area(0xA9)[5], 0);
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "encoder_endat.bin"), 100u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace board_drive
