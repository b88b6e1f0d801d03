// The drive EEPROM behind the link: GeraeteSeep's read at start-up, its word
// writes over a borrowed step-1 transfer, the checksum, accesses while the
// link does not run, and the content kept in the state folder.
#include <filesystem>
#include <fstream>

#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"
#include "tests/link/link_rig.h"

namespace linktest {
namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;

bool HasDiagnosis(const Rig& rig, UNS32 ulModul, UNS32 ulCode) {
  for (const ST_ERROR_FIFO& e : rig.Diagnoses())
    if (e.ulModulNr == ulModul && e.ulErrorCode == ulCode) return true;
  return false;
}

// The driver writes one word: a count of 0 or 1 byte is refused and
// nothing is read from the caller's data.
TEST(DriveEeprom, TheDriverRefusesAWriteOfLessThanAWord) {
  Rig rig;
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
  const ST_HW_IF& hw = stHwIf[2];
  ASSERT_NE(hw.pfWrFunc, nullptr);
  const auto before = rig.board->link->eeprom.words;
  for (const UNS32 count : {0u, 1u}) {
    SCOPED_TRACE(count);
    auto* pub = new UNS08(0x5A);  // one byte: a read of two would run past it
    EXPECT_EQ(hw.pfWrFunc(hw.uwDevice, 60, count, pub, nullptr, nullptr), -1);
    delete pub;
  }
  rig.board->RunFor(Ms(50));
  EXPECT_EQ(rig.board->link->eeprom.words, before);
}

TEST(DriveEeprom, ReadAtStartAndAWordWriteOverTheLink) {
  for (bool safetyCard : {false, true}) {
    SCOPED_TRACE(safetyCard ? "with safety card" : "without safety card");
    Rig rig({.safetyCard = safetyCard});
    rig.Start();
    ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
    sim::DriveEeprom& eep = rig.board->link->eeprom;
    const auto factory = sim::DriveEeprom::FactoryImage();
    SGN16 swJob = 0;
    sim::DbAnswer a = rig.Seep(SEEP_LESE_EINTRAG, 0, 0, &swJob);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(swJob, SEEP_LESE_EINTRAG);
    EXPECT_EQ(a.value, factory[0]);
    EXPECT_EQ(rig.Seep(SEEP_PRUEFE_CHECKSUMME).code, 0);

    const std::uint64_t commands0 = eep.commands;
    const UNS32 seep0 = stSpiCounters.ulSeepTransfers;
    a = rig.Seep(SEEP_SCHREIBE_EINTRAG, 60, 0x1234, &swJob);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(swJob, SEEP_SCHREIBE_EINTRAG_QUIT);
    EXPECT_EQ(eep.words[60], 0x1234);
    // Write enable, the word, write disable: three borrowed transfers.
    EXPECT_EQ(eep.commands - commands0, 3u);
    EXPECT_EQ(stSpiCounters.ulSeepTransfers - seep0, 3u);
    EXPECT_FALSE(eep.WriteEnabled());
    EXPECT_EQ(rig.Seep(SEEP_LESE_EINTRAG, 60).value, 0x1234);
    EXPECT_EQ(enSpiZstd, EN_SPI_READY);
    // The link went on around the borrowed transfers.
    EXPECT_EQ(stSpiCounters.auwLastStatusNr[2], SPI_BLOCK_RT);
    EXPECT_EQ(rig.board->netx->chipResets, 0u);
  }
}

// The counters behind the link: operating hours (the sum of five words,
// increments into the first word that is not full), a fault counter, and a
// block of manufacturer data 2 that leaves the fault counters alone.
TEST(DriveEeprom, CountersAndBlocksWrittenOverTheLink) {
  Rig rig;
  sim::DriveEeprom& eep = rig.board->link->eeprom;
  const UNS16 auwHours[5] = {0xFFFF, 0xFFFF, 5, 0, 100};
  for (int i = 0; i < 5; i++) eep.words[59 + i] = auwHours[i];
  eep.words[51 + 2] = 7;
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
  EXPECT_EQ(rig.Seep(SEEP_LESE_BETRIEBSSTUNDEN).value, 131175);
  EXPECT_EQ(rig.Seep(SEEP_ERHOEHE_BETRIEBSSTUNDEN).code, 0);
  EXPECT_EQ(eep.words[61], 6);
  EXPECT_EQ(rig.Seep(SEEP_LESE_BETRIEBSSTUNDEN).value, 131176);
  EXPECT_EQ(rig.Seep(SEEP_ERHOEHE_STOERZAEHLER_JOB, 2).code, 0);
  EXPECT_EQ(eep.words[53], 8);
  EXPECT_EQ(rig.Seep(SEEP_ERHOEHE_STOERZAEHLER_JOB, 8).code, MODUL_AUFTRAG_ERR);

  ST_MESSAGE_SEEP m{};
  m.stJob.ulLen = 8 + 26;
  m.stJob.swJob = SEEP_SCHREIBE_HERST_INFOS2;
  for (UNS16 i = 0; i < 12; i++) m.unData.stSchreibeHerstInfo2.uwQdxInfo2[i] = static_cast<UNS16>(0x2000 + i);
  const std::uint64_t writes0 = eep.wordWrites;
  EXPECT_EQ(rig.Seep(m).code, 0);
  EXPECT_EQ(eep.wordWrites - writes0, 12u);
  for (UNS16 i = 0; i < 12; i++) EXPECT_EQ(eep.words[39 + i], 0x2000 + i) << i;
  EXPECT_EQ(eep.words[51], 0);
  EXPECT_EQ(eep.words[53], 8);
  EXPECT_FALSE(eep.WriteEnabled());
  EXPECT_EQ(rig.Seep(SEEP_LESE_EINTRAG, 50).value, 0x200B);
}

// The driver serves one device, whole-image reads and single words.
TEST(DriveEeprom, DriverRefusesWhatItDoesNotServe) {
  Rig rig;
  rig.Start();
  ST_HW_IF* pIf = nullptr;
  UNS16 uwDevice = 0;
  std::vector<SGN32> got;
  ASSERT_TRUE(rig.Call([&] {
    HW_GetMyInterface(0, &pIf, &uwDevice);
    UNS16 auw[64] = {};
    UNS32 ul = 0;
    got = {pIf->pfWrFunc(uwDevice, 60, 4, auw, nullptr, nullptr),
           pIf->pfWrFunc(2, 60, 2, auw, nullptr, nullptr),
           pIf->pfRdFunc(uwDevice, 2, 126, auw, nullptr, nullptr),
           pIf->pfRdFunc(uwDevice, 0, 128, auw, nullptr, nullptr),
           pIf->pfGetStatus(uwDevice, 3, &ul),
           pIf->pfGetStatus(uwDevice, 4, &ul),
           static_cast<SGN32>(ul),
           pIf->pfLock(2),
           pIf->pfUnLock(uwDevice)};
  }));
  // 4 bytes, another device, a part of the image, a whole read while the link
  // runs, a status width of 3, the status (ready: 1), another device's lock,
  // and the release of a lock not held.
  EXPECT_EQ(got, (std::vector<SGN32>{-1, -1, -1, -1, -1, 0, 1, -1, 1}));
}

// Outside the image: refused without an access.
TEST(DriveEeprom, IndexOutsideTheImageIsRefused) {
  Rig rig;
  rig.Start();
  const std::uint64_t commands0 = rig.board->link->eeprom.commands;
  EXPECT_EQ(rig.Seep(SEEP_SCHREIBE_EINTRAG, 64, 1).code, SEEP_ERR_SCHREIBE_EINTRAG);
  EXPECT_EQ(rig.Seep(SEEP_LESE_EINTRAG, 64).code, MODUL_AUFTRAG_ERR);
  EXPECT_EQ(rig.board->link->eeprom.commands, commands0);
}

// While the link does not carry transfers, a write cannot reach the device:
// it ends as a driver error and the jobs answer their failure codes, instead
// of waiting for a transfer that never comes.
TEST(DriveEeprom, AWriteWithoutARunningLinkFails) {
  struct Case {
    const char* name;
    bool pulse;  // without the control processor's pulse the link never starts
  };
  for (const Case& c : {Case{"stopped for flashing", true}, Case{"never started", false}}) {
    SCOPED_TRACE(c.name);
    Rig rig({.pulse = c.pulse});
    rig.PowerOn();
    ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(10)));
    if (c.pulse) {
      ASSERT_TRUE(rig.Call([] { SpiEnable250erBlockCom(0); }));
      ASSERT_EQ(stApi.uwMotionSync, MOTION_SYNC_FLASH);
    } else {
      ASSERT_EQ(stApi.uwMotionSync, MOTION_SYNC_NO_CTL);
    }
    ASSERT_FALSE(rig.LinkRunning());
    // The device data were read all the same.
    EXPECT_NE(stApi.ulStatusInt & STATUS_INT_SEEP_READ, 0u);
    sim::DriveEeprom& eep = rig.board->link->eeprom;
    const std::uint64_t commands0 = eep.commands;
    const sim::Time t0 = rig.board->Now();
    sim::DbAnswer a = rig.Seep(SEEP_SCHREIBE_EINTRAG, 60, 0x1234);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.code, SEEP_ERR_SCHREIBE_EINTRAG);
    EXPECT_LT(rig.board->Now() - t0, Seconds(1));
    a = rig.Seep(SEEP_ERHOEHE_STOERZAEHLER_JOB, 2);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.code, MODUL_ERROR);
    EXPECT_EQ(eep.commands, commands0);
    EXPECT_EQ(eep.words[60], 0);
    // The driver is free again and the RAM image unchanged.
    EXPECT_EQ(stDrvSqiVerw.uwDevice, 0);
    EXPECT_EQ(enSpiZstd, EN_SPI_READY);
    EXPECT_EQ(rig.Seep(SEEP_LESE_EINTRAG, 53).value, 0);
    if (c.pulse) {
      // After the restart the same write goes through.
      ASSERT_TRUE(rig.Call([] { SpiEnable250erBlockCom(1); }));
      EXPECT_EQ(rig.Seep(SEEP_SCHREIBE_EINTRAG, 60, 0x1234).code, 0);
      EXPECT_EQ(eep.words[60], 0x1234);
    }
  }
}

