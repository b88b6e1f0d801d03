// The EtherCAT state machine on the board, driven by the master peer through
// the slave controller: the transitions, their refusals with the AL status
// codes and error requests, and the SafeOp checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "tests/ecat/ecat_board.h"

namespace {

using namespace sysfw;
using sim::Ms;
using sim::Seconds;
using Err = std::array<int, 5>;

TEST(EcatEsm, WalksToOpAndDownAgain) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  // The master pauses its cycle between the steps: no bus failure for that.
  ASSERT_EQ(b.Set(IdP(1259), 0), 0);
  ASSERT_EQ(b.SystemUpdate(), 0);
  EXPECT_EQ(b.master->AlStatus(), 1);
  ASSERT_EQ(b.ToPreOp(), 2);
  EXPECT_EQ(b.master->AlStatusCode(), 0);
  ASSERT_EQ(b.Set(15, 7), 0);
  // An answer of the database that no request in flight waits for (a late
  // answer to a sequence the master's next request restarted) comes while
  // the job reads the configuration: it is freed unused, the job goes on.
  b.master->ConfigureProcessData(2, 2);
  b.master->ConfigureDc(1'000'000);
  const std::uint32_t stale = stEtcAlMCount.ulStaleAnswers;
  b.master->Wr16(0x0120, 4);
  ASSERT_TRUE(b.board->RunUntil([] { return stEtcAlM.uwClient1 == 3; }, Ms(200), sim::Us(20)));
  ASSERT_TRUE(b.Client().Call([] {
    ST_MODUL_DIRECTORY_ENTRY* alm = QDX_GetModulDirEntry(&stModulDirectory, "ETC_AlM");
    ST_MODUL_DIRECTORY_ENTRY* db = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
    UNS08 err = 0;
    auto* p = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &err));
    std::memset(p, 0, sizeof *p);
    QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(p), db->ulModulNumber, QDX_BoxToClient(alm->pvMessageBox), 1,
                    28, DTH_READ_ELEMENT, 0);
    p->stKopf.uwFlowControl = static_cast<UNS16>(stEtcAlM.uwTag - 1);
    std::memset(&p->unDth.stReadElementRet.unData, 0x55, 4);
    QDX_PostMessage(QDX_BoxToClient(alm->pvMessageBox), p);
  }));
  ASSERT_EQ(b.master->RequestState(4), 4) << std::hex << b.master->AlStatusCode();
  EXPECT_EQ(b.master->AlStatusCode(), 0);
  EXPECT_EQ(stEtcAlMCount.ulStaleAnswers, stale + 1);
  EXPECT_EQ(stSc.stSoeDthId.uwTelType, 7);
  EXPECT_EQ(stSc.stSoeDthId.uwSercTimeCurr, 1000);
  // The lists carry S-0-0135 in and S-0-0134 out.
  EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 1);
  EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 0);
  EXPECT_EQ(stEtcGlob.uwInputByteSize, 2);
  EXPECT_EQ(stEtcGlob.uwOutputByteSize, 2);
  EXPECT_EQ(stSc.stSoeDthId.stConfigListAT.uwID[0], 135);
  EXPECT_EQ(stSc.stSoeDthId.stConfigListMDT.uwID[0], 134);

  // Op once SYNC0 (GPIO 29) has synchronised the drive and ten 10 ms checks
  // saw it synchronous; the master's cycle runs meanwhile.
  b.master->Wr16(0x0120, 8);
  EXPECT_EQ(b.CycleUntil(8, Seconds(4)), 8) << std::hex << b.master->AlStatusCode();
  EXPECT_EQ(stApi.boBusSynchron, 1u);
  EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 1);
  EXPECT_EQ(stEtcGlob.uwRequestToOpCounter, 10);
  // The AT carries S-0-0135 with bit 0 toggling each cycle.
  std::vector<std::uint8_t> out(2, 0);
  std::vector<int> bit0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(b.master->Cycle(out), 3);
    bit0.push_back(b.master->inputs[0] & 1);
    b.RunFor(Ms(1));
  }
  for (std::size_t i = 1; i < bit0.size(); ++i) EXPECT_NE(bit0[i], bit0[i - 1]) << i;

  // Down again: each step stops what the lower state does not run.
  EXPECT_EQ(b.master->RequestState(4), 4);
  EXPECT_EQ(stEtcGlob.bEcatOutputUpdateRunning, 0);
  EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 1);
  EXPECT_EQ(b.master->RequestState(2), 2);
  EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 0);
  EXPECT_EQ(b.master->RequestState(1), 1);
  EXPECT_EQ(b.master->AlStatusCode(), 0);
}

