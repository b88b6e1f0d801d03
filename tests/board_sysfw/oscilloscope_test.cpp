// The oscilloscope on the whole board, set up and read out through the
// database as a commissioning tool does (P-0-1349, P-0-1271, P-0-1274): a
// speed step of the test generator triggers the record, and the record is
// checked against the setpoint and the plant's speed as the test saw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Oszilloskop.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Global/System/Modules/TestGen.h"
#include "tests/board_sysfw/tool_board.h"

namespace {

using sim::Ms;
using sim::Us;
using namespace tool_board;

constexpr double kRpmUnit = 1e-4;              // the drive's speed unit
constexpr std::uint32_t kSetpoint = kP + 123;  // P-0-0123, the internal speed setpoint (32 bits)
constexpr std::uint32_t kSpeed = 40;           // S-0-0040, the actual speed (32 bits)
constexpr std::uint32_t kEnableOn = 33031;     // status bit: drive enable on
constexpr std::uint32_t kPosition = 51;        // S-0-0051, the actual position (32 bits)

struct Channel {
  std::uint32_t source;
  std::uint16_t cond = 0;
  std::int32_t level = 0;
  std::uint16_t time = 0;
};

// P-0-1349: time base (ns), pre-trigger percent, mode bits, buffer bytes, channels 0...
std::vector<std::uint8_t> Config2(std::uint32_t ns, std::uint16_t pre, std::uint16_t mode, std::uint16_t bytes,
                                  const std::vector<Channel>& ch) {
  std::vector<std::uint8_t> l(16 + 20 * ch.size(), 0);
  db_test::Put16(l, 0, static_cast<std::uint16_t>(l.size()));
  db_test::Put16(l, 2, 176);
  db_test::Put32(l, 4, ns);
  db_test::Put16(l, 8, pre);
  db_test::Put16(l, 10, mode);
  db_test::Put16(l, 12, bytes);
  for (std::size_t i = 0; i < ch.size(); ++i) {
    const std::size_t o = 16 + 20 * i;
    db_test::Put16(l, o + 2, static_cast<std::uint16_t>(i));
    db_test::Put32(l, o + 4, ch[i].source);
    db_test::Put16(l, o + 8, ch[i].time);
    db_test::Put16(l, o + 10, ch[i].cond);
    db_test::Put32(l, o + 16, static_cast<std::uint32_t>(ch[i].level));
  }
  return l;
}

struct OscSuite {
  static constexpr const char* kName = "oscilloscope";
};

class OscBoard : public ToolBoard<OscSuite> {
 protected:
  int Configure(const std::vector<std::uint8_t>& l) { return WriteList(sysfw::ID_OSC_CONFIG2, l.data(), l.size()); }
  int Command(int c) {
    const int r = client->Write(sysfw::ID_OSC_CONTROL, c, 2).code;
    board->RunFor(Ms(5));  // the module's task takes the command
    return r;
  }
  std::uint32_t Status() { return Read(sysfw::ID_OSC_CONTROL) & 0xFFFF; }
  // The test generator's rectangle on the speed setpoint (high for th, then
  // low at 0 for tl, in 0.1 ms; periods 0 = endless), initialised.
  void InitRectangle(UNS32 th, UNS32 tl, SGN32 high, UNS16 periods) {
    sysfw::ST_ID_CFG tg{};
    tg.uwActLen = tg.uwMaxLen = sizeof tg;
    tg.uwType = sysfw::TG_TYPE_RECT;
    tg.uwDest = sysfw::TG_DEST_SPEED;
    tg.ulTh = th;
    tg.ulTl = tl;
    tg.uwPer = periods;
    tg.slAh = high;
    ASSERT_EQ(WriteList(sysfw::ID_TG_CONFIG, &tg, sizeof tg), 0);
    ASSERT_EQ(client->Write(sysfw::ID_TG_COMMAND, sysfw::TG_CMD_INIT, 2).code, 0);
    ASSERT_TRUE(WaitFor(
        sysfw::ID_TG_COMMAND, [](std::uint32_t s) { return (s & sysfw::TG_ST_READY) != 0; }, 3));
  }
  // The fast ring through P-0-0377..0380, oldest word first.
  std::vector<std::uint16_t> FastRecord() {
    std::vector<std::uint16_t> w;
    for (std::uint32_t q = 0; q < 4; ++q) {
      const std::vector<std::uint8_t> l = ReadList(sysfw::ID_OSC_FAST1 + q);
      EXPECT_EQ(l.size(), 65534u) << q;
      for (std::size_t o = 4; o + 1 < l.size(); o += 2) w.push_back(static_cast<std::uint16_t>(l[o] | (l[o + 1] << 8)));
    }
    return w;
  }
  // The record, oldest sample first, as 16-bit words.
  std::vector<std::uint16_t> Record() {
    const std::vector<std::uint8_t> l = ReadList(sysfw::ID_OSC_DATA);
    std::vector<std::uint16_t> w;
    for (std::size_t o = 6; o + 1 < l.size(); o += 2) w.push_back(static_cast<std::uint16_t>(l[o] | (l[o + 1] << 8)));
    return w;
  }
};

TEST_F(OscBoard, ASpeedStepIsRecordedWithItsPreTriggerAndFollowsThePlant) {
  constexpr double kRpm = 400;
  const auto n = static_cast<SGN32>(kRpm / kRpmUnit);
  // The step: the test generator's rectangle from 0 to n on the speed setpoint.
  ASSERT_NO_FATAL_FAILURE(InitRectangle(8000, 1000, n, 1));

  // 500 µs a sample, 25 % before the trigger, 1200 samples of 10 bytes: the
  // setpoint (trigger rising through half the step), the speed, the enable bit.
  ASSERT_EQ(
      Configure(Config2(500000, 25, 0, 12000, {{kSetpoint, sysfw::OSC_TRIG_RISING, n / 2}, {kSpeed}, {kEnableOn}})), 0);
  const std::vector<std::uint8_t> back = ReadList(sysfw::ID_OSC_CONFIG2);
  ASSERT_EQ(back.size(), 176u);
  std::uint32_t ns = 0;
  std::memcpy(&ns, &back[4], 4);
  EXPECT_EQ(ns, 500000u);
  EXPECT_EQ(back[12] | (back[13] << 8), 12000);

  ASSERT_EQ(Rf(1), 0);
  ASSERT_TRUE(CtlfwEnabled());
  ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
  // (The status word of a started recorder shows bits 0-5 and the triggers' states.)
  EXPECT_EQ(Status() & (sysfw::OSC_STATE_STARTED | sysfw::OSC_STATE_ERROR), sysfw::OSC_STATE_STARTED);
  EXPECT_TRUE(sysfw::stOsc.ubState & sysfw::OSC_STATE_RUNNING);
  // The pre-trigger part fills (300 samples, 150 ms) before the trigger is armed.
  board->RunFor(Ms(100));
  EXPECT_EQ(Status() & sysfw::OSC_STATE_PRETRIGGER, 0u);
  board->RunFor(Ms(100));
  EXPECT_EQ(Status() & sysfw::OSC_STATE_PRETRIGGER, sysfw::OSC_STATE_PRETRIGGER);

  // What the test sees every 250 µs: the setpoint and the plant's speed.
  struct Seen {
    sim::Time t;
    SGN32 setpoint;
    double rpm;
  };
  std::vector<Seen> seen;
  bool sampling = true;
  std::function<void()> sample = [&] {
    if (!sampling) return;
    seen.push_back({board->sched.Now(), sysfw::stApi.stSollIst.slNsetInt, board->plant.OmegaMech() * 60 / (2 * M_PI)});
    board->sched.After(Us(250), sample);
  };
  sample();
  ASSERT_EQ(client->Write(sysfw::ID_TG_COMMAND, sysfw::TG_CMD_START, 2).code, 0);
  ASSERT_TRUE(WaitFor(
      sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_COMPLETE) != 0; }, 3))
      << Status();
  sampling = false;
  EXPECT_EQ(Status() & 0xFF, sysfw::OSC_STATE_STARTED | sysfw::OSC_STATE_TRIGGERED | sysfw::OSC_STATE_COMPLETE);

  const std::vector<std::uint16_t> w = Record();
  ASSERT_EQ(w.size(), 6000u);
  struct Sample {
    SGN32 setpoint, speed;
    int enable;
  };
  std::vector<Sample> rec;
  for (std::size_t i = 0; i + 4 < w.size(); i += 5)
    rec.push_back(
        {SGN32(w[i] | (std::uint32_t(w[i + 1]) << 16)), SGN32(w[i + 2] | (std::uint32_t(w[i + 3]) << 16)), w[i + 4]});
  ASSERT_EQ(rec.size(), 1200u);
  // The trigger sample (the first at the step) sits at the pre-trigger position.
  std::size_t trig = 0;
  while (trig < rec.size() && rec[trig].setpoint < n / 2) ++trig;
  EXPECT_EQ(trig, 299u);
  for (std::size_t i = 0; i < rec.size(); ++i) {
    ASSERT_EQ(rec[i].setpoint, i < trig ? 0 : n) << i;
    ASSERT_EQ(rec[i].enable, 1) << i;
  }
  // Each recorded speed is the plant's within a few ms: sample i was taken
  // (i - trig) × 500 µs after the step the test saw.
  std::size_t step = 0;
  while (step < seen.size() && seen[step].setpoint < n / 2) ++step;
  ASSERT_LT(step, seen.size());
  double worst = 0;
  for (std::size_t i = 0; i < rec.size(); ++i) {
    const sim::Time t = seen[step].t + static_cast<sim::Time>((double(i) - double(trig)) * double(Us(500)));
    double lo = 1e9, hi = -1e9;
    for (const Seen& s : seen) {
      if (s.t + Ms(3) < t || s.t > t + Us(500)) continue;
      lo = std::min(lo, s.rpm);
      hi = std::max(hi, s.rpm);
    }
    if (lo > hi) continue;  // before the test began to look
    const double r = rec[i].speed * kRpmUnit;
    worst = std::max(worst, std::max(lo - r, r - hi));
  }
  EXPECT_LE(worst, 0.02 * kRpm);
  // The speed in the record reaches the step.
  EXPECT_NEAR(rec.back().speed * kRpmUnit, kRpm, 0.03 * kRpm);
  // The last values and the sample count read through P-0-1273.
  const std::vector<std::uint8_t> v = ReadList(sysfw::ID_OSC_VALUES);
  ASSERT_EQ(v.size(), 38u);
  SGN32 last = 0;
  std::memcpy(&last, &v[6], 4);
  EXPECT_EQ(last, n);
  EXPECT_TRUE(board->Diagnoses().empty());
}

