// The netX GPIO counters against their definition: a counter counts chip
// cycles up to its maximum and wraps to 0 (one standing above its maximum
// first runs on to 2^32); a line in PWM mode is high while its counter stands
// at or above its threshold (inverted if asked); every wrap sets the
// counter's raw interrupt flag (also on a counter that nothing watches: no
// interrupt enabled, no line on it). Counters with their lines run over many
// periods on a clock with an offset, with writes of the value, the maximum
// and the control word on the way; every line change must fall on the cycle
// the definition gives (also after a line's threshold is written or the line
// moves to another counter), and the counter, the flags, the core's interrupt
// line and the wrap count read at scripted instants must be what it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/netx51/regs.h"
#include "sim/core/netx_cpu.h"
#include "sim/netx/gpio.h"

namespace sim {
namespace {

using namespace netx_gpio;
constexpr std::uint32_t kRun = netx51::GPIO_COUNTER_CTRL_RUN, kIrqEn = netx51::GPIO_COUNTER_CTRL_IRQ_EN;

std::uint32_t Pwm(int counter, bool invert) {
  return netx51::GPIO_CFG_MODE_PWM | (std::uint32_t(counter) << netx51::GPIO_CFG_COUNTER_SHIFT) |
         (invert ? netx51::GPIO_CFG_INVERT : 0u);
}

// The counter by its definition, cycle by cycle.
struct Model {
  std::uint32_t value = 0, max = 0xFFFFFFFFu;
  bool run = false, irq = false;
  std::uint64_t wraps = 0;
  void Tick() {
    if (!run) return;
    value = value == max ? 0 : value + 1;  // above the maximum it runs on to 2^32 (and wraps there)
    if (value == 0) ++wraps;
  }
};

struct Line {
  int line, counter;
  std::uint32_t tc;
  bool invert;
};

// A write at a cycle: to counter k's value, maximum or control word, or to
// line k's threshold or configuration (v: the counter it moves to).
struct Write {
  std::uint64_t cycle;
  int counter;
  enum { kValue, kMaxWord, kControl, kThreshold, kLineCounter } what;
  std::uint32_t v;
};

TEST(NetxGpio, CounterLinesAndWrapsFallOnTheCyclesTheirDefinitionGives) {
  Scheduler s;
  NetxCpu cpu(s, "netx");
  Clock clock(100'000'000, 37);
  NetxGpio g(s, cpu, clock);
  g.Reset();
  std::vector<std::pair<std::uint64_t, int>> changes;  // cycle, line * 2 + level
  g.onLineChange = [&](int line, bool level) { changes.push_back({clock.CyclesAt(s.Now()), line * 2 + int(level)}); };
  Line lines[] = {{3, 1, 250, false}, {7, 1, 600, true}, {9, 2, 40, false}, {12, 2, 0, false}};
  for (const Line& l : lines) {
    g.Write(kTc.At(l.line), l.tc);
    g.Write(kCfg.At(l.line), Pwm(l.counter, l.invert));
  }

  std::array<Model, 4> m{};
  const std::uint64_t start = 1000;
  // In the order of their cycles (counter 3 has no line; its interrupt is
  // enabled only at the end).
  const Write writes[] = {
      {start, 1, Write::kMaxWord, 999},
      {start, 1, Write::kValue, 0xFFFFF000u},
      {start, 1, Write::kControl, kRun | kIrqEn},
      {start, 2, Write::kMaxWord, 77},
      {start, 2, Write::kControl, kRun},
      {start, 3, Write::kMaxWord, 333},
      {start, 3, Write::kControl, kRun},
      {start + 9000, 2, Write::kValue, 500},
      {start + 12000, 3, Write::kValue, 0xFFFFFF00u},
      {start + 14321, 1, Write::kMaxWord, 640},
      {start + 16000, 9, Write::kThreshold, 20},
      {start + 16500, 3, Write::kThreshold, 100},
      {start + 18000, 3, Write::kValue, 10},
      {start + 18000, 3, Write::kMaxWord, 90},
      {start + 20000, 2, Write::kMaxWord, 1200},
      {start + 22000, 9, Write::kLineCounter, 1},
      {start + 23456, 1, Write::kControl, 0},
      {start + 25000, 1, Write::kValue, 100},
      {start + 26000, 3, Write::kControl, 0},
      {start + 27777, 1, Write::kControl, kRun},
      {start + 29000, 3, Write::kControl, kRun},
      {start + 30000, 9, Write::kThreshold, 60},
      {start + 31000, 2, Write::kValue, 5},
      {start + 32500, 7, Write::kThreshold, 100},
      {start + 33000, 9, Write::kLineCounter, 2},
      {start + 34658, 9, Write::kThreshold, 90},  // at line 9's edge on counter 2
      {start + 35000, 3, Write::kControl, kRun | kIrqEn},
  };
  const std::uint64_t end = start + 40000;
  for (const Write& w : writes) {
    s.At(clock.TimeOfCycle(w.cycle), [&g, &lines, w] {
      if (w.what == Write::kThreshold) return g.Write(kTc.At(w.counter), w.v);
      if (w.what == Write::kLineCounter) {
        for (const Line& l : lines)
          if (l.line == w.counter) g.Write(kCfg.At(l.line), Pwm(int(w.v), l.invert));
        return;
      }
      const std::uint32_t off = w.what == Write::kValue     ? kCnt.At(w.counter)
                                : w.what == Write::kMaxWord ? kMax.At(w.counter)
                                                            : kCtrl.At(w.counter);
      g.Write(off, w.v);
    });
  }
  // Reads at scripted cycles, each checked against the model there.
  std::vector<std::uint64_t> reads;
  for (std::uint64_t c = start + 1; c < end; c += 997) reads.push_back(c);
  for (std::uint64_t c : {start + 4096, start + 4095, start + 5096, start + 14321, start + 23456}) reads.push_back(c);
  std::vector<std::array<std::uint32_t, 7>> got(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    s.At(clock.TimeOfCycle(reads[i]) + 1, [&, i] {
      got[i] = {g.Read(kCnt.At(1)),
                g.Read(kCnt.At(2)),
                g.Read(SIM_REG(R, ulGpio_irq_raw)),
                std::uint32_t(g.Wraps(1) + 10000 * g.Wraps(2)),
                std::uint32_t(cpu.LinePending(int(netx51::NX51_IRQ_GPIO_COUNTER0) + 1)),
                g.Read(kCnt.At(3)),
                std::uint32_t(g.Wraps(3))};
      if (i % 5 == 4) g.Write(SIM_REG(R, ulGpio_irq_raw), 0x1Fu);  // clear the flags now and then
    });
  }
  s.RunUntil(clock.TimeOfCycle(end));

  // The definition, cycle by cycle.
  std::vector<std::pair<std::uint64_t, int>> want;
  std::uint32_t levels = 0, raw = 0;
  auto level = [&](const Line& l) { return (m[l.counter].value >= l.tc) != l.invert; };
  std::size_t nextWrite = 0, nextRead = 0;
  std::vector<std::size_t> order(reads.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return reads[a] < reads[b]; });
  for (std::uint64_t c = 0; c < end; ++c) {
    if (c > 0)
      for (int k = 1; k <= 3; ++k) {
        const std::uint64_t before = m[k].wraps;
        m[k].Tick();
        if (m[k].wraps != before) raw |= 1u << k;
      }
    for (; nextWrite < std::size(writes) && writes[nextWrite].cycle == c; ++nextWrite) {
      const Write& w = writes[nextWrite];
      if (w.what == Write::kValue) m[w.counter].value = w.v;
      if (w.what == Write::kMaxWord) m[w.counter].max = w.v;
      if (w.what == Write::kControl) {
        m[w.counter].run = (w.v & kRun) != 0;
        m[w.counter].irq = (w.v & kIrqEn) != 0;
      }
      for (Line& l : lines) {
        if (l.line != w.counter) continue;
        if (w.what == Write::kThreshold) l.tc = w.v;
        if (w.what == Write::kLineCounter) l.counter = int(w.v);
      }
    }
    for (const Line& l : lines) {
      const bool now = level(l);
      if (now != (((levels >> l.line) & 1u) != 0)) {
        levels ^= 1u << l.line;
        want.push_back({c, l.line * 2 + int(now)});
      }
    }
    for (; nextRead < order.size() && reads[order[nextRead]] == c; ++nextRead) {
      const std::size_t i = order[nextRead];
      // The core sees counter 1's line while its flag is set and enabled.
      const std::array<std::uint32_t, 7> expect = {m[1].value,
                                                   m[2].value,
                                                   raw,
                                                   std::uint32_t(m[1].wraps + 10000 * m[2].wraps),
                                                   std::uint32_t(((raw >> 1) & 1u) != 0 && m[1].irq),
                                                   m[3].value,
                                                   std::uint32_t(m[3].wraps)};
      EXPECT_EQ(got[i], expect) << "read at cycle " << c;
      if (i % 5 == 4) raw = 0;
    }
  }
  EXPECT_EQ(nextRead, order.size());
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(changes, want);
}

// A write that falls on the very cycle of a counter's wrap, before the wrap's
// own event has run in that instant: the wrap is counted and flagged first,
// then the write acts (as the counter ticks before the bus write lands).
TEST(NetxGpio, AWriteOnAWrapsCycleKeepsThatWrap) {
  struct Case {
    const char* name;
    std::uint32_t off, v;
  };
  const Case cases[] = {
      {"threshold of its line", kTc.At(3), 400},
      {"its maximum, the same", kMax.At(1), 999},
      {"its maximum, another", kMax.At(1), 499},
      {"its control word", kCtrl.At(1), kRun | kIrqEn},
      {"its value", kCnt.At(1), 10},
      {"its line's configuration", kCfg.At(3), Pwm(2, false)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scheduler s;
    NetxCpu cpu(s, "netx");
    Clock clock(100'000'000, 0);
    NetxGpio g(s, cpu, clock);
    g.Reset();
    g.Write(kTc.At(3), 250);
    g.Write(kCfg.At(3), Pwm(1, false));
    const std::uint64_t start = 1000, wrap = start + 3000;
    // Scheduled before the counter's edges: at the wrap's instant the write comes first.
    s.At(clock.TimeOfCycle(wrap), [&] { g.Write(k.off, k.v); });
    s.At(clock.TimeOfCycle(start), [&] {
      g.Write(kMax.At(1), 999);
      g.Write(kCtrl.At(1), kRun | kIrqEn);
    });
    std::uint64_t wraps = 0;
    std::uint32_t raw = 0;
    s.At(clock.TimeOfCycle(wrap) + 1, [&] {
      wraps = g.Wraps(1);
      raw = g.Read(SIM_REG(R, ulGpio_irq_raw));
    });
    s.RunUntil(clock.TimeOfCycle(wrap + 5));
    EXPECT_EQ(wraps, 3u);
    EXPECT_EQ(raw & 2u, 2u);
  }
}

}  // namespace
}  // namespace sim