// Requests decided at once by the AL control evaluation: the code, the error
// flag, the error request; a pending error blocks all but an acknowledge or Init.
TEST(EcatEsm, RequestsRefusedAtOnce) {
  EcatBench b;
  ASSERT_TRUE(b.Boot());
  struct Case {
    std::uint16_t control;
    std::uint16_t from;  // 1 Init, 2 PreOp
    std::uint16_t code;
    Err error;
  } const cases[] = {
      {0, 1, 0x0012, {256, 3, 0, 0}}, {5, 1, 0x0012, {256, 3, 0, 0}}, {6, 1, 0x0012, {256, 3, 0, 0}},
      {7, 1, 0x0012, {256, 3, 0, 0}}, {9, 1, 0x0012, {256, 3, 0, 0}}, {4, 1, 0x0011, {256, 4, 0, 0}},
      {8, 1, 0x0011, {256, 4, 0, 0}}, {8, 2, 0x0011, {256, 4, 0, 0}}, {3, 2, 0x0011, {256, 4, 0, 0}},
      {0, 2, 0x0012, {256, 3, 0, 0}},
  };
  b.master->ConfigureMailboxes();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << c.control << " from " << c.from);
    ASSERT_EQ(b.master->RequestState(c.from), c.from);
    const std::uint32_t e0 = stSoeErrCount.ulPosted;
    EXPECT_EQ(b.master->RequestState(c.control), c.from | 0x10);
    EXPECT_EQ(b.master->AlStatusCode(), c.code);
    b.RunFor(Ms(5));
    EXPECT_EQ(b.ErrorsSince(e0), std::vector<Err>{c.error});
    // Pending: another request without the acknowledge changes nothing.
    const std::uint16_t other = c.from == 1 ? 2 : 4;
    EXPECT_EQ(b.master->RequestState(other, Ms(40)), c.from | 0x10);
    EXPECT_EQ(b.master->AlStatusCode(), c.code);
    // The acknowledge clears flag and code (the first case Init does).
    if (c.from == 1 && c.control == 0) {
      EXPECT_EQ(b.master->RequestState(1), 1);
    } else {
      EXPECT_EQ(b.Acknowledge(), c.from);
    }
    EXPECT_EQ(b.master->AlStatusCode(), 0);
  }
  // An error pending in PreOp and Init requested: cleared, and Init.
  ASSERT_EQ(b.master->RequestState(2), 2);
  ASSERT_EQ(b.master->RequestState(8), 0x12);
  EXPECT_EQ(b.master->RequestState(1), 1);
  EXPECT_EQ(b.master->AlStatusCode(), 0);

  // Mailbox sync managers other than the image's: PreOp 0x0016, Boot 0x0015.
  for (const auto& [control, code] : {std::pair{2, 0x0016}, std::pair{3, 0x0015}}) {
    sim::EcatMaster::SmConfig bad = sim::EcatMaster::kMbxOut;
    bad.length = 512;
    b.master->ConfigureSm(0, bad);
    b.master->ConfigureSm(1, sim::EcatMaster::kMbxIn);
    EXPECT_EQ(b.master->RequestState(std::uint16_t(control)), 0x11);
    EXPECT_EQ(b.master->AlStatusCode(), code);
    EXPECT_EQ(b.master->RequestState(1), 1);
    b.master->ConfigureSm(0, sim::EcatMaster::kMbxOut);
  }
  // Boot with the right mailboxes, and back to Init.
  EXPECT_EQ(b.master->RequestState(3), 3);
  EXPECT_EQ(b.master->RequestState(1), 1);
}

