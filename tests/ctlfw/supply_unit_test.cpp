// The supply unit's pieces without the board: the tracker's triangle and
// its power model, the set-up's configuration checks, the voltage
// controller's set-value ramp and d-current bounds, the preload at the
// pulse enable and the speed check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "common/ErrorSources.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/MppTracking.h"
#include "src/Parameter.h"
#include "src/VJasVOS.h"
#include "tests/ctlfw/error_entries.h"

namespace ctlfw {
namespace {

using ctlfw_test::Entry;
using ctlfw_test::Fifo;

// The setup leaves the swing at its top and returns the nominal value less the amplitude, 300 - 5
// = 295, while each step returns the nominal value plus the present offset.
TEST(MppVar, TheTriangleSwingsByItsAmplitudeIn74StepsAPeriod) {
  MppVariationItem v{};
  EXPECT_EQ(MppVarSetup(&v, 300, 5, 16), 295);
  std::vector<SGN16> out;
  for (int k = 0; k < 200; ++k) out.push_back(MppVarDoStep(&v, 300));
  SGN16 lo = out[0], hi = out[0];
  for (SGN16 o : out) {
    lo = std::min(lo, o);
    hi = std::max(hi, o);
  }
  EXPECT_EQ(lo, 295);
  EXPECT_EQ(hi, 305);
  // A quarter unit a step, so a unit in four; the turns at the ends
  // repeat every 74 steps (the rule's period, not 40).
  std::vector<int> tops;
  // A top counts only where the output enters 305 from another value, so the steps it stays there
  // count once. The first sample is already 304, which keeps the starting top out of the list.
  for (int k = 1; k < 200; ++k)
    if (out[k] == 305 && out[k - 1] != 305) tops.push_back(k);
  // An assertion that ends the test, because the next line indexes two tops.
  ASSERT_GE(tops.size(), 2u);
  EXPECT_EQ(tops[1] - tops[0], 74);
  for (int k = 1; k < 200; ++k) EXPECT_LE(std::abs(out[k] - out[k - 1]), 1);
}

TEST(MppVar, TheStepTakesTheNominalValueItIsGiven) {
  struct Row {
    SGN16 amplitude, rate, nominal;
    int steps;
    SGN16 want;
  };
  // The offset starts at +amplitude and falls first. With amplitude 5 and rate 64 it loses 64/64 =
  // 1 a step: 304 after one step, 295 after ten, then 296. At rate 640 the first step would go
  // from +3 to -7 and is held at -3, giving 97.
  constexpr Row rows[] = {
      {5, 16, 300, 1, 304},                          // the first step down from the top
      {5, 16, 300, 4, 304},                          // a unit needs four steps of 16/64
      {5, 16, 300, 5, 303},  {5, 64, 300, 10, 295},  // a whole unit a step: at the bottom after 10
      {5, 64, 300, 11, 296},                         // and back up
      {3, 640, 100, 1, 97},                          // ten units a step, clamped at the amplitude
      {5, 16, -20, 1, -16},                          // signed nominal values pass as they are
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "amplitude " << r.amplitude << " rate " << r.rate << " steps " << r.steps);
    MppVariationItem v{};
    MppVarSetup(&v, r.nominal, r.amplitude, r.rate);
    SGN16 o = 0;
    for (int k = 0; k < r.steps; ++k) o = MppVarDoStep(&v, r.nominal);
    EXPECT_EQ(o, r.want);
    EXPECT_EQ(v.Output, o);
  }
}

// Each row is one call on a seeded model: the error against the prediction M0 + m * (U - UMax)
// corrects both coefficients, and the new slope then moves UMax.
TEST(MppFix, TheModelLearnsThePowerAndItsSlopeAndClimbsIt) {
  struct Row {
    const char* what;
    SGN32 m0, m;  // model before the call
    SGN16 umax, uist, power;
    SGN32 wantDelta, wantM0, wantM;
    SGN16 wantUMax;
    SGN32 wantUMaxRest;
  };
  // In the rising row the prediction is 100, so Delta = 164 - 100 = 64, M0 gains 64 / 16 = 4 and m
  // gains 5 * 64 / 128 = 2. In the falling row -320 / 128 rounds down to -3. In the saturated rows
  // the power enters as 16384: 16384 - 100 - 999 * 10 = 6294. In the last row the voltage distance
  // is held at -200, so Delta is 1000 * 200.
  constexpr Row rows[] = {
      {"first sample at UMax", 0, 0, 300, 300, 1600, 1600, 100, 0, 300, 0},
      {"voltage clamped at 1000", 0, 1, 990, 1200, 0, -10, 0, 0, 990, 0},
      {"power clamped at -100", 0, 0, 300, 300, -500, -100, 0, 0, 300, 0},
      {"rising power above UMax", 100, 0, 300, 305, 164, 64, 104, 2, 300, 2},
      {"falling power above UMax", 100, 0, 300, 305, 36, -64, 96, -3, 299, 61},
      {"slope saturated high", 100, 999, 300, 310, 20000, 6294, 493, 1000, 300, 10},
      {"slope saturated low", 100, -999, 300, 290, 20000, 6294, 493, -1000, 299, 54},
      {"error and power clamped", 0, 1000, 500, 0, 0, 200000, 4000, 1000, 500, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    MppFixAdaptData f{};
    // The init comes first, so that whatever it stores in the model cannot replace the row's
    // coefficients.
    MppFixInit(&f, r.umax);
    f.M0 = r.m0;
    f.m = r.m;
    const SGN16 u = MppFixAdapt(&f, r.uist, r.power);
    EXPECT_EQ(f.Delta, r.wantDelta);
    EXPECT_EQ(f.M0, r.wantM0);
    EXPECT_EQ(f.m, r.wantM);
    EXPECT_EQ(u, r.wantUMax);
    EXPECT_EQ(f.UMax, u);
    // UMaxRest counts 64ths of a voltage unit and stays non-negative: slope -3 from 300 gives 300
    // * 64 - 3 = 299 * 64 + 61. A slope of 1000 or -1000 moves it by only 10 or -10 of them.
    EXPECT_EQ(f.UMaxRest, r.wantUMaxRest);
  }
}

TEST(MppFix, OnAPowerCurveTheEstimateSettlesAtItsMaximum) {
  // P = 4000 - (U - 400)^2 / 8 sampled with the triangle, from both sides.
  for (const SGN16 start : {SGN16(300), SGN16(480)}) {
    SCOPED_TRACE(start);
    MppVariationItem v{};
    MppFixAdaptData f{};
    // The setup runs first, as the argument, and its result serves as the nominal value, so start
    // 300 gives 295 and a first voltage of 299.
    SGN16 u = MppVarDoStep(&v, MppVarSetup(&v, start, 5, 16));
    MppFixInit(&f, u);
    // At no more than ten 64ths a step, covering the 101 units from 299 to 400 takes over 600
    // steps; the rest of the run is for settling.
    for (int k = 0; k < 12000; ++k) {
      const SGN32 d = u - 400;
      // The loop is closed here: the power belongs to the voltage of the previous step, the
      // adaptation turns the pair into a new nominal value, and the triangle around it gives the
      // next voltage.
      u = MppVarDoStep(&v, MppFixAdapt(&f, u, static_cast<SGN16>(4000 - d * d / 8)));
    }
    EXPECT_NEAR(f.UMax, 400, 4);
  }
}

// The set-up, the step and the check on ctlfw's records.
class SupplyUnit : public ::testing::Test {
 protected:
  // The globals are copied in the initialiser list, before the body changes them. The list fills
  // the struct by position, so a member added to one needs the same place in the other.
  SupplyUnit()
      : saved{stParameter, stSysMst,     SysMst[0].In.MSoll,  SysMst[0].Out,       DevicePar.uwId34060[21],
              stSlsGl,     stSysIRegler, FormalPar.slId33180, stGlobDat.slNist[0], stAdWandler} {
    ErrorInit();
    ST_PARAMETER& p = stParameter;
    p.uwId34189 = VJ_ALS_VOS;
    p.uwId32775 = 2;
    p.uwId32769 = p.uwId32770 = 0;
    p.uwId34090[2] = 800;
    p.uwId34090[3] = 800;
    p.uwId32953 = 0x40;
    p.ulId32772 = 30000000;  // 3000 rpm
    p.uwId32768 = 200;
    p.uwId33300 = 5000;
    DevicePar.uwId34060[21] = 10000;
    // With both gains zero the voltage controller adds no torque; a test that needs one sets its
    // own gain.
    stSysMst.uwKpU = 0;
    stSysMst.uwKiU = 0;
    stSysMst.swKsqK = 256;
    stSysMst.uwDcVolt = 5000;
    // The controller writes its torque set value through this pointer, so the tests can read it
    // from the fixture. The destructor must put the old pointer back, since the target dies with
    // the fixture.
    SysMst[0].In.MSoll = &torque;
    SysMst[0].Out.UqSoll = -1000;
    FormalPar.slId33180 = 0;
    stSlsGl = {};
  }
  ~SupplyUnit() override {
    stParameter = saved.p;
    stSysMst = saved.mst;
    SysMst[0].In.MSoll = saved.msoll;
    SysMst[0].Out = saved.out;
    DevicePar.uwId34060[21] = saved.w21;
    stSlsGl = saved.gl;
    stSysIRegler = saved.ir;
    FormalPar.slId33180 = saved.emf;
    stGlobDat.slNist[0] = saved.n;
    stAdWandler = saved.ad;
    // The set-up installs its step and check in these pointers, so they go back to the empty
    // function and do not run in later tests.
    stVOSGl = {.pfVOS = CallRet, .pfVOSCheck = CallRet};
    stVOS = {};
    ErrorInit();
  }
  // Closed loop with the current limit fully ramped up.
  void Close() {
    stSlsGl.uwStatus |= SLS_ACTIVE;
    for (int k = 0; k < 2000; ++k) VJasVOS();
  }
  SGN16 torque = 0;
  struct {
    ST_PARAMETER p;
    ST_SYSMST mst;
    SGN16* msoll;
    decltype(SysMst[0].Out) out;
    UNS16 w21;
    ST_SLS_GL gl;
    ST_SYSIREGLER ir;
    SGN32 emf, n;
    ST_ADWANDLER ad;
  } saved;
};

TEST_F(SupplyUnit, TheSetUpChecksTheConfiguration) {
  struct Row {
    const char* what;
    void (*change)();
    std::vector<Entry> want;
    SGN16 idMax, idMin;
  };
  // The wanted entries are in the order of the checks. A bound of 1500 is cut to 1100 with a
  // warning. An upper bound of -900 lies below the lower one of -800, so the lower one is pulled
  // down to it and both end at -900.
  const Row rows[] = {
      {"as it should be", [] {}, {}, 800, -800},
      {"four poles", [] { stParameter.uwId32775 = 4; }, {{ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 1}}, 800, -800},
      {"a magnetising current", [] { stParameter.uwId32770 = 10; }, {{ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 2}}, 800, -800},
      {"d-current bound 1500",
       [] { stParameter.uwId34090[2] = 1500; },
       {{ERR_SRC_SFKT, 2, WARNING_AW_MODUL, 3}},
       1100,
       -800},
      {"lower bound 1500",
       [] { stParameter.uwId34090[3] = 1500; },
       {{ERR_SRC_SFKT, 2, WARNING_AW_MODUL, 4}},
       800,
       -1100},
      {"bounds crossed",
       [] { stParameter.uwId34090[2] = static_cast<UNS16>(-900); },
       {{ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 5}},
       -900,
       -900},
      {"an encoder", [] { stParameter.uwId32953 = 0x13; }, {{ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 6}}, 800, -800},
      {"everything wrong, every step runs",
       [] {
         stParameter.uwId32775 = 6;
         stParameter.uwId32769 = 1;
         stParameter.uwId34090[2] = 2000;
         stParameter.uwId32953 = 0x50;
       },
       {{ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 1},
        {ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 2},
        {ERR_SRC_SFKT, 2, WARNING_AW_MODUL, 3},
        {ERR_SRC_SFKT, 2, ERROR_AW_MODUL, 6}},
       1100,
       -800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row changes the parameters from the same starting point; without this copy the faults
    // would add up from row to row.
    const ST_PARAMETER keep = stParameter;
    ErrorInit();
    r.change();
    InitVJasVOS();
    EXPECT_EQ(Fifo(), r.want);
    EXPECT_EQ(stVOS.swIdMax, r.idMax);
    EXPECT_EQ(stVOS.swIdMin, r.idMin);
    // Both functions are expected in every row, including those that report an error: a failed
    // check does not stop the installation.
    EXPECT_EQ(stVOSGl.pfVOS, VJasVOS);
    EXPECT_EQ(stVOSGl.pfVOSCheck, VOSCheck250ms);
    EXPECT_EQ(stSysMst.pslDzSollOpenLoop, &stVOS.slOpenLoopSpeed);
    EXPECT_EQ(stVOS.slOpenLoopSpeed, -30000000);
    // The integer results are 26843 for the voltage scale and 200 * 11656 / 2500 = 932 for the
    // largest voltage.
    EXPECT_EQ(stVOS.ulInvVoltScale, 0x4000000u / 2500);
    EXPECT_EQ(stVOS.ulUmax, 200u * 11656 / 2500);
    stParameter = keep;
  }
}

TEST_F(SupplyUnit, WithoutTheBitNothingIsInstalledAndNothingReported) {
  stParameter.uwId34189 = 0;
  // Four poles and this encoder setting would each be reported if the checks ran, so an empty list
  // shows that they were skipped.
  stParameter.uwId32775 = 4;
  stParameter.uwId32953 = 0x13;
  InitVJasVOS();
  EXPECT_EQ(stVOSGl.pfVOS, CallRet);
  EXPECT_EQ(stVOSGl.pfVOSCheck, CallRet);
  EXPECT_EQ(stSysMst.pslDzSollOpenLoop, &SysDzr[0].Out.DzSollRampe);
  EXPECT_TRUE(Fifo().empty());
}

TEST_F(SupplyUnit, TheSetValueRisesBy25AStepAndFallsAtOnce) {
  InitVJasVOS();
  Close();
  EXPECT_EQ(stVOS.uwUzSollIntern, 5000);
  stParameter.uwId33300 = 6000;
  for (int k = 1; k <= 40; ++k) {
    VJasVOS();
    ASSERT_EQ(stVOS.uwUzSollIntern, 5000 + 25 * k) << k;
  }
  // The 40 steps of 25 have covered the 1000 exactly; one more must not overshoot.
  VJasVOS();
  EXPECT_EQ(stVOS.uwUzSollIntern, 6000);
  stParameter.uwId33300 = 5200;
  VJasVOS();
  EXPECT_EQ(stVOS.uwUzSollIntern, 5200);
  // Below the machine's EMF the link cannot be held: the bound wins at once.
  FormalPar.slId33180 = 4000;
  VJasVOS();
  // 4000 * 1774 / 1024 is 6929, plus 300 gives 7229. That is above the parameter's 5200, and it is
  // reached in one step, without the ramp of 25.
  EXPECT_EQ(stVOS.uwUzSollIntern, ((4000 * 1774) >> 10) + 300);
  // Open loop: the set value follows the link.
  stSlsGl.uwStatus = 0;
  stSysMst.uwDcVolt = 4321;
  VJasVOS();
  EXPECT_EQ(stVOS.uwUzSollIntern, 4321);
}

TEST_F(SupplyUnit, TheVoltageErrorDrivesTheTorqueCurrentAgainstTheVoltageSign) {
  stSysMst.uwKpU = 512;  // y = e
  InitVJasVOS();
  // The link voltage equals the set value of 5000 here, so the loop closes with no error and the
  // later 100 below is the whole of it.
  Close();
  stSysMst.uwDcVolt = 4900;  // 100 below: e = 100 x 26843 >> 12 = 655
  VJasVOS();
  EXPECT_EQ(torque, 655);  // generating: Uq below zero
  SysMst[0].Out.UqSoll = 1000;
  VJasVOS();
  EXPECT_EQ(torque, -655);
  // Open loop: no torque, the integrator cleared.
  stSysMst.uwKiU = 100;
  VJasVOS();
  // The integrator must hold something first, or finding it zero after opening the loop would
  // prove nothing.
  EXPECT_NE(stVOS.slIntLim, 0);
  stSlsGl.uwStatus = 0;
  VJasVOS();
  EXPECT_EQ(torque, 0);
  EXPECT_EQ(stVOS.slIntLim, 0);
}

TEST_F(SupplyUnit, TheDCurrentParameterIsBoundedAndReportedOnce) {
  InitVJasVOS();
  Close();
  struct Row {
    SGN16 id33301;
    SGN16 wantIdAdd;
  };
  // The added d-current is the negated parameter, held within the bounds: 900 gives -800 and -900
  // gives 800. The set-up is not repeated between rows, so the record of what was reported carries
  // over.
  constexpr Row rows[] = {{300, -300}, {900, -800}, {900, -800}, {-900, 800}, {-300, 300}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id33301);
    stParameter.uwId33301 = static_cast<UNS16>(r.id33301);
    VJasVOS();
    EXPECT_EQ(stSysMst.swIdAdd, r.wantIdAdd);
    EXPECT_EQ(stVOS.swIdSoll, r.wantIdAdd);
  }
  // Above the bound twice, then below: only the first is reported.
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{ERR_SRC_SFKT, 1, WARNING_AW_MODUL, 4}}));
  EXPECT_NE(stSlsGl.uwErrorStat & VOS_ERROR, 0);
}