TEST(DriveEeprom, BadChecksumIsReportedAndTheLinkStartsAnyway) {
  Rig rig;
  rig.board->link->eeprom.words[sim::DriveEeprom::kChecksumWord] ^= 1;
  rig.Start();
  ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
  EXPECT_TRUE(HasDiagnosis(rig, 13, 12));
  EXPECT_EQ(rig.Seep(SEEP_PRUEFE_CHECKSUMME).code, MODUL_ERROR);
  const std::size_t n = rig.SlaveTransfers();
  rig.board->RunFor(Ms(1));
  EXPECT_EQ(rig.SlaveTransfers() - n, 16u);
}

// The device content lives in the state folder: a missing file is a
// factory-new board with a valid checksum; a written word is there after a
// power cycle and in the next run.
TEST(DriveEeprom, ContentIsKeptInTheStateFolder) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("drive_eeprom_state_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::filesystem::path file = dir / "drive_eeprom.bin";
  {
    Rig rig({.stateDir = dir.string()});
    EXPECT_FALSE(rig.board->link->eepromFromFile);
    rig.Start();
    ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
    EXPECT_FALSE(HasDiagnosis(rig, 13, 12));
    EXPECT_EQ(rig.Seep(SEEP_SCHREIBE_EINTRAG, 60, 0x1234).code, 0);
    rig.board->SaveState();
  }
  ASSERT_EQ(std::filesystem::file_size(file), 128u);
  std::array<UNS16, 64> w{};
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(w.data()), 128);
  UNS32 ulSum = 0;
  for (int i = 0; i < 38; i++) ulSum += w[i];
  EXPECT_EQ(w[38], static_cast<UNS16>(ulSum));
  EXPECT_EQ(w[60], 0x1234);
  {
    Rig rig({.stateDir = dir.string()});
    EXPECT_TRUE(rig.board->link->eepromFromFile);
    rig.Start();
    ASSERT_TRUE(rig.board->RunUntil([] { return uwStart == 3; }, Seconds(3)));
    EXPECT_EQ(rig.Seep(SEEP_LESE_EINTRAG, 60).value, 0x1234);
    EXPECT_FALSE(HasDiagnosis(rig, 13, 12));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace linktest
