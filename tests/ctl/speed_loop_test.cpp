// The speed loop's modules on their own: ramp, controllers, cyclic filter,
// biquad sections and notch, fine interpolator, the gain adaptation, and the
// torque limitation; the Parts' edge cases as tables, with the mends.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"
#include "src/SysInitFct.h"

using namespace ctlfw;

namespace {

// SysDzr on test variables.
class SpeedLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    stSysDzr = {};
    stSysMst = {};
    stParameter = {};
    stGlobDat = {};
    auto& in = SysDzr[0].In;
    in = {};
    in.DzSoll = &soll;
    in.DzIstwert = &ist;
    in.Kp = &kp;
    in.Ki = &ki;
    in.Kd = &kd;
    in.LimO = &limO;
    in.LimU = &limU;
    in.DzReglerStat = &stat;
    in.Sync1 = &sync1;
    in.Sync2 = &sync2;
    in.KWinkel = &winkel;
    InitControlModules();
    stSysDzr.swLimO = 16383;
    stSysDzr.swLimU = -16383;
    stSysDzr.uwKFilt1 = stSysDzr.uwKFilt2 = 16384;
    for (auto& f : stSysDzr.stFirIir) f = {16384, 0, 0, 0, 0, 14};
    stSysDzr.uwFipoSchrAnzahl = 8;
    stSysDzr.uwSync2 = 1;
  }
  void TearDown() override {
    SysDzr[0].In = {};
    InitControlModules();
  }
  void Select(std::initializer_list<SGN16> c) {
    for (SGN16 x : c) ASSERT_EQ(SysDzrContTo(0, x), 0);
    SysDzrUpDate(0);
  }
  SGN32 soll = 0, ist = 0;
  SGN16 kp = 0, ki = 0, kd = 0, limO = 16383, limU = -16383;
  UNS16 stat = 0, sync1 = 0, sync2 = 0, winkel = 0;
};

TEST_F(SpeedLoop, RampSoftStartDecelerationAndStatus) {
  stSysDzr.slFaktHl = 100;
  stSysDzr.slFaktTl = 50;
  stSysDzr.slFaktSanftHl = 10;
  stSysDzr.ulSanftSchwelle = 1000;
  Select({SysDzr_CDzFipo_LeerDzFipo, SysDzr_CDzRampe_ModDzRampe});
  auto& r = ISysDzr_0.ModDzRampe;
  // Equal setpoint and state: status 0, step 0.
  SysDzrDoStep_0();
  EXPECT_EQ(SysDzr[0].Out.RampStat, 0);
  EXPECT_EQ(r.Loc.KHl, 0);
  // A new acceleration starts with the soft-start step and grows by it.
  soll = 100000;
  const SGN32 want[] = {10, 30, 60, 100, 150};
  for (SGN32 w : want) {
    SysDzrDoStep_0();
    EXPECT_EQ(SysDzr[0].Out.DzSollRampe, w);
  }
  EXPECT_EQ(SysDzr[0].Out.RampStat, 0);  // 1 only when the state was reloaded (bit 7)
  // Towards zero with the deceleration step, not past the setpoint.
  soll = 120;
  SysDzrDoStep_0();
  EXPECT_EQ(SysDzr[0].Out.DzSollRampe, 120);
  EXPECT_EQ(SysDzr[0].Out.RampStat, 2);
  soll = 0;
  SysDzrDoStep_0();
  EXPECT_EQ(SysDzr[0].Out.DzSollRampe, 70);
  // Bit 4 forces the ramp to 0.
  stat = 0x10;
  SysDzrDoStep_0();
  EXPECT_EQ(SysDzr[0].Out.DzSollRampe, 0);
  stat = 0;
  // A soft-start threshold of 0 (as in the enable ramp) accelerates fully at once.
  stSysDzr.ulSanftSchwelle = 0;
  SysDzrUpDate(0);
  soll = 100000;
  SysDzrDoStep_0();
  EXPECT_EQ(SysDzr[0].Out.DzSollRampe, 100);
}

