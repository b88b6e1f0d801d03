// The test generator's signals, cycle by cycle, against what each signal is
// to be: levels and level times of rectangles and trapezoids, a sine of
// amplitude A at its frequency, a sum of sines at the generator's start
// phases, the band limiter and the torque destination's 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/TestGen.h"
#include "sim/core/image.h"

namespace {

using sysfw::stApi;
using sysfw::stTg;

constexpr double kCycle = 250e-6;

class TestGenSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    stTg = sysfw::ST_TESTGEN{};
    stApi.stSollIst = sysfw::ST_SOLLIST{};
  }
  void TearDown() override { sim::RestoreImage("sysfw"); }

  // Prepares the signal in stTg for the speed setpoint.
  static SGN16 Prepare() {
    switch (stTg.ubType) {
      case sysfw::TG_TYPE_RECT: return sysfw::iTgPrepareRect();
      case sysfw::TG_TYPE_SINE: return sysfw::iTgPrepareSine();
      default: {
        SGN16 r = sysfw::TG_PREP_AGAIN;
        for (int pass = 0; pass < 400 && r == sysfw::TG_PREP_AGAIN; ++pass) r = sysfw::iTgPrepareSineSum();
        return r;
      }
    }
  }
  // Runs the generator for n cycles with the drive enabled, the output of each.
  static std::vector<SGN32> Run(int n) {
    stTg.uwStatus = sysfw::TG_ST_READY | sysfw::TG_ST_RUN;
    stTg.bQRF1 = 1;
    std::vector<SGN32> out;
    for (int i = 0; i < n; ++i) {
      stTg.pfTestGen();
      out.push_back(stApi.stSollIst.slNsetInt);
    }
    return out;
  }
  static void Config(UNS08 type, SGN32 high, SGN32 low, UNS16 periods) {
    stTg.ubType = type;
    stTg.ubDest = sysfw::TG_DEST_SPEED;
    stTg.slAmplH = high;
    stTg.slAmplL = low;
    stTg.uwPer = periods;
  }
};

// Runs of equal values: {value, cycles}.
std::vector<std::pair<SGN32, int>> Runs(const std::vector<SGN32>& v) {
  std::vector<std::pair<SGN32, int>> r;
  for (SGN32 x : v) {
    if (r.empty() || r.back().first != x)
      r.emplace_back(x, 1);
    else
      ++r.back().second;
  }
  return r;
}

TEST_F(TestGenSignal, RectanglesHoldEachLevelForItsTimeAndStopAfterTheirPeriods) {
  struct Row {
    UNS32 th, tl;  // 0.1 ms
    SGN32 high, low;
    UNS16 periods;
    int highCycles, lowCycles;
  };
  const Row rows[] = {
      {100, 50, 3000, -1000, 3, 40, 20},  // 10 ms high, 5 ms low
      {1, 2, 500, -7, 2, 1, 1},           // below one cycle: one cycle each
      {25, 10, -200, -900, 1, 10, 4},     // negative levels
  };
  for (const Row& r : rows) {
    SetUp();
    Config(sysfw::TG_TYPE_RECT, r.high, r.low, r.periods);
    stTg.ulTh = r.th;
    stTg.ulTl = r.tl;
    ASSERT_EQ(Prepare(), sysfw::TG_PREP_DONE);
    const int total = 1 + r.periods * (r.highCycles + r.lowCycles);
    const auto runs = Runs(Run(total + 5));
    // The offset for the cycle the enable is seen, the periods, the offset again.
    std::vector<std::pair<SGN32, int>> want;
    for (int p = 0; p < r.periods; ++p) {
      want.emplace_back(r.high, r.highCycles);
      want.emplace_back(r.low, r.lowCycles);
    }
    std::vector<std::pair<SGN32, int>> inner(runs.begin() + 1, runs.end() - 1);
    EXPECT_EQ(runs.front().first, 0) << r.th;
    EXPECT_EQ(inner, want) << r.th;
    EXPECT_EQ(runs.back(), std::make_pair(SGN32{0}, 5)) << r.th;
    EXPECT_EQ(stTg.uwStatus & (sysfw::TG_ST_RUN | sysfw::TG_ST_DONE), sysfw::TG_ST_DONE);
    EXPECT_EQ(stTg.ubCommand, sysfw::TG_CMD_STOP);
  }
}

