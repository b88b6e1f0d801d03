// Pools, boxes, the module skeleton, events and FIFO helpers.
#include <cstring>
#include <vector>

#include "Global/System/Modules/TimeSlot.h"
#include "kern_fixture.h"

namespace {

using namespace sysfw;
using namespace kern_test;

// Requests up to 2500 bytes come from the first pool, which has 24 blocks, and larger ones up to
// 66000 from the second. A request that cannot be met gives nullptr and error 255.
TEST_F(KernTest, PoolChoiceAndExhaustion) {
  Run([] {
    UNS08 err = 0;
    void* big = QDX_MemAlloc(2501, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(InUse(1), 1);  // a request of 2501 bytes comes from pool 2
    EXPECT_EQ(QDX_MemAlloc(66001, &err), nullptr);
    EXPECT_EQ(err, 255);
    void* small[24];
    // 2500 bytes is the largest size the first pool serves, and these 24 blocks use it up.
    for (auto& p : small) p = QDX_MemAlloc(2500, &err);
    EXPECT_EQ(InUse(0), 24);
    // No fall-back to the larger pool.
    EXPECT_EQ(QDX_MemAlloc(28, &err), nullptr);
    EXPECT_EQ(err, 255);
    EXPECT_EQ(InUse(1), 1);
    for (auto* p : small) Free(p);
    // The lowest free block is taken again.
    void* again = QDX_MemAlloc(28, &err);
    // The blocks were handed out from the start of the pool upwards, so small[0] is the lowest one
    // free.
    EXPECT_EQ(again, small[0]);
    Free(again);
    Free(big);
    // The block still lies in the pool's array after freeing, so its first word can be read.
    EXPECT_EQ(*static_cast<UNS32*>(big), 0xFFFFFFFFu);  // a freed message reads ulVersion -1
    EXPECT_EQ(InUse(0), 0);
    EXPECT_EQ(InUse(1), 0);
  });
}

// Error 255 means the address lies in no pool; 247 means it lies in one but is not the start of a
// block in use. In both cases the count of used blocks must stay as it is, also on a second free,
// where it would otherwise drop below 0.
TEST_F(KernTest, FreeingForeignOrFreedBlocksChangesNothing) {
  Run([] {
    UNS08 err = 0;
    static UNS32 foreign[16];
    QDX_MemFree(foreign, &err);
    EXPECT_EQ(err, 255);
    void* p = QDX_MemAlloc(100, &err);
    QDX_MemFree(static_cast<UNS08*>(p) + 4, &err);  // not a block start
    EXPECT_EQ(err, 247);
    EXPECT_EQ(InUse(0), 1);
    QDX_MemFree(p, &err);
    EXPECT_EQ(err, 0);
    QDX_MemFree(p, &err);  // not in use any more
    EXPECT_EQ(err, 247);
    EXPECT_EQ(InUse(0), 0);
  });
}

// Four blocks of 64 bytes would fit easily into mem, so the refusal comes from the number of
// partitions: TestTask has already created the two that exist.
TEST_F(KernTest, PartitionLimits) {
  Run([] {
    static UNS08 mem[64 * 40];
    UNS08 err = 0;
    // Both partitions are taken by the pools already.
    EXPECT_EQ(OSMemCreate(mem, 4, 64, &err), nullptr);
    EXPECT_EQ(err, 255);
    EXPECT_EQ(QDX_MemCreate(mem, 4, 64, &err), nullptr);
    EXPECT_EQ(err, 255);
  });
}

// A time-slot module of its own for the skeleton tests.
struct TestModul {
  ST_MODUL_DATA ModulData;
  int steps;
  int calls;
};
TestModul stTestModul;
ST_MODUL_DIRECTORY stTestDir;
void* apvTestBox[10];

// Returns busy until calls reaches steps: with steps = 4 the first three calls are busy and the
// fourth is done. It does not set calls back, so a test that runs the job a second time must clear
// it first, or the job ends on its first step.
SGN16 SlowJob(ST_MODUL_DATA* pst) {
  auto* p = ModulRecord<TestModul>(pst);
  QDX_FreeMessage(&pst->pstMessageIn);
  if (++p->calls < p->steps) return MODUL_STEP_BUSY;
  return MODUL_STEP_DONE;
}
// Writes its own code into the answer before it reports the failure. It needs an answer message,
// so the tests send job 2 with an answer wanted.
SGN16 FailJob(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->pstMessageOut->stJob.swAttribut = -20;
  return MODUL_STEP_ERROR;
}
// The tests use job 9 as the unknown job because it has no row here.
constexpr ST_MODUL_JOB astTestJobs[] = {{1, SlowJob}, {2, FailJob}};
constexpr ST_MODUL_DEF stTestDef = {"Test", 40, nullptr, 0, astTestJobs, 2, nullptr, nullptr};

// Makes one slot call. The tests call this themselves instead of starting a task, so they decide
// exactly which step runs when and what has been posted before it.
void TestModulCall() { QDX_ModulSkeleton(&stTestDir, &stTestModul.ModulData, stTestDef); }

// The default server 77 is the test module's number; another value makes a request with the wrong
// addressee. The answer goes to the test's box, and nr tells several clients behind that box
// apart.
ST_MESSAGE_DEFAULT* TestRequest(SGN16 job, SGN16 attr, UNS32 server = 77, UNS16 nr = 7) {
  UNS08 err = 0;
  auto* p = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(28, &err));
  QDX_FillRequest(p, server, QDX_BoxToClient(Env::pvReply), nr, 8, job, attr);
  return p;
}

// Clears the record and builds a directory with the test module as its one entry, so the real
// directory stays untouched. It must run before PostTest, which needs the box created here.
void SetUpTestModul() {
  stTestModul = {};
  stTestDir = {};
  stTestDir.ulVersion = 1;
  stTestDir.ulCount = 1;
  std::strcpy(stTestDir.stModulEntry[0].cName, "Test");
  stTestDir.stModulEntry[0].ulModulNumber = 77;
  stTestDir.stModulEntry[0].slModulTyp = 1000;
  stTestDir.stModulEntry[0].pvMessageBox = OSQCreate(apvTestBox, 10);
}

// Posts straight to the box without the clean-up of QDX_PostMessage: a message refused by a full
// box would not be freed. The tests therefore keep to its ten places.
void PostTest(ST_MESSAGE_DEFAULT* p) { OSQPost(stTestDir.stModulEntry[0].pvMessageBox, p); }

TEST_F(KernTest, SkeletonRejections) {
  Run([] {
    SetUpTestModul();
    struct Row {
      const char* what;
      SGN16 job;
      SGN16 attr;
      UNS32 server;
      bool answer;
      SGN16 code;
    };
    // A row without an answer still has to free its request, which the check of the pool after
    // each row shows. Its code column is then not used.
    constexpr Row rows[] = {
        {"unknown job, no answer wanted", 9, MODUL_NO_ANSWER, 77, false, 0},
        {"unknown job", 9, 0, 77, true, MODUL_AUFTRAG_ERR},
        {"wrong addressee", 1, 0, 78, true, MODUL_AUFTRAG_ERR},
        {"wrong addressee, no answer wanted", 1, MODUL_NO_ANSWER, 78, false, 0},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      ST_MESSAGE_DEFAULT* req = TestRequest(r.job, r.attr, r.server);
      PostTest(req);
      TestModulCall();
      ST_MESSAGE_DEFAULT* ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
      EXPECT_EQ(ans != nullptr, r.answer);
      if (ans) {
        EXPECT_EQ(ans, req);  // the request itself comes back
        EXPECT_EQ(ans->stJob.swAttribut, r.code);
        EXPECT_EQ(ans->stJob.ulLen, 8u);
        Free(ans);
      }
      EXPECT_EQ(InUse(0), 0);
    }
    // No memory for the answer: the request comes back with -3.
    UNS08 err = 0;
    // These 23 blocks and the request itself fill the pool of 24, so there is none left for the
    // answer.
    void* hold[23];
    for (auto& p : hold) p = QDX_MemAlloc(28, &err);
    PostTest(TestRequest(2, 0));
    TestModulCall();
    auto* ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stJob.swAttribut, MODUL_ALLOC_FREE);
    Free(ans);
    for (auto* p : hold) Free(p);
  });
}

