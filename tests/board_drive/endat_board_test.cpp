// The EnDat encoder on the whole board: a factory-new board finds it by the
// start sequence's probe, reads its parameters and drive data block, runs
// the cyclic position frames at one phase of the cycle and takes its
// commutation and position from it; a line fault reaches the error FIFO.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Data/globdat.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "sim/rigs/sysfw_client.h"
#include "tests/board_drive/abs_encoder_board.h"

namespace board_drive {
namespace {

class EndatBoard : public AbsEncoderBoard {
 protected:
  // Kind 10 (digital position with the sin/cos tracks) or 12 (digital only).
  void BootKind(sim::EncoderKind kind, double turns = 0.0, const std::function<void()>& more = {}) {
    const EncoderKindRow& k = kind == sim::EncoderKind::EndatDigital ? kEndatDigitalKind : kEndatKind;
    ASSERT_NO_FATAL_FAILURE(AbsEncoderBoard::BootKind(k, turns, more));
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
// the state folder): the first start after the default image reads both
// and takes them into the parameters, the motor data into every set, then
// the drive data into the sets they name; a power cycle keeps them.
TEST_F(EndatBoard, TheFirstStartTakesTheEncodersDataBlocks) {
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
    // The motor block at 0x40083: key, a word, the sum, then the rows (plain
    // rows 100, packed rows 100 as well).
    oem[3] = ctlfw::MDB_SCHLUESSEL_2_01;
    for (int k = 16; k < 3 + 47; ++k) oem[k] = 100;
    for (int k : {20, 21, 23, 24, 26, 35, 45}) oem[k] = 100 << 4;
    const UNS16 partNr[7] = {14, 14, 'M' | 'O' << 8, 'T' | '-' << 8, '4' | '7' << 8, '1' | '1' << 8, ' ' | ' ' << 8};
    for (int i = 0; i < 7; ++i) oem[6 + i] = partNr[i];
    oem[13] = 0x2412;  // production date
    oem[14] = 0x4321;  // serial number
    oem[16] = 4242;    // S-0-0100
    oem[20] = 0x1232;  // S-0-0109: 291 x 10^2
    oem[28] = 20;      // P-0-0007
    oem[30] = 0x001A;  // P-0-0185: the EnDat encoder
    for (int k = 6; k < 3 + 47; ++k) sumM = static_cast<UNS16>(sumM + oem[k]);
    oem[5] = sumM;
    // The user block at 0x400C0: S-0-0100 of set 1 and S-0-0082 of set 0.
    oem[0x40] = ctlfw::ADB_SCHLUESSEL_2_00;
    const UNS16 entries[] = {0x1064, 77, 0x0052, 1000};
    for (int i = 0; i < 4; ++i) oem[0x43 + i] = entries[i];
    for (int k = 0x43; k < 0x40 + 64; ++k) sumU = static_cast<UNS16>(sumU + oem[k]);
    oem[0x42] = sumU;
    ASSERT_EQ(e.Save((dir / "encoder_endat.bin").string()), "");
  }
  config.stateDir = dir.string();
  auto expectTaken = [] {
    for (UNS16 set = 0; set < 4; ++set) {
      SCOPED_TRACE(set);
      EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdS(100), set), set == 1 ? 77 : 4242);
      EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdS(109), set), 29100);
      EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdP(7), set), 20);
      EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdP(1412), set), 100);
    }
    EXPECT_EQ(*sysfw::DthRamValue(sysfw::IdS(82), 0), 1000);
  };
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat));
  // The system start's check takes the blocks row by row into the EEPROM.
  ASSERT_TRUE(board->RunUntil([] { return (sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS) == 0; },
                              sim::Seconds(10), sim::Ms(10)));
  EXPECT_EQ(board->Memories().back().source, sim::ImageSource::kStateFolder);
  EXPECT_EQ(ctlfw::stAntwIni.Key2, ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(ctlfw::stAntwIni.Key1, ctlfw::ADB_SCHLUESSEL_2_00);
  EXPECT_EQ(ctlfw::uwErrorM, 0);
  EXPECT_EQ(ctlfw::uwErrorU, 0);
  EXPECT_EQ(ctlfw::ulChecksumM, sumM);
  EXPECT_EQ(ctlfw::ulChecksumU, sumU);
  EXPECT_EQ(ctlfw::uwMotorList[0], (47 + 2) * 2);
  EXPECT_EQ(ctlfw::uwMotorList[2 + 13], 4242);  // the word at 0x40090
  EXPECT_EQ(ctlfw::uwUserList[0], (64 + 2) * 2);
  EXPECT_EQ(sysfw::stDthGdb.uwMdbKey, ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(sysfw::stDthGdb.uwAdbKey, ctlfw::ADB_SCHLUESSEL_2_00);
  EXPECT_EQ(sysfw::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS, 0);
  expectTaken();
  // The values are in the parameter EEPROM, the defaults bit gone from its
  // header: a power cycle keeps them and does not read the blocks again.
  EXPECT_EQ(board->paramEeprom->Cells()[8], 0);
  board->SaveState();
  board.reset();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat));
  board->RunFor(sim::Seconds(2));
  EXPECT_EQ(board->paramEeprom->Cells()[8], 0);
  expectTaken();
  board.reset();
  std::filesystem::remove_all(dir);
}

