#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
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

TEST(Scheduler, AnActionOnTheHeapGoesOnceWhetherItRunsIsCancelledOrIsLeftQueued) {
  // A capture that is not trivially copyable puts the action on the heap;
  // each copy of the shared value goes exactly once: after its run, at its
  // cancel, or with the scheduler.
  const auto value = std::make_shared<int>(0);
  {
    Scheduler s;
    s.At(Us(1), [value] { ++*value; });
    const auto cancelled = s.At(Us(2), [value] { *value += 10; });
    s.At(Us(20), [value] { *value += 100; });
    EXPECT_EQ(value.use_count(), 4);
    s.Cancel(cancelled);
    EXPECT_EQ(value.use_count(), 3);
    s.RunUntil(Us(10));
    EXPECT_EQ(*value, 1);
    EXPECT_EQ(value.use_count(), 2);
  }
  EXPECT_EQ(*value, 1);
  EXPECT_EQ(value.use_count(), 1);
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

// A reference keeps every entry as (time, order of scheduling); each event
// and each end of a wait must be the reference's first one when it comes.
// Events schedule, retime (often onto their own or a neighbour's instant)
// and cancel others, and with wakes end the fibres' waits early; the fibres
// wait for instants the events share.
struct MixRun {
  int mismatches = 0;
  std::size_t events = 0;
  int waits = 0;
  int wakes = 0;
};

MixRun RunMix(int fibres, bool wakes) {
  struct Ref {
    Time t;
    std::uint64_t seq;
    int label;  // < 0: the wait of fibre -1 - label
  };
  Scheduler s;
  std::vector<Ref> pending;
  std::vector<Scheduler::EventId> ids;
  std::uint64_t seq = 0;
  std::uint32_t rng = 12345;
  const auto next = [&rng](std::uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  };
  const Time steps[] = {0, 0, 1, 2, 3, 5, 40, 1000};
  const auto later = [&] { return s.Now() + steps[next(8)]; };
  std::vector<int> ran;
  MixRun run;
  const auto first = [&pending] {
    return std::min_element(pending.begin(), pending.end(),
                            [](const Ref& a, const Ref& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
  };
  const auto comes = [&](int label) {
    const auto f = first();
    if (f == pending.end() || f->label != label || f->t != s.Now()) ++run.mismatches;
    if (f != pending.end()) pending.erase(f);
  };
  std::vector<std::unique_ptr<Context>> ctx;
  std::vector<bool> waiting(std::size_t(fibres), false), woken(std::size_t(fibres), false);
  const auto wake = [&](int f) {
    const std::size_t k = std::size_t(f);
    s.Wake(ctx[k].get());
    if (!waiting[k] || woken[k]) return;
    // Its wait ends now, after what is due now.
    for (Ref& r : pending)
      if (r.label == -1 - f) r = {s.Now(), seq++, r.label};
    woken[k] = true;
    ++run.wakes;
  };
  std::function<void(int)> action;
  const auto schedule = [&](Time t) {
    const int label = int(ids.size());
    ids.push_back(s.At(t, [&action, label] { action(label); }));
    pending.push_back({t, seq++, label});
  };
  // An event placed at a mark taken before a wake in the same action runs
  // before the woken fibre.
  const auto scheduleAtMark = [&](std::uint64_t mark, std::uint64_t refSeq) {
    const int label = int(ids.size());
    ids.push_back(s.AtMark(s.Now(), mark, [&action, label] { action(label); }));
    pending.push_back({s.Now(), refSeq, label});
  };
  action = [&](int label) {
    comes(label);
    ran.push_back(label);
    for (std::uint32_t k = 2 + next(3); k > 0 && ran.size() < 3000; --k) {
      if (wakes && next(8) == 0) {
        const std::uint64_t mark = s.Mark();
        const std::uint64_t refSeq = seq++;
        wake(int(next(std::uint32_t(fibres))));
        scheduleAtMark(mark, refSeq);
        continue;
      }
      if (wakes && next(4) == 0) wake(int(next(std::uint32_t(fibres))));
      const std::uint32_t op = next(8);
      std::vector<Ref*> events;
      for (Ref& r : pending)
        if (r.label >= 0) events.push_back(&r);
      if ((op < 4 && events.size() < 24) || events.empty()) {
        schedule(later());
        continue;
      }
      Ref& r = *events[next(std::uint32_t(events.size()))];
      if (op == 7) {
        s.Cancel(ids[std::size_t(r.label)]);
        r = pending.back();
        pending.pop_back();
        continue;
      }
      // Onto its own instant, a neighbour's, or a new one.
      const Ref& other = *events[next(std::uint32_t(events.size()))];
      const Time t = op <= 4 ? r.t : op == 5 ? other.t : later();
      EXPECT_TRUE(s.Retime(ids[std::size_t(r.label)], t));
      r.t = t;
      r.seq = seq++;
    }
  };
  for (int f = 0; f < fibres; ++f) {
    ctx.push_back(std::make_unique<Context>(s, "fibre", [&, f] {
      const std::size_t k = std::size_t(f);
      for (;;) {
        comes(-1 - f);
        waiting[k] = false;
        ++run.waits;
        const Time t = later();
        pending.push_back({t, seq++, -1 - f});
        waiting[k] = true;
        const bool early = s.WaitUntil(t);
        if (early != woken[k]) ++run.mismatches;
        woken[k] = false;
      }
    }));
    s.Start(ctx.back().get(), 0);
    pending.push_back({0, seq++, -1 - f});
  }
  for (int i = 0; i < 8; ++i) schedule(Time(i % 3));
  s.RunUntil(Us(100));
  run.events = ran.size();
  return run;
}

TEST(Scheduler, AnyMixOfEventsRetimesCancelsAndWaitsRunsInTimeThenScheduleOrder) {
  const MixRun run = RunMix(1, false);
  EXPECT_EQ(run.mismatches, 0);
  EXPECT_GE(run.events, 3000u);
  EXPECT_GT(run.waits, 500);
}

TEST(Scheduler, FibresThatWaitHandOverAndAreWokenInTimeThenScheduleOrder) {
  // Three fibres wait on the events' instants and hand over to each other;
  // the events also end their waits early (the wait then ends now, after
  // what is due now, and reports it).
  const MixRun run = RunMix(3, true);
  EXPECT_EQ(run.mismatches, 0);
  EXPECT_GE(run.events, 3000u);
  EXPECT_GT(run.waits, 500);
  EXPECT_GT(run.wakes, 100);
}

TEST(Scheduler, AContextDestroyedWhileItsResumeIsQueuedLeavesTheQueue) {
  Scheduler s;
  int fibreRuns = 0;
  std::vector<Time> ran;
  {
    Context gone(s, "gone", [&] { ++fibreRuns; });
    s.Start(&gone, Us(2));
    s.At(Us(1), [&] { ran.push_back(s.Now()); });
    EXPECT_EQ(s.QueueLength(), 2u);
  }
  EXPECT_EQ(s.QueueLength(), 1u);
  s.At(Us(3), [&] { ran.push_back(s.Now()); });
  s.RunUntil(Us(10));
  EXPECT_EQ(fibreRuns, 0);
  EXPECT_EQ(ran, (std::vector<Time>{Us(1), Us(3)}));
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
