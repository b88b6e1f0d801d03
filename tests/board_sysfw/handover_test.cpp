// Whole-board runs of the controller-enable sequences on the real path,
// requests that meet a running sequence: an off request while the on
// sequence waits for the control processor, an on request while the off
// sequence runs, and the system start an on request runs only for pending
// parameter changes.
#include <cstring>

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "platform/rcx/rX.h"
#include "tests/board_sysfw/sequences_board.h"

namespace {

using board_sysfw::CtlfwEnabled;
using board_sysfw::EnableOn;
using board_sysfw::kP;
using board_sysfw::SequencesBoard;
using sim::Ms;
using sim::Seconds;

class HandOver : public SequencesBoard {
 protected:
  void SetUp() override {
    SequencesBoard::SetUp();
    if (HasFatalFailure()) return;
    other = std::make_unique<sim::SysfwClient>(*board);
    other->Call([] {});
  }
  void TearDown() override {
    other.reset();
    SequencesBoard::TearDown();
  }

  // Inside a client task: a request to InverterOnGraph in the named
  // module's name; with `wait` the answer (forwarded to `box`) is awaited
  // and its attribute returned.
  static int RfInTask(std::int16_t job, const char* module, bool wait, std::uint32_t box) {
    using namespace sysfw;
    ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, "InverterOnGraph");
    UNS08 err = 0;
    auto* m = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(28, &err));
    if (e == nullptr || m == nullptr) return -9997;
    std::memset(m, 0, 28);
    QDX_FillRequest(m, e->ulModulNumber, db_test::BoxOf(module), 0, 8, job, 0);
    QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), m);
    if (!wait) return 0;
    void* r = OSQPend(QDX_ClientToBox(box), 5000, &err);
    if (r == nullptr) return -9999;
    const int code = static_cast<ST_MESSAGE_DEFAULT*>(r)->stJob.swAttribut;
    QDX_MemFree(r, &err);
    return code;
  }
  // A request in BinaryInput's name from the second task, not awaited (its
  // answer goes to BinaryInput).
  void Binx(std::int16_t job) {
    other->Post([job] { RfInTask(job, "BinaryInput", false, 0); });
    ASSERT_TRUE(board->RunUntil([this] { return other->Idle(); }, Ms(50), Ms(1)));
  }
  bool At(std::uint16_t job, std::uint16_t step) {
    return board->RunUntil(
        [job, step] { return sysfw::RGraphState().uwJob == job && sysfw::RGraphState().uwStep == step; }, Seconds(2),
        sim::Us(250));
  }

  std::unique_ptr<sim::SysfwClient> other;
};

// With two sources selected, an off request of the binary inputs that
// arrives while the fieldbus's on request waits for the control processor
// is answered at once; the running job goes on as the off sequence and the
// fieldbus's request gets its result: the drive ends off.
TEST_F(HandOver, AnOffRequestDuringTheOnSequenceTakesItOver) {
  Set(kP + 28, 25);
  Binx(1);
  EXPECT_FALSE(EnableOn());
  const sysfw::ST_RF_COUNTERS before = sysfw::RGraphState().stCounters;
  int onAnswer = -9998;
  const std::uint32_t box = client->Box();
  client->Post([&onAnswer, box] { onAnswer = RfInTask(1, "Application", true, box); });
  ASSERT_TRUE(At(1, 10));  // SystemIo's enable on its way
  Binx(2);
  // The off request is served by the running on sequence.
  ASSERT_TRUE(board->RunUntil(
      [&] { return sysfw::RGraphState().stCounters.ulRequestsDuringSequence == before.ulRequestsDuringSequence + 1; },
      Ms(20), sim::Us(250)));
  EXPECT_FALSE(client->Idle());
  bool sawOff = false;
  ASSERT_TRUE(board->RunUntil(
      [&] {
        sawOff |= sysfw::RGraphState().uwJob == 2;
        return client->Idle();
      },
      Seconds(2), sim::Us(250)));
  EXPECT_TRUE(sawOff);
  EXPECT_EQ(onAnswer, 0);
  board->RunFor(Ms(20));
  EXPECT_FALSE(EnableOn());
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_EQ(sysfw::RGraphState().uwControl & 0x100u, 0u);
  EXPECT_EQ(sysfw::RGraphState().uwJob, 0);
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOnFailures, before.ulOnFailures);
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOffFailures, before.ulOffFailures);
  // The fieldbus's bit stays: the binary inputs alone enable again.
  Binx(1);
  ASSERT_TRUE(board->RunUntil([] { return EnableOn() && CtlfwEnabled(); }, Seconds(1), Ms(1)));
  EXPECT_EQ(Rf(2), 0);
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_TRUE(board->Diagnoses().empty());
}

// An on request that completes the sources while the off sequence runs:
// the off sequence ends (the control processor's enable goes off) and the
// job goes on as the on sequence, so the drive ends enabled.
TEST_F(HandOver, AnOnRequestDuringTheOffSequenceTakesItOver) {
  Set(kP + 28, 25);
  Binx(1);
  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  const sysfw::ST_RF_COUNTERS before = sysfw::RGraphState().stCounters;
  Binx(2);
  ASSERT_TRUE(At(2, 5));  // SystemIo's disable on its way
  Binx(1);
  bool ctlfwOff = false, sawOn = false;
  ASSERT_TRUE(board->RunUntil(
      [&] {
        ctlfwOff |= !CtlfwEnabled();
        sawOn |= sysfw::RGraphState().uwJob == 1;
        return sysfw::RGraphState().uwJob == 0;
      },
      Seconds(2), sim::Us(250)));
  EXPECT_TRUE(sawOn);
  EXPECT_TRUE(ctlfwOff);
  board->RunFor(Ms(20));
  EXPECT_TRUE(EnableOn());
  EXPECT_TRUE(CtlfwEnabled());
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOffSequences, before.ulOffSequences + 1);
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOnFailures, before.ulOnFailures);
  EXPECT_EQ(sysfw::RGraphState().stCounters.ulOffFailures, before.ulOffFailures);
  EXPECT_EQ(Rf(2), 0);
  EXPECT_FALSE(CtlfwEnabled());
  EXPECT_TRUE(board->Diagnoses().empty());
}

// A parameter written without the system update is pending: the next on
// request runs the system start before it enables; with nothing pending
// the start is skipped.
TEST_F(HandOver, TheOnSequenceRunsTheSystemStartOnlyForPendingChanges) {
  Set(kP + 28, 5);
  struct Case {
    bool pending;
    std::uint32_t runs;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.pending);
    if (c.pending) { ASSERT_EQ(client->Write(kP + 14, 400, 2).code, 0); }
    const UNS32 ulRuns = sysfw::SGraphTrace().ulRuns;
    EXPECT_EQ(Rf(1), 0);
    EXPECT_TRUE(CtlfwEnabled());
    EXPECT_EQ(sysfw::SGraphTrace().ulRuns, ulRuns + c.runs);
    EXPECT_EQ(sysfw::SGraphTrace().swResult, 0);
    EXPECT_EQ(Rf(2), 0);
    EXPECT_FALSE(CtlfwEnabled());
  }
  EXPECT_EQ(client->Read(kP + 14).value & 0xFFFF, 400);
  EXPECT_TRUE(board->Diagnoses().empty());
}

}  // namespace
