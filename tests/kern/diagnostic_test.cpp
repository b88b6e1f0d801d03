// The Diagnostic module in its own task: reports through QDX_SetError become
// numbered diagnoses per error source, with events to subscribers.
#include <cstring>
#include <memory>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/SysError.h"
#include "kern_fixture.h"
#include "tests/kern/diag_env.h"

namespace {

using namespace sysfw;
using namespace kern_test;

// The module's Init with its partners answering (a fresh set for each test).
std::unique_ptr<DiagEnv> g_env;
// Builds a new partner set and runs the module's Init against it. The assignment destroys the set
// of the test before. Tests call it inside the Run body, when the module's box and task already
// exist.
void InitDiag() {
  g_env = std::make_unique<DiagEnv>();
  g_env->Init();
}

// Returns the next message in the test's box, whatever it is, so events still waiting there must
// be received first or they would be taken for the stack. The result is nullptr after 50 ms
// without a message, and the caller frees it.
ST_MESSAGE_DIAGNOSTIC* ReadStack() {
  Post("Diagnostic", NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_READ_ERR_STACK));
  return reinterpret_cast<ST_MESSAGE_DIAGNOSTIC*>(Receive());
}

// Sends a subscribe job, or the job passed in, and checks the code in the answer against want.
// NewRequest gives it message number 7, so repeated calls come from the same client, the pair of
// box and number. A failed ASSERT leaves just this helper, not the calling test.
void Subscribe(UNS32 ulEvent, SGN16 want = 0, SGN16 job = MODUL_SET_EVENT) {
  auto* r = NewRequest<ST_MESSAGE_EVENT>("Diagnostic", job, 0, sizeof(ST_MESSAGE_EVENT), 16);
  r->stEventData.ulEvent = ulEvent;
  Post("Diagnostic", r);
  ST_MESSAGE_DEFAULT* a = Receive();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->stJob.swAttribut, want);
  Free(a);
}

// The number is a group times 256 plus the code's low part: source 4, code 25 gives 4 * 256 + 25 =
// 1049. Source 5 falls in group 9 (2304 + 6 = 2310), sources 41 and 141 share group 10, and 99
// lands in group 11. Code 511 gives the same number as 255, so a large code does not spill into
// the next group.
TEST_F(KernTest, DiagnosisNumbers) {
  struct Row {
    UNS32 source, code;
    UNS16 number;
  };
  constexpr Row rows[] = {
      {4, 25, 1049}, {5, 6, 2310}, {4, 255, 1279}, {4, 511, 1279}, {41, 3, 2563}, {141, 3, 2563},
      {0, 7, 7},     {3, 10, 778}, {99, 1, 2817},  {4, 0, 1024},   {4, 10, 1034},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.source) + "/" + std::to_string(r.code));
    EXPECT_EQ(DiagNumber(r.source, r.code), r.number);
  }
}

