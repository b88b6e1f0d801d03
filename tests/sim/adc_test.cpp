// The injected conversion of the ADC model: the input taken at the end of
// the sampling time, the result and JEOC from the end of the conversion on,
// in the order of the events of that instant. The model reads the input
// after the sampling instant: code that changes it settles first
// (Scheduler::Settle), as the board does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/stm32/adc.h"
#include "sim/stm32/dma.h"

namespace sim {
namespace {

using R = stm32f4::ADC_TypeDef;
constexpr std::uint32_t kSr = SIM_REG(R, SR), kCr1 = SIM_REG(R, CR1), kCr2 = SIM_REG(R, CR2), kJsqr = SIM_REG(R, JSQR),
                        kJofr1 = SIM_REG(R, JOFR), kJdr1 = SIM_REG(R, JDR);
constexpr std::uint32_t kJeoc = 1u << 2, kJstrt = 1u << 3;
// Channel 3, sampling time 3 cycles: 15 ADC cycles of 100 ticks (42 MHz), the
// input taken after 3 of them.
constexpr Time kSampleAt = 300, kEndAt = 1500;

struct Seen {
  Time t;
  std::uint32_t sr, jdr;
};

TEST(Stm32Adc, InjectedResultFromTheSampleInstantVisibleFromTheEndOn) {
  Scheduler s;
  Stm32Adc adc(s, 0);
  std::uint16_t input = 100;
  auto source = [&](int ch, Time) { return ch == 3 ? input : std::uint16_t(0); };
  adc.SetSource(source);
  adc.Write(kCr2, 1u);  // ADON
  adc.Write(kJsqr, 3u << 15);
  adc.Write(kJofr1, 40);
  std::vector<Seen> seen;
  auto look = [&] { seen.push_back({s.Now(), adc.Read(kSr), adc.Read(kJdr1)}); };
  // Scheduled before the conversion starts: at the end instant it comes
  // before the end (which takes its place at the start).
  s.At(kEndAt, look);
  adc.Write(kCr2, 1u | (1u << 22));  // JSWSTART
  s.At(kSampleAt - 100, [&] {
    s.Settle();
    input = 200;
  });
  s.At(kSampleAt + 100, [&] {
    s.Settle();
    input = 300;  // after the sampling: not in the result
    look();
    s.At(kEndAt, look);  // scheduled after the sampling: sees the end
    s.At(kEndAt - 1, look);
  });
  s.RunUntil(kEndAt + 10);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].t, kSampleAt + 100);
  EXPECT_EQ(seen[0].sr & (kJeoc | kJstrt), kJstrt);
  EXPECT_EQ(seen[1].t, kEndAt - 1);
  EXPECT_EQ(seen[1].sr & kJeoc, 0u);
  EXPECT_EQ(seen[1].jdr, 0u);
  EXPECT_EQ(seen[2].t, kEndAt);  // the one scheduled first
  EXPECT_EQ(seen[2].sr & kJeoc, 0u);
  EXPECT_EQ(seen[3].t, kEndAt);
  EXPECT_EQ(seen[3].sr & kJeoc, kJeoc);
  EXPECT_EQ(seen[3].jdr, 160u);  // 200 less the offset
  EXPECT_EQ(adc.InjectedConversions(), 1u);
  // A trigger while a conversion runs is lost; one after the end starts the next.
  adc.Write(kSr, 0);
  adc.Write(kCr2, 1u | (1u << 22));
  adc.Write(kCr2, 1u | (1u << 22));
  s.RunUntil(s.Now() + kEndAt + 1);
  EXPECT_EQ(adc.InjectedConversions(), 2u);
  EXPECT_EQ(adc.Read(kJdr1), 260u);
  EXPECT_EQ(adc.Read(kSr) & kJeoc, kJeoc);
}