TEST_F(OscBoard, StartsTheTimeBaseCannotCarryAreRefused) {
  const Channel s{kSetpoint}, t{kSetpoint, sysfw::OSC_TRIG_RISING, 1};
  struct Row {
    std::uint32_t ns;
    std::uint16_t mode;
    std::vector<Channel> ch;
    std::uint32_t error;  // 0: started
  };
  const Row rows[] = {
      {250000, 0, {s, s}, 0},
      {250000, 0, {s, s, s}, 36},            // three channels at 250 µs
      {500000, 0, {s, s, s, s}, 0},          // four at 500 µs
      {500000, 0, {s, s, s, s, s}, 36},      // five
      {500000, 0x200, {s, s, s, s, s}, 37},  // five read asynchronously
      {500000, 0, {t, t, t, t}, 0},          // four stored and four triggers: the whole budget
      {1000000, 0, {t, t, t, t, t, t, t, t}, 0},
      {312500, 0, {s}, 34},  // accepted, read back as 125000, no sampler period
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Command(sysfw::OSC_CMD_RESET), 0);
    ASSERT_EQ(Configure(Config2(r.ns, 25, r.mode, 8000, r.ch)), 0);
    ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
    const std::uint32_t st = Status();
    if (r.error == 0) {
      EXPECT_EQ(st & (sysfw::OSC_STATE_STARTED | sysfw::OSC_STATE_ERROR), sysfw::OSC_STATE_STARTED) << r.ns;
      ASSERT_EQ(Command(sysfw::OSC_CMD_STOP), 0);
    } else {
      EXPECT_EQ(st & (sysfw::OSC_STATE_STARTED | sysfw::OSC_STATE_ERROR), sysfw::OSC_STATE_ERROR) << r.ns;
      EXPECT_EQ(st >> 8, r.error) << r.ns << " " << r.ch.size();
    }
  }
  const std::vector<std::uint8_t> back = ReadList(sysfw::ID_OSC_CONFIG2);
  std::uint32_t ns = 0;
  std::memcpy(&ns, &back[4], 4);
  EXPECT_EQ(ns, 125000u);
  // A pre-trigger beyond 100 % is refused by the fast recorder too.
  ASSERT_EQ(Command(sysfw::OSC_CMD_RESET), 0);
  ASSERT_EQ(Configure(Config2(250000, 356, 3 | (4 << 11), 8000, {})), 0);
  ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
  EXPECT_EQ(Status() >> 8, 35u);
  // The configuration is refused while the recorder runs.
  ASSERT_EQ(Command(sysfw::OSC_CMD_RESET), 0);
  ASSERT_EQ(Configure(Config2(500000, 25, 0, 8000, {s})), 0);
  ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
  ASSERT_EQ(Configure(Config2(250000, 25, 0, 8000, {s, s})), 0);
  EXPECT_TRUE(sysfw::stOsc.ubState & sysfw::OSC_STATE_RUNNING);
  EXPECT_EQ(Status() >> 8, 41u);
  std::memcpy(&ns, &ReadList(sysfw::ID_OSC_CONFIG2)[4], 4);
  EXPECT_EQ(ns, 500000u);
}

