// Change tracking on a running board: the Updates a system update sends to
// a subscribing module, their repetition after a busy answer and the
// refusal, the marks of changes made while the walk waits, and a client's
// temporary mode with its immediate Update and the saving of its values.
#include <gtest/gtest.h>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Diagnostic.h"
#include "platform/rcx/rX.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

using sysfw::IdP;
using sysfw::IdS;

sysfw::ST_MODUL_PARA_IN g_in;

// A board whose module "Measure" subscribes to a few parameters.
struct UpdateBoard : DbBoard {
  explicit UpdateBoard(std::uint8_t busType = 0) : DbBoard("", 0x10, false, busType) {
    onPowerOn = [this] {
      sub = &ReplaceModule("Measure");
      g_in = {};
      const std::uint32_t ids[] = {IdS(36), IdS(38), IdS(82), IdP(1292)};
      g_in.uwCnt = 4;
      for (int i = 0; i < 4; ++i) g_in.ulParameterNr[0][i] = ids[i];
      auto* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, "Measure");
      e->pstParameterIn = &g_in;
      e->uwComInstance = 0xF;
    };
  }
  // Started and updated once, S-0-0038's value and its EEPROM cell kept in
  // `stored` and `off`, then the client in temporary mode (S-0-0269 = 1).
  void StartTemporary() {
    ASSERT_TRUE(Start());
    ASSERT_EQ(SystemUpdate(), 0);
    stored = client->Read(IdS(38), 7, 0, 15).value;
    off = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(38))].stDbVerw.ulOffset;
    ASSERT_EQ(client->Write(IdS(269), 1, 2).code, 0);
  }
  // Runs a system update (the first one after the start sends everything loaded).
  int SystemUpdate() { return client->Job(sysfw::DTH_SYSTEM_UPDATE).code; }
  std::uint32_t Pending() { return Get32(client->Job(sysfw::DTH_CHECK_UPDATE).message, 28); }
  // The Updates taken since n: (identifier, set, value).
  std::vector<std::array<std::uint32_t, 3>> UpdatesSince(std::size_t n) {
    std::vector<std::array<std::uint32_t, 3>> out;
    for (std::size_t i = n; i < sub->requests.size(); ++i) {
      const auto& m = sub->requests[i];
      out.push_back({Get32(m, 32), Get16(m, 40), Get32(m, 44)});
    }
    return out;
  }
  TestModule* sub = nullptr;
  std::int32_t stored = 0;
  std::uint32_t off = 0;
};

TEST(Update, ChangesReachTheSubscriberAtTheSystemUpdate) {
  UpdateBoard b;
  ASSERT_TRUE(b.Start());
  // Everything loaded is marked: the first system update sends the
  // subscribed values, the device EEPROM list as a list.
  ASSERT_EQ(b.SystemUpdate(), 0);
  ASSERT_EQ(b.sub->requests.size(), 4u);
  const auto& list = b.sub->requests[3];
  EXPECT_EQ(Get32(list, 32), IdP(1292));
  EXPECT_EQ(Get16(list, 44), 82);  // the list runs on from unData
  EXPECT_EQ(b.Pending(), 0u);
  // An unchanged value marks nothing; a changed one is sent with its set.
  const std::int32_t v = b.client->Read(IdS(36), 7, 0, 15).value;
  ASSERT_EQ(b.client->Write(IdS(36), v, 4, 0, 16).code, 0);
  EXPECT_EQ(b.Pending(), 0u);
  ASSERT_EQ(b.client->Write(IdS(36), v + 1, 4, 0, 16).code, 0);
  EXPECT_EQ(b.Pending(), 1u);
  // Busy twice: the same Update three times.
  int busy = 2;
  b.sub->handler = [&](const std::vector<std::uint8_t>&) { return TestReply{busy-- > 0 ? -1 : 0}; };
  std::size_t n = b.sub->requests.size();
  const auto repeated = sysfw::stDth.stCounters.ulUpdatesRepeated;
  ASSERT_EQ(b.SystemUpdate(), 0);
  auto u = b.UpdatesSince(n);
  ASSERT_EQ(u.size(), 3u);
  for (const auto& x : u) EXPECT_EQ(x, (std::array<std::uint32_t, 3>{IdS(36), 0, std::uint32_t(v + 1)}));
  EXPECT_EQ(sysfw::stDth.stCounters.ulUpdatesRepeated, repeated + 2);
  b.sub->handler = nullptr;
  // Another set than the active one is not sent.
  ASSERT_EQ(b.client->Write(IdS(36), v + 2, 4, 2, 16).code, 0);
  n = b.sub->requests.size();
  ASSERT_EQ(b.SystemUpdate(), 0);
  EXPECT_TRUE(b.UpdatesSince(n).empty());
  // A scaling change marks the limits that follow it.
  ASSERT_EQ(b.client->Write(IdS(121), 2, 4, 0, 16).code, 0);
  n = b.sub->requests.size();
  ASSERT_EQ(b.SystemUpdate(), 0);
  u = b.UpdatesSince(n);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0][0], IdS(38));
  EXPECT_EQ(u[1][0], IdS(82));
  // A refused Update fails the broadcast with -4 and "Parameterabgleich".
  ASSERT_EQ(b.client->Write(IdS(38), 1000, 4, 0, 16).code, 0);
  b.sub->handler = [](const std::vector<std::uint8_t>&) { return TestReply{-7}; };
  EXPECT_EQ(b.SystemUpdate(), -4);
  b.board->RunFor(sim::Ms(50));
  sysfw::ST_ERROR_FIFO e[40];
  const UNS32 k = sysfw::DiagReadCurrentErrors(e, 40);
  bool found = false;
  for (UNS32 i = 0; i < k; ++i) found |= e[i].ulModulNr == 3 && e[i].ulErrorCode == 15 && e[i].ulInfo2 == IdS(38);
  EXPECT_TRUE(found);
  EXPECT_EQ(b.Pending(), 1u);  // still marked
}