// The input a conversion takes is the one at its sampling instant, however
// late the model reads it: a change that settles first (an event, the host
// between runs) before the sampling is in the result, one after it is not;
// at the sampling instant itself the order of scheduling decides (a change
// scheduled before the start comes first).
TEST(Stm32Adc, AConversionTakesTheInputOfItsSamplingInstant) {
  enum class By { kNone, kEventBeforeStart, kEventAfterStart, kHost };
  struct Case {
    const char* name;
    By by;
    Time at;  // of the change
    std::uint32_t jdr;
  };
  constexpr std::uint32_t kOld = 100 - 40, kNew = 200 - 40;
  const Case cases[] = {
      {"no change", By::kNone, 0, kOld},
      {"just before the sampling", By::kEventAfterStart, kSampleAt - 1, kNew},
      {"at the sampling, scheduled before the start", By::kEventBeforeStart, kSampleAt, kNew},
      {"at the sampling, scheduled after the start", By::kEventAfterStart, kSampleAt, kOld},
      {"just after the sampling", By::kEventAfterStart, kSampleAt + 1, kOld},
      {"after the end", By::kEventAfterStart, kEndAt + 100, kOld},
      {"the host before the sampling", By::kHost, kSampleAt - 100, kNew},
      {"the host between the sampling and the end", By::kHost, kSampleAt + 100, kOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scheduler s;
    Stm32Adc adc(s, 0);
    std::uint16_t input = 100;
    std::vector<Time> asked;
    auto source = [&](int ch, Time at) {
      asked.push_back(at);
      return ch == 3 ? input : std::uint16_t(0);
    };
    adc.SetSource(source);
    adc.Write(kCr2, 1u);        // ADON
    adc.Write(kCr1, 1u << 12);  // discontinuous: one rank per start
    adc.Write(kJsqr, 3u << 15);
    adc.Write(kJofr1, 40);
    const auto change = [&] {
      s.Settle();
      input = 200;
    };
    if (c.by == By::kEventBeforeStart) s.At(c.at, change);
    adc.Write(kCr2, 1u | (1u << 22));  // JSWSTART at 0
    if (c.by == By::kEventAfterStart) s.At(c.at, change);
    if (c.by == By::kHost) {
      s.RunUntil(c.at);
      input = 200;
    }
    s.RunUntil(kEndAt + 500);
    EXPECT_EQ(adc.Read(kSr) & kJeoc, kJeoc);
    EXPECT_EQ(adc.Read(kJdr1), c.jdr);
    EXPECT_EQ(asked, std::vector<Time>{kSampleAt});
  }
}

TEST(Stm32Adc, AnInjectedSequenceConvertsItsRanksOneAfterTheOther) {
  Scheduler s;
  Stm32Adc adc(s, 0);
  auto source = [&](int ch, Time at) { return std::uint16_t(ch * 10 + int(at / kEndAt)); };
  adc.SetSource(source);
  adc.Write(kCr2, 1u);
  // Two ranks (JL = 1): JSQ3 channel 3, JSQ4 channel 5.
  adc.Write(kJsqr, (1u << 20) | (3u << 10) | (5u << 15));
  adc.Write(kCr2, 1u | (1u << 22));
  s.RunUntil(2 * kEndAt - 1);
  EXPECT_EQ(adc.Read(kSr) & kJeoc, 0u);
  EXPECT_EQ(adc.Read(kJdr1), 30u);  // rank 1 at the first sampling
  s.RunUntil(2 * kEndAt);
  EXPECT_EQ(adc.Read(kSr) & kJeoc, kJeoc);
  EXPECT_EQ(adc.Read(kJdr1 + 4), 51u);  // rank 2 sampled in the second conversion
  // Discontinuous mode: one rank per trigger.
  adc.Write(kSr, 0);
  adc.Write(kCr1, 1u << 12);
  adc.Write(kCr2, 1u | (1u << 22));
  s.RunUntil(s.Now() + 3 * kEndAt);
  EXPECT_EQ(adc.Read(kSr) & kJeoc, 0u);
  adc.Write(kCr2, 1u | (1u << 22));
  s.RunUntil(s.Now() + kEndAt + 1);
  EXPECT_EQ(adc.Read(kSr) & kJeoc, kJeoc);
  EXPECT_EQ(adc.InjectedConversions(), 4u);
}

// A start by an edge of the selected trigger (both edges, one rank per
// start) is worked out at the next access or settle as it went at the edge's
// place among the events of its instant: what is seen is what the same start
// by software (JSWSTART) at that place gives at once, with accesses, register
// writes and input changes between the edges and at their instants.
TEST(Stm32Adc, AnEdgeStartIsSeenAsTheSameStartBySoftware) {
  enum What { kStart, kReadSr, kReadJdr1, kReadJdr2, kChange, kSmpr, kChain, kHost };
  struct Step {
    Time at;
    What what;
    Time from = kNever;  // scheduled by an event then (else before the first start)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint32_t jdr1, jdr2;  // at the end
  };
  // Channel 3 (rank 1) and channel 4 (rank 2), 3 sampling cycles: sampled
  // 300 after the start, ended 1500 after it.
  const Case cases[] = {
      {"two starts, read after both", {{0, kStart}, {2000, kStart}, {5000, kReadJdr1}, {5000, kReadJdr2}}, 30, 40},
      {"reads between and during",
       {{0, kStart},
        {200, kReadSr},
        {1000, kReadJdr1},
        {1600, kReadJdr1},
        {2000, kStart},
        {2100, kReadJdr2},
        {3600, kReadSr},
        {3600, kReadJdr2}},
       30,
       40},
      {"reads at the start's instant, before and after it",
       {{2000, kReadSr}, {0, kStart}, {2000, kReadJdr2}, {2000, kStart}, {2000, kReadSr}, {2000, kReadJdr2}},
       30,
       40},
      {"a start at the end instant of the one before: lost, or taken when scheduled after that start",
       {{0, kStart}, {1500, kStart}, {1500, kStart, 100}, {4000, kReadSr}, {4000, kReadJdr2}},
       30,
       40},
      {"input changes at the sampling instants, scheduled before or after the start",
       {{300, kChange}, {0, kStart}, {2300, kChange, 2100}, {2000, kStart, 10}, {2300, kChange}},
       31,
       42},
      {"a sampling time written between the starts",
       {{0, kStart}, {1700, kSmpr}, {2000, kStart}, {2500, kChange}},
       30,
       41},
      {"JDISCEN cleared between the starts",
       {{0, kStart}, {1700, kChain}, {2000, kStart}, {4000, kStart}, {4600, kReadJdr2}, {4600, kReadSr}},
       30,
       40},
      {"the host between the starts and before a sampling",
       {{0, kStart}, {1000, kHost}, {2000, kStart}, {2200, kHost}, {2200, kChange}, {2250, kReadSr}},
       30,
       43},
  };
  constexpr std::uint32_t kSmpr2 = SIM_REG(R, SMPR2);
  constexpr std::uint32_t kOn = 1u | (4u << 16) | (3u << 20);  // ADON, JEXTSEL 4 on both edges
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint64_t>> runs;
    std::vector<std::vector<std::pair<int, Time>>> inputs;
    for (const bool byEdge : {true, false}) {
      Scheduler s;
      Stm32Adc adc(s, 0);
      int changes = 0;
      // What the program reads, and the inputs taken (when the model asks
      // for them is its own matter: they are what they were at the instant).
      std::vector<std::uint64_t> seen;
      std::vector<std::pair<int, Time>> asked;
      auto source = [&](int ch, Time at) {
        asked.emplace_back(ch, at);
        return std::uint16_t(ch * 10 + changes);
      };
      adc.SetSource(source);
      adc.Write(kCr2, kOn);
      adc.Write(kCr1, 1u << 12);
      adc.Write(kJsqr, (1u << 20) | (3u << 10) | (4u << 15));
      bool level = false;
      std::vector<Time> hostAt;
      const auto act = [&](What what) {
        const auto look = [&](std::uint32_t off) {
          seen.push_back(s.Now());
          seen.push_back(adc.Read(off));
        };
        switch (what) {
          case kStart:
            if (byEdge) {
              level = !level;
              adc.InjectedTriggerLevel(4, level);
            } else {
              adc.Write(kCr2, kOn | (1u << 22));
            }
            break;
          case kReadSr:
            look(kSr);
            adc.Write(kSr, 0);
            break;
          case kReadJdr1: look(kJdr1); break;
          case kReadJdr2: look(kJdr1 + 4); break;
          case kChange:
            s.Settle();
            ++changes;
            break;
          case kSmpr: adc.Write(kSmpr2, 1u << 12); break;  // channel 4: 15 cycles
          case kChain: adc.Write(kCr1, 0); break;
          case kHost: break;
        }
      };
      for (const Step& st : c.steps) {
        if (st.what == kHost) {
          hostAt.push_back(st.at);
          continue;
        }
        if (st.from == kNever)
          s.At(st.at, [&act, w = st.what] { act(w); });
        else
          s.At(st.from, [&s, &act, st] { s.At(st.at, [&act, w = st.what] { act(w); }); });
      }
      for (const Time t : hostAt) {
        s.RunUntil(t);
        ++changes;  // the host changes the input between two runs
      }
      s.RunUntil(10'000);
      seen.push_back(adc.Read(kSr));
      seen.push_back(adc.InjectedConversions());
      EXPECT_EQ(adc.Read(kJdr1), c.jdr1) << (byEdge ? "by edge" : "by software");
      EXPECT_EQ(adc.Read(kJdr1 + 4), c.jdr2) << (byEdge ? "by edge" : "by software");
      runs.push_back(seen);
      inputs.push_back(asked);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(inputs[0], inputs[1]);
  }
}

// A settle for some channels only (code that changes only what their
// inputs answer) works out a start and its sampling only where they may
// convert one of those channels; any other conversion takes its input at a
// later settle, as it stood at the sampling instant.
TEST(Stm32Adc, ASettleForOtherChannelsLeavesAConversionToALaterSettle) {
  for (const bool byEdge : {false, true}) {
    SCOPED_TRACE(byEdge ? "by edge" : "by software");
    Scheduler s;
    Stm32Adc adc(s, 0);
    std::vector<std::pair<int, Time>> asked;
    auto source = [&](int ch, Time at) {
      asked.emplace_back(ch, at);
      return std::uint16_t(100);
    };
    adc.SetSource(source);
    constexpr std::uint32_t kOn = 1u | (4u << 16) | (3u << 20);  // ADON, JEXTSEL 4 on both edges
    adc.Write(kCr2, kOn);
    adc.Write(kCr1, 1u << 12);
    adc.Write(kJsqr, 3u << 15);  // channel 3
    adc.Write(kJofr1, 40);
    s.At(0, [&] {
      if (byEdge)
        adc.InjectedTriggerLevel(4, true);
      else
        adc.Write(kCr2, kOn | (1u << 22));
    });
    std::vector<std::size_t> askedBy;
    s.At(kSampleAt + 100, [&] {
      adc.SettleChannels(1u << 4);
      askedBy.push_back(asked.size());
      adc.SettleChannels(1u << 3);
      askedBy.push_back(asked.size());
    });
    s.RunUntil(kEndAt + 100);
    EXPECT_EQ(askedBy, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(asked, (std::vector<std::pair<int, Time>>{{3, kSampleAt}}));
    EXPECT_EQ(adc.Read(kJdr1), 60u);
  }
}

// Each injected start takes the channel of its slot and that channel's
// sampling time as JSQR, SMPR and the ADC clock stand at the start: the
// input is taken after the sampling cycles, the result follows 12 cycles
// later. A rank left over from a longer sequence reads on past JSQ4.
TEST(Stm32Adc, AnInjectedStartTakesTheSlotAndSamplingTimeWrittenBeforeIt) {
  Scheduler s;
  Stm32Adc adc(s, 0);
  constexpr std::uint32_t kSmpr1 = SIM_REG(R, SMPR1), kSmpr2 = SIM_REG(R, SMPR2);
  std::vector<std::pair<Time, int>> sampled;
  auto source = [&](int ch, Time at) {
    sampled.emplace_back(at, ch);
    return std::uint16_t(ch + 1);
  };
  adc.SetSource(source);
  adc.Write(kCr2, 1u);
  struct Step {
    std::uint32_t jsqr, smpr1, smpr2, hz, cr1;
    int channel;
    Time sampleAfter, endAfter;
  };
  constexpr std::uint32_t kDisc = 1u << 12;
  constexpr std::uint32_t kFour = (3u << 20) | 1u | (2u << 5) | (7u << 10) | (4u << 15);
  constexpr std::uint32_t kTwo = (1u << 20) | (5u << 10) | (6u << 15);
  // 100 ticks an ADC cycle at 42 MHz, 200 at 21 MHz.
  const Step steps[] = {
      {3u << 15, 0, 0, 42'000'000, 0, 3, 300, 1500},
      {3u << 15, 0, 1u << 9, 42'000'000, 0, 3, 1500, 2700},          // channel 3: 15 cycles
      {11u << 15, 0, 1u << 9, 42'000'000, 0, 11, 300, 1500},         // channel 11: 3 cycles
      {11u << 15, 2u << 3, 1u << 9, 42'000'000, 0, 11, 2800, 4000},  // channel 11: 28 cycles
      {11u << 15, 2u << 3, 1u << 9, 21'000'000, 0, 11, 5600, 8000},  // half the clock
      // Discontinuous: one rank per start, JSQ1..JSQ4 = 1, 2, 7, 4.
      {kFour, 0, 0, 42'000'000, kDisc, 1, 300, 1500},
      {kFour, 0, 0, 42'000'000, kDisc, 2, 300, 1500},
      // Two ranks (JSQ3 = 5, JSQ4 = 6) with the third rank due: JSQR's bits 20..24.
      {kTwo, 0, 0, 42'000'000, kDisc, 1, 300, 1500},
      {kTwo, 0, 0, 42'000'000, kDisc, 5, 300, 1500},
      {kTwo, 0, 0, 42'000'000, kDisc, 6, 300, 1500},
      {kFour, 0, 0, 42'000'000, kDisc, 1, 300, 1500},
      {kFour, 0, 0, 42'000'000, kDisc, 2, 300, 1500},
      {kFour, 0, 0, 42'000'000, kDisc, 7, 300, 1500},
      // One rank (JSQ4 = 6) with the fourth due: bits 30 on, none.
      {6u << 15, 0, 0, 42'000'000, kDisc, 0, 300, 1500},
      {6u << 15, 0, 0, 42'000'000, kDisc, 6, 300, 1500},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "jsqr " << std::hex << st.jsqr << " smpr " << st.smpr1 << "/" << st.smpr2
                                    << std::dec << " hz " << st.hz);
    adc.Write(kJsqr, st.jsqr);
    adc.Write(kSmpr1, st.smpr1);
    adc.Write(kSmpr2, st.smpr2);
    adc.Write(kCr1, st.cr1);
    adc.SetClock(st.hz);
    adc.Write(kSr, 0);
    sampled.clear();
    const Time t0 = s.Now();
    adc.Write(kCr2, 1u | (1u << 22));
    s.RunUntil(t0 + st.endAfter - 1);
    ASSERT_EQ(sampled.size(), 1u);
    EXPECT_EQ(sampled[0].first, t0 + st.sampleAfter);
    EXPECT_EQ(sampled[0].second, st.channel);
    const std::uint64_t before = adc.InjectedConversions();
    s.RunUntil(t0 + st.endAfter);
    EXPECT_EQ(adc.InjectedConversions(), before + 1);
  }
}

// A continuous regular sequence through its DMA stream: each conversion
// takes the ranks of SQR and the sampling times of SMPR as they stand at
// that conversion, the sequence's length as it stood when the conversion was
// planned, and the next one is planned from the registers then.
TEST(Stm32Adc, ARegularSequenceFollowsTheRanksAndTimesWrittenBetweenItsConversions) {
  Scheduler s;
  CortexM4 cpu(s, "m4");
  Bus bus(cpu);
  Stm32Adc adc(s, 0);
  constexpr std::uint32_t kBase = 0x40012000;
  bus.Map(kBase, 0x100, &adc, "ADC1");
  Stm32Dma dma(cpu, {-1, -1, -1, -1, -1, -1, -1, -1});
  dma.SetBus(&bus);
  dma.AddPeripheral(kBase, 0x100, &adc);
  adc.SetDmaRoute(&dma, 0, 0);
  auto source = [](int ch, Time) { return std::uint16_t(ch * 100); };
  adc.SetSource(source);
  static std::uint16_t mem[8];
  std::memset(mem, 0, sizeof mem);
  using StreamRegs = stm32f4::DMA_Stream_TypeDef;
  const std::uint32_t stream = SIM_REG_ARRAY(stm32f4::DMA_TypeDef, S).At(0);
  dma.Write(stream + SIM_REG(StreamRegs, PAR), kBase + SIM_REG(R, DR));
  dma.Write(stream + SIM_REG(StreamRegs, M0AR), std::uint32_t(std::uintptr_t(mem)));
  dma.Write(stream + SIM_REG(StreamRegs, NDTR), 8);
  dma.Write(stream + SIM_REG(StreamRegs, CR), stm32f4::DMA_SxCR_MINC | stm32f4::DMA_SxCR_PSIZE_16 |
                                                  stm32f4::DMA_SxCR_MSIZE_16 | stm32f4::DMA_SxCR_CIRC |
                                                  stm32f4::DMA_SxCR_EN);
  constexpr std::uint32_t kSqr1 = SIM_REG(R, SQR1), kSqr3 = SIM_REG(R, SQR3), kSmpr2 = SIM_REG(R, SMPR2);
  constexpr std::uint32_t kOn = 1u | (1u << 1) | (1u << 8);  // ADON, CONT, DMA
  adc.Write(kCr2, kOn);
  adc.Write(kSqr1, 1u << 20);  // two ranks
  adc.Write(kSqr3, 3u | (5u << 5) | (9u << 10));
  adc.Write(kSmpr2, 1u << 15);  // channel 5: 15 cycles
  // Channel 3 takes 15 ADC cycles (1500 ticks), channel 5 27: the 4200 of a
  // sequence repeat 50 times in 50 us, simulated as one conversion then.
  adc.Write(kCr2, kOn | (1u << 30));
  EXPECT_EQ(dma.items[0], 2u);
  EXPECT_EQ(mem[0], 300);
  EXPECT_EQ(mem[1], 500);
  s.At(100'000, [&] {
    adc.Write(kSqr3, 7u | (3u << 5) | (9u << 10));
    adc.Write(kSmpr2, 7u << 21);  // channel 7: 492 cycles
    adc.Write(kSqr1, 2u << 20);   // three ranks from the next plan on
  });
  s.RunUntil(209'999);
  EXPECT_EQ(dma.items[0], 2u);
  s.RunUntil(210'000);
  EXPECT_EQ(dma.items[0], 4u);
  EXPECT_EQ(mem[2], 700);
  EXPECT_EQ(mem[3], 300);
  // Three ranks of 49200 + 1500 + 1500 ticks: four sequences fit 50 us.
  s.RunUntil(210'000 + 4 * 52'200 - 1);
  EXPECT_EQ(dma.items[0], 4u);
  s.RunUntil(210'000 + 4 * 52'200);
  EXPECT_EQ(dma.items[0], 7u);
  EXPECT_EQ(mem[4], 700);
  EXPECT_EQ(mem[5], 300);
  EXPECT_EQ(mem[6], 900);
  EXPECT_EQ(adc.regularSequences, 3u);
  // Each result was taken by the stream: EOC is clear.
  EXPECT_EQ(adc.Read(kSr) & (1u << 1), 0u);
}

// A regular sequence through its stream leaves the memory, the stream, its
// interrupt line and the converter's registers as the stream's reads one by
// one through the bus leave them: a buffer per sequence, sequences across
// the wrap or the buffer switch, a stream that stops within a sequence or
// serves another channel, the byte lane of PAR, interrupts on, and a
// finished injected conversion the stream's first read settles.
struct RegularRig {
  static constexpr std::uint32_t kBase = 0x40012000;
  Scheduler s;
  CortexM4 cpu{s, "m4"};
  Bus bus{cpu};
  Stm32Adc adc{s, 0};
  Stm32Dma dma{cpu, {11, -1, -1, -1, -1, -1, -1, -1}};
  std::uint8_t mem[2][80] = {};
  int samples = 0;
  explicit RegularRig(bool direct) {
    bus.Map(kBase, 0x100, &adc, "ADC1");
    dma.SetBus(&bus);
    if (direct) dma.AddPeripheral(kBase, 0x100, &adc);  // else the stream reaches DR through the bus
    adc.SetDmaRoute(&dma, 0, 0);
    adc.SetSource(
        [](void* rig, int ch, Time) { return std::uint16_t(ch * 100 + ++static_cast<RegularRig*>(rig)->samples); },
        this);
  }
  std::vector<std::uint32_t> Seen() {
    using StreamRegs = stm32f4::DMA_Stream_TypeDef;
    const std::uint32_t stream = SIM_REG_ARRAY(stm32f4::DMA_TypeDef, S).At(0);
    std::vector<std::uint32_t> v = {dma.Read(SIM_REG(stm32f4::DMA_TypeDef, LISR)),
                                    dma.Read(stream + SIM_REG(StreamRegs, CR)),
                                    dma.Read(stream + SIM_REG(StreamRegs, NDTR)),
                                    std::uint32_t(dma.items[0]),
                                    std::uint32_t(cpu.IsPending(11)),
                                    std::uint32_t(samples),
                                    adc.Read(kSr),
                                    adc.Read(SIM_REG(R, DR)),
                                    adc.Read(kJdr1)};
    v.insert(v.end(), &mem[0][0], &mem[0][0] + sizeof mem);
    return v;
  }
};

TEST(Stm32Adc, ARegularSequenceThroughItsStreamEndsWhereItsReadsOneByOneWould) {
  constexpr std::uint32_t kMinc = stm32f4::DMA_SxCR_MINC, kP16 = stm32f4::DMA_SxCR_PSIZE_16,
                          kM16 = stm32f4::DMA_SxCR_MSIZE_16, kCirc = stm32f4::DMA_SxCR_CIRC,
                          kDbm = stm32f4::DMA_SxCR_DBM, kTcie = stm32f4::DMA_SxCR_TCIE, kHtie = 1u << 3,
                          kP32 = stm32f4::DMA_SxCR_PSIZE_32, kM32 = stm32f4::DMA_SxCR_MSIZE_32;
  struct Case {
    const char* name;
    std::uint32_t cr, ndtr, ranks, parLane;
    bool leftAligned, injected;
  };
  constexpr Case kCases[] = {
      {"a buffer per sequence", kMinc | kP16 | kM16 | kCirc, 6, 6, 0, false, false},
      {"across the wrap", kMinc | kP16 | kM16 | kCirc, 5, 6, 0, false, false},
      {"sixteen ranks, several turns", kMinc | kP16 | kM16 | kCirc, 7, 16, 0, false, false},
      {"stops within a sequence", kMinc | kP16 | kM16, 4, 6, 0, false, false},
      {"buffer switch", kMinc | kP16 | kM16 | kDbm, 4, 6, 0, false, false},
      {"upper byte of a left-aligned result", kMinc | kP16 | kCirc, 9, 6, 1, true, false},
      {"words, no increment", stm32f4::DMA_SxCR_PSIZE_32 | stm32f4::DMA_SxCR_MSIZE_32 | kCirc, 3, 6, 0, false, false},
      {"a buffer of words per sequence", kMinc | kP32 | kM32 | kCirc, 6, 6, 0, false, false},
      {"a buffer of words per sequence, left-aligned, an injected end", kMinc | kP32 | kM32 | kCirc, 6, 6, 0, true,
       true},
      {"a buffer of words with a turn and a half per sequence", kMinc | kP32 | kM32 | kCirc, 4, 6, 0, false, false},
      {"transfer-complete interrupt", kMinc | kP16 | kM16 | kCirc | kTcie, 8, 6, 0, false, false},
      {"half-transfer interrupt, line up", kMinc | kP16 | kM16 | kCirc | kHtie, 6, 6, 0, false, false},
      {"another channel", kMinc | kP16 | kM16 | kCirc | stm32f4::DMA_SxCR_CHSEL(1), 6, 6, 0, false, false},
      {"an injected end settled by the first read", kMinc | kP16 | kM16 | kCirc, 6, 6, 0, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RegularRig direct(true), viaBus(false);
    std::vector<std::vector<std::uint32_t>> seen[2];
    int i = 0;
    for (RegularRig* r : {&direct, &viaBus}) {
      using StreamRegs = stm32f4::DMA_Stream_TypeDef;
      const std::uint32_t stream = SIM_REG_ARRAY(stm32f4::DMA_TypeDef, S).At(0);
      r->dma.Write(stream + SIM_REG(StreamRegs, PAR), RegularRig::kBase + SIM_REG(R, DR) + c.parLane);
      r->dma.Write(stream + SIM_REG(StreamRegs, M0AR), std::uint32_t(std::uintptr_t(r->mem[0])));
      r->dma.Write(stream + SIM_REG(StreamRegs, M1AR), std::uint32_t(std::uintptr_t(r->mem[1])));
      r->dma.Write(stream + SIM_REG(StreamRegs, NDTR), c.ndtr);
      r->dma.Write(stream + SIM_REG(StreamRegs, CR), c.cr | stm32f4::DMA_SxCR_EN);
      const std::uint32_t on = 1u | (1u << 8) | (c.leftAligned ? 1u << 11 : 0u);  // ADON, DMA, ALIGN
      r->adc.Write(kCr2, on);
      r->adc.Write(SIM_REG(R, SQR1), (c.ranks - 1) << 20);
      r->adc.Write(SIM_REG(R, SQR2), 7u | (8u << 5) | (9u << 10) | (10u << 15) | (11u << 20) | (12u << 25));
      r->adc.Write(SIM_REG(R, SQR3), 1u | (2u << 5) | (3u << 10) | (4u << 15) | (5u << 20) | (6u << 25));
      r->adc.Write(kJsqr, 3u << 15);
      for (int k = 0; k < 4; ++k) {
        // An injected conversion (15 cycles) started just before the sequence
        // (12 ranks and more take 180 cycles and longer) ends within it.
        if (c.injected) r->adc.Write(kCr2, on | (1u << 22));
        r->adc.Write(kCr2, on | (1u << 30));  // SWSTART: one sequence now, one at its end
        seen[i].push_back(r->Seen());
        r->s.RunUntil(r->s.Now() + Us(20));
        seen[i].push_back(r->Seen());
      }
      ++i;
    }
    EXPECT_EQ(direct.dma.items[0] > 0, (c.cr & stm32f4::DMA_SxCR_CHSEL(7)) == 0);  // the stream moves items
    for (std::size_t k = 0; k < seen[0].size(); ++k) EXPECT_EQ(seen[0][k], seen[1][k]) << k;
  }
}

}  // namespace
}  // namespace sim
