#include <gtest/gtest.h>

#include <vector>

#include "sim/core/scheduler.h"

namespace sim {
namespace {

TEST(Scheduler, EventsRunInTimeThenScheduleOrder) {
  Scheduler s;
  std::vector<int> order;
  s.At(Us(5), [&] { order.push_back(2); });
  s.At(Us(1), [&] { order.push_back(1); });
  s.At(Us(5), [&] { order.push_back(3); });
  auto id = s.At(Us(3), [&] { order.push_back(99); });
  s.Cancel(id);
  s.RunUntil(Us(10));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.Now(), Us(10));
}

TEST(Scheduler, ARetimedEventRunsWhereACancelAndANewEventWould) {
  // Moved later, earlier, and onto an instant other events share: each time it
  // runs after what was scheduled before the move, before what comes after.
  struct Case {
    Time to;
    std::vector<int> order;
  };
  const Case cases[] = {
      {Us(6), {1, 2, 3, 4, 0}},
      {Us(2), {0, 1, 2, 3, 4}},
      {Us(5), {1, 2, 3, 0, 4}},
  };
  for (const Case& c : cases) {
    Scheduler s;
    std::vector<int> order;
    const auto moved = s.At(Us(1), [&] { order.push_back(0); });
    s.At(Us(3), [&] { order.push_back(1); });
    s.At(Us(5), [&] { order.push_back(2); });
    s.At(Us(5), [&] { order.push_back(3); });
    EXPECT_TRUE(s.Retime(moved, c.to));
    s.At(Us(5), [&] { order.push_back(4); });
    s.RunUntil(Us(10));
    EXPECT_EQ(order, c.order) << ToUs(c.to);
    // It ran: its id no longer moves anything.
    EXPECT_FALSE(s.Retime(moved, Us(20)));
    EXPECT_EQ(s.QueueLength(), 0u);
  }
  Scheduler s;
  const auto id = s.At(Us(1), [] {});
  s.Cancel(id);
  EXPECT_FALSE(s.Retime(id, Us(2)));
  EXPECT_EQ(s.QueueLength(), 0u);
}

TEST(SchedulerDeathTest, AnEventInThePastEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Scheduler s;
  s.RunUntil(Us(10));
  EXPECT_DEATH(s.At(Us(9), [] {}), "before the time now");
  s.At(Us(10), [] {});  // now itself is fine
}

TEST(Scheduler, FibresHandOverAndWakeEarly) {
  Scheduler s;
  std::vector<std::pair<int, Time>> log;
  Context* b = nullptr;
  Context a(s, "a", [&] {
    for (int i = 0;; ++i) {
      log.push_back({1, s.Now()});
      s.WaitUntil(s.Now() + Us(10));
    }
  });
  Context bb(s, "b", [&] {
    for (;;) {
      bool early = s.WaitUntil(kNever);
      log.push_back({early ? 2 : 3, s.Now()});
    }
  });
  b = &bb;
  s.Start(&a, 0);
  s.Start(b, 0);
  s.At(Us(15), [&] { s.Wake(b); });
  s.RunUntil(Us(25));
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], (std::pair<int, Time>{1, 0}));
  EXPECT_EQ(log[1], (std::pair<int, Time>{1, Us(10)}));
  EXPECT_EQ(log[2], (std::pair<int, Time>{2, Us(15)}));
  EXPECT_EQ(log[3], (std::pair<int, Time>{1, Us(20)}));
}

}  // namespace
}  // namespace sim