// The admission piece every module calls, by its rules in their order.
int iAdmitRejects;
// Counts the call and passes it on to the normal rejection, so the test can see that refusals go
// through pfReject and not past it.
void CountReject(ST_MESSAGE_DEFAULT* p, SGN16 code) {
  iAdmitRejects++;
  QDX_ModulReject(p, code);
}
// Job 5 is served at once; its request is freed.
bool ServeFive(ST_MESSAGE_DEFAULT* p) {
  if (p->stJob.swJob != 5) return false;
  Free(p);
  return true;
}

// Calls QDX_ModulAdmit directly, without the skeleton, with one row for each rule or pair of rules
// whose order matters. For each row it checks whether the job starts, whether an answer was
// prepared, what came back to the client and that no block is lost.
TEST_F(KernTest, AdmissionRules) {
  Run([] {
    enum Held { kNone, kSame, kOther };
    constexpr int kNothingBack = 1;  // no message comes back to the client
    struct Row {
      const char* what;
      SGN16 job, attr;
      UNS32 server;
      bool own;  // sent from the module's own box
      Held held;
      SGN16 refuse;
      bool known, always, full;  // full: no memory for an answer
      bool admitted, answer;
      int back;  // the code the request comes back with
    };
    // Rows that break two rules fix the order. A wrong addressee wins over serving at once and
    // over missing memory. Missing memory wins over an unknown job, which then comes back with
    // MODUL_ALLOC_FREE. A request that wants no answer is admitted even with the pool full, as it
    // needs no block, unless the module always answers.
    constexpr Row rows[] = {
        {"late answer to the own box", 1, 0, 77, true, kNone, 0, true, false, false, false, false, kNothingBack},
        {"for another module", 1, 0, 78, false, kNone, 0, true, false, false, false, false, MODUL_AUFTRAG_ERR},
        {"for another module, served at once", 5, 0, 78, false, kNone, 0, true, false, false, false, false,
         MODUL_AUFTRAG_ERR},
        {"for another module, unknown, no memory", 9, 0, 78, false, kNone, 0, false, false, true, false, false,
         MODUL_AUFTRAG_ERR},
        {"served at once", 5, 0, 77, false, kNone, 0, true, false, false, false, false, kNothingBack},
        {"another client while an answer is held", 1, 0, 77, false, kOther, 0, true, false, false, false, false,
         MODUL_BESETZT},
        {"the same client while its answer is held", 1, 0, 77, false, kSame, 0, true, false, false, true, true,
         kNothingBack},
        {"refused by the module", 1, 0, 77, false, kNone, MODUL_ERROR, true, false, false, false, false, MODUL_ERROR},
        {"no memory for the answer", 1, 0, 77, false, kNone, 0, true, false, true, false, false, MODUL_ALLOC_FREE},
        {"unknown job", 9, 0, 77, false, kNone, 0, false, false, false, false, false, MODUL_AUFTRAG_ERR},
        {"unknown job, no memory", 9, 0, 77, false, kNone, 0, false, false, true, false, false, MODUL_ALLOC_FREE},
        {"unknown job, no answer wanted", 9, MODUL_NO_ANSWER, 77, false, kNone, 0, false, false, false, false, false,
         kNothingBack},
        {"no answer wanted", 1, MODUL_NO_ANSWER, 77, false, kNone, 0, true, false, true, true, false, kNothingBack},
        {"always answered", 1, MODUL_NO_ANSWER, 77, false, kNone, 0, true, true, false, true, true, kNothingBack},
    };
    const UNS32 ulReply = QDX_BoxToClient(Env::pvReply);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      ST_MESSAGE_DEFAULT* req = TestRequest(r.job, r.attr, r.server, 7);
      ST_MESSAGE_DEFAULT held = {};
      held.stKopf.ulClientModul = ulReply;
      // The request has number 7, so 7 makes the held answer belong to the same client, and 8 to
      // another one behind the same box.
      held.stKopf.uwMessageNr = r.held == kSame ? 7 : 8;
      std::vector<void*> hold;
      UNS08 err = 0;
      // Fills the pool after the request has its block, so that just the allocation of the answer
      // can fail.
      while (r.full) {
        void* p = QDX_MemAlloc(28, &err);
        if (p == nullptr) break;
        hold.push_back(p);
      }
      iAdmitRejects = 0;
      const ST_MODUL_ADMIT admit = {
          .ulMyBox = r.own ? ulReply : 1u,
          .ulMyNumber = 77,
          .pstHeld = r.held == kNone ? nullptr : &held,
          .swRefuse = r.refuse,
          .boKnownJob = r.known,
          .boAlwaysAnswer = r.always,
          .ulAnswerSize = 40,
          .pfServe = ServeFive,
          .pfReject = CountReject,
      };
      ST_MESSAGE_DEFAULT* ans = req;  // the piece clears it when nothing starts
      const bool admitted = QDX_ModulAdmit(req, admit, &ans);
      for (void* p : hold) Free(p);
      EXPECT_EQ(admitted, r.admitted);
      EXPECT_EQ(ans != nullptr, r.answer);
      if (ans != nullptr) {
        EXPECT_EQ(ans->stKopf.uwMessageNr, 7);
        EXPECT_EQ(ans->stJob.swJob, r.job);
        EXPECT_EQ(ans->stJob.ulLen, 8u);
        EXPECT_EQ(ans->stJob.swAttribut, 0);
        Free(ans);
      }
      // An admitted request still belongs to the caller. One that was not admitted has already
      // been freed or sent back, and freeing it here would be a second free.
      if (admitted) Free(req);
      auto* back = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
      EXPECT_EQ(back != nullptr ? back->stJob.swAttribut : kNothingBack, r.back);
      // One rejection is expected for what was not admitted, except a late answer to the own box
      // and job 5 served for module 77, which are freed without one. The unknown job without
      // answer counts too, although nothing comes back.
      EXPECT_EQ(iAdmitRejects, !r.admitted && !r.own && !(r.job == 5 && r.server == 77) ? 1 : 0);
      if (back != nullptr) {
        EXPECT_EQ(back, req);  // the request itself comes back
        EXPECT_EQ(back->stJob.ulLen, 8u);
        Free(back);
      }
      // This also covers an answer block taken for a job that is then refused as unknown.
      EXPECT_EQ(InUse(0), 0);
    }
  });
}

