// SystemGraph's SystemInit in the small kernel, its partners answering as
// their Parts say: the parameter check, the system update, the hardware
// step, SystemCommand's run-up and operation mode with their 5 s time-outs.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Modules/HwAbstraction.h"
#include "kern_fixture.h"
#include "tests/kern/partners.h"

namespace {

using namespace sysfw;
using namespace kern_test;

struct SgEnv {
  UNS16 uwRfOn = 0, uwRfRequested = 0;
  DbStore db;
  SGN16 swStart = 0, swMode = 0;  // answers of SystemCommand's jobs 2 and 3
  bool boHoldStart = false;
  std::vector<std::array<UNS32, 7>> reports;  // QDX_SetError reports that reached the Diagnostic box
  Partner* pDb = nullptr;
  Partner* pSys = nullptr;
  Partner* pDiag = nullptr;

  // The power unit of the board and the catalogue's defaults.
  SgEnv() {
    db.addresses[33031] = &uwRfOn;
    db.addresses[33032] = &uwRfRequested;
    db.masks[33031] = db.masks[33032] = 0x100;
    db.Set(34166, 0);
    db.Set(34203, 754);
    db.Set(34204, 1067);
    db.Set(34205, 1450);
    for (UNS16 s = 0; s < 4; ++s) db.Set(116, 4096, s);
    db.Set(110, 40000);
    db.Set(112, 20000);
    db.Set(34048, 8);
    std::vector<std::uint16_t> seep(64, 0);
    seep[16] = 10196, seep[17] = 5098, seep[18] = 400;
    seep[20] = 0x0200;
    seep[21] = 10196, seep[22] = 5098, seep[23] = 350;
    db.lists[34060] = seep;
    db.Set(34206, 0x00010000);
  }
  void Serve() {
    pDb = &kern_test::Serve("DataBase", [this](const std::vector<std::uint8_t>& rq) { return DbAnswer(db, rq); });
    pSys = &kern_test::Serve("SystemCommand", [this](const std::vector<std::uint8_t>& rq) {
      Reply r;
      if (JobOf(rq) == SYS_SYSTEM_START) {
        r.code = swStart;
        r.hold = boHoldStart;
      } else if (JobOf(rq) == SYS_CHANGE_OPERATION_MODE) {
        r.code = swMode;
      }
      return r;
    });
    pDiag = &kern_test::Serve("Diagnostic", [this](const std::vector<std::uint8_t>& rq) {
      if (JobOf(rq) == DIAG_WRITE_FIFO) {
        std::array<UNS32, 7> e{};
        for (int k = 0; k < 7; ++k) e[k] = Get32(rq, 32 + 4 * k);
        reports.push_back(e);
      }
      return Reply{};
    });
  }
  std::vector<std::uint32_t> WrittenIds() const {
    std::vector<std::uint32_t> v;
    for (auto& w : db.writes) v.push_back(w.first);
    return v;
  }
  bool Reported(UNS32 src, UNS32 code, UNS32 i1, UNS32 i3 = 0xFFFFFFFF) const {
    return std::any_of(reports.begin(), reports.end(), [&](const std::array<UNS32, 7>& e) {
      return e[0] == src && e[1] == code && e[3] == i1 && (i3 == 0xFFFFFFFF || e[5] == i3);
    });
  }
};
std::unique_ptr<SgEnv> g;

SGN16 Job(SGN16 swJob, SGN16 swAttr = 0, UNS32 ticks = 2000) {
  Post("SystemGraph", NewRequest("SystemGraph", swJob, swAttr));
  if (swAttr == MODUL_NO_ANSWER) return 99;
  ST_MESSAGE_DEFAULT* a = Receive(ticks);
  if (a == nullptr) return 100;
  const SGN16 sw = a->stJob.swAttribut;
  Free(a);
  return sw;
}

void Start() {
  StartClock(true);
  g = std::make_unique<SgEnv>();
  g->Serve();
  ASSERT_EQ(Job(MODUL_INIT), 0);
}

TEST_F(KernTest, SystemInitOnTheBoardsDefaults) {
  Run(
      [] {
        Start();
        // The first run: the start-up record, the check, nothing to correct, the update, the run-up.
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(SGraphStatus() & 1, 1);
        EXPECT_EQ(g->pDiag->Count(DIAG_WRITE_EVENT_STACK), 1u);
        EXPECT_EQ(Get16(g->pDiag->requests[0], 28), DIAGSTACKTYP_SHL);
        EXPECT_TRUE(g->db.writes.empty());
        EXPECT_EQ(g->pDb->Count(DTH_SYSTEM_UPDATE), 1u);
        EXPECT_EQ(g->pSys->Count(SYS_SYSTEM_START), 1u);
        ASSERT_EQ(g->pSys->Count(SYS_CHANGE_OPERATION_MODE), 1u);
        EXPECT_EQ(g->pSys->Count(SYS_SET_CONTROL_BITS), 1u);  // 0x400
        const auto& st = SGraphTrace();
        std::vector<UNS16> steps;
        for (UNS32 i = 0; i < st.uwSteps; ++i) steps.push_back(st.astStep[i].uwStep);
        EXPECT_EQ(steps, (std::vector<UNS16>{0, 1, 3, 5, 6, 8, 9, 11, 0xFFFF}));
        // Once the start task set 0x2 the record is not written again; the same PWM frequency is not checked again.
        stApi.ulStatusInt |= STATUS_INT_SYSTEM_START;
        const std::size_t reads = g->pDb->Count(DTH_READ_ELEMENT);
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(g->pDiag->Count(DIAG_WRITE_EVENT_STACK), 1u);
        EXPECT_EQ(g->pDb->Count(DTH_READ_ELEMENT), reads + 4 + 8 + 3 + 1) << "sensor, encoder sets, ratings, product";
        stApi.ulStatusInt = 0;
      },
      {"SystemGraph"}, sim::Seconds(3));
}

TEST_F(KernTest, SystemInitCorrectsSensorEncoderAndRatings) {
  Run(
      [] {
        Start();
        g->db.Set(34166, 14);  // digit 4
        g->db.Set(116, 1000000, 2);
        g->db.Set(32776, 2048, 2);
        g->db.Set(116, 1048576, 1);
        g->db.Set(32776, 2048, 1);
        g->db.Set(110, 6000);
        g->db.Set(112, 3000);
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(g->WrittenIds(), (std::vector<std::uint32_t>{34203, 34204, 34205, 116, 32843, 110, 32843, 112}));
        EXPECT_EQ(g->db.Value(34203), 1250u);
        EXPECT_EQ(g->db.Value(34204), 1781u);
        EXPECT_EQ(g->db.Value(34205), 2421u);
        EXPECT_EQ(g->db.writes[3].second, 2);  // set 2 only
        EXPECT_EQ(g->db.Value(116, 2), 1048576u);
        EXPECT_EQ(g->db.Value(32843), 47213u);
        EXPECT_EQ(g->db.Value(110), 40000u);
        EXPECT_EQ(g->db.Value(112), 20000u);
        // The next run writes nothing; a new PWM frequency reads the image again.
        g->db.writes.clear();
        EXPECT_EQ(Job(1), 0);
        EXPECT_TRUE(g->db.writes.empty());
        g->db.Set(34048, 4);
        g->db.lists[34060][20] = 0x0300;  // 4 kHz ratings present
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(g->db.Value(110), 35000u);
        EXPECT_EQ(g->db.Value(112), 17500u);
      },
      {"SystemGraph"}, sim::Seconds(3));
}

TEST_F(KernTest, SystemInitSensorTypes) {
  struct Case {
    UNS16 type, v25, v75, v125;
    SGN16 result;
    int info;              // 13/171 info, -1 none
    UNS16 w25, w75, w125;  // written (0: nothing)
  };
  constexpr Case cases[] = {
      {14, 0, 0, 0, 0, -1, 1250, 1781, 2421},
      {14, 1250, 1781, 2421, 0, -1, 0, 0, 0},
      {2, 754, 1067, 1450, 0, -1, 0xFFFF, 0xFFFF, 0xFFFF},  // zeros written
      {2, 0, 0, 0, 0, -1, 0, 0, 0},
      {7, 0, 0, 0, MODUL_ERROR, 0, 0, 0, 0},
      {18, 0, 0, 0, MODUL_ERROR, 0, 0, 0, 0},
      {9, 500, 500, 3500, 0, -1, 0, 0, 0},
      {9, 499, 1000, 2000, MODUL_ERROR, 1, 0, 0, 0},
      {9, 600, 2000, 1000, MODUL_ERROR, 1, 0, 0, 0},
      {19, 600, 600, 3501, MODUL_ERROR, 1, 0, 0, 0},
  };
  Run(
      [&] {
        Start();
        for (const Case& c : cases) {
          SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.v25));
          g->db.Set(34166, c.type);
          g->db.Set(34203, c.v25);
          g->db.Set(34204, c.v75);
          g->db.Set(34205, c.v125);
          g->db.writes.clear();
          g->reports.clear();
          EXPECT_EQ(Job(1), c.result);
          Settle(3);
          if (c.info >= 0) {
            EXPECT_TRUE(g->Reported(13, 171, UNS32(c.info)));
            EXPECT_TRUE(g->Reported(4, 39, 10, 5));
            EXPECT_TRUE(g->db.writes.empty());
          } else if (c.w25 == 0) {
            EXPECT_TRUE(g->db.writes.empty());
          } else {
            ASSERT_EQ(g->db.writes.size(), 3u);
            const UNS16 want25 = c.w25 == 0xFFFF ? 0 : c.w25;
            EXPECT_EQ(g->db.Value(34203), want25);
          }
        }
      },
      {"SystemGraph"}, sim::Seconds(6));
}

