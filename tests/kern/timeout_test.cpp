// The Timeout module in its 500 µs slot, driven call by call.
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "kern_fixture.h"

namespace {

using namespace sysfw;
using namespace kern_test;

// Runs the module once in the caller's context, so a test sets the order of jobs, ticks and expiry
// checks.
void Slot() { QDX_Timeout(&stModulDirectory); }

// The pairing starts again with each call: Tick05(2) moves the millisecond counter once, two calls
// of Tick05(1) never do.
void Tick05(int n) {
  for (int i = 0; i < n; i++) {
    QDX_SetTime05();
    if (i % 2 == 1) QDX_SetTime1();
  }
}

// Does not wait: nullptr if the reply box is empty. The caller has to free the message.
ST_MESSAGE_TIMEOUT* Expiry() { return static_cast<ST_MESSAGE_TIMEOUT*>(OSQAccept(Env::pvReply)); }

TEST_F(KernTest, TimeoutExpiresWhenMoreThanTheDurationHasPassed) {
  Run([] {
    Slot();  // first call: the module finds its entry
    ASSERT_EQ(QDX_SetTimeout(QDX_BoxToClient(Env::pvReply), 9, 1, 2), 1u);
    Slot();  // takes the start job
    // The comparison is strict: with duration 2, counts 1 and 2 send nothing and the third sends
    // the expiry.
    for (int passed = 1; passed <= 2; passed++) {
      Tick05(1);
      Slot();
      EXPECT_EQ(Expiry(), nullptr) << passed << " counts";
    }
    Tick05(1);
    Slot();
    ST_MESSAGE_TIMEOUT* m = Expiry();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stJob.swJob, TIMEOUT_JOB_EXPIRED);
    EXPECT_EQ(m->stJob.swAttribut, MODUL_NO_ANSWER);
    EXPECT_EQ(m->stJob.ulLen, 16u);
    EXPECT_EQ(m->stKopf.ulServerModul, 2u);
    // The expiry carries number 0, not the 9 given to QDX_SetTimeout.
    EXPECT_EQ(m->stKopf.uwMessageNr, 0);
    EXPECT_EQ(m->stTimeoutMode.ulTimeBase, 1u);
    EXPECT_EQ(m->stTimeoutMode.ulTimeout, 2u);
    Free(m);
    EXPECT_EQ(InUse(0), 0);
  });
}

TEST_F(KernTest, TimeoutStartAndStopResults) {
  Run([] {
    Slot();
    const UNS32 box = QDX_BoxToClient(Env::pvReply);
    // Posts a start, runs one slot and returns the answer's attribute; 99 stands for no answer.
    auto start = [&](UNS16 inst, UNS32 base) {
      auto* r = NewRequest<ST_MESSAGE_TIMEOUT>("Timeout", TIMEOUT_JOB_START, 0, sizeof(ST_MESSAGE_TIMEOUT), 16);
      r->stKopf.uwMessageNr = inst;
      // No counter moves in this test, so a started timer keeps its slot until it is stopped.
      r->stTimeoutMode = {base, 100};
      Post("Timeout", r);
      Slot();
      auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
      const SGN16 sw = a ? a->stJob.swAttribut : 99;
      if (a) Free(a);
      return sw;
    };
    for (UNS16 i = 0; i < 30; i++) ASSERT_EQ(start(i, 3), 0) << i;
    EXPECT_EQ(start(30, 3), TIMEOUT_ERR_NO_SLOT);  // a 31st timer
    // Stop one, then a base other than 1 to 3 is refused and leaves the slot free.
    QDX_ClrTimeout(box, 5);
    // start() takes whatever message comes first, so an answer to this stop would be mistaken for
    // the result of the next start.
    Slot();
    EXPECT_EQ(start(31, 4), TIMEOUT_ERR_BASE);
    // Succeeds only if the refused number 31 did not use up the slot that number 5 gave back.
    EXPECT_EQ(start(32, 2), 0);
    // Stop of a timer that does not run.
    auto* r = NewRequest("Timeout", TIMEOUT_JOB_STOP);
    r->stKopf.uwMessageNr = 5;
    Post("Timeout", r);
    Slot();
    auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stJob.swAttribut, TIMEOUT_ERR_NOT_FOUND);
    Free(a);
  });
}