// The answer's ulTimeout carries the measured run time in place of the allowed one. A job that
// takes too long is not broken off: it runs to its end and then answers with MODUL_TIMEOUT.
TEST_F(KernTest, SkeletonAnswersWithResultTimeAndTimeout) {
  Run([] {
    SetUpTestModul();
    // A job of 4 slot calls, 1 ms apart, against an allowed 1000 µs.
    stTestModul.steps = 4;
    ST_MESSAGE_DEFAULT* req = TestRequest(1, 0);
    req->stKopf.ulTimeout = 1000;
    PostTest(req);
    for (int i = 0; i < 4; i++) {
      TestModulCall();
      // Each call moves the time on by 500 µs, so two of them make the 1 ms between slot calls.
      QDX_SetTime05();
      QDX_SetTime05();
    }
    auto* ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stJob.swAttribut, MODUL_TIMEOUT);
    // The job starts in the first call and ends in the fourth, with three gaps of 1 ms between
    // them: 3000 µs against the allowed 1000.
    EXPECT_EQ(ans->stKopf.ulTimeout, 3000u);
    EXPECT_EQ(ans->stJob.swJob, 1);
    EXPECT_EQ(stTestModul.ModulData.ulMaxTime, 3000u);
    Free(ans);
    // Across the wrap of the µs time the run time is still right.
    stTestModul.calls = 0;
    stTestModul.steps = 2;
    for (int i = 0; i < 65535; i++) QDX_SetTime05();  // one step before the wrap
    req = TestRequest(1, 0);
    req->stKopf.ulTimeout = 5000;
    PostTest(req);
    TestModulCall();
    QDX_SetTime05();
    QDX_SetTime05();
    TestModulCall();
    ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stJob.swAttribut, MODUL_AUFTRAG_OK);
    // Two slot calls with one gap of 1 ms, well within the 5000 µs allowed.
    EXPECT_EQ(ans->stKopf.ulTimeout, 1000u);
    Free(ans);
    // A step that fails puts its code in the answer.
    PostTest(TestRequest(2, 0));
    TestModulCall();
    ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stJob.swAttribut, -20);
    Free(ans);
    EXPECT_EQ(InUse(0), 0);
  });
}