TEST_F(TestGenSignal, TrapezoidsRampBetweenTheirLevelsAtTheirRiseAndFallTimes) {
  struct Row {
    UNS32 tr, tf;  // 0.1 ms
    SGN32 high, low;
    SGN32 rise, fall;  // expected change per cycle
  };
  const Row rows[] = {
      {10, 20, 4000, 1000, 750, 375},      // 4 and 8 cycles
      {0, 10, 4000, -2000, 6000, 1500},    // no rise time: the whole difference in one cycle
      {2, 1, 4000, 1000, 3000, 3000},      // below one cycle: one cycle
      {10, 10, -1000, -5000, 1000, 1000},  // negative high level: first approached from above
  };
  for (const Row& r : rows) {
    SetUp();
    Config(sysfw::TG_TYPE_RECT, r.high, r.low, 2);
    stTg.ulTh = 20;  // 8 cycles
    stTg.ulTl = 10;  // 4 cycles
    stTg.ulTr = r.tr;
    stTg.ulTf = r.tf;
    ASSERT_EQ(Prepare(), sysfw::TG_PREP_DONE);
    const std::vector<SGN32> all = Run(200);
    // The two periods: up to the end of the second time at the low level.
    std::size_t end = 0, lows = 0;
    for (const auto& run : Runs(all)) {
      end += run.second;
      if (run.first == r.low && ++lows == 2) break;
    }
    ASSERT_EQ(lows, 2u) << r.tr;
    const std::vector<SGN32> out(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), std::max(r.high, 0)) << r.tr;
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), std::min(r.low, 0)) << r.tr;
    // Every change is one step of the ramp, or the last piece of it to the level.
    for (std::size_t i = 1; i < out.size(); ++i) {
      const SGN32 d = out[i] - out[i - 1];
      const bool boRamp = d > 0 ? d == r.rise : -d == r.fall;
      const bool boLevel = out[i] == r.high || out[i] == r.low;
      EXPECT_TRUE(d == 0 || boRamp || boLevel) << r.tr << " at " << i << ": " << d;
    }
    // The levels are held for their times (once reached) in both periods.
    // (The return's first cycle, a rise and a fall, lands on the low level again when they are equal.)
    int highRuns = 0, lowRuns = 0;
    for (const auto& run : Runs(out)) {
      if (run.first == r.high) {
        EXPECT_EQ(run.second, 8) << r.tr;
        ++highRuns;
      }
      if (run.first == r.low && ++lowRuns == 1) {
        EXPECT_EQ(run.second, 4) << r.tr;
      } else if (run.first == r.low) {
        EXPECT_TRUE(run.second == 4 || (run.second == 5 && r.low > 0 && r.rise == r.fall)) << r.tr;
      }
    }
    EXPECT_EQ(highRuns, 2) << r.tr;
    // Then back to the offset, a step or two a cycle, and finished there.
    std::size_t back = end;
    while (back < all.size() && all[back] != 0) {
      EXPECT_LE(std::abs(all[back] - all[back - 1]), r.rise + r.fall) << r.tr << " at " << back;
      ++back;
    }
    EXPECT_LE(back - end, static_cast<std::size_t>(std::abs(r.low) / std::min(r.rise, r.fall) + 2)) << r.tr;
    EXPECT_EQ(all.back(), 0) << r.tr;
    EXPECT_EQ(stTg.uwStatus & sysfw::TG_ST_DONE, sysfw::TG_ST_DONE) << r.tr;
  }
  // A level difference smaller than the ramp's cycles gives no step.
  SetUp();
  Config(sysfw::TG_TYPE_RECT, 3, 0, 1);
  stTg.ulTr = 10;
  EXPECT_EQ(Prepare(), sysfw::TG_PREP_ABORT);
}