TEST(Update, AChangeMadeWhileTheWalkWaitsStaysMarked) {
  UpdateBoard b;
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(b.SystemUpdate(), 0);
  ASSERT_EQ(b.client->Write(IdS(36), 5000, 4, 0, 16).code, 0);
  b.sub->handler = [](const std::vector<std::uint8_t>&) { return TestReply{kHold}; };
  int update = 1, write = 1;
  b.client->Call([&] {
    using namespace sysfw;
    auto* e = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
    auto post = [&](std::int16_t job, std::uint16_t nr, std::int32_t value) {
      UNS08 err = 0;
      auto* m = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &err));
      std::memset(m, 0, sizeof(*m));
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m), 6, b.client->Box(), nr, job == 16 ? 24 : 8, job, 0);
      m->unDth.stWriteElement.stReq.unParameterNr.ulIdNr = IdS(36);
      m->unDth.stWriteElement.stReq.uwElementNr = 7;
      m->unDth.stWriteElement.unData.slData = value;
      QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), m);
    };
    auto wait = [&] {
      UNS08 err = 0;
      auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(QDX_ClientToBox(b.client->Box()), 20000, &err));
      const int r = a != nullptr ? a->stJob.swAttribut : 99;
      QDX_MemFree(a, &err);
      return r;
    };
    post(DTH_SYSTEM_UPDATE, 2, 0);
    while (b.sub->held.empty()) rX_SysSleepTask(1);  // the walk waits for the Update of S-0-0036
    post(DTH_WRITE_DATA_INT, 3, 6000);
    write = wait();
    b.sub->handler = nullptr;
    b.sub->Release(0);
    update = wait();
  });
  EXPECT_EQ(write, 0);
  EXPECT_EQ(update, 0);
  // The walk sent 5000; 6000 came later and waits for the next update.
  EXPECT_EQ(Get32(b.sub->requests.back(), 44), 5000u);
  EXPECT_EQ(b.Pending(), 1u);
  const std::size_t n = b.sub->requests.size();
  ASSERT_EQ(b.SystemUpdate(), 0);
  EXPECT_EQ(b.UpdatesSince(n).at(0), (std::array<std::uint32_t, 3>{IdS(36), 0, 6000}));
}

TEST(Update, TemporaryWritesAreSentAtOnceAndSavedOnRequest) {
  UpdateBoard b;
  // The client's temporary mode: its slot is kept, with the mode.
  ASSERT_NO_FATAL_FAILURE(b.StartTemporary());
  const std::int32_t stored = b.stored;
  const std::uint32_t off = b.off;
  EXPECT_EQ(b.client->Read(IdS(269)).value, 1);
  std::size_t n = b.sub->requests.size();
  ASSERT_EQ(b.client->Write(IdS(38), stored + 7, 4, 0, 16).code, 0);
  ASSERT_EQ(b.sub->requests.size(), n + 1);
  const auto& t = b.sub->requests.back();
  EXPECT_EQ(Get32(t, 20), 28u);
  EXPECT_EQ(Get16(t, 30), 1);  // uwTemp
  EXPECT_EQ(Get32(t, 44), std::uint32_t(stored + 7));
  EXPECT_EQ(b.Pending(), 2u);  // temporary values only
  EXPECT_EQ(b.client->Read(IdS(38), 7, 0, 15).value, stored + 7);
  EXPECT_EQ(Get32(b.Cells(), off), std::uint32_t(stored));
  // Saved: stored in RAM and EEPROM, the mark gone, the client still in temporary mode.
  ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_TEMP_DATA, 12).code, 0);
  EXPECT_EQ(Get32(b.Cells(), off), std::uint32_t(stored + 7));
  EXPECT_EQ(*sysfw::DthRamValue(IdS(38), 0), stored + 7);
  EXPECT_EQ(b.Pending() & 2u, 0u);
  EXPECT_EQ(b.client->Read(IdS(269)).value, 1);
  // A temporary value that is not saved: the system update of a bus other
  // than CoE sends the permanent value and drops the temporary one.
  ASSERT_EQ(b.client->Write(IdS(38), stored + 9, 4, 0, 16).code, 0);
  ASSERT_EQ(b.client->Write(IdS(269), 0, 2).code, 0);
  n = b.sub->requests.size();
  ASSERT_EQ(b.SystemUpdate(), 0);
  auto u = b.UpdatesSince(n);
  ASSERT_FALSE(u.empty());
  EXPECT_EQ(u.back(), (std::array<std::uint32_t, 3>{IdS(38), 0, std::uint32_t(stored + 7)}));
  EXPECT_EQ(b.Pending(), 0u);
}