TEST_F(SpeedLoop, PidWithoutKiIsPdAndClampsAtTheLimits) {
  Select({SysDzr_CDzFipo_LeerDzFipo, SysDzr_CDzRampe_LeerDzRampe, SysDzr_CDzRegler_ModDzRegler});
  kp = 1000;
  ki = 0;
  soll = 65536;  // e x Kp >> 16 = 1000
  for (int i = 0; i < 5; ++i) SysDzrDoStep_0();
  EXPECT_EQ(ISysDzr_0.CDzRegler.Out.Out, 1000);
  EXPECT_EQ(ISysDzr_0.ModDzRegler.Loc.IntLim, 0);
  // With Ki the integrator runs to its limit and holds there.
  ki = 30000;
  limO = 1500;
  for (int i = 0; i < 2000; ++i) SysDzrDoStep_0();
  EXPECT_EQ(ISysDzr_0.CDzRegler.Out.Out, 1500);
  EXPECT_EQ(ISysDzr_0.ModDzRegler.Loc.IntLim, static_cast<SGN64>(1500) << 23);
  // Bit 0 holds the integrator at 0; bit 3 resets once and clears itself.
  stat = 1;
  SysDzrDoStep_0();
  EXPECT_EQ(ISysDzr_0.ModDzRegler.Loc.IntLim, 0);
  stat = 0x8;
  stGlobDat.uwDzReglerStat = 0x8;
  SysDzrDoStep_0();
  EXPECT_EQ(ISysDzr_0.CDzRegler.Out.Out, 0);
  EXPECT_EQ(stGlobDat.uwDzReglerStat, 0);
}

TEST_F(SpeedLoop, RelayAndUfPlaceholder) {
  stParameter.uwId34090[20] = 5;  // threshold 5000 units
  stParameter.uwId34090[21] = 700;
  Select({SysDzr_CDzFipo_LeerDzFipo, SysDzr_CDzRampe_LeerDzRampe, SysDzr_CDzRegler_ModDzRelay});
  struct Row {
    SGN32 ist;
    SGN16 out;
  };
  for (const Row& r : {Row{0, 0}, Row{5001, -700}, Row{4000, -700}, Row{-5001, 700}, Row{5000, 700}}) {
    ist = r.ist;
    SysDzrDoStep_0();
    EXPECT_EQ(ISysDzr_0.CDzRegler.Out.Out, r.out) << r.ist;
  }
}

// A change of more than 32767 units per step saturates the 16-bit step
// instead of wrapping into a reversed speed.
TEST_F(SpeedLoop, FineInterpolatorStepSaturates) {
  Select({SysDzr_CDzFipo_ModDzFipo});
  struct Row {
    SGN32 target;
    SGN32 step;
  };
  const Row rows[] = {{200000, 25000}, {200000 + 8 * 32767, 32767}, {200000 + 10000000, 32767}, {-10000000, -32768}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    const SGN32 from = ISysDzr_0.ModDzFipo.Loc.FipoAkt;
    soll = r.target;
    sync2 = 1;  // the synchronisation instant
    SysDzrDoStep_0();
    sync2 = 0;
    EXPECT_EQ(ISysDzr_0.CDzFipo.Out.Out - from, r.step);
    for (int i = 0; i < 7; ++i) SysDzrDoStep_0();
    EXPECT_EQ(ISysDzr_0.CDzFipo.Out.Out - from, 8 * r.step);
  }
}

TEST_F(SpeedLoop, BiquadPassThroughAndNotch) {
  // Pass-through: the output is the input.
  _AMod_FirIirFilter f{};
  SGN16 x = 0;
  f.In.In = &x;
  for (auto& s : f.Const.F) s = {16384, 0, 0, 0, 0, 14};
  f.Const.LimO = 16383;
  f.Const.LimU = -16383;
  for (SGN16 v : {SGN16(100), SGN16(-5000), SGN16(16383)}) {
    x = v;
    FirIirFilterStep(f);
    EXPECT_EQ(f.Out.Out, v);
  }
  // The notch at 1000 Hz with 100 Hz band width: passes DC, takes out its
  // frequency (8 kHz sampling).
  stParameter = {};
  stParameter.uwId32932 = 1000;
  stParameter.uwId32933 = 100;
  ErrorInit();
  InitDzFirIirFilter();
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  f.Const.F[0] = stSysDzr.stFirIir[0];
  FirIirFilterReset(f);
  auto amplitude = [&](double hz) {
    FirIirFilterReset(f);
    double peak = 0;
    for (int n = 0; n < 4000; ++n) {
      x = static_cast<SGN16>(std::lround(4000 * std::sin(2 * M_PI * hz * n / 8000.0)));
      FirIirFilterStep(f);
      if (n > 3000) peak = std::max(peak, std::abs(static_cast<double>(f.Out.Out)));
    }
    return peak / 4000;
  };
  EXPECT_NEAR(amplitude(10), 1.0, 0.02);
  EXPECT_LT(amplitude(1000), 0.05);
  EXPECT_NEAR(amplitude(3000), 1.0, 0.1);
}