// While a job runs, the module goes on reading its box and refuses another client at once, so the
// second request is answered before the first. The second slot call does both: it makes step 2 of
// the running job and sends the refusal. The third call ends the job.
TEST_F(KernTest, SkeletonBusyWhileAJobRuns) {
  Run([] {
    SetUpTestModul();
    stTestModul.steps = 3;
    PostTest(TestRequest(1, 0, 77, 1));
    TestModulCall();
    PostTest(TestRequest(1, 0, 77, 2));  // another client instance
    TestModulCall();
    auto* ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stKopf.uwMessageNr, 2);
    EXPECT_EQ(ans->stJob.swAttribut, MODUL_BESETZT);
    Free(ans);
    TestModulCall();
    ans = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(ans, nullptr);
    EXPECT_EQ(ans->stKopf.uwMessageNr, 1);
    EXPECT_EQ(ans->stJob.swAttribut, 0);
    Free(ans);
    EXPECT_EQ(InUse(0), 0);
  });
}

TEST_F(KernTest, RefusedPostReturnsTheMessageToItsPool) {
  Run([] {
    SetUpTestModul();
    // No slot call follows, so these ten messages stay in the box and fill it.
    for (int i = 0; i < 10; i++) PostTest(TestRequest(1, 0));
    EXPECT_EQ(InUse(0), 10);
    // The eleventh is refused with 243 and its block goes back to the pool, so the count stays at
    // 10. The sender must not use or free the message after a refused post; the same holds for a
    // post to MODUL_NO_CLIENT below.
    EXPECT_EQ(QDX_PostMessage(QDX_BoxToClient(stTestDir.stModulEntry[0].pvMessageBox), TestRequest(1, 0)), 243);
    EXPECT_EQ(InUse(0), 10);
    EXPECT_EQ(QDX_PostMessage(MODUL_NO_CLIENT, TestRequest(1, 0)), 255);
    EXPECT_EQ(InUse(0), 10);
  });
}