// The blocks written by the service commands (07095 the motor block from
// the parameters, 1 the drive data block of the parameters P-0-0074 names)
// are in the encoder's memory after a power cycle; codes 32 and 33 read
// them back: every value as it was written, a scaled one included.
TEST_F(EndatBoard, ServiceCodesWriteTheBlocksAndReadThemBackAfterAPowerCycle) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("endat_write_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  config.stateDir = dir.string();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat));
  auto client = std::make_unique<sim::SysfwClient>(*board);
  auto service = [&](std::uint16_t code) {
    EXPECT_EQ(client->Write(sysfw::IdP(75), code, 2).code, 0);
    board->RunUntil([] { return sysfw::stDth.stDthService.uwStatus != 7; }, sim::Seconds(5), sim::Ms(1));
    return client->Read(sysfw::IdP(75)).value;
  };
  auto internal = [&](std::uint32_t id, std::uint16_t set) {
    return client->Read(id, 7, set, sysfw::DTH_READ_DATA_INT).value;
  };
  // The encoder's type and periods, as commissioning sets them.
  ASSERT_EQ(client->Write(sysfw::IdP(185), 0x001A, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdP(8), 2048, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 555, 2, 0).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 321, 2, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(82), 1000, 2, 1, sysfw::DTH_WRITE_DATA_INT).code, 0);
  // P-0-0074: S-0-0100 of set 2, S-0-0082 of set 1.
  {
    std::vector<std::uint8_t> m(40 + 12, 0);
    const std::uint16_t list[6] = {12, 132, 0x0064, 2, 0x0052, 1};
    const std::uint32_t len = 20 + 12;
    std::memcpy(&m[20], &len, 4);
    m[24] = sysfw::DTH_WRITE_ELEMENT;
    const std::uint32_t id = sysfw::IdP(74);
    std::memcpy(&m[32], &id, 4);
    m[38] = 7;
    std::memcpy(&m[40], list, 12);
    ASSERT_EQ(client->Request("DataBase", m).code, 0);
  }
  EXPECT_EQ(service(7095), 3);
  EXPECT_EQ(service(1), 3);
  EXPECT_EQ(board->endat->Area(0xA9)[3], ctlfw::MDB_SCHLUESSEL_2_01);
  EXPECT_EQ(board->endat->Area(0xA9)[0x40], ctlfw::ADB_SCHLUESSEL_2_00);
  client.reset();
  board->SaveState();
  board.reset();
  ASSERT_NO_FATAL_FAILURE(BootKind(sim::EncoderKind::Endat));
  client = std::make_unique<sim::SysfwClient>(*board);
  EXPECT_EQ(ctlfw::uwErrorM, 0);
  EXPECT_EQ(ctlfw::uwErrorU, 0);
  EXPECT_EQ(sysfw::stDthGdb.uwLenMdb, 92);
  EXPECT_EQ(sysfw::stDthGdb.uwLenAdb, 126);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 5, 2, 0).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(100), 6, 2, 2).code, 0);
  ASSERT_EQ(client->Write(sysfw::IdS(82), 7, 2, 1, sysfw::DTH_WRITE_DATA_INT).code, 0);
  // The motor block carries set 0's gain into every set; the drive data
  // block then sets its own entries.
  EXPECT_EQ(service(32), 3);
  EXPECT_EQ(internal(sysfw::IdS(100), 2), 555);
  EXPECT_EQ(service(33), 3);
  EXPECT_EQ(internal(sysfw::IdS(100), 0), 555);
  EXPECT_EQ(internal(sysfw::IdS(100), 2), 321);
  EXPECT_EQ(internal(sysfw::IdS(82), 1), 1000);
  client.reset();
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
