// The timer model against its recording (timer_record.txt): a table of
// set-ups (counting modes, prescalers, preload on and off, repetition,
// slave reset, DMA requests, a clock with an offset and one whose rate
// changes) driven by a fixed pseudo-random script of register writes and
// trigger pulses, many of them on the very ticks where compare points fall.
// Every output change, interrupt flag change, DMA request, update and
// trigger output is logged with its instant, and the counter and status
// register are read at chosen instants by events scheduled before the
// writes (so a compare event moved behind them shows). The model may get
// faster but must give the same log. When the model changes on purpose,
// record again with DRIVE_RECORD_TIMER=1 and commit the file.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stm32f4/stm32f4.h"
#include "recording.h"
#include "sim/core/cortexm4.h"
#include "sim/stm32/tim.h"

namespace sim {
namespace {

#ifndef DRIVE_TESTS_DIR
#error "DRIVE_TESTS_DIR names the tests folder"
#endif
const std::string kRecording = std::string(DRIVE_TESTS_DIR) + "/sim/timer_record.txt";

using R = stm32f4::TIM_TypeDef;
constexpr std::uint32_t kCr1 = SIM_REG(R, CR1), kCr2 = SIM_REG(R, CR2), kSmcr = SIM_REG(R, SMCR),
                        kDier = SIM_REG(R, DIER), kSr = SIM_REG(R, SR), kEgr = SIM_REG(R, EGR),
                        kCcmr1 = SIM_REG(R, CCMR1), kCcmr2 = SIM_REG(R, CCMR2), kCnt = SIM_REG(R, CNT),
                        kPsc = SIM_REG(R, PSC), kArr = SIM_REG(R, ARR), kRcr = SIM_REG(R, RCR),
                        kCcr1 = SIM_REG(R, CCR1), kDcr = SIM_REG(R, DCR), kDmar = SIM_REG(R, DMAR);
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kDir = 1u << 4, kArpe = 1u << 7;
constexpr std::uint32_t Cms(std::uint32_t m) { return m << 5; }
// Output compare mode and preload of a channel in its CCMR half.
constexpr std::uint32_t Oc(std::uint32_t mode, bool preload) { return (mode << 4) | (preload ? 1u << 3 : 0u); }
constexpr std::uint32_t Ccmr(std::uint32_t lo, std::uint32_t hi) { return lo | (hi << 8); }

// What the script does besides writing compare values.
enum Extra : unsigned {
  kTriggers = 1u << 0,     // slave reset pulses
  kArrWrites = 1u << 1,    // new auto-reload values
  kPscWrites = 1u << 2,    // new prescaler values
  kCntWrites = 1u << 3,    // counter writes
  kUpdates = 1u << 4,      // EGR UG
  kStopStart = 1u << 5,    // CEN off and on
  kClockChange = 1u << 6,  // the timer clock's rate changes once
  kDierWrites = 1u << 7,   // interrupt and DMA enables change
  kModeWrites = 1u << 8,   // compare modes change
  kDmaWrites = 1u << 9,    // channel 2's DMA request writes its compare value (burst register)
};

struct Case {
  const char* name;
  std::uint32_t hz;
  std::int32_t ppm;
  bool bits32, advanced;
  std::uint32_t cr1, cr2, smcr, dier, ccmr1, ccmr2, psc, arr, rcr;
  std::uint32_t ccr[4];
  unsigned extra;
};

constexpr std::uint32_t kPwm1 = 6, kPwm2 = 7, kToggle = 3, kActive = 1, kInactive = 2;
constexpr Case kCases[] = {
    {"UpPreloaded",
     84'000'000,
     0,
     false,
     false,
     kArpe,
     0,
     0,
     0x1Fu,
     Ccmr(Oc(kPwm1, true), Oc(kPwm1, true)),
     Ccmr(Oc(kPwm2, true), Oc(kToggle, true)),
     0,
     199,
     0,
     {50, 100, 150, 199},
     kDierWrites},
    {"UpDirect",
     84'000'000,
     0,
     false,
     false,
     0,
     0,
     0,
     0x1Fu | (0xFu << 9),
     Ccmr(Oc(kPwm1, false), Oc(kActive, false)),
     Ccmr(Oc(kInactive, false), Oc(kPwm2, false)),
     0,
     149,
     0,
     {10, 75, 149, 150},
     kModeWrites | kDmaWrites},
    {"DownPrescaled",
     168'000'000,
     0,
     false,
     false,
     kDir | kArpe,
     0,
     0,
     0x17u | (1u << 8),
     Ccmr(Oc(kPwm1, true), Oc(kPwm2, false)),
     Ccmr(Oc(kToggle, false), 0),
     3,
     99,
     0,
     {20, 60, 99, 0},
     kPscWrites | kArrWrites},
    {"CenterBothAdvanced",
     168'000'000,
     0,
     false,
     true,
     Cms(3) | kArpe,
     2u << 4,
     0,
     0x1Fu,
     Ccmr(Oc(kPwm1, true), Oc(kPwm1, true)),
     Ccmr(Oc(kPwm1, true), Oc(kPwm2, true)),
     0,
     120,
     1,
     {30, 60, 90, 119},
     kUpdates},
    {"CenterDownOnly",
     84'000'000,
     0,
     false,
     false,
     Cms(1),
     0,
     0,
     0x1Fu,
     Ccmr(Oc(kToggle, false), Oc(kPwm2, true)),
     Ccmr(Oc(kPwm1, false), Oc(kPwm2, false)),
     1,
     80,
     0,
     {0, 40, 80, 1},
     kCntWrites},
    {"CenterUpOnlyWithOffset",
     84'000'000,
     250,
     false,
     false,
     Cms(2) | kArpe,
     0,
     0,
     0x1Fu | (1u << 12),
     Ccmr(Oc(kPwm1, true), Oc(kToggle, true)),
     Ccmr(Oc(kPwm2, true), Oc(kPwm1, true)),
     2,
     90,
     0,
     {45, 5, 89, 60},
     kArrWrites | kStopStart},
    {"SlaveReset",
     84'000'000,
     0,
     false,
     false,
     Cms(3) | kArpe | kUrs,
     2u << 4,
     (3u << 4) | 4u,
     0x1Fu | (1u << 10),
     Ccmr(Oc(kPwm1, true), Oc(kPwm2, true)),
     Ccmr(Oc(kPwm1, true), Oc(kPwm2, true)),
     0,
     100,
     0,
     {25, 50, 75, 99},
     kTriggers | kDmaWrites},
    {"ClockChangeAndStops",
     84'000'000,
     0,
     false,
     false,
     kArpe,
     0,
     0,
     0x1Fu,
     Ccmr(Oc(kPwm1, true), Oc(kPwm2, false)),
     Ccmr(Oc(kToggle, true), Oc(kPwm1, false)),
     1,
     60,
     0,
     {15, 30, 45, 60},
     kClockChange | kStopStart | kUpdates},
    {"UpdateDisabledThenEverything",
     168'000'000,
     -120,
     true,
     true,
     kArpe | kUdis,
     2u << 4,
     0,
     0x1Fu | (5u << 8),
     Ccmr(Oc(kPwm1, true), Oc(kPwm1, false)),
     Ccmr(Oc(kToggle, false), Oc(kPwm2, true)),
     0,
     70000,
     2,
     {1000, 35000, 69999, 70001},
     kArrWrites | kPscWrites | kCntWrites | kUpdates | kDierWrites | kModeWrites | kDmaWrites},
};

// A small deterministic generator (the same script on every host).
struct Lcg {
  std::uint32_t x;
  std::uint32_t Next() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

std::string RunCase(const Case& c) {
  Scheduler s;
  CortexM4 cpu(s, "m4");
  Clock clock(c.hz, c.ppm);
  Stm32Timer tim(s, cpu, clock, 29, "TIM", c.bits32, c.advanced);
  std::ostringstream log;
  auto at = [&] { return std::to_string(s.Now()); };
  std::uint32_t irq = 0;
  tim.onIrqFlags = [&](std::uint32_t f) {
    if (f != irq) log << at() << " irq " << f << '\n';
    irq = f;
  };
  tim.onRefChange = [&](int ch, bool level) { log << at() << " ref" << ch << ' ' << level << '\n'; };
  for (int k = 0; k < 5; ++k) tim.dmaRequest[k] = [&, k] { log << at() << " dma" << k << '\n'; };
  if (c.extra & kDmaWrites) {
    // Two compare values in turn, as a circular stream would write them.
    tim.Write(kDcr, (kCcr1 + 4 - kCr1) / 4);
    tim.dmaRequest[2] = [&, turn = 0u]() mutable {
      log << at() << " dma2\n";
      tim.Write(kDmar, ++turn % 2 ? c.arr / 3 : c.arr - c.arr / 4);
    };
  }
  tim.onUpdate = [&] { log << at() << " upd " << tim.Counter() << '\n'; };
  tim.onTrgo.push_back([&] { log << at() << " trgo\n"; });
  auto look = [&] {
    const std::uint32_t sr = tim.Read(kSr);
    log << at() << " look " << tim.Read(kCnt) << ' ' << sr << '\n';
    tim.Write(kSr, ~(sr & 0x1Eu));  // the compare flags seen are cleared
  };

  tim.Write(kPsc, c.psc);
  tim.Write(kArr, c.arr);
  if (c.advanced) tim.Write(kRcr, c.rcr);
  tim.Write(kCcmr1, c.ccmr1);
  tim.Write(kCcmr2, c.ccmr2);
  for (int i = 0; i < 4; ++i) tim.Write(kCcr1 + 4 * i, c.ccr[i]);
  tim.Write(kCr2, c.cr2);
  tim.Write(kSmcr, c.smcr);
  tim.Write(kEgr, 1);  // the preloaded values take effect
  tim.Write(kDier, c.dier);
  tim.Write(kCr1, c.cr1 | kCen);

  // One timer tick in time ticks (nominal), and about 30 periods of script.
  const Time tick = kTicksPerSecond / c.hz * (c.psc + 1);
  const std::uint32_t arrSpan = c.arr < 400 ? c.arr : 400;
  const Time span = tick * 2 * (arrSpan + 1) * 30;
  Lcg rnd{0x1234567u + c.arr};
  // Looks placed before anything else at those instants.
  for (int i = 0; i < 60; ++i) s.At(Time(rnd.Below(std::uint32_t(span / tick))) * tick, look);
  for (int i = 0; i < 400; ++i) {
    // On a timer tick mostly (where compare points fall), now and then between.
    Time t = Time(rnd.Below(std::uint32_t(span / tick))) * tick;
    if (rnd.Below(4) == 0) t += rnd.Below(std::uint32_t(tick));
    const std::uint32_t what = rnd.Below(16);
    const std::uint32_t value = rnd.Below(c.arr + 3);
    const std::uint32_t ch = rnd.Below(4);
    s.At(t, [&, what, value, ch, t] {
      if (what == 6 && c.ppm == 0 && !(c.cr1 & (kDir | Cms(3))) && !(c.extra & kPscWrites)) {
        // A look on the tick of the channel's next compare point, then a
        // write that moves no point: the compare event comes after the look.
        const std::uint32_t cnt = tim.Counter(), cc = tim.ActiveCompare(int(ch) + 1);
        if (cc > cnt && cc <= tim.AutoReload()) s.At((s.Now() / tick + (cc - cnt)) * tick, look);
        tim.Write(kCcr1 + 4 * ch, tim.Read(kCcr1 + 4 * ch));
      } else if (what < 8 || !c.extra) {
        tim.Write(kCcr1 + 4 * ch, what == 7 ? tim.Read(kCcr1 + 4 * ch) : value);  // 7: the same value again
      } else if (what == 8 && (c.extra & kTriggers)) {
        tim.TriggerInput(3);
      } else if (what == 9 && (c.extra & kArrWrites)) {
        tim.Write(kArr, c.arr - value / 4);
      } else if (what == 10 && (c.extra & kPscWrites)) {
        tim.Write(kPsc, value % 3);
      } else if (what == 11 && (c.extra & kCntWrites)) {
        tim.Write(kCnt, value);
      } else if (what == 12 && (c.extra & kUpdates)) {
        tim.Write(kEgr, 1);
      } else if (what == 13 && (c.extra & kStopStart)) {
        tim.Write(kCr1, tim.Read(kCr1) ^ kCen);
      } else if (what == 14 && (c.extra & kDierWrites)) {
        tim.Write(kDier, c.dier & ~(1u << (1 + ch)));
      } else if (what == 15 && (c.extra & kModeWrites)) {
        const std::uint32_t off = ch < 2 ? kCcmr1 : kCcmr2, shift = 8 * (ch % 2);
        const std::uint32_t old = tim.Read(off);
        tim.Write(off, (old & ~(0x7Fu << shift)) | (Oc(value % 8, value & 1u) << shift));
      } else if (c.extra & kClockChange) {
        // As the chip applies a new rate: re-based at this instant first.
        clock.Rebase(s.Now());
        clock.Set(clock.Hz() == c.hz ? c.hz / 2 : c.hz, c.ppm);
        tim.ClockChanged();
      }
      // A look right after some writes, and one at the next tick.
      if (value % 5 == 0) look();
      if (value % 7 == 0) s.At(t + tick, look);
    });
  }
  s.RunUntil(span + tick);
  log << "updates " << tim.updates << " cnt " << tim.Counter() << '\n';
  return log.str();
}

TEST(Stm32Timer, EveryOutputFlagAndCountFallsOnItsRecordedInstant) {
  std::ostringstream all;
  for (const Case& c : kCases) all << "case " << c.name << '\n' << RunCase(c);
  ExpectTheRecordedLog(all.str(), kRecording, "DRIVE_RECORD_TIMER", 2000);
}

// A listener that does not follow a channel in a PWM or forced mode is not
// told of its edges: asked for, the reference is the one a twin that
// follows every channel holds, and once followed the listener is given that
// level and then every edge at the twin's instants. Each counting mode, with
// preloaded compare and auto-reload values written on the way.
TEST(Stm32Timer, AReferenceNotFollowedIsWorkedOutAndCaughtUpWhenFollowed) {
  struct Mode {
    const char* name;
    std::uint32_t cr1;
    bool worked;  // the references not followed are worked out (else stepped)
  };
  for (const Mode& m : {Mode{"up", kArpe, true}, Mode{"up, auto-reload not preloaded", 0, true},
                        Mode{"down", kArpe | kDir, false}, Mode{"centre", kArpe | Cms(3), false}}) {
    SCOPED_TRACE(m.name);
    Scheduler s;
    CortexM4 cpu(s, "m4");
    Clock clock(84'000'000);
    struct Twin {
      explicit Twin(Scheduler& s, CortexM4& cpu, Clock& clock) : tim(s, cpu, clock, 29, "TIM") {}
      Stm32Timer tim;
      std::vector<std::string> log;
      std::array<bool, 4> level{};
    };
    Twin all(s, cpu, clock), some(s, cpu, clock);
    some.tim.FollowRefs(0);
    for (Twin* t : {&all, &some}) {
      t->tim.onRefChange = [&s, t](int ch, bool level) {
        t->log.push_back(std::to_string(s.Now()) + " ref" + std::to_string(ch) + ' ' + std::to_string(level));
        t->level[ch - 1] = level;
      };
      Stm32Timer& tim = t->tim;
      tim.Write(kArr, 99);
      tim.Write(kCcmr1, Ccmr(Oc(6, true), Oc(7, false)));
      tim.Write(kCcmr2, Ccmr(Oc(4, true), Oc(6, true)));
      for (int i = 0; i < 4; ++i) tim.Write(kCcr1 + 4 * i, 20 + 25 * std::uint32_t(i));
      tim.Write(kEgr, 1);
      tim.Write(kCr1, m.cr1 | kCen);
    }
    const Time tick = kTicksPerSecond / 84'000'000;
    const Time span = tick * 100 * 40, follow = span / 2 + 7 * tick;
    Lcg rnd{0xC0FFEEu};
    for (int i = 0; i < 120; ++i) {
      const Time t = Time(rnd.Below(std::uint32_t(span / tick))) * tick + (rnd.Below(3) == 0 ? tick / 2 : 0);
      // Compare values (channel 2's not preloaded), the auto-reload value, now and then the count.
      const std::uint32_t ch = rnd.Below(6), value = rnd.Below(110);
      s.At(t, [&, ch, value] {
        for (Twin* tw : {&all, &some}) {
          if (ch < 4)
            tw->tim.Write(kCcr1 + 4 * ch, value);
          else if (ch == 4)
            tw->tim.Write(kArr, 60 + value / 2);
          else if (value % 8 == 0)
            tw->tim.Write(kCnt, value / 2);
        }
      });
      s.At(Time(rnd.Below(std::uint32_t(span / tick))) * tick + 1 + rnd.Below(std::uint32_t(tick - 1)), [&] {
        for (int c = 1; c <= 4; ++c) {
          ASSERT_EQ(some.tim.Reference(c), all.tim.Reference(c)) << "ch" << c << " at " << s.Now();
          if (s.Now() > follow) { ASSERT_EQ(some.level[c - 1], all.level[c - 1]) << "ch" << c << " at " << s.Now(); }
        }
      });
    }
    std::size_t fromFollow = 0;
    s.At(follow, [&] {
      // Not followed, the references are given only where a write moved the count or a compare value.
      if (m.worked)
        EXPECT_LT(some.log.size(), all.log.size());
      else
        EXPECT_EQ(some.log, all.log);
      some.tim.FollowRefs(0xF);
      EXPECT_EQ(some.level, all.level);
      some.log.clear();
      fromFollow = all.log.size();
    });
    s.RunUntil(span);
    EXPECT_EQ(some.log, std::vector<std::string>(all.log.begin() + std::ptrdiff_t(fromFollow), all.log.end()));
    EXPECT_GT(some.log.size(), 50u);
  }
}

// Restarts by the trigger input at one instant: each gives the update's DMA
// request, trigger output and listener again, and one after a write takes
// what was written (a preloaded compare value), while one after nothing
// changed keeps the compare point the first placed.
TEST(Stm32Timer, EachRestartAtOneInstantIsAnUpdateOfItsOwn) {
  Scheduler s;
  CortexM4 cpu(s, "m4");
  Clock clock(84'000'000);
  Stm32Timer tim(s, cpu, clock, 29, "TIM");
  std::vector<std::string> log;
  auto note = [&](const std::string& what) { log.push_back(std::to_string(s.Now()) + ' ' + what); };
  tim.dmaRequest[0] = [&] { note("dma0"); };
  tim.onTrgo.push_back([&] { note("trgo"); });
  tim.onUpdate = [&] { note("upd"); };
  tim.onRefChange = [&](int ch, bool level) { note("ref" + std::to_string(ch) + ' ' + std::to_string(level)); };
  tim.Write(kArr, 99);
  tim.Write(kCcmr1, Ccmr(Oc(6, true), 0));
  tim.Write(kCcr1, 20);
  tim.Write(kCr2, 2u << 4);          // trigger output: the update
  tim.Write(kSmcr, (3u << 4) | 4u);  // reset mode on ITR3
  tim.Write(kEgr, 1);
  tim.Write(kDier, 1u << 8);  // update DMA request
  tim.Write(kCr1, kArpe | kCen);
  const Time tick = kTicksPerSecond / 84'000'000;
  const Time at = 1000 * tick + 40 * tick;  // mid-period
  s.At(at, [&] {
    tim.TriggerInput(3);
    tim.TriggerInput(3);
    EXPECT_EQ(tim.ActiveCompare(1), 20u);
    tim.Write(kCcr1, 50);
    tim.TriggerInput(3);
    EXPECT_EQ(tim.ActiveCompare(1), 50u);
    tim.TriggerInput(3);
  });
  s.RunUntil(at + 60 * tick);
  const std::string t = std::to_string(at) + ' ';
  std::vector<std::string> fromAt;
  for (const std::string& l : log)
    if (l.rfind(t, 0) == 0 || std::stoull(l) > at) fromAt.push_back(l);
  EXPECT_EQ(fromAt, (std::vector<std::string>{t + "ref1 1", t + "dma0", t + "trgo", t + "upd", t + "dma0", t + "trgo",
                                              t + "upd", t + "dma0", t + "trgo", t + "upd", t + "dma0", t + "trgo",
                                              t + "upd", std::to_string(at + 50 * tick) + " ref1 0"}));
  EXPECT_EQ(tim.Counter(), 60u);
}

}  // namespace
}  // namespace sim