TEST_F(TestGenSignal, ASineIsTheAmplitudeTimesTheSineOfItsFrequency) {
  struct Row {
    UNS16 freq;  // 0.1 Hz
    SGN32 amplitude;
    int cycles;
  };
  const Row rows[] = {{1, 10000, 40000}, {20000, 10000, 10}, {500, 1 << 29, 400}, {73, 123, 2000}};
  for (const Row& r : rows) {
    SetUp();
    Config(sysfw::TG_TYPE_SINE, r.amplitude, 0, 0);
    stTg.uwFreq = r.freq;
    ASSERT_EQ(Prepare(), sysfw::TG_PREP_DONE);
    const std::vector<SGN32> out = Run(r.cycles);
    // The table has 600 entries a period: a sample is off by at most one entry's change.
    // and the phase restarts at exactly 0 each period (a fraction of an entry lost).
    const double tol = r.amplitude * (1.5 * 2 * M_PI / 600 + 4.0 / 32768) + 2;
    double worst = 0;
    for (int i = 0; i < r.cycles; ++i) {
      const double want = r.amplitude * std::sin(2 * M_PI * (r.freq / 10.0) * i * kCycle);
      worst = std::max(worst, std::abs(out[i] - want));
    }
    EXPECT_LE(worst, tol) << r.freq;
    // The periods counted: 40000 / freq cycles each.
    EXPECT_EQ(stTg.uwActPeriod, static_cast<int>(r.cycles * r.freq / 40000)) << r.freq;
  }
  SetUp();
  Config(sysfw::TG_TYPE_SINE, 1000, 0, 0);
  for (UNS16 f : {0, 20001}) {
    stTg.uwFreq = f;
    EXPECT_EQ(sysfw::iTgPrepareSine(), sysfw::TG_PREP_AGAIN) << f;
    EXPECT_EQ(stTg.ubError, 8) << f;
  }
}

TEST_F(TestGenSignal, ASumOfSinesIsTheMeanOfItsSinesAtTheGeneratorsStartPhases) {
  struct Row {
    UNS16 low, high, count;
    SGN32 amplitude, steady;
  };
  const Row rows[] = {{10, 30, 3, 20000, 0}, {25, 25, 1, 8000, 100}, {10, 2009, 2000, 1 << 20, -300}};
  for (const Row& r : rows) {
    SetUp();
    Config(sysfw::TG_TYPE_SINE_SUM, r.amplitude, 0, 0);
    stTg.uwFreqL = r.low;
    stTg.uwFreqH = r.high;
    stTg.uwFreqCnt = r.count;
    stTg.slSteadyComponent = r.steady;
    ASSERT_EQ(Prepare(), sysfw::TG_PREP_DONE);
    // The start phases: a linear congruential generator from 1, ten bits of each value.
    std::vector<double> phase, freq;
    std::uint32_t next = 1;
    const int step = r.count > 1 ? (r.high - r.low) / (r.count - 1) : 0;
    for (int n = 0; n < r.count; ++n) {
      next = next * 1103515245u + 12345u;
      phase.push_back(double((next >> 21) & 0x3FF) / 1024.0);
      freq.push_back((r.low + n * step) / 10.0);
    }
    const int cycles = 40000 / r.low;  // one period of the lowest frequency
    const std::vector<SGN32> out = Run(cycles);
    // The interpolated table's few units, and the phase step's rounding (2^32 / 107374
    // is 40000 cycles for 0.1 Hz to within 2e-6) over the period at the highest frequency.
    const double tol = r.amplitude * (8.0 / 32768 + 2 * M_PI * (r.high / 10.0) * cycles * kCycle * 2e-6) + 2;
    double worst = 0;
    for (int i = 0; i < cycles; ++i) {
      double sum = 0;
      for (int n = 0; n < r.count; ++n) sum += std::sin(2 * M_PI * (phase[n] + freq[n] * i * kCycle));
      worst = std::max(worst, std::abs(out[i] - (r.steady + r.amplitude * sum / r.count)));
    }
    EXPECT_LE(worst, tol) << r.count;
    EXPECT_EQ(stTg.uwActPeriod, 1) << r.count;
  }
  SetUp();
  Config(sysfw::TG_TYPE_SINE_SUM, 1000, 0, 0);
  // Lowest below 1 Hz, highest above 2000 Hz, reversed, too close for the count, no count.
  const UNS16 bad[][3] = {{9, 100, 2}, {10, 20001, 2}, {50, 40, 2}, {10, 12, 4}, {10, 100, 0}, {10, 5000, 2001}};
  for (const auto& b : bad) {
    stTg.uwFreqL = b[0];
    stTg.uwFreqH = b[1];
    stTg.uwFreqCnt = b[2];
    stTg.ubError = 0;
    EXPECT_EQ(sysfw::iTgPrepareSineSum(), sysfw::TG_PREP_AGAIN) << b[0] << " " << b[1] << " " << b[2];
    EXPECT_EQ(stTg.ubError, 8);
  }
}