TEST_F(SupplyUnit, ThePulseEnablePreloadsTheCurrentControllersOnlyAgainstARealCurrent) {
  stSysMst.swFakt1 = 9459;  // beta = (a + 2 b) / sqrt(3) in 1/32768
  stSysMst.swFakt2 = 18919;
  SysMst[0].Out.SinPhi = 0;
  // At angle zero, with 16384 as one, the d and q axes coincide with alpha and beta, which lets
  // the check below multiply them directly.
  SysMst[0].Out.CosPhi = 16384;
  struct Row {
    SGN16 a, b;
    bool preloaded;
  };
  // The third row gives alpha = 0.75 * 2000 = 1500 and beta close to 0, so its preload must have a
  // negative d part.
  constexpr Row rows[] = {{100, 0, false}, {0, 0, false}, {2000, -1000, true}, {-1500, 1500, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << ", " << r.b);
    InitVJasVOS();
    // 77 is a mark: if it is still there after the step, nothing was preloaded.
    stSysIRegler.swUdSls = 77;
    stSysIRegler.swUqSls = 77;
    stAdWandler.swAdResult[AD_IU] = r.a;
    stAdWandler.swAdResult[AD_IV] = r.b;
    VJasVOS();
    EXPECT_EQ(stVOSGl.uwPwmOnCounter, 1);
    if (!r.preloaded) {
      EXPECT_EQ(stSysIRegler.swUdSls, 77);
      EXPECT_EQ(stSysIRegler.swUqSls, 77);
      continue;
    }
    // A voltage vector of ulUmax against the current.
    const double ud = stSysIRegler.swUdSls, uq = stSysIRegler.swUqSls;
    EXPECT_NEAR(std::hypot(ud, uq), stVOS.ulUmax, 3);
    const double alpha = 0.75 * r.a, beta = (9459.0 * r.a + 18919.0 * r.b) / 32768;
    // A negative scalar product means that the voltage is more than 90 degrees away from the
    // current.
    EXPECT_LT(ud * alpha / 2 + uq * beta / 2, 0);
    // Once only: the next steps leave the preload.
    stSysIRegler.swUdSls = 5;
    // 150 steps run past the counter's end, which stops at 100 instead of wrapping back to a first
    // step.
    for (int k = 0; k < 150; ++k) VJasVOS();
    EXPECT_EQ(stSysIRegler.swUdSls, 5);
    EXPECT_EQ(stVOSGl.uwPwmOnCounter, 100);
  }
}

