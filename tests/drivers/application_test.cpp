// The Application module on the board, enabled by P-0-0133 bit 16, with the
// DataBase, Diagnostic, Service and BinaryOutput modules of the firmware and
// test modules in the place of SystemCommand (the control processor's values
// S-0-0040, P-0-0408 and P-0-0409 configured at test variables), BinaryInput
// (P-0-1332), SystemGraph (system ready), DcBusGraph (DC bus ready) and
// InverterOnGraph (drive enable on, and the jobs it gets).
#include <algorithm>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Modules/Application.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"
#include "tests/db/test_modules.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using Bytes = std::vector<std::uint8_t>;
using db_test::Get16;
using db_test::Get32;

struct ApplBoard : drv_test::DrvBoard {
  explicit ApplBoard(drv_test::DrvConfig dc) : DrvBoard(std::move(dc)) {
    onPowerOn = [this] { Install(); };
  }
  ~ApplBoard() {
    client.reset();
    board.reset();
    db_test::ClearTestModules();
  }
  // A module whose status word is published under a status code.
  db_test::TestModule* Publisher(const char* name, ST_MODUL_MESSAGE_OUT& out, UNS32 code, UNS16* word) {
    db_test::TestModule* t = &db_test::ReplaceModule(name);
    t->handler = [](const Bytes&) { return db_test::TestReply{0, {}, 60}; };
    out.uwCnt = 1;
    out.stModulMessage[0][0] = {code, 0x1, 1, 0, word};
    QDX_GetModulDirEntry(&stModulDirectory, name)->pstMessageOut = &out;
    return t;
  }
  void Install() {
    db_test::ClearTestModules();
    sys = &db_test::ReplaceModule("SystemCommand");
    sys->handler = [this](const Bytes& r) {
      // A configured slot for a value of the control processor: the test's variable.
      if (std::int16_t(Get16(r, 24)) != 15) return db_test::TestReply{0, {}, 60};
      void* pv = nullptr;
      UNS16 uwLen = 2;
      switch (Get32(r, 32)) {
        case IdS(40): pv = &slNIst; break;
        case IdP(408): pv = &ulP2Index; break;
        case IdP(409): pv = &ulP2Value; break;
        default: return db_test::TestReply{MODUL_AUFTRAG_ERR, {}, 60};
      }
      Bytes p(28, 0);
      db_test::Put32(p, 4, Get32(r, 32));
      db_test::Put32(p, 8, UNS32(reinterpret_cast<std::uintptr_t>(pv)));
      db_test::Put16(p, 12, uwLen);
      return db_test::TestReply{0, p, 60};
    };
    binIn = &db_test::ReplaceModule("BinaryInput");
    binInOut.uwCnt = 1;
    binInOut.stModulPara[0][0] = {{IdP(1332)}, 1, 0, &uwBinInput};
    QDX_GetModulDirEntry(&stModulDirectory, "BinaryInput")->pstParameterOut = &binInOut;
    Publisher("SystemGraph", sgOut, 33029, &uwSysReady);
    Publisher("DC_BusGraph", dcOut, 33030, &uwDcReady);
    rgraph = Publisher("InverterOnGraph", rgOut, 33031, &uwDriveOn);
  }
  // Counts of jobs 1 (on) and 2 (off) InverterOnGraph got since the last call.
  std::pair<int, int> Jobs() {
    int on = 0, off = 0;
    for (const Bytes& r : rgraph->requests) {
      const std::int16_t j = std::int16_t(Get16(r, 24));
      on += j == 1;
      off += j == 2;
    }
    rgraph->requests.clear();
    return {on, off};
  }
  void Vehicle(UNS16 cw, UNS16 bits) {
    ulP2Index = 0;
    ulP2Value = UNS32(cw) | (UNS32(bits) << 16);
  }

  db_test::TestModule* sys = nullptr;
  db_test::TestModule* rgraph = nullptr;
  db_test::TestModule* binIn = nullptr;
  ST_MODUL_MESSAGE_OUT sgOut{}, dcOut{}, rgOut{};
  ST_MODUL_PARA_OUT binInOut{};
  UNS16 uwSysReady = 0, uwDcReady = 0, uwDriveOn = 0, uwBinInput = 0;
  SGN32 slNIst = 0;
  UNS32 ulP2Index = 0, ulP2Value = 0;
};

