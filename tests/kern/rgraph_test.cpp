// InverterOnGraph in the small kernel, called every 5 ms by the test as the
// time slot would, its partners answering as their Parts say: the sources
// of P-0-0028 and the fieldbus source, the on and off sequences with their
// hand-over, pending changes, failures and what they leave switched, the
// bounded wait for the setpoint flag and the fan's after-run.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/SystemIo.h"
#include "Modules/HwAbstraction.h"
#include "kern_fixture.h"
#include "platform/netx51/asic.h"
#include "tests/kern/partners.h"

namespace {

using namespace sysfw;
using namespace kern_test;

constexpr UNS32 kRealTimeSetpointValid = 0x400000;

struct RgEnv {
  UNS16 uwReady = 1, uwDc = 1;
  UNS32 ulControlWord = kRealTimeSetpointValid;
  DbStore db;
  SGN16 swIoOn = 0, swIoOff = 0, swSgraph = 0;
  bool boHoldIo = false, boHoldSgraph = false;
  UNS32 ulBits = 0;  // control bits as SystemCommand's jobs 9 and 10 leave them
  std::vector<std::array<UNS32, 7>> reports;
  std::vector<std::pair<SGN16, UNS32>> bitJobs;  // (job, bits) of SystemCommand
  Partner* pSys = nullptr;
  Partner* pIo = nullptr;
  Partner* pSg = nullptr;
  Partner* pDb = nullptr;
  std::map<std::string, Partner*> sources;

  RgEnv() {
    db.addresses[33029] = &uwReady;
    db.addresses[33030] = &uwDc;
    db.masks[33029] = db.masks[33030] = 1;
    db.addresses[40000] = &ulControlWord;
  }
  void Serve() {
    pDb = &kern_test::Serve("DataBase", [this](const std::vector<std::uint8_t>& rq) { return DbAnswer(db, rq); });
    pSys = &kern_test::Serve("SystemCommand", [this](const std::vector<std::uint8_t>& rq) {
      const UNS32 ul = Get32(rq, 28);
      bitJobs.emplace_back(JobOf(rq), ul);
      if (JobOf(rq) == SYS_SET_CONTROL_BITS) ulBits |= ul;
      if (JobOf(rq) == SYS_CLR_CONTROL_BITS) ulBits &= ~ul;
      return Reply{};
    });
    pIo = &kern_test::Serve("SystemIo", [this](const std::vector<std::uint8_t>& rq) {
      Reply r;
      r.code = JobOf(rq) == SYS_INVERTER_ON ? swIoOn : swIoOff;
      r.hold = boHoldIo;
      return r;
    });
    pSg = &kern_test::Serve("SystemGraph", [this](const std::vector<std::uint8_t>&) {
      Reply r;
      r.code = swSgraph;
      r.hold = boHoldSgraph;
      return r;
    });
    sources["Diagnostic"] = &kern_test::Serve("Diagnostic", [this](const std::vector<std::uint8_t>& rq) {
      if (JobOf(rq) == DIAG_WRITE_FIFO) {
        std::array<UNS32, 7> e{};
        for (int k = 0; k < 7; ++k) e[k] = Get32(rq, 32 + 4 * k);
        reports.push_back(e);
      }
      return Reply{};
    });
    // The sources: their boxes take the answers sent in their names.
    for (const char* n : {"BinaryInput", "Application", "DataBaseServer", "DataBaseService", "ExtBusModul"}) {
      sources[n] = &kern_test::Serve(n, nullptr);
    }
  }
};
std::unique_ptr<RgEnv> g;

// One call of the 5 ms slot, then the partners' turn.
void Slot(int n = 1) {
  for (int i = 0; i < n; ++i) {
    QDX_InverterOnGraph(&stModulDirectory);
    rX_SysSleepTask(5);
  }
}

void* BoxOf(const char* name) { return QDX_GetModulDirEntry(&stModulDirectory, name)->pvMessageBox; }

// A request in the name of module `from` (its box gets the answer).
void Send(const char* from, SGN16 swJob, void* pvFromBox = nullptr) {
  auto* m = NewRequest("InverterOnGraph", swJob);
  m->stKopf.ulClientModul = QDX_BoxToClient(pvFromBox != nullptr ? pvFromBox : BoxOf(from));
  Post("InverterOnGraph", m);
}

// The test's own request and its answer after at most `slots` slots.
SGN16 Job(SGN16 swJob, int slots = 40, const ST_MESSAGE_DEFAULT* pstUpdate = nullptr) {
  Post("InverterOnGraph",
       pstUpdate != nullptr ? const_cast<ST_MESSAGE_DEFAULT*>(pstUpdate) : NewRequest("InverterOnGraph", swJob));
  for (int i = 0; i < slots; ++i) {
    Slot();
    if (auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply))) {
      const SGN16 sw = a->stJob.swAttribut;
      Free(a);
      return sw;
    }
  }
  return 100;
}

