// The jerk-limited generator alone, against a seven-phase profile computed
// in double precision from the same limits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "Global/Ipo/IpoJerk.h"
#include "tests/ipo/profile_ref.h"

using namespace sysfw;
using namespace ipo_test;

namespace {

constexpr SGN32 kEnc = 65536;  // increments per revolution (the board's encoder)

// The generator as the interpolator's jerk step drives it: the input
// position is the start position until the generator is active or ready,
// then its own output.
struct JerkRig {
  ST_IPOJERK_IPO_DATA d{};
  SGN32 ref = 0;
  std::vector<SGN32> x;       // output per cycle, x[0] the position before the first cycle
  std::vector<SGN32> status;  // status after each cycle
  explicit JerkRig(UNS16 cycle = 10, SGN32 start = 0) : ref(start) {
    d.Ipo = {&g_stIpoJerkCalcMethods, &d.stJerkIpoInst, &d.stJerkIpoIO};
    d.Ipo.Do->Initialize(&d.Ipo);
    d.stJerkIpoInst.uiCycleReduced = cycle;
    d.stJerkIpoIO.stOut.IsPos = start;
    x.push_back(start);
  }
  SGN32 Update(SGN32 dist, SGN32 speed, SGN32 acc, SGN32 dec, SGN32 jerk) {
    ST_IPO_IFACE_UPDATE u{};
    u.GoalPos = dist;
    u.GoalSpeed = speed;
    u.GoalAccel = acc;
    u.GoalDecel = dec;
    u.GoalJerk = jerk;
    u.IncrementsPerRevolution = kEnc;
    return d.Ipo.Do->Update(&d.Ipo, &u);
  }
  void Cycle() {
    ST_IPO_IFACE_IO& io = d.stJerkIpoIO;
    const SGN32 st = d.Ipo.Do->GetStatus(&d.Ipo);
    io.stIn.slSystemPosition = (st & (IPO_STATUS_ACTIVE | IPO_STATUS_READY)) ? io.stOut.IsPos : ref;
    io.stIn.boSetpointValid = 1;
    d.Ipo.Do->Action(&d.Ipo);
    x.push_back(io.stOut.IsPos);
    status.push_back(io.stOut.Status);
  }
  // Runs until the status is ready without active (or n cycles); returns the cycles run.
  int RunToEnd(int n = 2000000) {
    for (int k = 0; k < n; ++k) {
      Cycle();
      if (status.back() == IPO_STATUS_READY) return k + 1;
    }
    return n;
  }
  const ST_JERK_POS_IPO_ITEM& I() const { return d.stJerkIpoInst; }
};

// Limits of a request in increments and cycles (as the generator's whole
// rev/min and rev/s² give them).
struct Limits {
  double v, a, dec, j;  // per cycle, cycle², cycle³
};
Limits InCycles(SGN32 rpm, SGN32 acc, SGN32 dec, SGN32 tj, UNS16 cycle) {
  const double c = cycle * 1e-4;  // s
  Limits l{};
  l.v = rpm * (kEnc / 60.0) * c;
  l.a = acc * kEnc * c * c;
  l.dec = dec * kEnc * c * c;
  l.j = std::max(l.a, l.dec) / tj;
  return l;
}

struct Move {
  const char* name;
  SGN32 dist;  // increments
  SGN32 rpm;
  SGN32 acc, dec;  // rev/s²
  UNS16 tj;        // cycles
  UNS16 cycle;     // 0.1 ms
  int phase;       // profile phase the braking begins in (0: not checked)
};

constexpr Move kMoves[] = {
    {"ends in phase 1", 40, 1000, 100, 100, 20, 10, 1},
    {"ends in phase 2", 2500, 1000, 100, 100, 5, 10, 2},
    {"triangle", 30000, 3000, 200, 200, 20, 10, 0},
    {"trapezoid", 400000, 1000, 100, 50, 10, 10, 0},
    {"trapezoid, short jerk", 300000, 2000, 400, 400, 4, 10, 0},
    {"triangle of acceleration", 500000, 500, 100, 100, 100, 10, 0},
    {"negative", -250000, 1500, 150, 300, 10, 10, 0},
    {"5 ms cycle", 600000, 1200, 100, 100, 8, 50, 0},
    {"beyond one plan", 200000000, 6000, 200, 200, 20, 10, 0},
    {"beyond one plan, negative", -180000000, 5000, 100, 200, 10, 10, 0},
};

TEST(JerkGenerator, MovesEndOnTheTargetAndFollowTheReferenceWithinTheLimits) {
  for (const Move& m : kMoves) {
    SCOPED_TRACE(m.name);
    const SGN32 start = 123456;
    JerkRig r(m.cycle, start);
    ASSERT_EQ(r.Update(m.dist, m.rpm * 10000, m.acc * 1000, -m.dec * 1000, m.tj),
              EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK);
    const Limits l = InCycles(m.rpm, m.acc, m.dec, m.tj, m.cycle);
    const Profile ref(m.dist, l.v, l.a, l.dec, m.tj);
    // The profile phase (1..7) the braking begins in.
    int from = 0, n = 0;
    for (; n < 2000000; ++n) {
      const int before = static_cast<int>(r.I().uiIpoPhase) - 1;
      r.Cycle();
      if (r.I().boBraking && from == 0) from = before;
      if (r.status.back() == IPO_STATUS_READY) break;
    }
    ++n;
    if (m.phase != 0) { EXPECT_EQ(from, m.phase); }
    if (std::getenv("IPO_TEST_VERBOSE")) std::printf("%-28s from phase %d\n", m.name, from);
    // Exactly on the target, and there it stays.
    EXPECT_EQ(r.x.back(), start + m.dist);
    for (int k = 0; k < 5; ++k) r.Cycle();
    EXPECT_EQ(r.x.back(), start + m.dist);
    EXPECT_EQ(r.status.back(), IPO_STATUS_READY);
    // Status: active while moving, active and ready at the end, then ready.
    ASSERT_GE(r.status.size(), 2u);
    EXPECT_EQ(r.status[0], IPO_STATUS_ACTIVE);
    EXPECT_EQ(r.status[n - 2], IPO_STATUS_ACTIVE | IPO_STATUS_READY);
    // Duration: the reference's within its rounding (a few cycles and 2 %).
    const double dur = ref.Duration();
    EXPECT_NEAR(n - 2, dur, 3 + 0.02 * dur);
    // Following: within what the reference covers at its peak speed in 3
    // cycles plus 6 % of its acceleration and deceleration times (the
    // generator's acceleration is a whole multiple of its jerk in 1/16
    // increment per cycle²; the rows keep that rounding under 5 %).
    double worst = 0;
    for (std::size_t k = 0; k < r.x.size(); ++k) {
      const double e = std::fabs((r.x[k] - start) - ref.At(static_cast<double>(k)).x);
      worst = std::max(worst, e);
    }
    EXPECT_LE(worst, ref.VPeak() * (3 + 0.06 * (ref.Ta() + ref.Td()))) << "cycles " << n;
    // Speed, acceleration and jerk from the differences of whole increments:
    // within the limits plus what integer positions add (half an increment
    // each side gives 1, 2 and 4 in the first, second and third difference)
    // plus the plan's rounding, which the generator spreads from the constant
    // speed on (less than one cycle's travel over at least the deceleration's cycles).
    const double spread = ref.VPeak() / (ref.T4() + ref.Td());
    const Diffs dd = MaxDiffs(r.x);
    EXPECT_LE(dd.v, l.v + spread + 2) << "speed";
    EXPECT_LE(dd.a, std::max(l.a, l.dec) * 1.01 + spread + 3) << "acceleration";
    EXPECT_LE(dd.j, l.j * 1.05 + 2 * spread + 6) << "jerk";
    // The acceleration's build-up has no spread: the jerk limit holds there.
    const std::size_t build = static_cast<std::size_t>(0.9 * ref.Ta());
    const Diffs db = MaxDiffs(
        std::vector<SGN32>(r.x.begin(), r.x.begin() + static_cast<std::ptrdiff_t>(std::min(build, r.x.size()))));
    EXPECT_LE(db.j, l.j * 1.05 + 6) << "jerk while accelerating";
    if (std::getenv("IPO_TEST_VERBOSE"))
      std::printf("%-28s n=%d ref=%.1f worst=%.1f v=%.2f/%.2f a=%.2f/%.2f j=%.2f/%.2f jb=%.2f spread=%.2f\n", m.name, n,
                  dur, worst, dd.v, l.v, dd.a, std::max(l.a, l.dec), dd.j, l.j, db.j, spread);
  }
}

}  // namespace