// An Update of P-0-0030 as the database sends it, with the given elements.
int UserList(ApplBoard& b, const std::vector<UNS16>& el) {
  Bytes m = drv_test::Msg(48 + 2 * el.size(), 28 + 2 * UNS32(el.size()), MODUL_UPDATE);
  db_test::Put32(m, 32, IdP(30));
  db_test::Put16(m, 44, UNS16(4 + 2 * el.size()));
  db_test::Put16(m, 46, 26);
  for (std::size_t i = 0; i < el.size(); i++) db_test::Put16(m, 48 + 2 * i, el[i]);
  return b.client->Request("Application", m).code;
}
const std::vector<UNS16> kPlausible{0, 1000, 0, 10, 20, 900, 30, 40, 10, 50, 60};

// A board whose stored P-0-0133 has bit 16: the module is active from its
// Init, has a plausible user list and is past its start-up delay.
struct ActiveBoard {
  drv_test::TempDir dir;
  std::unique_ptr<ApplBoard> b;
  bool Up() {
    drv_test::DrvConfig dc;
    dc.stateDir = dir.path;
    b = std::make_unique<ApplBoard>(dc);
    if (!b->Start()) return false;
    EXPECT_FALSE(stApplication.boApplStart);  // passive with the default 576
    const sim::DbAnswer w = b->client->Write(IdP(133), 576 | APPL_START_BIT, 4);
    if (w.code != 0) return false;
    b->RunFor(sim::Ms(50));
    if (!b->PowerCycle()) return false;
    if (!b->RunUntil([] { return stApplication.stModul.boModulInit != 0; }, sim::Seconds(5)) ||
        !stApplication.boApplStart || UserList(*b, kPlausible) != 0)
      return false;
    b->RunFor(sim::Ms(400));
    return true;
  }
};