TEST_F(OscBoard, TheLoggerHandsOutEverySampleOnceAndSaysNothingAfterAnOverrun) {
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(300));
  ASSERT_TRUE(CtlfwEnabled());
  // The logger: the turning shaft's position every ms (sysfw's copy is new
  // every link cycle) into the smallest ring, 2048 words (1024 samples),
  // read through P-0-0377 as it runs.
  ASSERT_EQ(Configure(Config2(1000000, 0, sysfw::OSC_MODE_LOGGER, 4000, {{kPosition}})), 0);
  ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
  ASSERT_TRUE(WaitFor(
      sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_STARTED) != 0; }, 0.1));
  EXPECT_EQ(Status() & (sysfw::OSC_STATE_PRETRIGGER | sysfw::OSC_STATE_ERROR), sysfw::OSC_STATE_PRETRIGGER);
  const auto take = [&](std::vector<std::int32_t>& into) {
    const std::vector<std::uint8_t> l = ReadList(sysfw::ID_OSC_FAST1);
    EXPECT_EQ(l.size() % 4, 0u);
    for (std::size_t o = 4; o + 3 < l.size(); o += 4) {
      into.push_back(static_cast<std::int32_t>(l[o] | l[o + 1] << 8 | l[o + 2] << 16 | std::uint32_t(l[o + 3]) << 24));
    }
    return l.size();
  };
  // Reads every 20 to 150 ms: together they are one gapless run of samples.
  const auto steady = [](const std::vector<std::int32_t>& x) {
    ASSERT_GT(x.size(), 100u);
    const double mean = (double(x.back()) - double(x.front())) / double(x.size() - 1);
    ASSERT_GT(mean, 100.0);  // the shaft turns
    for (std::size_t i = 1; i < x.size(); ++i) ASSERT_NEAR(double(x[i] - x[i - 1]), mean, 0.1 * mean) << i;
  };
  std::vector<std::int32_t> pos;
  for (const int ms : {20, 150, 50, 35, 100, 20, 80}) {
    board->RunFor(Ms(ms));
    EXPECT_GT(take(pos), 4u) << ms;
  }
  steady(pos);
  // A trigger command does nothing to the logger.
  ASSERT_EQ(Command(sysfw::OSC_CMD_TRIGGER), 0);
  EXPECT_EQ(Status() & sysfw::OSC_STATE_TRIGGERED, 0u);
  // Left unread for longer than the ring holds: the read says nothing, and
  // the next one hands out what came since, gapless again.
  board->RunFor(Ms(1200));
  std::vector<std::int32_t> lost;
  EXPECT_EQ(take(lost), 4u);
  std::vector<std::int32_t> again;
  for (int i = 0; i < 5; ++i) {
    board->RunFor(Ms(40));
    take(again);
  }
  steady(again);
  EXPECT_GT(again.front(), pos.back());
  EXPECT_TRUE(board->Diagnoses().empty());
}