TEST_F(KernTest, ReportsLandNumberedInTheirSourceFifoAndAreAnnounced) {
  Run(
      [] {
        InitDiag();
        Subscribe(DIAG_EVENT_WRITE_ERROR_FIFO);
        EXPECT_EQ(QDX_SetError(141, 3, 1, 11, 12, 13, 14), 1u);
        EXPECT_EQ(QDX_SetError(41, 4, 2, 0, 0, 0, 0), 1u);
        Settle();
        // Two events, one per report, each with the diagnosis number and the class so far.
        for (UNS32 n = 0; n < 2; n++) {
          auto* ev = reinterpret_cast<ST_MESSAGE_DIAG_EVENT*>(Receive());
          ASSERT_NE(ev, nullptr);
          EXPECT_EQ(ev->stJob.swJob, MODUL_EVENT);
          EXPECT_EQ(ev->stJob.ulLen, 76u);
          EXPECT_EQ(ev->ulEvent, DIAG_EVENT_WRITE_ERROR_FIFO);
          EXPECT_EQ(ev->stErrorEvent.stErrorFifo.ulErrorNr, n == 0 ? 2563u : 2564u);
          // The event carries the classes collected since the reset, not the class of its own
          // report: 1 after the first, then 1 | 2 = 3.
          EXPECT_EQ(ev->stErrorEvent.uwErrorClass, n == 0 ? 1 : 3);
          if (n == 0) { EXPECT_EQ(ev->stErrorEvent.stErrorFifo.ulInfo1, 11u); }
          Free(ev);
        }
        // Both events have been taken out of the box by now, so the next message is the stack.
        ST_MESSAGE_DIAGNOSTIC* a = ReadStack();
        ASSERT_NE(a, nullptr);
        // Eight bytes come before the entries and each entry takes 32, so two reports give 72. The
        // stack lists them in the order they were reported, 141 before 41.
        EXPECT_EQ(a->stJob.ulLen, 8u + 2 * 32);
        EXPECT_EQ(a->unData.stErrorFifo[0].ulModulNr, 141u);
        EXPECT_EQ(a->unData.stErrorFifo[0].ulAddress, 14u);
        EXPECT_EQ(a->unData.stErrorFifo[1].ulModulNr, 41u);
        EXPECT_EQ(a->unData.stErrorFifo[1].ulErrorNr, 2564u);
        Free(a);
        EXPECT_EQ(DiagGetErrNr(), 2563);  // the first error since the reset
        EXPECT_EQ(DiagGetSequence(), 2);
        Settle(50);  // the history records of both are written
        // No block of the small pool is left in use: reports, events, answers and history messages
        // have all been given back.
        EXPECT_EQ(InUse(0), 0);
      },
      {"Diagnostic"});
}

TEST_F(KernTest, AFullSourceFifoRefusesLaterReports) {
  // When a source's FIFO is full the oldest reports stay and later ones are refused. The module's
  // box has ten places, so the five reports and the following request fit even if the module does
  // not run in between.
  Run(
      [] {
        InitDiag();
        // Source 4 holds four reports; code 1 is counted nowhere, so nothing waits.
        for (UNS32 i = 1; i <= 5; i++) QDX_SetError(4, 1, 1, i, 0, 0, 0);
        // A fifth report that asks for an answer sees -11.
        auto* r =
            NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_FIFO, 0, sizeof(ST_MESSAGE_DIAGNOSTIC), 40);
        // Info 1 is 6 here, a value the stack check below would notice if this report had replaced
        // one of the first four.
        r->unData.stErrorFifo[0] = {0, 4, 1, 1, 6, 0, 0, 0};
        Post("Diagnostic", r);
        ST_MESSAGE_DEFAULT* a = Receive();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, DIAG_ERR_FIFO_VOLL);
        Free(a);
        ST_MESSAGE_DIAGNOSTIC* st = ReadStack();
        ASSERT_NE(st, nullptr);
        // Refused reports take no slot: the length stays at four entries, 8 + 4 * 32 = 136.
        EXPECT_EQ(st->stJob.ulLen, 8u + 4 * 32);
        for (UNS32 i = 0; i < 4; i++) EXPECT_EQ(st->unData.stErrorFifo[i].ulInfo1, i + 1);
        Free(st);
        // A source without FIFO.
        r = NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_WRITE_FIFO, 0, sizeof(ST_MESSAGE_DIAGNOSTIC), 40);
        r->unData.stErrorFifo[0] = {0, 99, 1, 1, 0, 0, 0, 0};
        Post("Diagnostic", r);
        a = Receive();
        ASSERT_NE(a, nullptr);
        // DiagNumber still gives source 99 a number, but a report from it is not filed and gets
        // its own code, different from that of a full FIFO.
        EXPECT_EQ(a->stJob.swAttribut, DIAG_NO_ERR_MODUL);
        Free(a);
      },
      {"Diagnostic"});
}