// A temporary write that a subscriber refuses fails with -12 and leaves the
// value it found: reads give the old value, the temporary mark is as it was,
// and a save stores nothing of the refused value.
TEST(Update, ARefusedTemporaryWriteLeavesTheValueItFound) {
  UpdateBoard b;
  ASSERT_NO_FATAL_FAILURE(b.StartTemporary());
  const std::int32_t stored = b.stored;
  const std::uint32_t off = b.off;
  const std::int32_t speed = b.client->Read(IdS(36), 7, 0, 15).value;
  struct Row {
    const char* what;
    std::uint32_t id;
    std::int32_t taken;     // a temporary value written first and taken (0: none)
    std::int32_t refused;   // then the value the subscriber refuses
    std::int32_t expect;    // the value read afterwards
    std::uint32_t pending;  // DTH_CHECK_UPDATE afterwards
  } const rows[] = {
      {"no temporary value before", IdS(38), 0, stored + 11, stored, 0},
      {"the speed setpoint", IdS(36), 0, speed + 500, speed, 0},
      {"a temporary value taken before", IdS(38), stored + 7, stored + 13, stored + 7, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.taken != 0) { ASSERT_EQ(b.client->Write(r.id, r.taken, 4, 0, 16).code, 0); }
    const std::size_t n = b.sub->requests.size();
    b.sub->handler = [](const std::vector<std::uint8_t>&) { return TestReply{-7}; };
    EXPECT_EQ(b.client->Write(r.id, r.refused, 4, 0, 16).code, -12);
    b.sub->handler = nullptr;
    ASSERT_EQ(b.sub->requests.size(), n + 1);
    EXPECT_EQ(Get32(b.sub->requests.back(), 44), std::uint32_t(r.refused));
    EXPECT_EQ(b.client->Read(r.id, 7, 0, 15).value, r.expect);
    EXPECT_EQ(b.Pending(), r.pending);
  }
  EXPECT_EQ(sysfw::stApi.stSollIst.slNsetPara, speed);
  // The save stores the value taken, never the refused one.
  ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_TEMP_DATA, 12).code, 0);
  EXPECT_EQ(Get32(b.Cells(), off), std::uint32_t(stored + 7));
  EXPECT_EQ(*sysfw::DthRamValue(IdS(38), 0), stored + 7);
}

TEST(Update, WithCoeTemporaryListsAreSavedOneAfterAnother) {
  DbBoard b("", 0x10, false, 2);
  ASSERT_TRUE(b.Start());
  // With CoE every client writes temporarily: RAM only.
  const std::uint32_t a16 = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(16))].stDbVerw.ulOffset;
  const std::uint32_t a24 = sysfw::stDthPar.stParBlk[sysfw::DthRamIndex(IdS(24))].stDbVerw.ulOffset;
  auto writeList = [&](std::uint32_t id, std::uint16_t element) {
    std::vector<std::uint8_t> m(108 + 8, 0);
    Put32(m, 0, 256);
    Put16(m, 12, 1);
    Put32(m, 20, 28);
    Put16(m, 24, 3);
    Put32(m, 32, id);
    Put16(m, 38, 7);
    Put16(m, 40, 8);
    Put16(m, 42, 84);
    Put16(m, 44, element);
    Put16(m, 46, 0x8001);
    return b.client->Request("DataBase", m).code;
  };
  ASSERT_EQ(writeList(IdS(16), 36), 0);
  ASSERT_EQ(writeList(IdS(24), 37), 0);
  EXPECT_EQ(Get16(b.Cells(), a16), 4);
  EXPECT_EQ(Get16(b.Cells(), a24), 4);
  ASSERT_EQ(b.client->Job(sysfw::DTH_SAVE_TEMP_DATA, 12).code, 0);
  // Both lists reach the EEPROM.
  EXPECT_EQ(Get16(b.Cells(), a16), 8);
  EXPECT_EQ(Get16(b.Cells(), a16 + 4), 36);
  EXPECT_EQ(Get16(b.Cells(), a24), 8);
  EXPECT_EQ(Get16(b.Cells(), a24 + 4), 37);
  EXPECT_EQ(Get32(b.client->Job(sysfw::DTH_CHECK_UPDATE).message, 28) & 2u, 0u);
  // The client's mode is CoE's temporary mode still.
  EXPECT_EQ(b.client->Read(IdS(269)).value, 1);
}

}  // namespace
}  // namespace db_test