TEST_F(OscBoard, AStartedTriggeredRecordReadsBlockwiseOrSamplewiseInOrder) {
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(300));
  ASSERT_TRUE(CtlfwEnabled());
  const auto steady = [](const std::vector<std::int32_t>& x) {
    const double mean = (double(x.back()) - double(x.front())) / double(x.size() - 1);
    ASSERT_GT(mean, 100.0);
    for (std::size_t i = 1; i < x.size(); ++i) ASSERT_NEAR(double(x[i] - x[i - 1]), mean, 0.1 * mean) << i;
  };
  const auto positions = [](const std::vector<std::uint8_t>& l, std::vector<std::int32_t>& into) {
    for (std::size_t o = 6; o + 3 < l.size(); o += 4)
      into.push_back(static_cast<std::int32_t>(l[o] | l[o + 1] << 8 | l[o + 2] << 16 | std::uint32_t(l[o + 3]) << 24));
  };
  for (const std::uint16_t type : {1, 2}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(Command(sysfw::OSC_CMD_RESET), 0);
    // The position every ms, 1024 samples; started triggered, so the whole
    // record comes after the start.
    ASSERT_EQ(Configure(Config2(1000000, 0, type, 4000, {{kPosition}})), 0);
    ASSERT_EQ(Command(sysfw::OSC_CMD_START_TRIGGERED), 0);
    // (No pre-trigger part: it counts as filled at once.)
    EXPECT_EQ(Status() & 0xFF, sysfw::OSC_STATE_STARTED | sysfw::OSC_STATE_PRETRIGGER | sysfw::OSC_STATE_TRIGGERED);
    // Only the head while it runs.
    EXPECT_EQ(ReadList(sysfw::ID_OSC_DATA).size(), 6u);
    ASSERT_TRUE(WaitFor(
        sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_COMPLETE) != 0; }, 1.2));
    std::vector<std::int32_t> x;
    std::size_t reads = 0;
    if (type == 1) {
      // Blocks of a tenth of the buffer (408 bytes, 102 samples) until the
      // record is read, then from its start again.
      while (x.size() < 1024 && reads < 20) {
        const std::vector<std::uint8_t> l = ReadList(sysfw::ID_OSC_DATA);
        ASSERT_EQ(l.size(), 6u + 408u) << reads;
        positions(l, x);
        ++reads;
      }
      EXPECT_EQ(reads, 11u);  // the last block runs on past the end into the oldest samples
      x.resize(1024);
    } else {
      for (; reads < 60; ++reads) {
        const std::vector<std::uint8_t> l = ReadList(sysfw::ID_OSC_DATA);
        ASSERT_EQ(l.size(), 10u) << reads;
        positions(l, x);
      }
    }
    steady(x);
    // The next read starts with the oldest sample again (type 1), or with
    // the sample after the last one read (type 2).
    std::vector<std::int32_t> next;
    positions(ReadList(sysfw::ID_OSC_DATA), next);
    ASSERT_FALSE(next.empty());
    if (type == 1) {
      EXPECT_EQ(next.front(), x.front());
    } else {
      EXPECT_GT(next.front(), x.back());
      EXPECT_LT(next.front() - x.back(), 2 * (x.back() - x.front()) / 59);
    }
  }
  EXPECT_TRUE(board->Diagnoses().empty());
}

