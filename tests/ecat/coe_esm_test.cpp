// The state machine of a CoE drive: a process-data sync manager the master
// set up wrongly is refused with an emergency that says what is wrong; a
// master whose SYNC0 cycle differs from the drive's cycle is refused, and the
// drive runs with that cycle from its next start; the sync error counter
// limit of 0x10F1 lowers Op to SafeOp when cycles are lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "tests/ecat/cia402_board.h"
#include "tests/ecat/coe_sdo.h"

namespace {

using sim::Ms;
using sim::Seconds;
using Err = std::array<int, 5>;

// The emergencies in the send mailbox with one error code: the error
// register and the five diagnosis bytes (the refusal's error request and
// the error reset of the next attempt send theirs as well).
struct Emcy {
  std::uint16_t code = 0;
  std::uint8_t reg = 0xFF;
  std::array<std::uint8_t, 5> diag{};
  bool operator==(const Emcy&) const = default;
};
void PrintTo(const Emcy& e, std::ostream* os) {
  *os << std::hex << e.code << "/" << int(e.reg) << " {";
  for (const std::uint8_t b : e.diag) *os << " " << int(b);
  *os << " }";
}
std::vector<Emcy> Emergencies(sim::EcatMaster& m, std::uint16_t code) {
  std::vector<Emcy> v;
  sim::EcatMaster::Mailbox mb;
  while (m.MbxRead(mb, Ms(20))) {
    if (!SdoClient::IsEmergency(mb) || mb.data.size() < 10) continue;
    Emcy e;
    e.code = SdoClient::Get16(mb.data, 2);
    e.reg = mb.data[4];
    std::copy(mb.data.begin() + 5, mb.data.begin() + 10, e.diag.begin());
    if (e.code == code) v.push_back(e);
  }
  return v;
}

class CoeEsm : public Cia402Board {
 protected:
  // The master's cycle (one LRW each `cycle`) until AL status shows Op.
  bool OpAt(std::uint32_t cycleNs) {
    pdo.assign(19, 0);
    if (bench->ToSafeOp(19, 25, cycleNs) != 4) return false;
    bench->master->Wr16(0x0120, 8);
    for (sim::Time t = 0; t < Seconds(4); t += sim::Ns(cycleNs)) {
      if (bench->master->AlStatus() == 8) return true;
      bench->master->Cycle(Out());
      bench->RunFor(sim::Ns(cycleNs));
    }
    return false;
  }
};

// Each process-data sync-manager mismatch the SafeOp check finds: the AL
// code, and an emergency 0xA000 whose diagnosis names the register that is
// wrong and what it must be (the drive's default process data: 19 bytes
// out, 25 in; SM2 at 0x1618, SM3 at 0x2218; 1024 bytes at most).
TEST_F(CoeEsm, SyncManagerChecksSendTheirEmergencies) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & sysfw::STM402_MASK) == 0x40; }, Seconds(5)));
  CoeBench& b = *bench;
  sim::EcatMaster& m = *b.master;
  (void)Emergencies(m, 0);  // those of the start
  using Sm = sim::EcatMaster::SmConfig;
  struct Row {
    const char* what;
    std::function<void()> breakIt;
    std::uint16_t code;
    std::array<std::uint8_t, 5> diag;
  } const rows[] = {
      {"SM3 length", [&] { m.ConfigureProcessData(19, 27); }, 0x001E, {12, 0, 0, 0x00, 0x04}},
      {"SM3 start", [&] { m.ConfigureProcessData(19, 25, 0x1618, 0x2000); }, 0x001E, {13, 0x18, 0x22, 0x18, 0x22}},
      {"SM3 written by the master",
       [&] {
         m.ConfigureSm(3, Sm{0x2218, 25, 0x24, true});
       },
       0x001E,
       {14, 0x20, 0, 1, 0}},
      {"SM3 not active",
       [&] {
         m.ConfigureSm(3, Sm{0x2218, 25, 0x20, false});
       },
       0x001E,
       {14, 0x20, 0, 1, 0}},
      {"SM2 length", [&] { m.ConfigureProcessData(21, 25); }, 0x001D, {8, 0, 0, 0x00, 0x04}},
      {"SM2 start", [&] { m.ConfigureProcessData(19, 25, 0x1700, 0x2218); }, 0x001D, {9, 0x18, 0x16, 0x18, 0x16}},
      {"SM2 read by the master",
       [&] {
         m.ConfigureSm(2, Sm{0x1618, 19, 0x60, true});
       },
       0x001D,
       {10, 0x24, 0, 1, 0}},
      {"SM2 not active",
       [&] {
         m.ConfigureSm(2, Sm{0x1618, 19, 0x64, false});
       },
       0x001D,
       {10, 0x24, 0, 1, 0}},
      // A device without inputs or outputs: the sync manager must stay off.
      {"SM3 active without inputs",
       [&] { ASSERT_TRUE(b.Client().Call([] { sysfw::g_usMAX_TX_PDO_SIZE = 0; })); },
       0x001E,
       {14, 0, 0, 0, 0}},
      {"SM2 active without outputs",
       [&] { ASSERT_TRUE(b.Client().Call([] { sysfw::g_usMAX_RX_PDO_SIZE = 0; })); },
       0x001D,
       {10, 0, 0, 0, 0}},
  };
  m.ConfigureDc(1'000'000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m.ConfigureProcessData(19, 25);
    r.breakIt();
    const std::uint32_t e0 = sysfw::stSoeErrCount.ulPosted;
    EXPECT_EQ(m.RequestState(4), 0x12);
    EXPECT_EQ(m.AlStatusCode(), r.code) << std::hex << m.AlStatusCode();
    EXPECT_EQ(Emergencies(m, 0xA000), (std::vector<Emcy>{{0xA000, 0, r.diag}}));
    const std::vector<Err> errs = b.ErrorsSince(e0);
    const Err want{256, 12, r.code == 0x001E ? 31 : 30, 0, 0};
    EXPECT_NE(std::find(errs.begin(), errs.end(), want), errs.end()) << errs.size();
    EXPECT_EQ(b.Acknowledge(), 2);
    ASSERT_TRUE(b.Client().Call([] { sysfw::g_usMAX_TX_PDO_SIZE = sysfw::g_usMAX_RX_PDO_SIZE = 1024; }));
  }
  // Set up as the drive expects: SafeOp, no emergency.
  m.ConfigureProcessData(19, 25);
  EXPECT_EQ(m.RequestState(4), 4) << std::hex << m.AlStatusCode();
  EXPECT_TRUE(Emergencies(m, 0xA000).empty());
}