// PreOp to SafeOp refused by the checks: each row breaks one setting, the
// master acknowledges and mends it for the next row.
TEST(EcatEsm, SafeOpChecksRefuseWithTheirCodes) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  ASSERT_EQ(b.ToPreOp(), 2);
  sim::EcatMaster& m = *b.master;
  // Sync1 mapped to the AL event (bit 7 of 0x0151) through SII word 1 and a reload.
  auto MapSync1 = [&](bool on) {
    std::uint8_t w[8];
    ASSERT_TRUE(m.SiiRead(1, w));
    const std::uint16_t v = std::uint16_t((w[0] | w[1] << 8) & ~0x8000);
    ASSERT_TRUE(m.SiiWrite(1, std::uint16_t(on ? v | 0x8000 : v)));
    ASSERT_TRUE(m.SiiReload());
    ASSERT_EQ((b.esc().Byte(0x0151) & 0x80) != 0, on);
  };
  struct Row {
    const char* what;
    std::function<void()> breakIt, mendIt;
    std::uint16_t code;
    Err error;
  } const rows[] = {
      {"telegram type 6", [] {}, [&] { ASSERT_EQ(b.Set(15, 7), 0); }, 0x002B, {256, 12, 5, 0}},
      {"PDI watchdog 5 ms", [&] { m.Wr16(0x0410, 50); }, [&] { m.Wr16(0x0410, 1000); }, 0x001F, {256, 12, 79, 0x1F, 2}},
      {"process-data watchdog 200 ms",
       [&] { m.Wr16(0x0420, 2000); },
       [&] { m.Wr16(0x0420, 1000); },
       0x001F,
       {256, 12, 79, 0x1F, 2}},
      {"SM3 length",
       [&] { m.ConfigureProcessData(2, 4); },
       [&] { m.ConfigureProcessData(2, 2); },
       0x001E,
       {256, 12, 31, 0}},
      {"SM3 start",
       [&] { m.ConfigureProcessData(2, 2, 0x1618, 0x2000); },
       [&] { m.ConfigureProcessData(2, 2); },
       0x001E,
       {256, 12, 31, 0}},
      {"SM2 length",
       [&] { m.ConfigureProcessData(6, 2); },
       [&] { m.ConfigureProcessData(2, 2); },
       0x001D,
       {256, 12, 30, 0}},
      {"free run", [&] { m.ConfigureDc(1'000'000, 0); }, [&] { m.ConfigureDc(1'000'000); }, 0x0026, {256, 12, 32, 0}},
      {"Sync0 500 us against S-0-0002 1 ms",
       [&] { m.ConfigureDc(500'000); },
       [&] { m.ConfigureDc(1'000'000); },
       0x0036,
       {256, 12, 27, 0}},
      // Sync1 mapped by an SII reload and a Sync0 cycle of 0: refused as a
      // differing Sync0, the Sync1 cycle is not computed (no division by 0).
      {"Sync0 cycle 0 with Sync1",
       [&] {
         MapSync1(true);
         m.Wr32(0x09A0, 0);
         m.Wr32(0x09A4, 500'000);
         m.Wr8(0x0981, 0x05);
       },
       [&] {
         MapSync1(false);
         m.ConfigureDc(1'000'000);
       },
       0x0037,
       {256, 12, 27, 0}},
      {"Sync0 cycle 0 with Sync0 and Sync1",
       [&] {
         MapSync1(true);
         m.Wr32(0x09A0, 0);
         m.Wr8(0x0981, 0x07);
       },
       [&] {
         MapSync1(false);
         m.ConfigureDc(1'000'000);
       },
       0x0037,
       {256, 12, 27, 0}},
      // Entry errors of the lists refuse the transition (no SafeOp with
      // data missing); the IDN goes into S-0-0021.
      {"an input IDN outside S-0-0187",
       [&] { ASSERT_EQ(b.SetList(16, {36}), 0); },
       [&] { ASSERT_EQ(b.SetList(16, {}), 0); },
       0x0024,
       {256, 12, 17, 36}},
      {"an output IDN outside S-0-0188",
       [&] { ASSERT_EQ(b.SetList(24, {40}), 0); },
       [&] { ASSERT_EQ(b.SetList(24, {}), 0); },
       0x0025,
       {256, 12, 20, 40}},
      {"inputs past 80 words",
       [&] { ASSERT_EQ(b.SetList(16, std::vector<std::uint16_t>(40, 51)), 0); },
       [&] { ASSERT_EQ(b.SetList(16, {}), 0); },
       0x0024,
       {256, 12, 15, 0}},
  };
  m.ConfigureProcessData(2, 2);
  m.ConfigureDc(1'000'000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.breakIt();
    const std::uint32_t e0 = stSoeErrCount.ulPosted;
    EXPECT_EQ(m.RequestState(4), 0x12);
    EXPECT_EQ(m.AlStatusCode(), r.code) << std::hex << m.AlStatusCode();
    b.RunFor(Ms(5));
    const std::vector<Err> errs = b.ErrorsSince(e0);
    EXPECT_NE(std::find(errs.begin(), errs.end(), r.error), errs.end()) << errs.size();
    if (r.code == 0x0024 || r.code == 0x0025) {
      const LISTE_2B& l21 = stSc.stSoeFormalId.st_fehldat_phase2;
      ASSERT_GE(l21.uw_plistlae, 6);
      EXPECT_EQ(l21.uw_listele[0], r.error[3] != 0 ? r.error[3] : 51);
    }
    EXPECT_EQ(stEtcGlob.bEcatInputUpdateRunning, 0);
    EXPECT_EQ(b.Acknowledge(), 2);
    r.mendIt();
  }
  EXPECT_EQ(m.RequestState(4), 4) << std::hex << m.AlStatusCode();
}

// SafeOp to Op: without synchronisation the request is refused after 10 s.
TEST(EcatEsm, OpWithoutSyncIsRefusedAfterTenSeconds) {
  EcatBench b{sim::BoardConfig{}};
  ASSERT_TRUE(b.Boot());
  ASSERT_EQ(b.ToPreOp(), 2);
  ASSERT_EQ(b.Set(15, 7), 0);
  ASSERT_EQ(b.ToSafeOp(), 4);
  // SYNC0 stops: the drive loses its synchronisation.
  b.master->Wr16(0x0981, 0);
  b.RunFor(Ms(50));
  ASSERT_EQ(stApi.boBusSynchron, 0u);
  const std::uint32_t e0 = stSoeErrCount.ulPosted;
  b.master->Wr16(0x0120, 8);
  b.RunFor(Ms(9900));
  EXPECT_EQ(b.master->AlStatus(), 4);
  b.RunFor(Ms(200));
  EXPECT_EQ(b.master->AlStatus(), 0x14);
  EXPECT_EQ(b.master->AlStatusCode(), 0x001A);
  EXPECT_EQ(b.ErrorsSince(e0), (std::vector<Err>{{256, 35, 2, 0}}));
}

}  // namespace