TEST_F(OscBoard, QualifiedTriggersWaitForTheHoldOrThePulseEnd) {
  // The test generator's endless rectangle on the speed setpoint: 10 ms at
  // n (20 samples of 500 us), 20 ms at 0.
  const auto n = static_cast<SGN32>(200 / kRpmUnit);
  ASSERT_NO_FATAL_FAILURE(InitRectangle(100, 200, n, 0));
  ASSERT_EQ(Rf(1), 0);
  ASSERT_EQ(client->Write(sysfw::ID_TG_COMMAND, sysfw::TG_CMD_START, 2).code, 0);
  board->RunFor(Ms(50));

  struct Row {
    std::uint16_t cond;
    std::uint16_t time;  // samples
    int edge;            // samples from the pulse's first sample to the trigger sample; -1: no trigger
  };
  const Row rows[] = {
      {sysfw::OSC_TRIG_RISING, 0, 0},
      {sysfw::OSC_TRIG_RISING | sysfw::OSC_TRIG_HOLD, 10, 9},    // held long enough: the 10th sample, the edge's counts
      {sysfw::OSC_TRIG_RISING | sysfw::OSC_TRIG_HOLD, 30, -1},   // the pulse is shorter
      {sysfw::OSC_TRIG_RISING | sysfw::OSC_TRIG_PULSE, 30, 20},  // a pulse shorter: at its end
      {sysfw::OSC_TRIG_RISING | sysfw::OSC_TRIG_PULSE, 10, -1},  // the pulse is longer
      {sysfw::OSC_TRIG_RISING | sysfw::OSC_TRIG_HOLD | sysfw::OSC_TRIG_PULSE, 30, 0},  // both: no qualifier
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "condition " << r.cond << " time " << r.time);
    ASSERT_EQ(Command(sysfw::OSC_CMD_RESET), 0);
    // 1024 samples, the trigger sample at 255 (a quarter before it).
    ASSERT_EQ(Configure(Config2(500000, 25, 0, 4000, {{kSetpoint, r.cond, n / 2, r.time}})), 0);
    ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
    if (r.edge < 0) {
      board->RunFor(Ms(300));  // ten pulses
      EXPECT_EQ(Status() & (sysfw::OSC_STATE_TRIGGERED | sysfw::OSC_STATE_ERROR), 0u);
      ASSERT_EQ(Command(sysfw::OSC_CMD_STOP), 0);
      continue;
    }
    ASSERT_TRUE(WaitFor(
        sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_COMPLETE) != 0; }, 1.5))
        << Status();
    const std::vector<std::uint16_t> w = Record();
    ASSERT_EQ(w.size(), 2048u);
    std::vector<SGN32> x;
    for (std::size_t i = 0; i + 1 < w.size(); i += 2) x.push_back(SGN32(w[i] | (std::uint32_t(w[i + 1]) << 16)));
    // The pulse that triggered: its first sample r.edge samples before 255.
    std::size_t first = 255;
    while (first > 0 && !(x[first] >= n / 2 && x[first - 1] < n / 2)) --first;
    EXPECT_EQ(255 - int(first), r.edge);
    EXPECT_EQ(x[255], r.edge == 20 ? 0 : n);
  }
  EXPECT_TRUE(board->Diagnoses().empty());
}