TEST_F(KernTest, SystemInitPowerUnitAndEncoderEdges) {
  Run(
      [] {
        Start();
        // PWM 4 without the 4 kHz ratings: 13/164 info 3; the next run checks again.
        g->db.Set(34048, 4);
        EXPECT_EQ(Job(1), MODUL_ERROR);
        Settle(3);
        EXPECT_TRUE(g->Reported(13, 164, 3));
        EXPECT_TRUE(g->Reported(4, 39, 10, 5));
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_ERROR) << "a failed frequency is not taken as checked";
        Settle(3);
        EXPECT_TRUE(g->Reported(13, 164, 3));
        // A zero divisor word in the image: 13/61 with the word.
        g->db.Set(34048, 8);
        g->db.lists[34060][16] = 0;
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_ERROR);
        Settle(3);
        EXPECT_TRUE(g->Reported(13, 61, 16));
        // Equal new ratings write nothing.
        g->db.lists[34060][16] = 10196;
        g->db.writes.clear();
        EXPECT_EQ(Job(1), 0);
        EXPECT_TRUE(g->db.writes.empty());
        // No sine periods in a set: that set's resolution stays.
        g->db.Set(116, 1000, 3);
        g->db.Set(32776, 0, 3);
        g->db.Set(34048, 4);
        g->db.lists[34060][20] = 0x0300;
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(g->db.Value(116, 3), 1000u);
        // A refused write fails the check with -10.
        g->db.Set(34048, 8);
        g->db.refuse[110] = -21;
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_ERROR);
        Settle(3);
        EXPECT_TRUE(g->Reported(4, 39, 10, 5));
      },
      {"SystemGraph"}, sim::Seconds(4));
}

