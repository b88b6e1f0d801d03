// DC_BusGraph in the small kernel, its partners answering as their Parts
// say: the minimum from the power unit's voltage class and P-0-0069, the
// ready bit against the voltage and the system-ready bit, the overvoltage
// report once per error reset, DC on and off and the source of DC on.
#include <algorithm>
#include <memory>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/DcBusGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "kern_fixture.h"
#include "tests/kern/partners.h"

namespace {

using namespace sysfw;
using namespace kern_test;

struct DcEnv {
  UNS16 uwUz = 0, uwReady = 1;
  DbStore db;
  void* pvArg = nullptr;  // what the Service module was given for the slot
  UNS32 ulSlotUs = 0;
  std::vector<std::array<UNS32, 7>> reports;
  Partner* pDiag = nullptr;

  DcEnv() {
    db.addresses[32836] = &uwUz;
    db.addresses[33029] = &uwReady;
    db.masks[33029] = 1;
    SetVoltageClass(8160);
  }
  void SetVoltageClass(std::uint16_t w) {
    std::vector<std::uint16_t> seep(64, 0);
    seep[25] = w;
    db.lists[34060] = seep;
  }
  void Serve() {
    kern_test::Serve("DataBase", [this](const std::vector<std::uint8_t>& rq) { return DbAnswer(db, rq); });
    kern_test::Serve("Service", [this](const std::vector<std::uint8_t>& rq) {
      ulSlotUs = Get32(rq, 28);
      pvArg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(Get32(rq, 36)));
      return Reply{};
    });
    kern_test::Serve("SystemCommand", nullptr);
    pDiag = &kern_test::Serve("Diagnostic", [this](const std::vector<std::uint8_t>& rq) {
      if (JobOf(rq) == DIAG_WRITE_FIFO) {
        std::array<UNS32, 7> e{};
        for (int k = 0; k < 7; ++k) e[k] = Get32(rq, 32 + 4 * k);
        reports.push_back(e);
      }
      return Reply{};
    });
  }
  std::size_t Overvoltages() const {
    return std::count_if(reports.begin(), reports.end(),
                         [](const std::array<UNS32, 7>& e) { return e[0] == 4 && e[1] == 35 && e[2] == 8; });
  }
};
std::unique_ptr<DcEnv> g;

SGN16 Answer(ST_MESSAGE_DEFAULT* m) {
  Post("DC_BusGraph", m);
  ST_MESSAGE_DEFAULT* a = Receive(200);
  if (a == nullptr) return 100;
  const SGN16 sw = a->stJob.swAttribut;
  Free(a);
  return sw;
}
SGN16 Job(SGN16 swJob) { return Answer(NewRequest("DC_BusGraph", swJob)); }
SGN16 Update(UNS32 id, UNS16 value) {
  auto* m = NewRequest<ST_MESSAGE_UPDATE>("DC_BusGraph", MODUL_UPDATE, 0, sizeof(ST_MESSAGE_UPDATE), 28);
  m->stUpdate = ST_MODUL_UPDATE{};
  m->stUpdate.unParameterNr = id;
  m->stUpdate.unData.uwData[0] = value;
  return Answer(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m));
}
// The error-reset event, as the Diagnostic module (or another module) sends it.
void ResetEvent(const char* from) {
  auto* m = NewRequest<ST_MESSAGE_EVENT>("DC_BusGraph", MODUL_EVENT, MODUL_NO_ANSWER, sizeof(ST_MESSAGE_EVENT), 16);
  m->stKopf.ulClientModul = QDX_BoxToClient(QDX_GetModulDirEntry(&stModulDirectory, from)->pvMessageBox);
  m->stEventData.ulEvent = DIAG_EVENT_ERROR_RESET;
  m->stEventData.unData.ulData = 0;
  Post("DC_BusGraph", m);
  Settle(3);
}

void Start() {
  StartClock(false);
  g = std::make_unique<DcEnv>();
  g->Serve();
  ASSERT_EQ(Job(MODUL_INIT), 0);
  ASSERT_NE(g->pvArg, nullptr);
  EXPECT_EQ(g->ulSlotUs, 5000u);
}
// One pass of the 5 ms supervision at voltage U.
void Check(UNS16 uwUz) {
  g->uwUz = uwUz;
  iCheckUz(g->pvArg);
}
bool Ready() { return (DcBusState().uwStatus & 1u) != 0; }
bool AboveMinimum() { return (stApi.ulStatusInt & STATUS_INT_DC_LINK) != 0; }

