// The Service module in its own task.
#include <cstring>

#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "kern_fixture.h"

namespace {

using namespace sysfw;
using namespace kern_test;

// Only builds the request. Callers that need a payload fill unData before handing the block to
// Exchange or Result.
ST_MESSAGE_SERVICE* Ask(SGN16 job, UNS32 ulLen = 8) {
  auto* r = NewRequest<ST_MESSAGE_SERVICE>("Service", job, 0, sizeof(ST_MESSAGE_SERVICE), ulLen);
  return r;
}

// The caller owns the returned answer and must Free it. It is null when Receive gets nothing.
ST_MESSAGE_SERVICE* Exchange(ST_MESSAGE_SERVICE* r) {
  Post("Service", r);
  return reinterpret_cast<ST_MESSAGE_SERVICE*>(Receive());
}

// Reads the attribute before freeing the block. A missing answer yields 99, which no test here
// expects, so it fails the comparison instead of dereferencing null.
SGN16 Result(ST_MESSAGE_SERVICE* r) {
  ST_MESSAGE_SERVICE* a = Exchange(r);
  const SGN16 sw = a ? a->stJob.swAttribut : 99;
  if (a) Free(a);
  return sw;
}

void Noop(void*) {}

TEST_F(KernTest, ServiceRefusesJobsBeforeItsInit) {
  Run(
      [] {
        EXPECT_EQ(Result(Ask(SERVICE_GET_MON_VERSION)), MODUL_BESETZT);
        EXPECT_EQ(Result(Ask(MODUL_INIT)), 0);
        EXPECT_EQ(Result(Ask(42)), MODUL_AUFTRAG_ERR);
        // Both pools must be back to zero, so neither a refused nor an accepted job may keep its
        // block.
        EXPECT_EQ(InUse(0), 0);
        EXPECT_EQ(InUse(1), 0);
      },
      {"Service"});
}

TEST_F(KernTest, ServiceReadsTheWholeDirectoryIntoALargeAnswer) {
  Run(
      [] {
        // Without this job first, Service would answer MODUL_BESETZT to the read below.
        Result(Ask(MODUL_INIT));
        ST_MESSAGE_SERVICE* a = Exchange(Ask(SERVICE_READ_MODUL_DIR));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        EXPECT_EQ(a->stJob.ulLen, 3664u);
        // The answer is a block of the large pool, and holds the directory intact.
        EXPECT_GE(reinterpret_cast<UNS08*>(a), ubQdxHeapMem2);
        EXPECT_EQ(std::memcmp(&a->unData.stModulDirectory, &stModulDirectory, sizeof(ST_MODUL_DIRECTORY)), 0);
        Free(a);
        EXPECT_EQ(InUse(0), 0);
        EXPECT_EQ(InUse(1), 0);
      },
      {"Service"});
}

TEST_F(KernTest, ServiceNamedLookups) {
  Run(
      [] {
        Result(Ask(MODUL_INIT));
        // The request and its answer share the unData union, so each lookup reads the member that
        // belongs to its job. The name must fit cName with its terminator, as strcpy checks no
        // bound.
        auto named = [](SGN16 job, const char* name) {
          ST_MESSAGE_SERVICE* r = Ask(job, 40);
          std::strcpy(r->unData.cName, name);
          return Exchange(r);
        };
        ST_MESSAGE_SERVICE* a = named(SERVICE_READ_MODUL_NR, "Diagnostic");
        EXPECT_EQ(a->stJob.ulLen, 12u);
        EXPECT_EQ(a->unData.ulModulNr, 7u);
        Free(a);
        a = named(SERVICE_READ_MODUL_ENTRY, "Timeout");
        EXPECT_EQ(a->stJob.ulLen, 84u);
        EXPECT_EQ(a->unData.stModulDirectoryEntry.slModulTyp, 500);
        Free(a);
        a = named(SERVICE_READ_MODUL_BOX, "Timeout");
        EXPECT_EQ(a->unData.pvMessageBox, stModulDirectory.stModulEntry[1].pvMessageBox);
        Free(a);
        // An unknown name still gets an answer block, which has to be freed like the others.
        a = named(SERVICE_READ_MODUL_NR, "Nobody");
        EXPECT_EQ(a->stJob.swAttribut, MODUL_NO_ENTRY);
        Free(a);
      },
      {"Service"});
}

TEST_F(KernTest, ServiceRegistersSlotFunctions) {
  Run(
      [] {
        Result(Ask(MODUL_INIT));
        auto reg = [](UNS32 period) {
          ST_MESSAGE_SERVICE* r = Ask(SERVICE_SET_TS_FUNC, 20);
          r->unData.stSetTsFunc = {period, Noop, nullptr};
          return Result(r);
        };
        EXPECT_EQ(reg(2000), SERVICE_ERR_NO_TS);
        // Fills the slot: 19 registrations succeed, the 20th is refused, and uwCount stays at 19
        // because a refusal is not counted.
        for (int i = 0; i < 19; i++) ASSERT_EQ(reg(5000), 0) << i;
        EXPECT_EQ(reg(5000), SERVICE_ERR_NO_TS_FUNC);
        EXPECT_EQ(stTimeSlotSystem.stTimeSlot[TS_5MS].uwCount, 19);
      },
      {"Service"});
}

TEST_F(KernTest, ServiceMonitorVersion) {
  struct Row {
    const char* area;
    const char* want;
  };
  // Static storage lets the captureless lambda below use the table.
  static constexpr Row rows[] = {{"MNC 2.10", "MNC 2.10"}, {"", "MON 1.03"}, {"XYZ", "MON 1.03"}};
  Run(
      [] {
        Result(Ask(MODUL_INIT));
        for (const Row& row : rows) {
          SCOPED_TRACE(row.want);
          // Clears what the previous row left: strcpy of "XYZ" writes four bytes, so the "2.10" of
          // the first row would otherwise remain behind it.
          std::memset(cMonVersion, 0, sizeof(cMonVersion));
          std::strcpy(cMonVersion, row.area);
          ST_MESSAGE_SERVICE* a = Exchange(Ask(SERVICE_GET_MON_VERSION));
          ASSERT_NE(a, nullptr);
          EXPECT_EQ(a->stJob.ulLen, 20u);
          EXPECT_STREQ(a->unData.cVersion, row.want);
          Free(a);
        }
      },
      {"Service"});
}

}  // namespace