TEST_F(KernTest, SystemInitFailuresAndTheirReports) {
  Run(
      [] {
        Start();
        // The controller enable on: -10 at once, nothing asked.
        g->uwRfOn = 0x100;
        EXPECT_EQ(Job(1), MODUL_ERROR);
        Settle(3);
        EXPECT_TRUE(g->Reported(4, 39, 10, 0));
        EXPECT_EQ(g->pDb->Count(DTH_CHECK_DATABASE), 0u);
        g->uwRfOn = 0;
        // The database in its error state: -4, no report, not ready.
        g->reports.clear();
        g->db.checkResult = -23;
        EXPECT_EQ(Job(1), MODUL_AUFTRAG_ERR);
        Settle(3);
        EXPECT_TRUE(g->reports.empty());
        EXPECT_EQ(SGraphStatus() & 1, 0);
        // Another check result: the whole run, then that result, not ready, not reported.
        g->db.checkResult = -25;
        EXPECT_EQ(Job(1), -25);
        EXPECT_EQ(g->pSys->Count(SYS_SYSTEM_START), 1u);
        EXPECT_EQ(SGraphStatus() & 1, 0);
        g->db.checkResult = 0;
        // SystemCommand's refusals: -2 reported (step 10), another not; the mode's always (step 12).
        g->swStart = MODUL_TIMEOUT;
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_AUFTRAG_ERR);
        Settle(3);
        EXPECT_TRUE(g->Reported(4, 39, 4, 10));
        g->swStart = MODUL_ERROR;
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_AUFTRAG_ERR);
        Settle(3);
        EXPECT_TRUE(g->reports.empty());
        g->swStart = 0;
        g->swMode = -4;
        EXPECT_EQ(Job(1), MODUL_AUFTRAG_ERR);
        Settle(3);
        EXPECT_TRUE(g->Reported(4, 39, 4, 12));
        g->swMode = 0;
        // The run-up never answered: after 5 s 4/11 (step 10) and -2; not ready.
        g->boHoldStart = true;
        g->reports.clear();
        Post("SystemGraph", NewRequest("SystemGraph", 1));
        Settle(100);
        // A second SystemInit meanwhile comes back busy, unchanged.
        EXPECT_EQ(Job(1, 0, 50), MODUL_BESETZT);
        ST_MESSAGE_DEFAULT* a = Receive(6000);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_TIMEOUT);
        EXPECT_GE(a->stKopf.ulTimeout, 5000000u);
        Free(a);
        Settle(3);
        EXPECT_TRUE(g->Reported(4, 11, 0, 10));
        EXPECT_EQ(SGraphStatus() & 1, 0);
        g->boHoldStart = false;
        // A run without answer wanted runs through; then ready.
        Job(1, MODUL_NO_ANSWER);
        Settle(500);
        EXPECT_EQ(SGraphStatus() & 1, 1);
        EXPECT_EQ(Receive(5), nullptr);
      },
      {"SystemGraph"}, sim::Seconds(12));
}

