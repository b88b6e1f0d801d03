// The acceleration ramp generator alone, against a trapezoidal profile
// computed in double precision from the same limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Global/Ipo/IntRamp.h"
#include "tests/ipo/profile_ref.h"

using namespace sysfw;
using namespace ipo_test;

namespace {

constexpr SGN32 kEnc = 65536;

// The generator as the interpolator's ramp step drives it (1 ms cycles).
struct RampRig {
  ST_INTRAMP_IPO_DATA d{};
  SGN32 ext = 0;         // the interpolator's input position
  SGN32 act = 0;         // actual position
  bool blocked = false;  // torque limit reached in the zone
  SGN32 enc = kEnc;
  std::vector<SGN32> x, status, speed;  // speed: the generator's own (1/1024 increment per cycle)
  explicit RampRig(SGN32 start = 0) : ext(start), act(start) {
    d.Ipo = {&g_stIntRampCalcMethods, &d.IntRamp, &d.stIntRampIO};
    d.Ipo.Do->Initialize(&d.Ipo);
    Cycle();  // following: takes the start position
    Cycle();  // and stands there
    d.Ipo.Do->Enable(&d.Ipo);
    x.clear();
    status.clear();
    speed.clear();
    x.push_back(start);
  }
  SGN32 Update(SGN32 goal, SGN32 speed, SGN32 acc, SGN32 dec, SGN32 initial = 0, bool noRef = true) {
    ST_IPO_IFACE_UPDATE u{};
    u.GoalPos = goal;
    u.GoalSpeed = speed;
    u.GoalAccel = acc;
    u.GoalDecel = dec;
    u.IncrementsPerRevolution = enc;
    u.InitialPos = initial;
    u.boNoRef = noRef;
    u.ProtPosLeft = zl;
    u.ProtPosRight = zr;
    u.ProtSpeedPos = zvp;
    u.ProtSpeedNeg = zvn;
    u.ProtAddPos = zadd;
    return d.Ipo.Do->Update(&d.Ipo, &u);
  }
  void Cycle() {
    ST_IPO_IFACE_IO& io = d.stIntRampIO;
    io.stIn.slSystemPosition = ext;
    io.stIn.slActualPosition = act;
    io.stIn.boSetpointValid = 1;
    io.stIn.boOutOfControl = blocked;
    d.Ipo.Do->Action(&d.Ipo);
    x.push_back(io.stOut.IsPos);
    status.push_back(io.stOut.Status);
    speed.push_back(d.IntRamp.IsSpeed);
  }
  int RunToEnd(int n = 1000000) {
    for (int k = 0; k < n; ++k) {
      Cycle();
      if (status.back() == IPO_READY) return k + 1;
    }
    return n;
  }
  IntRampItem& I() { return d.IntRamp; }
  SGN32 zl = 0, zr = 0, zvp = 0, zvn = 0, zadd = 0;
};

// Limits per cycle: speed and acceleration in increments (the generator's
// acceleration unit is 4.096 × n / 1000 per 0.001 rev/s², 1000/1024 of the
// physical one: the rows' reference takes the set value).
double VPerCycle(SGN32 rpm) { return rpm * kEnc / 60000.0; }
double APerCycle(SGN32 acc) { return acc * kEnc * 1e-6; }

struct Move {
  const char* name;
  SGN32 dist;
  SGN32 rpm, acc, dec;
};
constexpr Move kMoves[] = {
    {"short", 300, 1000, 100, 100},        {"triangle", 20000, 3000, 200, 200}, {"trapezoid", 500000, 1000, 100, 50},
    {"negative", -400000, 2000, 300, 150}, {"long", 100000000, 6000, 500, 500},
};

TEST(RampGenerator, MovesEndOnTheGoalAndFollowTheReferenceWithinTheLimits) {
  for (const Move& m : kMoves) {
    SCOPED_TRACE(m.name);
    const SGN32 start = -7777;
    RampRig r(start);
    ASSERT_EQ(r.Update(start + m.dist, m.rpm * 10000, m.acc * 1000, m.dec * 1000),
              EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK);
    const Profile ref(m.dist, VPerCycle(m.rpm), APerCycle(m.acc), APerCycle(m.dec), 0);
    const int n = r.RunToEnd();
    EXPECT_EQ(r.x.back(), start + m.dist);
    for (int k = 0; k < 5; ++k) r.Cycle();
    EXPECT_EQ(r.x.back(), start + m.dist);
    EXPECT_EQ(r.status.back(), IPO_READY);
    EXPECT_EQ(r.status.front(), IPO_ACTIVE);
    const double dur = ref.Duration();
    EXPECT_NEAR(n - 1, dur, 3 + 0.03 * dur);
    double worst = 0;
    for (std::size_t k = 0; k < r.x.size(); ++k)
      worst = std::max(worst, std::fabs((r.x[k] - start) - ref.At(static_cast<double>(k)).x));
    // Within 3 cycles at the peak speed plus 3 % of the ramp times (the
    // generator's acceleration is 2.4 % below the set one).
    EXPECT_LE(worst, ref.VPeak() * (3 + 0.03 * (ref.Ta() + ref.Td()))) << n;
    // Speed and acceleration from the differences: within the limits plus the
    // rounding of whole increments, except the approach to the goal: there
    // the braking curve (a square root, steep at the goal) is followed in
    // steps of a cycle: the deceleration grows by up to a tenth as the goal
    // nears, and from below ten cycles' deceleration of speed the speed falls
    // by up to three cycles' deceleration per cycle.
    const double aMax = std::max(APerCycle(m.acc), APerCycle(m.dec));
    std::size_t kEnd = r.x.size();
    double vPeak = 0;
    for (std::size_t k = 1; k < r.x.size(); ++k) {
      const double v = std::fabs(static_cast<double>(r.x[k]) - r.x[k - 1]);
      vPeak = std::max(vPeak, v);
      if (v < vPeak && v < 10 * aMax) {
        kEnd = k;
        break;
      }
    }
    const Diffs dd = MaxDiffs(std::vector<SGN32>(r.x.begin(), r.x.begin() + kEnd));
    EXPECT_LE(dd.v, VPerCycle(m.rpm) + 1);
    EXPECT_LE(dd.a, 1.1 * aMax + 2);
    EXPECT_LE(MaxDiffs(r.x).a, 3 * aMax + 2);
    if (std::getenv("IPO_TEST_VERBOSE"))
      std::printf("%-12s n=%d ref=%.1f worst=%.1f v=%.1f a=%.2f\n", m.name, n, dur, worst, dd.v, dd.a);
  }
}

TEST(RampGenerator, HaltStopsAfterTheBrakingDistanceAndStandsReady) {
  RampRig r;
  r.Update(10000000, 2000 * 10000, 100 * 1000, 80 * 1000);
  for (int k = 0; k < 800; ++k) r.Cycle();
  const SGN32 v = r.I().IsSpeed, at = r.I().IsPos, dec = r.I().GoalDecel;
  ASSERT_GT(v, 0);
  r.d.Ipo.Do->Halt(&r.d.Ipo);
  r.RunToEnd();
  // (v² / 2a) × 4 increments: the speed in 1/1024 increment per cycle, the
  // deceleration in 1/4096 of that per cycle.
  const double way = (static_cast<double>(v) * v / (2.0 * dec)) * 4;
  EXPECT_NEAR(r.x.back() - at, way, 2);
  EXPECT_EQ(IntCalcSbrake(v, dec), static_cast<SGN32>(static_cast<SGN64>(v) * v / (2 * dec)) * 4);
  EXPECT_EQ(r.status.back(), IPO_READY);
  for (int k = 0; k < 3; ++k) r.Cycle();
  EXPECT_EQ(r.x[r.x.size() - 1], r.x[r.x.size() - 4]);
  EXPECT_EQ(r.status.back(), IPO_READY);
}

TEST(RampGenerator, AHaltBeforeAnyUpdateHasNoDistance) {
  // No deceleration is known before the first Update: the braking distance is 0.
  EXPECT_EQ(IntCalcSbrake(5000, 0), 0);
  RampRig r(321);
  r.d.Ipo.Do->Halt(&r.d.Ipo);
  for (int k = 0; k < 3; ++k) r.Cycle();
  EXPECT_EQ(r.x.back(), 321);
  EXPECT_EQ(r.status.back(), IPO_READY);
}

TEST(RampGenerator, TheZoneIsEnteredAtTheZoneSpeedAndNotExceededInside) {
  for (int dir : {1, -1}) {
    SCOPED_TRACE(dir);
    RampRig r;
    r.zl = dir > 0 ? 100000 : -300000;
    r.zr = dir > 0 ? 300000 : -100000;
    r.zvp = r.zvn = 200 * 10000;  // 200 rev/min
    r.Update(dir * 500000, 2000 * 10000, 200 * 1000, 200 * 1000);
    r.RunToEnd();
    EXPECT_EQ(r.x.back(), dir * 500000);
    const double vz = VPerCycle(200);
    const SGN32 vzInt = r.I().ProtSpeedPos;
    bool entered = false;
    double vBefore = 0;
    for (std::size_t k = 1; k < r.x.size(); ++k) {
      const bool inside = r.x[k] > r.zl && r.x[k] < r.zr;
      const bool first = inside && !entered;
      if (first) {
        entered = true;
        vBefore = std::fabs(static_cast<double>(r.x[k - 1]) - (k >= 2 ? r.x[k - 2] : r.x[k - 1]));
      }
      // Inside (from the cycle after the one that crosses the border, whose
      // second half step still comes from outside), the generator's speed
      // never exceeds the zone speed.
      if (inside && !first) { ASSERT_LE(std::abs(r.speed[k - 1]), vzInt) << k; }
    }
    ASSERT_TRUE(entered);
    // Slowed down before the border: the last cycle before it within a cycle
    // and a half of deceleration of the zone speed (its half steps).
    EXPECT_LE(vBefore, vz + 1.5 * APerCycle(200) + 1);
    // Outside it goes faster again.
    EXPECT_GT(MaxDiffs(r.x).v, 4 * vz);
  }
}

TEST(RampGenerator, ABlockedDriveHasItsSetpointPulledBackToTheActualPosition) {
  RampRig r;
  r.zl = 0;
  r.zr = 1000000;
  r.zvp = r.zvn = 500 * 10000;
  r.zadd = 30;
  r.Update(900000, 500 * 10000, 200 * 1000, 200 * 1000);
  for (int k = 0; k < 200; ++k) r.Cycle();
  // The drive stands at a stop while the setpoint runs on.
  r.act = 40000;
  r.blocked = true;
  for (int k = 0; k < 5; ++k) {
    r.Cycle();
    // Pulled back to the actual position plus the allowance, then half a
    // cycle's start from standstill.
    EXPECT_LE(r.x.back(), 40000 + 30 + APerCycle(200) / 2 + 1);
    EXPECT_GE(r.x.back(), 40000 + 30);
    EXPECT_LE(r.I().IsSpeed, r.I().GoalAccel >> 12);
  }
  // Released: it moves on to the goal.
  r.blocked = false;
  r.RunToEnd();
  EXPECT_EQ(r.x.back(), 900000);
}

TEST(RampGenerator, ASpeedOf1024MovesOneIncrementPerCycle) {
  RampRig r;
  r.enc = 60000;  // 1 rev/min = 1000 increments per minute: 1024 speed units exactly
  r.Update(1000, 10000, 1000 * 1000, 1000 * 1000);
  EXPECT_EQ(r.I().stIn.GoalSpeed, 1024);
  for (int k = 0; k < 200; ++k) r.Cycle();
  ASSERT_EQ(r.I().IsSpeed, 1024);
  for (std::size_t k = r.x.size() - 100; k < r.x.size(); ++k) EXPECT_EQ(r.x[k] - r.x[k - 1], 1);
}

TEST(RampGenerator, UpdatesWhilePendingAndWhileMoving) {
  RampRig r;
  r.zl = 100;
  r.zr = 200;
  r.zvp = r.zvn = 500 * 10000;
  EXPECT_EQ(r.Update(50000, 1000 * 10000, 100 * 1000, 100 * 1000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK);
  r.Cycle();
  // While a refresh of a running move is pending the earlier one is lost; the newer goals hold.
  EXPECT_EQ(r.Update(60000, 1000 * 10000, 100 * 1000, 100 * 1000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_OK);
  r.zl = 7000;
  r.zr = 9000;
  EXPECT_EQ(r.Update(70000, 1500 * 10000, 100 * 1000, 100 * 1000), EN_IPO_IFACE_UPDATE_RESULT_ACCEPTED_PREV_LOST);
  r.Cycle();
  EXPECT_EQ(r.I().GoalPos, 70000);
  // A refresh of a running move does not change the zone.
  EXPECT_EQ(r.I().ProtPosLeft, 100);
  EXPECT_EQ(r.I().ProtPosRight, 200);
  r.RunToEnd();
  EXPECT_EQ(r.x.back(), 70000);
}

TEST(RampGenerator, StartFromTheReferencePositionOrFromTheSetpoint) {
  {
    RampRig r(500);
    r.Update(10000, 1000 * 10000, 100 * 1000, 100 * 1000, 2000, false);
    r.Cycle();
    // The setpoint jumps to the initial position first.
    EXPECT_GE(r.x.back(), 2000);
    EXPECT_LE(r.x.back(), 2000 + 4);
  }
  {
    RampRig r(500);
    r.Update(10000, 1000 * 10000, 100 * 1000, 100 * 1000, 2000, true);
    r.Cycle();
    EXPECT_LE(r.x.back(), 500 + 4);
  }
  {
    RampRig r(500);
    r.Update(500, 1000 * 10000, 100 * 1000, 100 * 1000);
    r.Cycle();
    EXPECT_EQ(r.status.back(), IPO_READY);
    EXPECT_EQ(r.x.back(), 500);
  }
}

TEST(RampGenerator, QuickStopStandsAtOnceAndDisableFollowsTheInput) {
  RampRig r;
  r.Update(1000000, 3000 * 10000, 300 * 1000, 300 * 1000);
  for (int k = 0; k < 100; ++k) r.Cycle();
  const SGN32 at = r.x.back();
  r.d.Ipo.Do->QuickStop(&r.d.Ipo);
  EXPECT_EQ(r.d.Ipo.Do->GetStatus(&r.d.Ipo), IPO_READY);
  for (int k = 0; k < 5; ++k) r.Cycle();
  EXPECT_EQ(r.x.back(), at);
  r.d.Ipo.Do->Disable(&r.d.Ipo);
  r.ext = at + 37;
  r.Cycle();
  EXPECT_EQ(r.x.back(), at + 37);
  EXPECT_EQ(r.status.back(), IPO_DISABLED);
  EXPECT_EQ(r.I().IsSpeed, 37 * 1024);
}

TEST(RampGenerator, HelperRoots) {
  for (SGN64 v : {0LL, 1LL, 2LL, 3LL, 15LL, 16LL, 1000000LL, 0x3FFFFFFF00000001LL, 123456789012345LL}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(longlongsqrt(v), static_cast<SGN32>(std::llround(std::sqrt(static_cast<long double>(v)))));
  }
  EXPECT_EQ(longlongsqrt(-5), 0);
  // From speed 0 over distance s with deceleration a: v² = 2as/4 in the internal units.
  EXPECT_EQ(IntCalcVb(1000, 4096, 0), longlongsqrt(2 * ((4096LL * 1000) >> 2)));
  EXPECT_EQ(IntCalcVb(-1000, 4096, 0), 0);
  EXPECT_EQ(IntCalcVb(0x7FFFFFFFFFFFLL, 0x7FFFFFFF, 0), 0x7FFFFFFF);
}

}  // namespace