TEST_F(KernTest, TheMinimumComesFromThePowerUnitOrP0069) {
  Run(
      [] {
        Start();
        EXPECT_EQ(DcBusState().uwUzMin, 385u);
        struct Row {
          std::uint16_t uwWord, uwMin;
        };
        for (const Row& r : {Row{797, 40}, Row{2032, 106}, Row{3944, 221}, Row{8160, 385}, Row{1000, 0}}) {
          SCOPED_TRACE(r.uwWord);
          g->SetVoltageClass(r.uwWord);
          ASSERT_EQ(Job(MODUL_INIT), 0);
          EXPECT_EQ(DcBusState().uwUzMin, r.uwMin);
        }
        g->SetVoltageClass(2032);
        ASSERT_EQ(Job(MODUL_INIT), 0);
        struct Par {
          std::uint16_t uwValue, uwMin;
        };
        for (const Par& p : {Par{4500, 450}, Par{0, 106}, Par{49999, 4999}, Par{50000, 0}, Par{65535, 0}, Par{9, 0}}) {
          SCOPED_TRACE(p.uwValue);
          EXPECT_EQ(Update(32837, p.uwValue), 0);
          EXPECT_EQ(DcBusState().uwUzMin, p.uwMin);
        }
      },
      {"DC_BusGraph"});
}

TEST_F(KernTest, DcBusReadyFollowsTheVoltageAndTheSystemReadyBit) {
  Run(
      [] {
        Start();
        // The minimum of the 600 V link is 385 V; the test is strictly below.
        Check(384);
        EXPECT_FALSE(Ready());
        EXPECT_FALSE(AboveMinimum());
        Check(385);
        EXPECT_TRUE(Ready());
        EXPECT_TRUE(AboveMinimum());
        Check(600);
        EXPECT_TRUE(Ready());
        // System not ready with a good voltage: above the minimum, not ready.
        g->uwReady = 0;
        Check(600);
        EXPECT_FALSE(Ready());
        EXPECT_TRUE(AboveMinimum());
        g->uwReady = 1;
        Check(600);
        EXPECT_TRUE(Ready());
        Check(100);
        EXPECT_FALSE(Ready());
        EXPECT_FALSE(AboveMinimum());
        // No minimum: ready whenever the system is.
        EXPECT_EQ(Update(32837, 50000), 0);
        Check(0);
        EXPECT_TRUE(Ready());
        EXPECT_TRUE(g->reports.empty());
      },
      {"DC_BusGraph"});
}

TEST_F(KernTest, AnOvervoltageIsReportedOnceUntilTheErrorReset) {
  Run(
      [] {
        Start();
        Check(900);  // no upper limit before P-0-1535 comes
        EXPECT_EQ(g->Overvoltages(), 0u);
        EXPECT_EQ(Update(34303, 8000), 0);
        EXPECT_EQ(DcBusState().uwUzMax, 800u);
        Check(799);
        Settle();
        EXPECT_EQ(g->Overvoltages(), 0u);
        for (int i = 0; i < 10; ++i) Check(800);
        Settle();
        EXPECT_EQ(g->Overvoltages(), 1u);
        EXPECT_TRUE(Ready());  // an overvoltage is no undervoltage
        // Only the Diagnostic module's error reset re-arms it.
        ResetEvent("Application");
        Check(850);
        Settle();
        EXPECT_EQ(g->Overvoltages(), 1u);
        ResetEvent("Diagnostic");
        EXPECT_FALSE(DcBusState().boErrUz);
        Check(850);
        Check(850);
        Settle();
        EXPECT_EQ(g->Overvoltages(), 2u);
        EXPECT_EQ(Update(34303, 0), 0);
        ResetEvent("Diagnostic");
        Check(1000);
        Settle();
        EXPECT_EQ(g->Overvoltages(), 2u);
      },
      {"DC_BusGraph"});
}

// DC on is answered at once: the link is the supply's and readiness follows
// its voltage. DC off cannot be carried out here and is refused, not
// reported done while the link stays charged.
TEST_F(KernTest, DcOnAndOffAndTheSourceOfDcOn) {
  Run(
      [] {
        Start();
        Check(600);
        EXPECT_EQ(Job(DCGRAPH_DC_ON), 0);
        EXPECT_EQ(Job(DCGRAPH_DC_OFF), MODUL_AUFTRAG_ERR);
        Check(600);
        EXPECT_TRUE(Ready());
        EXPECT_EQ(Job(3), MODUL_AUFTRAG_ERR);
        struct Row {
          std::uint16_t uwValue;
          SGN16 swResult;
        };
        for (const Row& r : {Row{5, 0}, Row{0, 0}, Row{9, 0}, Row{7, MODUL_ERROR}, Row{10, MODUL_ERROR}}) {
          SCOPED_TRACE(r.uwValue);
          EXPECT_EQ(Update(32795, r.uwValue), r.swResult);
        }
        EXPECT_EQ(Update(110, 1), MODUL_DEFAULT);
      },
      {"DC_BusGraph"});
}

}  // namespace