TEST_F(KernTest, SystemGraphUpdatesAndTheHardwareStep) {
  Run(
      [] {
        Start();
        // Update: the sensor parameters are taken, others -5.
        auto* u = NewRequest<ST_MESSAGE_UPDATE>("SystemGraph", MODUL_UPDATE, 0, sizeof(ST_MESSAGE_UPDATE), 28);
        u->stUpdate.unParameterNr = 34166;
        u->stUpdate.unData.uwData[0] = 5;
        Post("SystemGraph", u);
        ST_MESSAGE_DEFAULT* a = Receive();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        u = NewRequest<ST_MESSAGE_UPDATE>("SystemGraph", MODUL_UPDATE, 0, sizeof(ST_MESSAGE_UPDATE), 28);
        u->stUpdate.unParameterNr = 110;
        Post("SystemGraph", u);
        a = Receive();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_DEFAULT);
        Free(a);
        // The database's system update addresses SystemGraph while it waits: answered to the DataBase box.
        g->pDb->handler = [](const std::vector<std::uint8_t>& rq) {
          if (JobOf(rq) == DTH_SYSTEM_UPDATE) {
            UNS08 err = 0;
            auto* m = static_cast<ST_MESSAGE_UPDATE*>(QDX_MemAlloc(sizeof(ST_MESSAGE_UPDATE), &err));
            ST_MODUL_DIRECTORY_ENTRY* sg = QDX_GetModulDirEntry(&stModulDirectory, "SystemGraph");
            ST_MODUL_DIRECTORY_ENTRY* db = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
            QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m), sg->ulModulNumber,
                            QDX_BoxToClient(db->pvMessageBox), 3, 28, MODUL_UPDATE, 0);
            m->stUpdate.unParameterNr = 34203;
            m->stUpdate.unData.uwData[0] = 754;
            QDX_PostMessage(QDX_BoxToClient(sg->pvMessageBox), m);
          }
          return DbAnswer(g->db, rq);
        };
        // The product code calls for the option-hardware pulse.
        g->db.Set(34206, 0x00000203);
        stApi.ulStatusInt = 0;
        EXPECT_EQ(Job(1), 0);
        EXPECT_EQ(stApi.ulStatusInt & STATUS_INT_HW_SYS_INIT, STATUS_INT_HW_SYS_INIT);
        ASSERT_GE(g->pDb->requests.size(), 1u);
        // The Update came back to the DataBase box as an answer (job -2, attribute 0, its number).
        bool answered = false;
        for (const auto& r : g->pDb->requests)
          if (JobOf(r) == MODUL_UPDATE && Get16(r, 26) == 0 && Get16(r, 12) == 3) answered = true;
        EXPECT_TRUE(answered);
        // The I/O abstraction inconsistent: 13/175 from the check, then 4/39 info 10 step 8.
        stApi.stIo.uwEaInMask = 1;
        stApi.stIo.uwEaOutMask = 1;
        g->reports.clear();
        EXPECT_EQ(Job(1), MODUL_ERROR);
        Settle(3);
        EXPECT_TRUE(g->Reported(13, 175, 2));
        EXPECT_TRUE(g->Reported(4, 39, 10, 8));
        stApi.stIo = {};
        stApi.ulStatusInt = 0;
      },
      {"SystemGraph"}, sim::Seconds(3));
}

}  // namespace