TEST_F(TestGenSignal, TheBandLimiterClampsOnlyOutsideTheBandAndTheTorqueTakesTheLow16Bits) {
  struct Row {
    UNS08 dest;
    SGN32 before, after;
  };
  const Row rows[] = {{sysfw::TG_DEST_LIMIT_SPEED, 800, 500},   {sysfw::TG_DEST_LIMIT_SPEED, -900, -500},
                      {sysfw::TG_DEST_LIMIT_SPEED, 499, 499},   {sysfw::TG_DEST_LIMIT_SPEED, -500, -500},
                      {sysfw::TG_DEST_LIMIT_TORQUE, 1200, 500}, {sysfw::TG_DEST_LIMIT_TORQUE, -32768, -500},
                      {sysfw::TG_DEST_LIMIT_TORQUE, 100, 100}};
  for (const Row& r : rows) {
    SetUp();
    stTg.ubDest = r.dest;
    stTg.slAmplH = 500;
    stTg.pfTestGen = sysfw::iTgLimit;
    stTg.uwStatus = sysfw::TG_ST_RUN;
    stApi.stSollIst.slNsetInt = r.before;
    stApi.stSollIst.swTorqueInt = static_cast<SGN16>(r.before);
    stTg.pfTestGen();
    const SGN32 v = r.dest == sysfw::TG_DEST_LIMIT_SPEED ? stApi.stSollIst.slNsetInt : stApi.stSollIst.swTorqueInt;
    EXPECT_EQ(v, r.after) << r.before;
  }
  // Halted: nothing moves.
  stApi.stSollIst.swTorqueInt = 2000;
  stTg.uwStatus = sysfw::TG_ST_RUN | sysfw::TG_ST_HALT;
  stTg.pfTestGen();
  EXPECT_EQ(stApi.stSollIst.swTorqueInt, 2000);

  SetUp();
  Config(sysfw::TG_TYPE_RECT, 0x12345, -0x10002, 1);
  stTg.ubDest = sysfw::TG_DEST_TORQUE;
  stTg.ulTh = stTg.ulTl = 10;
  ASSERT_EQ(Prepare(), sysfw::TG_PREP_DONE);
  stTg.uwStatus = sysfw::TG_ST_RUN;
  stTg.bQRF1 = 1;
  std::vector<SGN16> out;
  for (int i = 0; i < 9; ++i) {
    stTg.pfTestGen();
    out.push_back(stApi.stSollIst.swTorqueInt);
  }
  EXPECT_EQ(out[1], 0x2345);
  EXPECT_EQ(out[5], -2);  // 0xFFFE
}

}  // namespace