TEST(Application, DriveEnableOnAndOffFromTheVehicle) {
  ActiveBoard ab;
  ASSERT_TRUE(ab.Up());
  ApplBoard& b = *ab.b;
  struct Row {
    const char* what;
    bool sysReady, dcReady, driveOn;
    SGN32 n;
    UNS16 cw, bits, input;
    bool rfFirst;
    int on, off;  // jobs sent
  } rows[] = {
      {"on", 1, 1, 0, 0, 0xE000, 1, 1, 0, 1, 0},
      {"on at +49999", 1, 1, 0, 49999, 0xE000, 1, 1, 0, 1, 0},
      {"on at -49999", 1, 1, 0, -49999, 0xE000, 1, 1, 0, 1, 0},
      {"not at +50000", 1, 1, 0, 50000, 0xE000, 1, 1, 0, 0, 0},
      {"not at -50000", 1, 1, 0, -50000, 0xE000, 1, 1, 0, 0, 0},
      {"at speed once enabled", 1, 1, 0, 50000, 0xE000, 1, 1, 1, 1, 0},
      {"at -60000 once enabled", 1, 1, 0, -60000, 0xE000, 1, 1, 1, 1, 0},
      {"not without 0x2000", 1, 1, 0, 0, 0xC000, 1, 1, 0, 0, 0},
      {"not without 0x4000", 1, 1, 0, 0, 0xA000, 1, 1, 0, 0, 0},
      {"not without 0x8000", 1, 1, 0, 0, 0x6000, 1, 1, 0, 0, 0},
      {"not without vehicle bit 0", 1, 1, 0, 0, 0xE000, 0, 1, 0, 0, 0},
      {"not without input bit 0", 1, 1, 0, 0, 0xE000, 1, 0, 0, 0, 0},
      {"not before system ready", 0, 1, 0, 0, 0xE000, 1, 1, 0, 0, 0},
      {"not without DC bus", 1, 0, 0, 0, 0xE000, 1, 1, 0, 0, 0},
      {"enabled: kept", 1, 1, 1, 0, 0xE000, 1, 1, 1, 0, 0},
      {"off without 0x2000", 1, 1, 1, 0, 0xC000, 1, 1, 1, 0, 1},
      {"off without 0x4000", 1, 1, 1, 0, 0xA000, 1, 1, 1, 0, 1},
      {"off without 0x8000", 1, 1, 1, 0, 0x6000, 1, 1, 1, 0, 1},
      {"off without input bit 0", 1, 1, 1, 0, 0xE000, 1, 0, 1, 0, 1},
      {"off at +49999", 1, 1, 1, 49999, 0, 1, 1, 1, 0, 1},
      {"off at -49999", 1, 1, 1, -49999, 0, 1, 1, 1, 0, 1},
      {"no off at +50000", 1, 1, 1, 50000, 0, 1, 1, 1, 0, 0},
      {"no off at 60000", 1, 1, 1, 60000, 0xC000, 1, 1, 1, 0, 0},
      {"no off at -50000", 1, 1, 1, -50000, 0, 1, 1, 1, 0, 0},
      {"no off without DC bus", 1, 0, 1, 0, 0, 1, 1, 1, 0, 0},
      {"off whatever the vehicle bit", 1, 1, 1, 0, 0x6000, 0, 1, 1, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Neutral between rows (no DC bus, drive off): no condition holds.
    b.uwDcReady = 0;
    b.uwDriveOn = 0;
    b.RunFor(sim::Ms(30));
    b.Jobs();
    stApplication.stModulGraph.boRFFirst = r.rfFirst;
    b.uwSysReady = r.sysReady;
    b.uwDcReady = r.dcReady;
    b.uwDriveOn = r.driveOn ? 1 : 0;
    b.slNIst = r.n;
    b.uwBinInput = r.input;
    b.Vehicle(r.cw, r.bits);
    b.RunFor(sim::Ms(60));
    EXPECT_EQ(b.Jobs(), std::make_pair(r.on, r.off));
    if (r.on) { EXPECT_TRUE(stApplication.stModulGraph.boRFFirst); }
  }
}

TEST(Application, AHeldConditionRepeatsItsJobAtTheRetryIntervalAndThePoolsStayFlat) {
  ActiveBoard ab;
  ASSERT_TRUE(ab.Up());
  ApplBoard& b = *ab.b;
  // The enable asked for, but the drive never comes on: held for 10 s.
  b.uwSysReady = 1;
  b.uwDcReady = 1;
  b.uwBinInput = 1;
  b.Vehicle(0xE000, 1);
  b.RunFor(sim::Ms(100));
  const auto first = b.Jobs();
  EXPECT_EQ(first, std::make_pair(1, 0));
  const SGN16 small = b.InUse(0), large = b.InUse(1);
  SGN16 most = 0;
  for (int i = 0; i < 100; i++) {
    b.RunFor(sim::Ms(100));
    most = std::max(most, b.InUse(0));
  }
  const auto held = b.Jobs();
  EXPECT_GE(held.first, 19);  // once every 500 ms
  EXPECT_LE(held.first, 21);
  EXPECT_EQ(held.second, 0);
  EXPECT_LE(b.InUse(0), small);
  EXPECT_LE(most, small + 1);
  EXPECT_EQ(b.InUse(1), large);
  // The condition gone and back: sent at once again.
  b.Vehicle(0xC000, 1);
  b.RunFor(sim::Ms(30));
  b.Vehicle(0xE000, 1);
  b.RunFor(sim::Ms(30));
  EXPECT_EQ(b.Jobs(), std::make_pair(1, 0));
}

TEST(Application, ErrorsToTheVehicleAndItsErrorReset) {
  ActiveBoard ab;
  ASSERT_TRUE(ab.Up());
  ApplBoard& b = *ab.b;
  b.uwSysReady = 1;
  b.uwDcReady = 1;
  b.RunFor(sim::Ms(50));
  // An error (class 1): the latest error and the error flag for the vehicle.
  b.client->Call([] { QDX_SetError(4, 91, 1, 11, 22, 33, 0); });
  ASSERT_TRUE(b.RunUntil([] { return stApplication.boErrorAppl != 0; }, sim::Ms(50)));
  EXPECT_EQ(stApplication.ulErrorInfo1, 11u);
  EXPECT_EQ(stApplication.uwErrorCnt, 1u);
  const UNS32 nr = stApplication.ulErrorCode;
  EXPECT_NE(nr, 0u);
  EXPECT_EQ(stApi.pstKommVar->OutVar.uwData[19], UNS16(nr));
  EXPECT_EQ(stApi.pstKommVar->OutVar.uwData[22], 33);
  // The multiplexed words in the SC1 block, one index per 250 us.
  std::vector<UNS16> idx;
  UNS32 status = 0, code = 0;
  for (int i = 0; i < 10; i++) {
    b.RunFor(sim::Us(250));
    const UNS16 k = pstSC1Ctrl->uwReserve[4];
    const UNS32 v = pstSC1Ctrl->uwReserve[5] | UNS32(pstSC1Ctrl->uwReserve[6]) << 16;
    idx.push_back(k);
    if (k == 4) status = v;
    if (k == 0) code = v;
  }
  for (std::size_t i = 1; i < idx.size(); i++) EXPECT_EQ(idx[i], (idx[i - 1] + 1) % 5) << i;
  EXPECT_EQ(code, nr);
  // Error and DC bus ready; the error has cleared the system-ready bit (the
  // Diagnostic module's reaction to an error class).
  EXPECT_EQ(status, 0x1000u | 0x4000u);
  // Vehicle bit 1 sets the binary output word; the output mask goes to the communication variables.
  b.Vehicle(0, 0x2);
  b.RunFor(sim::Ms(1));
  EXPECT_EQ(b.client->Read(IdP(1352)).value, 4);
  b.Vehicle(0, 0);
  b.RunFor(sim::Ms(1));
  EXPECT_EQ(b.client->Read(IdP(1352)).value, 0);
  EXPECT_EQ(stApi.pstKommVar->OutVar.uwData[23], 4);
  // The vehicle asks for the reset (drive off, bit 0x1000): the Diagnostic module resets.
  b.Vehicle(0x1000, 0);
  ASSERT_TRUE(b.RunUntil([] { return stApplication.boErrorAppl == 0; }, sim::Ms(100)));
  EXPECT_EQ(stApplication.uwErrorCnt, 0u);
  EXPECT_EQ(stApplication.ulErrorCode, 0u);
  EXPECT_TRUE(b.board->Diagnoses().empty());
  EXPECT_EQ(stApplication.stSendReset.ulSent, 1u);
}

TEST(Application, TheUserListAndItsPlausibility) {
  ActiveBoard ab;
  ASSERT_TRUE(ab.Up());
  ApplBoard& b = *ab.b;
  b.uwSysReady = 1;
  b.RunFor(sim::Ms(50));  // booted: the checks run
  auto update = [&](const std::vector<UNS16>& el) { return UserList(b, el); };
  // The module's own report (40, 1, class 16, group, 3 or 1, detail) came back to it as an error.
  auto has = [&](UNS32 group, UNS32 detail) {
    for (UNS32 i = 0; i < stApplication.uwErrorCnt; i++) {
      const ST_ERROR_FIFO& e = stApplication.stErrorFifo[i];
      if (e.ulModulNr == 40 && e.ulErrorCode == 1 && e.ulInfo1 == group && e.ulInfo2 == (group == 1 ? 3u : 1u) &&
          e.ulInfo3 == detail)
        return true;
    }
    return false;
  };
  // Plausible values: DC up 1000 / down 0 are the limits of group 1.
  ASSERT_EQ(update({0, 1000, 0, 10, 20, 900, 30, 40, 10, 50, 60}), 0);
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(stApplication.stDiag.uwError, 0);
  // Six elements: elements 6 .. 10 keep their values; DC up 1001 fails group 1 with info 2, once.
  ASSERT_EQ(update({0, 1001, 0, 10, 20, 900}), 0);
  EXPECT_EQ(stApplication.stFixData.st.swIGBTTempMaxTorque, 30);
  EXPECT_EQ(stApplication.stFixData.st.swMotorTempMinTorque, 60);
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(stApplication.stDiag.uwError, 1);
  EXPECT_TRUE(has(1, 2));
  const UNS16 n = stApplication.uwErrorCnt;
  b.RunFor(sim::Ms(100));
  EXPECT_EQ(stApplication.uwErrorCnt, n);
  // Group 2: IGBT temperatures the wrong way round.
  ASSERT_EQ(update({0, 1000, 0, 10, 20, 900, 40, 30, 10, 50, 60}), 0);
  b.RunFor(sim::Ms(50));
  EXPECT_EQ(stApplication.stDiag.uwError, 3);
  EXPECT_TRUE(has(2, 2));
  // Another identifier is refused.
  Bytes m = drv_test::Msg(48, 28, MODUL_UPDATE);
  db_test::Put32(m, 32, IdP(31));
  EXPECT_EQ(b.client->Request("Application", m).code, MODUL_AUFTRAG_ERR);
}

}  // namespace
