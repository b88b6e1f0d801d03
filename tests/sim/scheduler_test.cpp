#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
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

TEST(Scheduler, AnEventsActionSchedulesManyAndItsOwnIdIsVoidWhileItRuns) {
  // The action runs from its slot while it fills more blocks of slots; it
  // still sees its captures afterwards, and its own id moves nothing.
  Scheduler s;
  std::vector<Time> ran;
  Scheduler::EventId self = 0;
  int marker = 7;
  Time seen = 0;
  self = s.At(Us(1), [&s, &ran, &self, &seen, p = &marker] {
    for (int i = 0; i < 300; ++i) s.At(Us(2) + Time(i % 5), [&ran, &s] { ran.push_back(s.Now()); });
    EXPECT_FALSE(s.Retime(self, Us(3)));
    s.Cancel(self);
    seen = s.Now() + Time(*p);
  });
  s.RunUntil(Us(10));
  EXPECT_EQ(seen, Us(1) + 7);
  ASSERT_EQ(ran.size(), 300u);
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  EXPECT_EQ(s.QueueLength(), 0u);
}

// The conversions of a clock against first principles: cycle n of a clock
// of period p ticks (no offset) starts at epoch + n * p; with an offset, each
// cycle's start is the first tick at or after its exact edge.
TEST(Clock, ConversionsMatchTheEdgesAcrossLongSpansRebasesAndRateChanges) {
  struct Case {
    std::uint32_t hz;
    std::int32_t ppm;
  };
  const Case cases[] = {{168'000'000, 0}, {84'000'000, 0}, {100'000'000, 0},   {25'000'000, 0},
                        {1, 0},           {3, 0},          {100'000'000, 200}, {168'000'000, -150}};
  // Times visited: forward in steps of different sizes (across many 2^32-tick
  // spans), back to earlier times, and far ahead.
  std::vector<Time> times;
  for (Time t = 0; t < Seconds(5); t += Seconds(5) / 97 + 12'345) times.push_back(t);
  for (Time t : {Time(4'294'967'295ULL), Time(4'294'967'296ULL), Time(8'589'934'591ULL), Seconds(2), Us(3),
                 Seconds(3600), Seconds(3) + 1, Time(0)})
    times.push_back(t);
  for (const Case& c : cases) {
    Clock clock(c.hz, c.ppm);
    // period = num / den ticks, in lowest terms
    std::uint64_t num = 0, den = 0;
    const auto rate = [&](std::uint32_t hz) {
      num = kTicksPerSecond * 1'000'000ULL;
      den = std::uint64_t(hz) * std::uint64_t(1'000'000 + c.ppm);
      const std::uint64_t g = std::gcd(num, den);
      num /= g;
      den /= g;
    };
    rate(c.hz);
    Time epochT = 0;
    std::uint64_t epochC = 0;
    for (int round = 0; round < 3; ++round) {
      for (Time t : times) {
        if (t < epochT) continue;
        const std::uint64_t cycles = clock.CyclesAt(t);
        if (den == 1) {
          EXPECT_EQ(cycles, epochC + (t - epochT) / num) << c.hz << " Hz at " << t;
          EXPECT_EQ(clock.TimeOfCycle(cycles), epochT + (cycles - epochC) * num) << c.hz << " Hz at " << t;
        } else {
          // The cycle running at t started at or before t, the next one after it.
          EXPECT_LE(clock.TimeOfCycle(cycles), t) << c.hz << " Hz " << c.ppm << " ppm at " << t;
          EXPECT_GT(clock.TimeOfCycle(cycles + 1), t) << c.hz << " Hz " << c.ppm << " ppm at " << t;
        }
      }
      // Re-based further on, and at the second time the rate changes there.
      const Time at = Seconds(2) + Time(round) * 777;
      const std::uint64_t whole = (at - epochT) / num;
      clock.Rebase(at);
      epochT += whole * num;
      epochC += whole * den;
      EXPECT_EQ(clock.CyclesAt(epochT), epochC);
      if (round == 1) {
        const std::uint32_t hz = c.hz > 1 ? c.hz / 2 : 2;
        clock.Set(hz, c.ppm);
        rate(hz);
      }
    }
  }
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
