// The system start of the start graph against a SystemCommand module of the
// test: after the database's check and system update, the run-up (job 2) and
// operation mode 0 (job 3), each answer awaited 5 s; failures reported with
// their step.
#include <gtest/gtest.h>

#include <vector>

#include "Global/System/Data/globdat.h"
#include "tests/db/db_board.h"

namespace db_test {
namespace {

struct Fixture {
  DbBoard b;
  TestModule* sys = nullptr;
  std::vector<sim::Time> at;  // when each request came
  explicit Fixture(std::function<TestReply(std::int16_t job)> answer) {
    b.onPowerOn = [this, answer] {
      sys = &ReplaceModule("SystemCommand");
      sys->handler = [this, answer](const std::vector<std::uint8_t>& rq) {
        // The interpolator's and the command server's bindings at their Init: nothing is configured here.
        if (Get16(rq, 24) == 15) return TestReply{-4};
        // What the other sequences and the Diagnostic module ask at the start is done.
        if (!IsStartJob(rq)) return TestReply{0};
        at.push_back(b.board->Now());
        return answer(static_cast<std::int16_t>(Get16(rq, 24)));
      };
    };
  }
  static bool IsStartJob(const std::vector<std::uint8_t>& rq) { return Get16(rq, 24) == 2 || Get16(rq, 24) == 3; }
  // The requests of the system start (without the bindings and the other modules' jobs).
  void DropBindings() {
    std::erase_if(sys->requests, [](const std::vector<std::uint8_t>& rq) { return !IsStartJob(rq); });
  }
  bool HasDiagnosis(std::uint32_t source, std::uint32_t code) const {
    for (const auto& d : b.board->Diagnoses())
      if (d.source == source && d.code == code) return true;
    return false;
  }
};

TEST(SystemStart, RunUpThenModeZeroAfterTheSystemUpdate) {
  Fixture f([](std::int16_t) { return TestReply{0}; });
  ASSERT_TRUE(f.b.Start());
  f.DropBindings();
  ASSERT_EQ(f.sys->requests.size(), 2u);
  EXPECT_EQ(f.sys->Job(0), 2);
  EXPECT_EQ(f.sys->Job(1), 3);
  EXPECT_EQ(Get32(f.sys->requests[1], 20), 12u);  // job words and the mode record
  EXPECT_EQ(Get16(f.sys->requests[1], 28), 0);    // operation mode 0
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START, 0u);
  EXPECT_FALSE(f.HasDiagnosis(4, 39));
  EXPECT_FALSE(f.HasDiagnosis(4, 11));
}

TEST(SystemStart, ABusyAnswerIsAskedAgainAndARefusedModeIsReported) {
  int busy = 1;
  Fixture f([&](std::int16_t job) { return TestReply{job == 2 && busy-- > 0 ? -1 : job == 3 ? -4 : 0}; });
  ASSERT_TRUE(f.b.Start());
  f.DropBindings();
  ASSERT_EQ(f.sys->requests.size(), 3u);
  EXPECT_EQ(f.sys->Job(0), 2);
  EXPECT_EQ(f.sys->Job(1), 2);
  EXPECT_EQ(f.sys->Job(2), 3);
  EXPECT_TRUE(f.HasDiagnosis(4, 39));
}

TEST(SystemStart, ARunUpWithoutAnswerTimesOutAfterFiveSecondsASecondRunIsRefused) {
  Fixture f([](std::int16_t) { return TestReply{kHold}; });
  f.b.board->PowerOn();
  f.b.onPowerOn();
  // The run-up follows the database check, which on a factory-new board waits for its image to be written.
  ASSERT_TRUE(f.b.board->RunUntil([&] { return !f.at.empty(); }, sim::Seconds(12), sim::Ms(1)));
  // A second run asked for meanwhile comes back busy.
  std::vector<std::uint8_t> again(sizeof(sysfw::ST_MESSAGE_DEFAULT), 0);
  Put32(again, 0, 256);
  Put32(again, 20, 8);
  Put16(again, 24, 1);
  const auto a = f.b.client->Request("SystemGraph", again, 1000);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.code, -1);
  ASSERT_TRUE(f.b.board->RunUntil([&] { return f.HasDiagnosis(4, 11); }, sim::Seconds(10), sim::Ms(10)));
  f.DropBindings();
  ASSERT_EQ(f.sys->requests.size(), 1u);
  const double waited = sim::ToSeconds(f.b.board->Now() - f.at[0]);
  EXPECT_GT(waited, 4.9);
  EXPECT_LT(waited, 5.2);
  ASSERT_TRUE(f.b.Settle());
  EXPECT_NE(sysfw::stApi.ulStatusInt & sysfw::STATUS_INT_SYSTEM_START, 0u);
  f.DropBindings();
  EXPECT_EQ(f.sys->requests.size(), 1u);  // no mode after a failed run-up
}

}  // namespace
}  // namespace db_test