// SYNC0 at 2 ms against S-0-0002 = 1 ms: refused with 0x0036 and the drive
// writes the master's cycle to S-0-0002; the cycle it runs with is taken at
// the start, so a second attempt is refused as well. Stored (0x1010, as the
// CoE drive keeps written values in RAM until then), the cycle is the
// drive's after the next start: the 2 ms master reaches Op and exchanges
// data with it.
TEST_F(CoeEsm, ADifferingSync0IsAdoptedAtTheNextStart) {
  ASSERT_EQ(bench->Client().Read(2).value, 1000);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::uint32_t e0 = sysfw::stSoeErrCount.ulPosted;
    EXPECT_EQ(bench->ToSafeOp(19, 25, 2'000'000), 0x12);
    EXPECT_EQ(bench->master->AlStatusCode(), 0x0036);
    bench->RunFor(Ms(100));
    const std::vector<Err> errs = bench->ErrorsSince(e0);
    EXPECT_NE(std::find(errs.begin(), errs.end(), Err{256, 12, 27, 0, 0}), errs.end()) << errs.size();
    EXPECT_EQ(bench->Client().Read(2).value, 2000);
    EXPECT_EQ(sysfw::stSc.stSoeDthId.uwSercTime, 1000);
    EXPECT_EQ(bench->Acknowledge(), 2);
  }
  ASSERT_EQ(bench->sdo.DownloadU32(0x1010, 1, 0x65766173), 0u);
  ASSERT_TRUE(bench->PowerCycle());
  EXPECT_EQ(bench->Client().Read(2).value, 2000);
  EXPECT_EQ(sysfw::stSc.stSoeDthId.uwSercTime, 2000);
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & sysfw::STM402_MASK) == 0x40; }, Seconds(5)));
  ASSERT_TRUE(OpAt(2'000'000)) << std::hex << bench->master->AlStatus() << " " << bench->master->AlStatusCode();
  // The statusword follows the controlword cycle by cycle.
  controlword = 0x06;
  bool ready = false;
  for (int i = 0; i < 250 && !ready; ++i) {
    bench->master->Cycle(Out());
    ready = (PdoStatus() & sysfw::STM402_MASK) == 0x21;
    bench->RunFor(Ms(2));
  }
  EXPECT_TRUE(ready) << std::hex << PdoStatus();
  EXPECT_EQ(bench->master->AlStatus(), 8);
}