TEST_F(KernTest, EventSubscriptions) {
  Run([] {
    ST_MODUL_EVENT ev[2] = {};
    // The array has two events, so number 2 is out of range.
    EXPECT_EQ(QDX_SetEvent(ev, 2, 2, 1234, 0), -1);
    for (UNS16 i = 0; i < 10; i++) EXPECT_EQ(QDX_SetEvent(ev, 0, 2, 1000 + i, i), 0);
    EXPECT_EQ(QDX_SetEvent(ev, 0, 2, 2000, 0), -2);  // the 11th client
    EXPECT_EQ(ev[0].uwCnt, 10);
    EXPECT_EQ(QDX_ClrEvent(ev, 0, 2, 1003, 3), 1);
    // The return value does not tell whether a client was removed; the count below, 10 - 1 = 9,
    // shows that this call took none away.
    EXPECT_EQ(QDX_ClrEvent(ev, 0, 2, 9999, 3), 1);  // no such client: still 1
    EXPECT_EQ(QDX_ClrEvent(ev, 5, 2, 1003, 3), -1);
    EXPECT_EQ(ev[0].uwCnt, 9);

    // Notification: module 1 (Service) publishes, the test box subscribes.
    ST_MODUL_EVENT pub[2] = {};
    // The client subscribes with message number 4, but the notification carries 55, the number
    // given to QDX_CheckEvent.
    QDX_SetEvent(pub, 1, 2, QDX_BoxToClient(Env::pvReply), 4);
    // Marks the event as pending; QDX_CheckEvent sends it to the subscribers and then clears the
    // mark.
    pub[1].boEvent = 1;
    QDX_CheckEvent(pub, 1, 2, 55);
    auto* msg = static_cast<ST_MESSAGE_EVENT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->stJob.swJob, MODUL_EVENT);
    EXPECT_EQ(msg->stJob.swAttribut, MODUL_NO_ANSWER);
    // Eight bytes as in any short message, plus four for the event number.
    EXPECT_EQ(msg->stJob.ulLen, 12u);
    EXPECT_EQ(msg->stEventData.ulEvent, 1u);
    EXPECT_EQ(msg->stKopf.uwMessageNr, 55);
    EXPECT_EQ(msg->stKopf.ulClientModul, QDX_BoxToClient(stModulDirectory.stModulEntry[0].pvMessageBox));
    EXPECT_EQ(pub[1].boEvent, 0u);
    Free(msg);
    // Without message memory the event stays pending.
    UNS08 err = 0;
    void* hold[24];
    for (auto& p : hold) p = QDX_MemAlloc(28, &err);
    pub[1].boEvent = 1;
    QDX_CheckEvent(pub, 1, 2, 55);
    // The mark is kept because nothing could be sent, so a later check can try again.
    EXPECT_EQ(pub[1].boEvent, 1u);
    for (auto* p : hold) Free(p);
  });
}