namespace {

// A standard move of these tests: 1000 rev/min, 100 rev/s², jerk time 20 ms.
constexpr SGN32 kRpm = 1000, kAcc = 100, kTj = 20;
const Limits kLim = InCycles(kRpm, kAcc, kAcc, kTj, 10);

SGN32 StdUpdate(JerkRig& r, SGN32 dist) { return r.Update(dist, kRpm * 10000, kAcc * 1000, -kAcc * 1000, kTj); }

// Cycles until the generator is in profile phase `phase` (1..7).
bool RunToPhase(JerkRig& r, int phase, int n = 100000) {
  for (int k = 0; k < n; ++k) {
    if (r.I().uiIpoPhase == phase + 1) return true;
    r.Cycle();
  }
  return false;
}

void ExpectWithinStdLimits(const std::vector<SGN32>& x, double spread) {
  const Diffs d = MaxDiffs(x);
  EXPECT_LE(d.v, kLim.v + spread + 2);
  EXPECT_LE(d.a, kLim.a * 1.01 + spread + 3);
}

TEST(JerkGenerator, HaltRunsTheAccelerationDownThenDeceleratesAndEndsReadyShortOfTheTarget) {
  JerkRig r;
  StdUpdate(r, 1000000);
  ASSERT_TRUE(RunToPhase(r, 2));
  r.Cycle();
  r.d.Ipo.Do->Halt(&r.d.Ipo);
  const int n = r.RunToEnd();
  EXPECT_LT(n, 1000);
  EXPECT_LT(r.x.back(), 1000000);
  EXPECT_GT(r.x.back(), 0);
  EXPECT_EQ(r.status.back(), IPO_STATUS_READY);
  // Standing: the last cycles do not move.
  EXPECT_EQ(r.x[r.x.size() - 1], r.x[r.x.size() - 2]);
  ExpectWithinStdLimits(r.x, 0);
  // A jerk-limited stop: no step in the acceleration.
  EXPECT_LE(MaxDiffs(r.x).j, kLim.j * 1.05 + 6);
}

TEST(JerkGenerator, HaltWhileDeceleratingChangesNothing) {
  JerkRig plain, halted;
  StdUpdate(plain, 300000);
  StdUpdate(halted, 300000);
  plain.RunToEnd();
  for (int phase : {5, 6, 7}) {
    SCOPED_TRACE(phase);
    JerkRig h;
    StdUpdate(h, 300000);
    ASSERT_TRUE(RunToPhase(h, phase));
    h.Cycle();
    h.d.Ipo.Do->Halt(&h.d.Ipo);
    h.RunToEnd();
    ASSERT_EQ(h.x.size(), plain.x.size());
    for (std::size_t k = 0; k + 1 < h.x.size(); ++k) ASSERT_EQ(h.x[k], plain.x[k]) << k;
    // The halted end is not corrected onto the target: it is where the deceleration ends.
    EXPECT_NEAR(h.x.back(), 300000, 2);
    EXPECT_EQ(h.status.back(), IPO_STATUS_READY);
  }
}

TEST(JerkGenerator, QuickStopHoldsTheInputPositionInTheSameCycleWithStatus0) {
  JerkRig r;
  StdUpdate(r, 1000000);
  ASSERT_TRUE(RunToPhase(r, 4));
  r.Cycle();
  const SGN32 held = r.x.back();
  r.d.Ipo.Do->QuickStop(&r.d.Ipo);
  r.Cycle();
  EXPECT_EQ(r.x.back(), held);
  EXPECT_EQ(r.status.back(), IPO_STATUS_DISABLED);
  EXPECT_EQ(r.I().diVelAct, 0);
  // Nothing pending restarts it.
  r.ref = held;
  for (int k = 0; k < 50; ++k) r.Cycle();
  EXPECT_EQ(r.x.back(), held);
  EXPECT_EQ(r.status.back(), IPO_STATUS_DISABLED);
}

TEST(JerkGenerator, NewTargetBehindStopsFirstThenMovesThereWithTheStatusActive) {
  for (int phase : {2, 4, 6}) {
    SCOPED_TRACE(phase);
    JerkRig r(10, 5000);
    StdUpdate(r, 400000);
    ASSERT_TRUE(RunToPhase(r, phase));
    r.Cycle();
    const SGN32 here = r.x.back();
    // Targets are distances from the reference point of the move (its start).
    const SGN32 target = here - 150000;
    EXPECT_EQ(StdUpdate(r, target - 5000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_WITH_OVERRIDE);
    const std::size_t from = r.status.size();
    r.RunToEnd();
    EXPECT_EQ(r.x.back(), target);
    for (std::size_t k = from; k + 2 < r.status.size(); ++k) ASSERT_TRUE(r.status[k] & IPO_STATUS_ACTIVE) << k;
    // The way back only after standstill: the position passes a turning point once.
    int turns = 0;
    for (std::size_t k = 2; k < r.x.size(); ++k) {
      const SGN32 d1 = r.x[k - 1] - r.x[k - 2], d2 = r.x[k] - r.x[k - 1];
      if (d1 > 0 && d2 < 0) ++turns;
    }
    EXPECT_LE(turns, 1);
    ExpectWithinStdLimits(r.x, kLim.v / 20);
  }
}

TEST(JerkGenerator, NewTargetAheadWhileAcceleratingKeepsTheSpeedAndEndsOnIt) {
  // The new plan starts from the speed and acceleration the profile has: the
  // speed does not fall back to zero, so the acceleration stays within its limit.
  for (int phase : {1, 2, 3, 4}) {
    SCOPED_TRACE(phase);
    JerkRig r;
    StdUpdate(r, 300000);
    ASSERT_TRUE(RunToPhase(r, phase));
    r.Cycle();
    r.Cycle();
    StdUpdate(r, 700000);
    r.RunToEnd();
    EXPECT_EQ(r.x.back(), 700000);
    ExpectWithinStdLimits(r.x, kLim.v / 20);
  }
}

TEST(JerkGenerator, UpdateWhileAStartIsPendingIsRejected) {
  JerkRig r;
  EXPECT_EQ(StdUpdate(r, 1000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK);
  EXPECT_EQ(StdUpdate(r, 9999), EN_IPO_IFACE_UPDATE_RESULT_REJECTED_NEW_LOST);
  r.RunToEnd();
  EXPECT_EQ(r.x.back(), 1000);
}

TEST(JerkGenerator, StartAndHaltInOneRequestHaltFirstThenTheMoveRunsToItsTarget) {
  JerkRig r;
  StdUpdate(r, 50000);
  r.d.Ipo.Do->Halt(&r.d.Ipo);
  r.Cycle();
  EXPECT_EQ(r.x.back(), 0);
  EXPECT_EQ(r.I().uwCtrl & IPO_JERK_CTRL_START, IPO_JERK_CTRL_START);
  r.RunToEnd();
  // The halt of the idle generator does not mark the move that follows as halted.
  EXPECT_EQ(r.x.back(), 50000);
}

TEST(JerkGenerator, NewTargetInTheCycleTheMoveEndsIsNotTakenUp) {
  JerkRig r;
  StdUpdate(r, 20000);
  for (int k = 0; k < 10000 && r.status.empty() ? true : r.status.back() != 3; ++k) r.Cycle();
  ASSERT_EQ(r.status.back(), IPO_STATUS_ACTIVE | IPO_STATUS_READY);
  EXPECT_EQ(StdUpdate(r, 90000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_WITH_OVERRIDE);
  r.Cycle();
  r.Cycle();
  EXPECT_EQ(r.status.back(), IPO_STATUS_READY);
  for (int k = 0; k < 20; ++k) r.Cycle();
  EXPECT_EQ(r.x.back(), 20000);
}

TEST(JerkGenerator, JerkTimeZeroIsOneCycleAndSlowSpeedsRunAtOneRevPerMinute) {
  {
    JerkRig r;
    r.Update(30000, kRpm * 10000, kAcc * 1000, -kAcc * 1000, 0);
    EXPECT_EQ(r.I().uiJerk, 1);
    r.RunToEnd();
    EXPECT_EQ(r.x.back(), 30000);
  }
  {
    JerkRig r;
    r.Update(5000, 3000, kAcc * 1000, -kAcc * 1000, kTj);  // 0.3 rev/min
    const int n = r.RunToEnd();
    EXPECT_EQ(r.x.back(), 5000);
    // 1 rev/min is 1.09 increments per ms, 17.5 of the generator's 1/16
    // increment: it runs within that resolution and one cycle of acceleration
    // of it (0.3 rev/min would take 15000 cycles).
    EXPECT_GT(n, 5000 / 1.0923 * 0.9);
    EXPECT_LT(n, 5000 / 1.0923 * 1.2);
  }
}

TEST(JerkGenerator, SpeedAndAccelerationOutputsInDriveUnitsForBothCycles) {
  for (UNS16 cycle : {UNS16(10), UNS16(50)}) {
    SCOPED_TRACE(cycle);
    JerkRig r(cycle);
    StdUpdate(r, 5000000);
    SGN32 maxAcc = 0, speed = 0;
    for (int k = 0; k < 3000 / (cycle / 10); ++k) {
      r.Cycle();
      maxAcc = std::max(maxAcc, r.d.stJerkIpoIO.stOut.IsAccel);
      if (r.I().uiIpoPhase == IPO_JERK_PHASE_4) speed = r.d.stJerkIpoIO.stOut.IsSpeed;
    }
    // The plateau is the speed the acceleration reached: short of the set one
    // by less than one cycle of acceleration.
    const Limits l = InCycles(kRpm, kAcc, kAcc, kTj, cycle);
    EXPECT_NEAR(speed, kRpm * 10000, kRpm * 10000 * l.a / l.v);
    EXPECT_NEAR(maxAcc, kAcc * 1000, kAcc * 1000 * 0.06);
  }
}

TEST(JerkGenerator, FixPointSqrtIsWithinOneOfTheRoot) {
  EXPECT_EQ(FixPointSqrt(0x3FFF0001u), 0x7FFF);
  for (UNS32 v : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 99u, 100u, 65535u, 65536u, 1000000u, 0x3FFF0000u, 0x3FFF0002u,
                  0x7FFFFFFFu, 0xFFFE0001u}) {
    SCOPED_TRACE(v);
    const double root = std::floor(std::sqrt(static_cast<double>(v)));
    EXPECT_LE(std::fabs(FixPointSqrt(v) - root), 1.0);
  }
}

}  // namespace