// The elapsed units are counted in 16 bits: a duration of 65,535 units or
// more could never expire and is refused with -11 in every base; 65,534 is
// taken.
TEST_F(KernTest, TimeoutADurationTheCounterCannotReachIsRefused) {
  Run([] {
    Slot();
    auto start = [&](UNS16 inst, UNS32 base, UNS32 duration) {
      auto* r = NewRequest<ST_MESSAGE_TIMEOUT>("Timeout", TIMEOUT_JOB_START, 0, sizeof(ST_MESSAGE_TIMEOUT), 16);
      r->stKopf.uwMessageNr = inst;
      r->stTimeoutMode = {base, duration};
      Post("Timeout", r);
      Slot();
      auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
      const SGN16 sw = a ? a->stJob.swAttribut : 99;
      if (a) Free(a);
      return sw;
    };
    // Expiry needs more elapsed units than the duration: 65,534 is passed at 65,535, the highest
    // 16-bit count, while 65,535 would need 65,536, which reads as 0. The row with 100,000 shows
    // that the full 32-bit value is checked: cut to 16 bits it would be 34,464 and pass.
    struct Row {
      UNS32 base, duration;
      SGN16 result;
    } const rows[] = {{1, 65534, 0},   {2, 65534, 0},   {3, 65534, 0},    {1, 65535, -11},
                      {2, 65535, -11}, {3, 65535, -11}, {3, 100000, -11}, {2, 0xFFFFFFFFu, -11}};
    UNS16 inst = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.base << " " << r.duration);
      EXPECT_EQ(start(inst++, r.base, r.duration), r.result);
    }
  });
}

TEST_F(KernTest, TimeoutStopOfAnExpiredTimerAnswersMinus12) {
  Run([] {
    Slot();
    // Duration 0 expires at the first count, as 1 is more than 0; the expiry ends the timer, so
    // the stop below finds none.
    QDX_SetTimeout(QDX_BoxToClient(Env::pvReply), 3, 1, 0);
    Slot();
    Tick05(1);
    Slot();
    ST_MESSAGE_TIMEOUT* m = Expiry();
    ASSERT_NE(m, nullptr);
    Free(m);
    auto* r = NewRequest("Timeout", TIMEOUT_JOB_STOP);
    r->stKopf.uwMessageNr = 3;
    Post("Timeout", r);
    Slot();
    auto* a = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(Env::pvReply));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stJob.swAttribut, TIMEOUT_ERR_NOT_FOUND);
    Free(a);
  });
}

// Every base measures across the wrap of its 16-bit counter; a 1 ms timer
// armed just before the wrap of the millisecond counter must not expire at once.
TEST_F(KernTest, TimeoutAcrossTheCounterWrap) {
  struct Row {
    UNS32 base;
    int ticks05PerUnit;
  };
  static constexpr Row rows[] = {{1, 1}, {2, 2}, {3, 200}};
  Run([] {
    Slot();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.base);
      // The base's counter 3 units before its wrap.
      switch (row.base) {
        case 1: stTimeSlotSystem.uwTime05 = 0xFFFD; break;
        case 2: stTimeSlotSystem.uwTime1 = 0xFFFD; break;
        default: stTimeSlotSystem.uwTime100 = 0xFFFD; break;
      }
      // Armed at 0xFFFD, the counter passes 0 after 3 units and stands at 8 after 11; 8 - 0xFFFD
      // is 11 in 16 bits, the first value above 10.
      QDX_SetTimeout(QDX_BoxToClient(Env::pvReply), 1, row.base, 10);
      Slot();
      // Moves only the counter of the row's base, once per unit at its last step: i = 1 for base
      // 2, i = 199 for base 3.
      auto unitPasses = [&row] {
        for (int i = 0; i < row.ticks05PerUnit; i++) {
          if (row.base == 1)
            QDX_SetTime05();
          else if (row.base == 2 && i % 2 == 1)
            QDX_SetTime1();
          else if (row.base == 3 && i == row.ticks05PerUnit - 1)
            QDX_SetTime100();
        }
      };
      for (int unit = 1; unit <= 10; unit++) {
        unitPasses();
        Slot();
        ASSERT_EQ(Expiry(), nullptr) << "expired after " << unit << " units";
      }
      unitPasses();
      Slot();
      ST_MESSAGE_TIMEOUT* m = Expiry();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->stTimeoutMode.ulTimeBase, row.base);
      Free(m);
    }
  });
}

TEST_F(KernTest, SetTimeoutTakesNumbersUpTo48AsModulesAndOthersAsBoxes) {
  Run([] {
    EXPECT_EQ(QDX_SetTimeout(40, 0, 1, 1), 0u);  // no module 40
    EXPECT_EQ(InUse(0), 0);
    EXPECT_EQ(QDX_SetTimeout(49, 0, 1, 1), 1u);  // 49 is a box
    // Slot() is not called in this test, so the job stays in the box of entry 1 and shows which
    // client the first argument became.
    auto* m = static_cast<ST_MESSAGE_TIMEOUT*>(OSQAccept(stModulDirectory.stModulEntry[1].pvMessageBox));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stKopf.ulClientModul, 49u);
    EXPECT_EQ(m->stJob.swAttribut, MODUL_NO_ANSWER);
    Free(m);
    EXPECT_EQ(QDX_SetTimeout(7, 0, 1, 1), 1u);  // module 7 is the Diagnostic
    m = static_cast<ST_MESSAGE_TIMEOUT*>(OSQAccept(stModulDirectory.stModulEntry[1].pvMessageBox));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stKopf.ulClientModul, QDX_BoxToClient(stModulDirectory.stModulEntry[7].pvMessageBox));
    Free(m);
  });
}

}  // namespace