// Notch frequencies from 4000 Hz on are refused like the other bad values
// (above it x would pass pi/2 and the section turn unstable, at it the first
// coefficient is 2.0); 3800 is stable.
TEST_F(SpeedLoop, NotchRefusesFrequenciesAbove4000Hz) {
  struct Row {
    UNS16 f1, f2;
    bool refused;
  };
  const Row rows[] = {{0, 0, false},      {39, 5, true},     {40, 5, false},    {40, 4, true},    {500, 500, true},
                      {3800, 100, false}, {4000, 100, true}, {4001, 100, true}, {7900, 100, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.f1);
    stParameter = {};
    stSysDzr.stFirIir[0] = {1, 2, 3, 4, 5, 6};
    stParameter.uwId32932 = r.f1;
    stParameter.uwId32933 = r.f2;
    ErrorInit();
    InitDzFirIirFilter();
    const BIQUAD_CONST& s = stSysDzr.stFirIir[0];
    if (r.refused) {
      ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
      EXPECT_EQ(ErrorFifo.List[0].slCode, 158);
      EXPECT_EQ(s.Alpha0, 1);  // unchanged
    } else {
      EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
      // Poles inside the unit circle: |b2| < 1 and |b1| < 1 + b2.
      EXPECT_LT(std::abs(s.Beta2), 16384);
      EXPECT_LT(std::abs(s.Beta1), 16384 + s.Beta2);
    }
  }
}

TEST(SpeedAdaptation, EqualLimitsAdaptNothingInvertedOnesFlag) {
  _AMod_DzAdaption m{};
  UNS16 n = 0, kp = 1000, ki = 200;
  m.In = {&n, &kp, &ki};
  struct Row {
    UNS16 u, o, n;
    SGN16 kp, ki;
    UNS16 err;
  };
  const Row rows[] = {
      {10, 10, 0, 1000, 200, 0}, {20, 10, 0, 1000, 200, 3}, {10, 30, 40, 1000, 200, 0}, {10, 30, 5, 500, 400, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    m.Const = {500, 500, r.u, r.o};  // Kp x 0.5 and Ki x 2 at and below the lower speed
    DzAdaptionReset(m);
    n = r.n;
    DzAdaptionStep(m);
    EXPECT_NEAR(m.Out.Kp, r.kp, 2);
    EXPECT_NEAR(m.Out.Ki, r.ki, 2);
    EXPECT_EQ(m.Out.ErrorStat, r.err);
  }
}

// Beyond the table, and for a step width of 0 at a low DC voltage, the
// tabulated limit is the last entry: the fraction spans one interval at most.
TEST(TorqueLimit, SyncTableEndsAtItsLastEntry) {
  _AMod_MBegSync m{};
  m.Const.Schalter = 1;
  m.Const.FreqKnick = 1000;
  m.Const.Schrittweite = 100;
  for (int k = 0; k <= 20; ++k) m.Const.MGrenzTab[k] = static_cast<UNS16>(16000 - 700 * k);
  struct Row {
    SGN32 n;
    UNS16 udc;
    SGN32 g;
    SGN32 tol;  // the interpolation's rounding
  };
  const Row rows[] = {
      {1000, 5660, 16000, 0},        // at the knee
      {1050, 5660, 16000 - 350, 0},  // half an interval
      {2950, 5660, 2000 + 350, 0},   // last interval, half way to entry 20
      {2999, 5660, 2000 + 7, 1},     // nearly entry 20
      {3000, 5660, 2000, 0},         // the end of the table
      {9000, 5660, 2000, 0},         // far beyond: no extrapolation
      {2000, 50, 2000, 0},           // a step width of 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    const SGN32 g = MBegSyncLimit(m, r.n, r.udc);
    EXPECT_NEAR(g, r.g, r.tol);
    EXPECT_GE(g, 0);
  }
}

}  // namespace