SGN16 Update(UNS32 id, UNS16 value) {
  auto* m = NewRequest<ST_MESSAGE_UPDATE>("InverterOnGraph", MODUL_UPDATE, 0, sizeof(ST_MESSAGE_UPDATE), 28);
  m->stUpdate = ST_MODUL_UPDATE{};
  m->stUpdate.unParameterNr = id;
  m->stUpdate.unData.uwData[0] = value;
  return Job(MODUL_UPDATE, 40, reinterpret_cast<ST_MESSAGE_DEFAULT*>(m));
}

// The answers that module `name` got for its requests of job swJob.
std::vector<SGN16> Answers(const char* name, SGN16 swJob) {
  std::vector<SGN16> v;
  const UNS32 ulBox = QDX_BoxToClient(BoxOf(name));
  for (const auto& m : g->sources.at(name)->requests) {
    if (JobOf(m) == swJob && Get32(m, 8) == ulBox) v.push_back(static_cast<SGN16>(Get16(m, 26)));
  }
  return v;
}

// Forgets what the partners saw so far.
void Forget() {
  for (auto& [n, p] : g->sources) p->requests.clear();
  for (Partner* p : {g->pSys, g->pIo, g->pSg}) p->requests.clear();
  g->reports.clear();
}

void Start(UNS16 uwSource) {
  StartClock(false);
  g = std::make_unique<RgEnv>();
  g->Serve();
  ASSERT_EQ(Job(MODUL_INIT), 0);
  ASSERT_EQ(Update(32796, uwSource), 0);
}

bool On() { return (RGraphState().uwStatus & 0x100) != 0; }
bool Requested() { return (RGraphState().uwControl & 0x100) != 0; }
bool Idle() { return RGraphState().uwJob == 0; }
void RunUntilIdle(int slots = 60) {
  Slot(2);
  for (int i = 0; i < slots && !Idle(); ++i) Slot();
  Slot(2);
}
bool Reported(UNS32 src, UNS32 code, UNS32 i1, UNS32 i2, UNS32 i3) {
  return std::any_of(g->reports.begin(), g->reports.end(), [&](const std::array<UNS32, 7>& e) {
    return e[0] == src && e[1] == code && e[3] == i1 && e[4] == i2 && e[5] == i3;
  });
}

}  // namespace