// The sync error counter: +3 for each cycle in which the master neither
// wrote the outputs nor read the inputs, -1 for each good one; at the limit
// of 0x10F1:2 the drive leaves Op for SafeOp with 0x001A and reports (2048,
// 1, 1, counter, 3) once. The default limit 6 lets one lost cycle pass and
// ends Op at the second in a row; a limit of 0 switches the watch off.
TEST_F(CoeEsm, TheSyncErrorCounterLimitEndsOp) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & sysfw::STM402_MASK) == 0x40; }, Seconds(5)));
  SdoClient& s = bench->sdo;
  EXPECT_EQ(s.UploadU32(0x10F1, 0) & 0xFF, 2u);
  EXPECT_EQ(s.UploadU32(0x10F1, 1), 1u);
  EXPECT_EQ(s.UploadU32(0x10F1, 2) & 0xFFFF, 6u);
  struct Row {
    std::uint16_t limit;
    const char* cycles;  // one character per 1 ms: '.' the master's LRW, 'x' none
    bool forcedDown;
    int counter;  // the counter at the end (or in the error request)
  } const rows[] = {
      {6, "x.........", false, 0}, {6, "xx", true, 6},  {6, "x.x", false, 5},        {6, "x.x.x", true, 7},
      {9, "xx", false, 6},         {9, "xxx", true, 9}, {0, "xxxxxxxxxx", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.limit) + " " + r.cycles);
    ASSERT_EQ(s.DownloadU32(0x10F1, 2, r.limit, 2), 0u);
    ASSERT_TRUE(ToOpDefault()) << std::hex << bench->master->AlStatus() << " " << bench->master->AlStatusCode();
    Hold(Ms(20));
    ASSERT_EQ(sysfw::stEtcGlob.uwTelMissCount, 0);
    const std::uint32_t e0 = sysfw::stSoeErrCount.ulPosted;
    for (const char* c = r.cycles; *c != 0; ++c) {
      if (*c == '.') bench->master->Cycle(Out());
      bench->RunFor(Ms(1));
    }
    if (r.forcedDown) {
      EXPECT_EQ(bench->master->AlStatus(), 0x14);
      EXPECT_EQ(bench->master->AlStatusCode(), 0x001A);
      EXPECT_EQ(sysfw::stEtcGlob.bEcatOutputUpdateRunning, 0);
    } else {
      EXPECT_EQ(bench->master->AlStatus(), 8);
      EXPECT_EQ(sysfw::stEtcGlob.uwTelMissCount, r.counter);
    }
    // The error request goes out from the task level.
    Hold(Ms(20));
    const std::vector<Err> errs = bench->ErrorsSince(e0);
    if (r.forcedDown) {
      EXPECT_EQ(errs, (std::vector<Err>{{2048, 1, 1, r.counter, 3}}));
    } else {
      EXPECT_EQ(bench->master->AlStatus(), 8);
      EXPECT_TRUE(errs.empty()) << errs.size();
    }
    // Back to PreOp for the next limit, cycling until the drive is there
    // (a master that waits without its cycle loses Op on the way).
    bench->master->Wr16(0x0120, 0x12);
    ASSERT_EQ(bench->CycleUntil(2, Ms(200), Out()), 2);
  }
}

// An SDO exchange in Op while the master goes on with its cycle leaves the
// process data running: the controlword by PDO drives the state machine
// before and after it. A master that stops its cycle while it waits for the
// answer loses cycles: at the second the limit of 0x10F1 ends Op, and from
// then on the PDO controlword no longer reaches the drive.
TEST_F(CoeEsm, AnSdoExchangeInOpKeepsThePdoControlwordOnlyWhileTheMasterCycles) {
  ASSERT_TRUE(bench->WaitUntil([] { return Ready() && (Status() & sysfw::STM402_MASK) == 0x40; }, Seconds(5)));
  ASSERT_TRUE(ToOpDefault());
  controlword = 0x06;
  ASSERT_EQ(Path(0x21).back(), 0x21);
  // Cycling: a database parameter (0x6072, P-0-1496) and a local object.
  EXPECT_EQ(Cycling([](SdoClient& c) { return c.UploadU32(0x6072, 0); }) & 0xFFFF, 2200u);
  EXPECT_EQ(Cycling([](SdoClient& c) { return c.UploadU32(0x6041, 0); }) & sysfw::STM402_MASK, 0x21u);
  EXPECT_EQ(bench->master->AlStatus(), 8);
  controlword = 0x07;
  EXPECT_EQ(Path(0x23).back(), 0x23);
  EXPECT_EQ(sysfw::stStm402Modul.stStm402.uwStmControl, 0x07);
  // Waiting without the cycle.
  const std::uint32_t e0 = sysfw::stSoeErrCount.ulPosted;
  EXPECT_EQ(bench->sdo.UploadU32(0x6072, 0) & 0xFFFF, 2200u);
  bench->RunFor(Ms(5));
  EXPECT_EQ(bench->master->AlStatus(), 0x14);
  EXPECT_EQ(bench->master->AlStatusCode(), 0x001A);
  const std::vector<Err> errs = bench->ErrorsSince(e0);
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(errs[0][0], 2048);
  EXPECT_EQ(errs[0][1], 1);
  controlword = 0x0F;
  Hold(Ms(50));
  EXPECT_EQ(sysfw::stStm402Modul.stStm402.uwStmControl, 0x07);
}

}  // namespace