// ctlfw's fixed current-loop sample as the fast scope packs it: the
// commutation angle's low byte, Iq and Id (13 bits), Uq and Ud (15 bits).
std::uint64_t CurrentLoopSample() {
  const auto& o = ctlfw::SysMst[0].Out;
  const auto bits = [](SGN16 v, int shift, std::uint64_t mask) {
    return static_cast<std::uint64_t>(static_cast<UNS16>(v >> shift)) & mask;
  };
  return (ctlfw::stGeber.uwKomm & 0xFFu) | bits(o.IqIst, 3, 0x1FFF) << 8 | bits(o.IdIst, 3, 0x1FFF) << 21 |
         bits(o.UqSoll, 1, 0x7FFF) << 34 | bits(o.UdSoll, 1, 0x7FFF) << 49;
}

TEST_F(OscBoard, TheFastRecorderHoldsCtlfwsCurrentLoopSampleForSample) {
  // The drive turns at the bus's speed setpoint (S-0-0036, 1000 rpm).
  ASSERT_EQ(Rf(1), 0);
  board->RunFor(Ms(300));
  ASSERT_TRUE(CtlfwEnabled());
  // The fast recorder (read type 3) with three fast channels: ctlfw's fixed
  // current-loop sample every 62.5 us; half the ring before the trigger.
  ASSERT_EQ(Configure(Config2(250000, 50, sysfw::OSC_MODE_FAST | (3 << 11), 8000, {})), 0);
  ASSERT_EQ(Command(sysfw::OSC_CMD_START), 0);
  // (The start binds the fast channels in ctlfw through SystemCommand first.)
  ASSERT_TRUE(WaitFor(
      sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_STARTED) != 0; }, 0.1))
      << Status();
  EXPECT_EQ(Status() & sysfw::OSC_STATE_ERROR, 0u);

  // What ctlfw holds every 62.5 us, taken between two of its current-loop steps.
  std::vector<std::uint64_t> seen;
  bool sampling = true;
  std::function<void()> sample = [&] {
    if (!sampling) return;
    seen.push_back(CurrentLoopSample());
    board->sched.After(sim::Ns(62500), sample);
  };
  board->sched.After(sim::Ns(31250), sample);
  // 65536 words before the trigger are 4096 cycles of 250 us.
  board->RunFor(Ms(1000));
  EXPECT_EQ(Status() & sysfw::OSC_STATE_PRETRIGGER, 0u);
  board->RunFor(Ms(40));
  EXPECT_EQ(Status() & sysfw::OSC_STATE_PRETRIGGER, sysfw::OSC_STATE_PRETRIGGER);
  const std::size_t before = seen.size();
  ASSERT_EQ(Command(sysfw::OSC_CMD_TRIGGER), 0);
  const std::size_t after = seen.size();
  // The other half after it: complete about 1.024 s later, the running bit gone.
  board->RunFor(Ms(1000));
  EXPECT_EQ(Status() & sysfw::OSC_STATE_COMPLETE, 0u);
  ASSERT_TRUE(WaitFor(
      sysfw::ID_OSC_CONTROL, [](std::uint32_t s) { return (s & sysfw::OSC_STATE_COMPLETE) != 0; }, 0.1))
      << Status();
  sampling = false;
  EXPECT_EQ(sysfw::stOsc.ubState & sysfw::OSC_STATE_RUNNING, 0);

  const std::vector<std::uint16_t> w = FastRecord();
  ASSERT_EQ(w.size(), 4u * 32765u);
  // Each cycle's 16 words are four samples of four words, the oldest first.
  std::vector<std::uint64_t> rec;
  for (std::size_t i = 0; i + 3 < w.size(); i += 4) {
    rec.push_back(std::uint64_t(w[i]) | std::uint64_t(w[i + 1]) << 16 | std::uint64_t(w[i + 2]) << 32 |
                  std::uint64_t(w[i + 3]) << 48);
  }
  ASSERT_GT(seen.size(), rec.size());
  // The record is what ctlfw held, one sample each 62.5 us with none lost or
  // repeated: it matches the test's own samples at a single offset.
  const auto matches = [&](std::size_t off) {
    for (std::size_t i = 0; i < rec.size(); ++i)
      if (rec[i] != seen[off + i]) return i;
    return rec.size();
  };
  std::size_t best = 0, bestLen = 0;
  for (std::size_t off = 0; off + rec.size() <= seen.size(); ++off) {
    const std::size_t n = matches(off);
    if (n > bestLen) bestLen = n, best = off;
  }
  EXPECT_EQ(bestLen, rec.size()) << "offset " << best;
  // The trigger (the command took effect within its 5 ms) lies 65536 words,
  // 16384 samples, into the record.
  EXPECT_LE(before, best + 16384);
  EXPECT_GE(after, best + 16384);
  // The completed record stays as it is while ctlfw goes on sampling.
  board->RunFor(Ms(300));
  EXPECT_TRUE(FastRecord() == w);
  // The currents and the voltage move: the record is not a frozen word.
  std::size_t changes = 0;
  for (std::size_t i = 1; i < rec.size(); ++i) changes += (rec[i] >> 8) != (rec[i - 1] >> 8);
  EXPECT_GT(changes, rec.size() / 2);
  EXPECT_TRUE(board->Diagnoses().empty());
}

}  // namespace