namespace {

// The bus option's modules are appended behind the built-in ones; this one
// plays the fieldbus source.
void AppendBusModule() {
  static void* apvBox[10];
  ST_MODUL_DIRECTORY_ENTRY& e = stModulDirectory.stModulEntry[stModulDirectory.ulCount];
  e = ST_MODUL_DIRECTORY_ENTRY{};
  std::strcpy(e.cName, "BusTest");
  e.ulModulNumber = 60;
  e.pvMessageBox = OSQCreate(apvBox, 10);
  stModulDirectory.ulCount++;
  g->sources["BusTest"] = &kern_test::Serve("BusTest", nullptr);
}

TEST_F(KernTest, TheSourceParameterSelectsWhoseRequestsCount) {
  Run([] {
    Start(0);
    struct Row {
      UNS16 uwValue;
      SGN16 swResult;
      UNS16 uwMaskOn, uwMaskOff;
    };
    // The Diagnostic module (0x20) and the database service (0x40) may
    // always switch off; no safety card is fitted. A refused value keeps
    // the selection in force (here 29's).
    const Row rows[] = {{0, 0, 0x01, 0x61},    {5, 0, 0x02, 0x62},    {9, 0, 0x08, 0x68},
                        {25, 0, 0x03, 0x63},   {29, 0, 0x09, 0x69},   {7, -10, 0x09, 0x69},
                        {31, -10, 0x09, 0x69}, {21, -10, 0x09, 0x69}, {20, -10, 0x09, 0x69}};
    for (const Row& r : rows) {
      SCOPED_TRACE(r.uwValue);
      EXPECT_EQ(Update(32796, r.uwValue), r.swResult);
      EXPECT_EQ(RGraphState().uwMaskOn, r.uwMaskOn);
      EXPECT_EQ(RGraphState().uwMaskOff, r.uwMaskOff);
    }
    EXPECT_EQ(Update(206, 10), 0);
    EXPECT_EQ(Update(207, 10), 0);
    EXPECT_EQ(Update(32782, 100), 0);
    EXPECT_EQ(Update(110, 1), MODUL_DEFAULT);
    EXPECT_EQ(Job(77), MODUL_AUFTRAG_ERR);
  });
}

TEST_F(KernTest, EnableAndDisableBySource) {
  struct Row {
    UNS16 uwSource;
    std::vector<const char*> on;  // on requests in this order
    bool boOn;
    const char* off;  // then an off request
    bool boOffSwitches;
  };
  const Row rows[] = {
      {0, {"BinaryInput"}, true, "BinaryInput", true},
      {0, {"Application"}, false, nullptr, false},
      {0, {"BinaryInput"}, true, "Application", false},
      {0, {"BinaryInput"}, true, "Diagnostic", true},
      {5, {"Application"}, true, "Application", true},
      {5, {"BusTest"}, true, "BusTest", true},
      {5, {"Application"}, true, "DataBaseService", true},
      {5, {"Application"}, true, "BinaryInput", false},
      {9, {"DataBaseServer"}, true, "DataBaseServer", true},
      {9, {"BinaryInput"}, false, nullptr, false},
      {25, {"BinaryInput"}, false, nullptr, false},
      {25, {"BinaryInput", "Application"}, true, "BinaryInput", true},
      {25, {"Application", "BinaryInput"}, true, "Application", true},
      {29, {"DataBaseServer", "BinaryInput"}, true, "DataBaseServer", true},
      {29, {"BinaryInput", "Application"}, false, nullptr, false},
  };
  Run(
      [&] {
        Start(0);
        AppendBusModule();
        for (const Row& r : rows) {
          SCOPED_TRACE(std::to_string(r.uwSource) + " " + r.on.back() + (r.off ? std::string(" off ") + r.off : ""));
          ASSERT_EQ(Update(32796, r.uwSource), 0);
          Forget();
          for (const char* n : r.on) {
            Send(n, RGRAPH_INVERTER_ON);
            RunUntilIdle();
          }
          EXPECT_EQ(On(), r.boOn);
          EXPECT_EQ(Requested(), r.boOn);
          for (const char* n : r.on) EXPECT_EQ(Answers(n, RGRAPH_INVERTER_ON), std::vector<SGN16>{0});
          if (r.boOn) {
            EXPECT_EQ(g->ulBits & 0x420u, 0x420u);
            EXPECT_EQ(g->pIo->Count(SYS_INVERTER_ON), 1u);
            EXPECT_EQ(stApi.uwMaskRealTimeBits & 0x21u, 0x21u);
          } else {
            EXPECT_EQ(g->pIo->Count(SYS_INVERTER_ON), 0u);
            EXPECT_EQ(g->pSys->Count(SYS_SET_CONTROL_BITS), 0u);
          }
          if (r.off != nullptr) {
            stApi.stSollIst.slNset = 1234;
            Send(r.off, RGRAPH_INVERTER_OFF);
            RunUntilIdle();
            EXPECT_EQ(Answers(r.off, RGRAPH_INVERTER_OFF), std::vector<SGN16>{0});
            EXPECT_EQ(On(), !r.boOffSwitches);
            EXPECT_EQ(g->pIo->Count(SYS_INVERTER_OFF), r.boOffSwitches ? 1u : 0u);
            if (r.boOffSwitches) {
              EXPECT_FALSE(Requested());
              EXPECT_EQ(g->ulBits & 0x20u, 0u);
              EXPECT_EQ(stApi.uwMaskRealTimeBits & 0x21u, 0u);
              EXPECT_EQ(stApi.stSollIst.slNset, 0);
            }
          }
          // The Diagnostic module always switches off.
          Send("Diagnostic", RGRAPH_INVERTER_OFF);
          RunUntilIdle();
          EXPECT_FALSE(On());
        }
      },
      {}, sim::Ms(5000));
}

// Only the Application module or a module the bus option appended becomes
// the fieldbus source; a request the serial gateway forwards never does,
// and once learned, no other module's request counts until P-0-0028 is
// written again.
TEST_F(KernTest, TheFieldbusSourceIsLearnedOnlyFromTheApplicationOrTheBusOption) {
  Run(
      [] {
        Start(5);
        AppendBusModule();
        Send("ExtBusModul", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_EQ(Answers("ExtBusModul", RGRAPH_INVERTER_ON), std::vector<SGN16>{0});
        EXPECT_FALSE(On());
        EXPECT_EQ(RGraphState().pvFieldbusBox, nullptr);
        Send("DataBaseServer", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_FALSE(On());
        EXPECT_EQ(RGraphState().pvFieldbusBox, nullptr);

        Send("BusTest", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_TRUE(On());
        EXPECT_EQ(RGraphState().pvFieldbusBox, BoxOf("BusTest"));
        // The master is now the bus module: the others' requests do not count.
        Send("Application", RGRAPH_INVERTER_OFF);
        Send("ExtBusModul", RGRAPH_INVERTER_OFF);
        RunUntilIdle();
        EXPECT_TRUE(On());
        EXPECT_EQ(Answers("Application", RGRAPH_INVERTER_OFF), std::vector<SGN16>{0});
        // During the park move the fieldbus's off request does not count.
        stApi.ulStatusInt |= STATUS_INT_SEQUENCE;
        Send("BusTest", RGRAPH_INVERTER_OFF);
        RunUntilIdle();
        EXPECT_TRUE(On());
        stApi.ulStatusInt &= ~STATUS_INT_SEQUENCE;
        Send("BusTest", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        Send("BusTest", RGRAPH_INVERTER_OFF);
        RunUntilIdle();
        EXPECT_FALSE(On());

        // Writing P-0-0028 forgets it.
        EXPECT_EQ(Update(32796, 5), 0);
        EXPECT_EQ(RGraphState().pvFieldbusBox, nullptr);
        Send("Application", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_TRUE(On());
        EXPECT_EQ(RGraphState().pvFieldbusBox, BoxOf("Application"));
      },
      {}, sim::Ms(2000));
}

TEST_F(KernTest, SequencesHandOverBothWays) {
  Run(
      [] {
        Start(0);
        // An off request while the on sequence waits for SystemIo: answered
        // at once; the on sequence goes on as the off sequence and answers
        // with its result.
        g->boHoldIo = true;
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        for (int i = 0; i < 20 && g->pIo->held.empty(); ++i) Slot();
        ASSERT_EQ(g->pIo->held.size(), 1u);
        EXPECT_EQ(RGraphState().uwStep, 10u);
        Send("BinaryInput", RGRAPH_INVERTER_OFF);
        Slot(3);
        EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_OFF), std::vector<SGN16>{0});
        EXPECT_TRUE(Answers("BinaryInput", RGRAPH_INVERTER_ON).empty());
        Release("SystemIo", 0);
        for (int i = 0; i < 20 && g->pIo->held.empty(); ++i) Slot();
        ASSERT_EQ(g->pIo->held.size(), 1u);                   // SYS_INVERTER_OFF
        EXPECT_EQ(g->pSys->Count(SYS_SET_CONTROL_BITS), 1u);  // 0x20 only, never 0x400
        Release("SystemIo", 0);
        RunUntilIdle();
        EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_ON), std::vector<SGN16>{0});
        EXPECT_FALSE(On());
        EXPECT_FALSE(Requested());
        EXPECT_EQ(g->ulBits, 0u);
        EXPECT_EQ(g->pIo->Count(SYS_INVERTER_OFF), 1u);

        // Switched on, then an off request; while the off sequence waits for
        // SystemIo, the binary inputs ask for on again: on it goes.
        g->boHoldIo = false;
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        ASSERT_TRUE(On());
        g->boHoldIo = true;
        Send("BinaryInput", RGRAPH_INVERTER_OFF);
        for (int i = 0; i < 20 && g->pIo->held.empty(); ++i) Slot();
        ASSERT_EQ(g->pIo->held.size(), 1u);
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        Slot(3);
        EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_ON), (std::vector<SGN16>{0, 0, 0}));
        g->boHoldIo = false;
        Release("SystemIo", 0);
        RunUntilIdle();
        EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_OFF), (std::vector<SGN16>{0, 0}));
        EXPECT_TRUE(On());
        EXPECT_TRUE(Requested());
        EXPECT_EQ(g->pIo->Count(SYS_INVERTER_ON), 3u);
        EXPECT_EQ(g->ulBits & 0x420u, 0x420u);
        EXPECT_TRUE(g->reports.empty());
      },
      {}, sim::Ms(2000));
}