// The header starts with 9 in its counters, so the test sees that InitFifo really clears them.
TEST_F(KernTest, FifoHeader) {
  Run([] {
    FIFO_KOPF k = {9, 9, 9, 9, 0, 0};
    InitFifo(&k, 3, 28);
    EXPECT_EQ(k.satz_cnt, 3);
    EXPECT_EQ(k.satz_lng, 28);
    EXPECT_EQ(k.wr_cntr + k.rd_cntr + k.wr_index + k.rd_index, 0);
    EXPECT_FALSE(TestFifoVoll(&k));
    k.wr_cntr = 3;  // next write counter wraps to 0 = rd_cntr
    // The counters run from 0 to satz_cnt, one value more than there are records, which keeps full
    // and empty apart: equal counters mean empty, and three records written with none read (3 and
    // 0) mean full.
    EXPECT_TRUE(TestFifoVoll(&k));
  });
}

// Names must match as a whole, so "Diag" finds nothing. A module number is not an index: number 31
// exists although the directory has 27 entries, so code that has a number must use the lookup. A
// module can also be found by the address of its box.
TEST_F(KernTest, DirectoryLookups) {
  Run([] {
    EXPECT_EQ(QDX_GetModulDirEntry(&stModulDirectory, "Diagnostic")->ulModulNumber, 7u);
    EXPECT_EQ(QDX_GetModulDirEntry(&stModulDirectory, "Diag"), nullptr);
    EXPECT_STREQ(QDX_GetModulDirEntry_Nr(&stModulDirectory, 31)->cName, "Secure");
    void* box = stModulDirectory.stModulEntry[5].pvMessageBox;
    EXPECT_STREQ(QDX_GetModulDirEntry_Mb(&stModulDirectory, box)->cName, "DataBaseServer");
    EXPECT_EQ(stModulDirectory.ulCount, 27u);
  });
}

}  // namespace