// A dropped report is counted in the sequence but leaves its slot unfilled. The second report
// therefore gets sequence number 2 and index 1 in the stack, and readers must expect a gap before
// it.
TEST_F(KernTest, ADroppedBusClassReportUsesUpItsNumber) {
  Run(
      [] {
        InitDiag();
        Subscribe(DIAG_EVENT_WRITE_ERROR_FIFO);
        QDX_SetError(141, 1, 128, 0, 0, 0, 0);  // uwBusErrClass[0] is 0: dropped
        QDX_SetError(141, 2, 1, 0, 0, 0, 0);
        Settle();
        auto* ev = reinterpret_cast<ST_MESSAGE_DIAG_EVENT*>(Receive());
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->stErrorEvent.stErrorFifo.ulErrorCode, 2u);  // no event for the dropped one
        Free(ev);
        // Waits 5 ms more to show that the two reports caused a single event.
        EXPECT_EQ(Receive(5), nullptr);
        EXPECT_EQ(DiagGetSequence(), 2);
        ST_MESSAGE_DIAGNOSTIC* st = ReadStack();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->stJob.ulLen, 8u + 2 * 32);  // slots up to the highest sequence number
        EXPECT_EQ(st->unData.stErrorFifo[1].ulErrorCode, 2u);
        Free(st);
      },
      {"Diagnostic"});
}

// An empty stack is a good answer with code 0 and just the 8 leading bytes. The reset then brings
// the first error number, the sequence and the collected class back to 0.
TEST_F(KernTest, ReadWithoutErrorsAndErrorReset) {
  Run(
      [] {
        InitDiag();
        ST_MESSAGE_DIAGNOSTIC* st = ReadStack();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->stJob.swAttribut, 0);
        EXPECT_EQ(st->stJob.ulLen, 8u);
        Free(st);
        Subscribe(DIAG_EVENT_ERROR_RESET);
        stApi.ulStatusInt |= STATUS_INT_SYSTEM_START;  // a reset before the start-up's end does nothing
        QDX_SetError(5, 1, 2, 0, 0, 0, 0);
        // The report was posted to the same box first, so it is handled before this reset. It
        // sends no event, as the test subscribed to the reset alone.
        Post("Diagnostic", NewRequest("Diagnostic", DIAG_ERR_RESET));
        ST_MESSAGE_DEFAULT* a = Receive();
        ASSERT_NE(a, nullptr);
        // The reset event comes first (it is sent inside the job), then the answer.
        auto* ev = reinterpret_cast<ST_MESSAGE_DIAG_EVENT*>(a);
        EXPECT_EQ(ev->stJob.swJob, MODUL_EVENT);
        EXPECT_EQ(ev->ulEvent, DIAG_EVENT_ERROR_RESET);
        // The report had set class 2; the event already shows the class after the reset.
        EXPECT_EQ(ev->stErrorEvent.uwErrorClass, 0);
        Free(a);
        a = Receive();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, 0);
        Free(a);
        EXPECT_EQ(DiagGetErrNr(), 0);
        EXPECT_EQ(DiagGetSequence(), 0);
        st = ReadStack();
        EXPECT_EQ(st->stJob.ulLen, 8u);
        Free(st);
        stApi.ulStatusInt = 0;
      },
      {"Diagnostic"});
}

TEST_F(KernTest, SubscriptionLimits) {
  Run(
      [] {
        InitDiag();
        // An event number out of range gets the same code as a full client list, while clearing it
        // at the end of the test gets DIAG_ERR_NO_EVENT_CLIENT.
        Subscribe(2, DIAG_ERR_MAX_EVENT_CLIENTS);
        for (int i = 0; i < 9; i++) {
          // Nine more clients (other message numbers of the same box).
          auto* r = NewRequest<ST_MESSAGE_EVENT>("Diagnostic", MODUL_SET_EVENT, MODUL_NO_ANSWER,
                                                 sizeof(ST_MESSAGE_EVENT), 16);
          // Replaces the 7 from NewRequest. Clients are told apart by box and message number, so
          // 100 to 108 count as nine. They ask for no answer, which keeps the box empty for the
          // checks in Subscribe.
          r->stKopf.uwMessageNr = static_cast<UNS16>(100 + i);
          r->stEventData.ulEvent = 0;
          Post("Diagnostic", r);
        }
        Subscribe(0);                              // the tenth
        Subscribe(0, DIAG_ERR_MAX_EVENT_CLIENTS);  // the eleventh
        Subscribe(2, DIAG_ERR_NO_EVENT_CLIENT, MODUL_CLR_EVENT);
      },
      {"Diagnostic"});
}