TEST_F(KernTest, PendingChangesRunTheStartSequenceWhoseUpdateIsServedInside) {
  Run(
      [] {
        Start(0);
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_TRUE(On());
        EXPECT_EQ(g->pSg->Count(SGRAPH_SYSTEM_INIT), 0u);
        Send("BinaryInput", RGRAPH_INVERTER_OFF);
        RunUntilIdle();

        g->db.checkUpdate = 1;
        g->boHoldSgraph = true;
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        for (int i = 0; i < 20 && g->pSg->held.empty(); ++i) Slot();
        ASSERT_EQ(g->pSg->held.size(), 1u);
        // The system update addresses this module while it waits: answered
        // at once to the DataBase module's box.
        const std::size_t n = g->pDb->requests.size();
        for (UNS32 id : {206u, 4711u}) {
          auto* m = NewRequest<ST_MESSAGE_UPDATE>("InverterOnGraph", MODUL_UPDATE, 0, sizeof(ST_MESSAGE_UPDATE), 28);
          m->stKopf.ulClientModul = QDX_BoxToClient(BoxOf("DataBase"));
          m->stUpdate = ST_MODUL_UPDATE{};
          m->stUpdate.unParameterNr = id;
          Post("InverterOnGraph", m);
          Slot(2);
        }
        ASSERT_EQ(g->pDb->requests.size(), n + 2);
        EXPECT_EQ(JobOf(g->pDb->requests[n]), MODUL_UPDATE);
        EXPECT_EQ(static_cast<SGN16>(Get16(g->pDb->requests[n], 26)), 0);
        EXPECT_EQ(static_cast<SGN16>(Get16(g->pDb->requests[n + 1], 26)), MODUL_AUFTRAG_ERR);
        EXPECT_EQ(Get32(g->pDb->requests[n], 20), 8u);
        Release("SystemGraph", 0);
        RunUntilIdle();
        EXPECT_TRUE(On());
        EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_ON), (std::vector<SGN16>{0, 0}));
      },
      {}, sim::Ms(2000));
}