TEST_F(SupplyUnit, TheSpeedCheckWaits200CallsAndReportsOnce) {
  struct Row {
    const char* what;
    double rpm;
    std::vector<Entry> want;
  };
  const Row rows[] = {
      {"at minus rated speed", -3000, {}},
      {"at minus 108 %", -3240, {}},
      {"too fast", -3400, {{ERR_SRC_SFKT, 1, WARNING_AW_MODUL, 2}}},
      {"too slow", -2600, {{ERR_SRC_SFKT, 1, WARNING_AW_MODUL, 3}}},
      {"forwards", 3000, {{ERR_SRC_SFKT, 1, WARNING_AW_MODUL, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ErrorInit();
    // Clears the closed-loop and error bits of the previous row, so that each row can report
    // again.
    stSlsGl = {};
    InitVJasVOS();
    // Speeds are in 1/10000 rpm, so -3400 rpm is -34000000. Against the rated 3000 rpm, 108 %
    // passes while 113 % and 87 % are reported.
    stGlobDat.slNist[0] = static_cast<SGN32>(r.rpm * 10000);
    for (int k = 0; k < 800; ++k) VOSCheck250ms();  // the filter settles, not yet closed
    EXPECT_TRUE(Fifo().empty());
    stSlsGl.uwStatus = SLS_ACTIVE;
    for (int k = 0; k < 200; ++k) VOSCheck250ms();
    EXPECT_TRUE(Fifo().empty());
    // The report falls within these ten calls, and the calls after it must not add a second entry.
    for (int k = 0; k < 10; ++k) VOSCheck250ms();
    EXPECT_EQ(Fifo(), r.want);
    // The entry for the wrong direction is left out; the other two carry the filtered speed
    // without its sign, checked to within 0.2 rpm.
    if (!r.want.empty() && r.want[0].info != 1) {
      EXPECT_NEAR(ErrorFifo.List[0].slInfo2, std::abs(r.rpm) * 10000, 2000);
    }
  }
}

}  // namespace
}  // namespace ctlfw