// A fatal error recorded before Init is filed by Init as a report of source 4, class 1: code 10
// becomes 4 * 256 + 10 = 1034, and the other three arguments become info 1 to 3.
TEST_F(KernTest, TheFatalRecordBecomesADiagnosisAtInit) {
  Run(
      [] {
        QDX_SysError(10, 77, 25149, 0x10000);
        QDX_SysError(0, 0, 0, 0);  // the first record wins
        EXPECT_EQ(stSysError.ulErrCode, 10u);
        InitDiag();
        // Init takes the mark off the record once it is filed; while the mark stands, further
        // fatal errors are ignored.
        EXPECT_NE(stSysError.ulKennung, SYS_ERROR_KENNUNG);
        ST_MESSAGE_DIAGNOSTIC* st = ReadStack();
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->stJob.ulLen, 8u + 32);
        const ST_ERROR_FIFO& e = st->unData.stErrorFifo[0];
        EXPECT_EQ(e.ulErrorNr, 1034u);
        EXPECT_EQ(e.ulModulNr, 4u);
        EXPECT_EQ(e.ulErrorClass, 1u);
        EXPECT_EQ(e.ulInfo1, 77u);
        EXPECT_EQ(e.ulInfo2, 25149u);
        EXPECT_EQ(e.ulInfo3, 0x10000u);
        Free(st);
        EXPECT_EQ(DiagGetErrNr(), 1034);
        // The next fatal error can be recorded again.
        QDX_SysError(0, 0, 0, 0);
        EXPECT_EQ(stSysError.ulKennung, SYS_ERROR_KENNUNG);
        EXPECT_EQ(stSysError.ulErrCode, 0u);
        // Takes the mark off again so that no record is left pending when the test ends.
        stSysError.ulKennung = 0;
      },
      {"Diagnostic"});
}

// Before Init the module already accepts reports and files them later, but a read is answered with
// MODUL_BESETZT at once. After Init the early report is the one entry in the stack.
TEST_F(KernTest, ReportsBeforeInitAreFiledAndOthersRefusedBusy) {
  Run(
      [] {
        QDX_SetError(4, 77, 1, 0, 0, 0, 0);
        Settle();
        Post("Diagnostic", NewRequest<ST_MESSAGE_DIAGNOSTIC>("Diagnostic", DIAG_READ_ERR_STACK));
        ST_MESSAGE_DEFAULT* a = Receive();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->stJob.swAttribut, MODUL_BESETZT);
        Free(a);
        InitDiag();
        ST_MESSAGE_DIAGNOSTIC* st = ReadStack();
        EXPECT_EQ(st->stJob.ulLen, 8u + 32);
        Free(st);
        Settle(20);
        EXPECT_EQ(InUse(0), 0);
      },
      {"Diagnostic"});
}

// Run gives each directory entry a box, so the test has to take this one away by hand.
// QDX_SetError then returns 0 instead of 1, and no pool block may stay allocated.
TEST_F(KernTest, WithoutTheDiagnosticModuleSetErrorLosesTheReport) {
  Run([] {
    // No box for the Diagnostic module: nothing is allocated.
    stModulDirectory.stModulEntry[7].pvMessageBox = nullptr;
    EXPECT_EQ(QDX_SetError(4, 1, 1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(InUse(0), 0);
  });
}

}  // namespace