TEST_F(KernTest, OnFailuresAnswerTheirCodeAndLeaveThePowerStageOff) {
  struct Row {
    const char* what;
    UNS16 uwReady, uwDc;
    UNS32 ulUpdate;
    SGN16 swSgraph, swIoOn;
    SGN16 swResult;
    bool boReport;
    std::array<UNS32, 3> report;  // info 1-3
    bool boSwitchedBack;          // the off steps ran
  };
  const Row rows[] = {
      {"system not ready", 0, 1, 0, 0, 0, -13, false, {}, false},
      {"DC bus not ready", 1, 0, 0, 0, 0, -14, true, {14, 1, 2}, false},
      {"start sequence refused", 1, 1, 1, -10, 0, -4, true, {4, 1, 6}, false},
      {"power stage refused", 1, 1, 0, 0, -4, -4, true, {4, 1, 10}, true},
  };
  Run(
      [&] {
        Start(0);
        for (const Row& r : rows) {
          SCOPED_TRACE(r.what);
          Forget();
          g->uwReady = r.uwReady;
          g->uwDc = r.uwDc;
          g->db.checkUpdate = r.ulUpdate;
          g->swSgraph = r.swSgraph;
          g->swIoOn = r.swIoOn;
          Send("BinaryInput", RGRAPH_INVERTER_ON);
          RunUntilIdle();
          EXPECT_EQ(Answers("BinaryInput", RGRAPH_INVERTER_ON), std::vector<SGN16>{r.swResult});
          EXPECT_FALSE(On());
          EXPECT_FALSE(Requested());
          if (r.boReport) {
            EXPECT_TRUE(Reported(4, r.swResult == -14 ? 25 : 40, r.report[0], r.report[1], r.report[2]));
          } else {
            EXPECT_TRUE(g->reports.empty());
          }
          // What the failed sequence had switched on is switched off again.
          EXPECT_EQ(g->ulBits & 0x20u, 0u);
          EXPECT_EQ(g->pIo->Count(SYS_INVERTER_OFF), r.boSwitchedBack ? 1u : 0u);
          EXPECT_EQ(g->pSys->Count(SYS_CLR_CONTROL_BITS), r.boSwitchedBack ? 1u : 0u);
          // The sources stay as they asked: the next on request runs again.
          g->uwReady = g->uwDc = 1;
          g->swSgraph = g->swIoOn = 0;
          g->db.checkUpdate = 0;
          Send("BinaryInput", RGRAPH_INVERTER_ON);
          RunUntilIdle();
          EXPECT_TRUE(On());
          Send("BinaryInput", RGRAPH_INVERTER_OFF);
          RunUntilIdle();
          EXPECT_FALSE(On());
        }
      },
      {}, sim::Ms(5000));
}

// The off sequence waits for the control processor's setpoint flag at most
// 100 ms: without the master it would never come.
TEST_F(KernTest, TheOffSequenceWaitsForTheSetpointFlagAtMostOneHundredMs) {
  Run(
      [&] {
        Start(0);
        for (const bool boFlag : {true, false}) {
          SCOPED_TRACE(boFlag);
          g->ulControlWord = kRealTimeSetpointValid;
          Send("BinaryInput", RGRAPH_INVERTER_ON);
          RunUntilIdle();
          ASSERT_TRUE(On());
          g->ulControlWord = boFlag ? kRealTimeSetpointValid : 0;
          const std::size_t n = g->pSys->requests.size();
          const UNS32 t0 = GetTimems();
          Send("BinaryInput", RGRAPH_INVERTER_OFF);
          UNS32 tClear = 0;
          for (int i = 0; i < 60 && tClear == 0; ++i) {
            Slot();
            if (g->pSys->requests.size() > n) tClear = GetTimems();
          }
          ASSERT_NE(tClear, 0u);
          if (boFlag) {
            EXPECT_LE(tClear - t0, 15u);
          } else {
            EXPECT_GE(tClear - t0, 100u);
            EXPECT_LE(tClear - t0, 115u);
          }
          RunUntilIdle();
          EXPECT_FALSE(On());
          EXPECT_EQ(RGraphState().stCounters.ulOffWaitLimited, boFlag ? 0u : 1u);
        }
      },
      {}, sim::Ms(3000));
}

TEST_F(KernTest, TheFanRunsSixtySecondsAfterTheEnable) {
  Run(
      [] {
        Start(0);
        netx51::HifIoCtrl()->aulHif_pio_oe[0] = 0xCF1D;  // the outputs as the start task sets them
        EXPECT_FALSE(HW_GetPio(PIO_ALU));
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        EXPECT_TRUE(HW_GetPio(PIO_ALU));
        Send("BinaryInput", RGRAPH_INVERTER_OFF);
        RunUntilIdle();
        const UNS32 t0 = GetTimems();
        // Back on after 30 s: the after-run starts again at the next off.
        while (GetTimems() - t0 < 30000) Slot();
        EXPECT_TRUE(HW_GetPio(PIO_ALU));
        Send("BinaryInput", RGRAPH_INVERTER_ON);
        RunUntilIdle();
        Send("BinaryInput", RGRAPH_INVERTER_OFF);
        RunUntilIdle();
        const UNS32 t1 = GetTimems();
        while (GetTimems() - t1 < 59800) Slot();
        EXPECT_TRUE(HW_GetPio(PIO_ALU));
        while (GetTimems() - t1 < 60400) Slot();
        EXPECT_FALSE(HW_GetPio(PIO_ALU));
        EXPECT_FALSE(RGraphState().boFanOn);
      },
      {}, sim::Ms(100000));
}

}  // namespace
