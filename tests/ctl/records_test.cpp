// Control-record computation against an independent float32 evaluation:
// the current-controller gains and their errors, the ramps, the notch, the
// voltage controller, the load model, the position-command filter and the
// power-unit I2t model, with the Parts' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/BavMath.h"
#include "src/Parameter.h"
#include "src/SysInitFct.h"

using namespace ctlfw;

namespace {

// Cuts toward zero like a C++ float-to-integer cast, so expected values agree with gains stored by
// truncation: 369.05 gives 369. The 64-bit result keeps a value beyond 32 bits from wrapping
// unnoticed, and NaN counts as 0.
long long T(double x) { return std::isnan(x) ? 0 : static_cast<long long>(std::trunc(x)); }

// Each test starts from zeroed records and an empty error list. Table tests call SetUp() again for
// each row, because gtest runs it only once per test. It does not itself clear stHwCheck,
// stSysMBeg, stSysSwq2 or stSysLageregler.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    stParameter = {};
    DevicePar = {};
    stSysIRegler = {};
    stSysStromregler = {};
    stSysDzr = {};
    stSysVorst = {};
    stSysMst = {};
    // This word and ID 110 enter the gains as a ratio: 40000 / 10000 gives the factor 4 in the
    // current controller and its inverse 1/4 in the voltage controller.
    DevicePar.uwId34060[21] = 10000;  // w21
    stParameter.ulId110 = 40000;
    // A value that the current controller's PWM check accepts; with 4 it reports error 164.
    stParameter.uwId34048 = 8;
    ErrorInit();
  }
  // The write counter serves as the number of entries since ErrorInit(), so entry 0 is the first
  // error reported. Check the count before reading an entry.
  static int Errors() { return ErrorFifo.uwWrCnt; }
  static const ErrFifoElemItem& Error(int i = 0) { return ErrorFifo.List[i]; }
};

TEST_F(Records, CurrentControllerGainsFromTheirParameters) {
  ST_PARAMETER& p = stParameter;
  p.uwId34151 = 1046;
  p.uwId34152 = 1000;
  p.uwId34050 = 8;
  p.uwId34052 = 0;
  p.uwId109 = 34000;
  InitStromregler();
  // 1046 x 0.088205 x 4 = 369.05, stored as 369. The integral gain is 5 / Tn of the untruncated
  // value: with Tn = 8 that is 230.66, stored as 230.
  const float kpq = 1046.0f * 0.088205f * 40000.0f / 10000.0f;
  EXPECT_EQ(stSysIRegler.uwIqKp, T(kpq));
  EXPECT_EQ(stSysIRegler.uwIqKi, T(kpq * 5.0f / 8.0f));
  // The peak current on the scale where ID 110 is 16384: 0.85 x 16384 = 13926.4. The slopes are
  // the gain lost per current unit, times 32768: 369.05 / 13926.4 x 32768 gives 868.
  const float pk = 34000.0f / 40000.0f * 16384.0f;
  EXPECT_EQ(stSysIRegler.uwIqStgKp, T(kpq / pk * 32768.0f));
  // Without a reduction (ID 34179 of 0) the integral gain falls to 0 at the peak current.
  EXPECT_EQ(stSysIRegler.uwIqStgKi, T(kpq * 5.0f / 8.0f / pk * 32768.0f));
  EXPECT_EQ(stSysIRegler.uwIdKp, T(1000.0f * 0.088205f * 40000.0f / 10000.0f));
  EXPECT_EQ(stSysIRegler.uwIdKi, 0);  // Tn d of 0
  // This bit tells where the gains came from: set when they are computed from the parameters,
  // clear when the stored tuning is used.
  EXPECT_EQ(stSysStromregler.uwStatBits & 2, 2);
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Records, CurrentControllerErrorsStopTheComputation) {
  struct Row {
    const char* name;
    UNS16 pwm, kpq, tnq, kpd, tnd, lo, hi;
    SGN32 info;  // -1: no error
    UNS16 code;
  };
  // The info value names the check that failed: 0 for Kp q, 1 for Ki q, 3 for Kp d, 4 for Ki d, 8
  // for the threshold order. Gains scale by 0.35282 here, so 53100 gives 18734.7, just over the
  // limit, while 53000 gives 18699.5 and passes as Kp. With Tn = 1 the integral gain is five times
  // that, and only the Ki check fails.
  const Row rows[] = {
      {"PWM 4", 4, 1046, 8, 1000, 8, 0, 0, 0, 164},
      {"Kp q of 0.99", 8, 2, 8, 1000, 8, 0, 0, 0, 165},  // 2 x 0.088205 x 4 < 1
      {"Kp q above 18733", 8, 53100, 8, 1000, 8, 0, 0, 0, 165},
      {"thresholds inverted", 8, 1046, 8, 1000, 8, 20, 10, 8, 165},
      {"Ki q above 18733", 8, 53000, 1, 1000, 8, 0, 0, 1, 165},
      {"Kp d of 0", 8, 1046, 8, 0, 8, 0, 0, 3, 165},
      {"Ki d above 18733", 8, 1046, 8, 53000, 1, 0, 0, 4, 165},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Without a fresh start the errors of earlier rows would be counted again.
    SetUp();
    ST_PARAMETER& p = stParameter;
    p.uwId34048 = r.pwm;
    p.uwId34151 = r.kpq;
    p.uwId34050 = r.tnq;
    p.uwId34152 = r.kpd;
    p.uwId34049 = r.kpd == 0 ? 0 : 1;  // keeps the stored-tuning case away
    p.uwId34052 = r.tnd;
    p.uwId34177 = r.lo;
    p.uwId34178 = r.hi;
    p.uwId34179 = 100;  // no adaptation slope: the rows reach their own check
    p.uwId34180 = 100;
    p.uwId109 = 34000;
    InitStromregler();
    // Exactly one entry shows that the computation ended at the first failed check. The assertion
    // also keeps the lines below from reading an entry that was not written.
    ASSERT_EQ(Errors(), 1);
    EXPECT_EQ(Error().uwModul, 13);
    EXPECT_EQ(Error().slCode, r.code);
    EXPECT_EQ(Error().slInfo1, r.info);
    // A refused PWM value is also set to 0 in the parameter block itself, so later readers do not
    // find the 4.
    if (r.pwm != 8) { EXPECT_EQ(stParameter.uwId34048, 0); }
  }
}

// With the gain parameters left at 0 the stored words are used instead. The factor 5660 / 11320 is
// one half, so 300 becomes 150 and 120 becomes 60.
TEST_F(Records, StoredTuningWithoutGainParameters) {
  DevicePar.uwId34061[4] = 300;
  DevicePar.uwId34061[5] = 120;
  DevicePar.uwId34060[21] = 11320;  // above 9900: scaled by 5660 / 11320
  InitStromregler();
  EXPECT_EQ(stSysIRegler.uwIqKp, 150);
  EXPECT_EQ(stSysIRegler.uwIdKi, 60);
  EXPECT_EQ(stSysStromregler.uwStatBits & 2, 0);
}

TEST_F(Records, RampsAndFilters) {
  ST_PARAMETER& p = stParameter;
  p.ulId113 = 60000000;
  p.slId32780 = 1000;
  p.ulId32781 = 2000;
  p.uwId32782 = 0;
  p.uwId32991 = 10;
  InitDzRampe(1000);
  // f is 75000000, so the two ramp factors are 75000 and 37500. The soft ramp factor comes to
  // 937.5 and is cut to 937; its threshold is 6000000.
  const float f = 60000000.0f * 1.25f;
  EXPECT_EQ(stSysDzr.slFaktHl, T(f / 1000.0f));
  EXPECT_EQ(stSysDzr.slFaktTl, T(f / 2000.0f));
  EXPECT_EQ(stSysDzr.slFaktTRF, 50000);
  EXPECT_EQ(stSysDzr.slFaktSanftHl, T((f / 1000.0f) * (f / 1000.0f) * 100.0f / (60000000.0f * 10.0f)));
  EXPECT_EQ(stSysDzr.ulSanftSchwelle, T(10.0f * 60000000.0f * 0.01f));
  // The result is the second argument divided by the first, held within 1 to 32767: 20480 / 30000
  // would be 0 and becomes 1, and 40000 / 1 is capped. A first argument of 0 gives 16384 instead
  // of a division.
  EXPECT_EQ(InitDzFilter(0, 20480), 16384);
  EXPECT_EQ(InitDzFilter(30000, 20480), 1);
  EXPECT_EQ(InitDzFilter(1, 20480), 20480);
  EXPECT_EQ(InitDzFilter(1, 40000), 32767);
  EXPECT_EQ(InitDzFilter(7, 20480), 20480 / 7);
}

TEST_F(Records, PositionCommandFilterSwitchesOnAt2000) {
  stParameter.uwId2 = 1000;
  stParameter.uwId32894 = 1;  // 1 x 1000 < 2000: off
  // The filter is switched by the module its container points to, so the containers are set up
  // before InitPosCmdFilter() chooses one.
  InitControlModules();
  InitPosCmdFilter();
  EXPECT_EQ(stSysVorst.ulKPos, 0u);
  EXPECT_EQ(ISysVorst_0.CPosCmdFilter.ActualModul, AsModul(ISysVorst_0.ModNoPosCmdFilter));
  stParameter.uwId2 = 1000;
  stParameter.uwId32894 = 2;  // 2000: on
  InitPosCmdFilter();
  // The divisor 2 is ID 32894, so b equals pi. Adding 0.5 before T() rounds to nearest: the
  // position gain is 9651 and the acceleration gain 63501.
  const double b = 2.0 * M_PI / 2;
  EXPECT_EQ(stSysVorst.ulKPos, T(3 * b * 1000 * 1.024 + 0.5));
  EXPECT_EQ(stSysVorst.ulKAccel, T(b * b * b * 1000 * 2.048 + 0.5));
  EXPECT_EQ(stSysVorst.slKPosInt, 1024);
  EXPECT_EQ(ISysVorst_0.CPosCmdFilter.ActualModul, AsModul(ISysVorst_0.ModPosCmdFilter));
  // 1999 is one below the threshold. As the filter was on before, this also shows that a later
  // call switches it back off.
  stParameter.uwId2 = 1999;
  stParameter.uwId32894 = 1;
  InitPosCmdFilter();
  EXPECT_EQ(ISysVorst_0.CPosCmdFilter.ActualModul, AsModul(ISysVorst_0.ModNoPosCmdFilter));
}

TEST_F(Records, VoltageControllerAndLoadModel) {
  ST_PARAMETER& p = stParameter;
  p.uwId34148 = 100;
  p.uwId34149 = 0;
  p.uwId34266 = 50;
  p.uwId32769 = 5000;
  InitSpannungsregler();
  EXPECT_EQ(stSysMst.uwKpU, T(100.0f * 15.677243f * 10000.0f / 40000.0f));
  EXPECT_EQ(stSysMst.uwKiU, 0);
  EXPECT_EQ(stSysMst.uwSpgRes, T(50.0f * 53508.3f / 10000.0f));
  // 5000 of 40000 on the 16384 scale is 2048, entered with a negative sign.
  EXPECT_EQ(stSysMst.swIm, -2048);
  // Load model: contradictory mode bits switch it off with error 173.
  stSysMst.uwIsqNenn = 6144;
  p.uwId32771 = 1220;
  p.ulId32772 = 50000000;
  p.uwId2 = 1000;
  p.ulId34224 = 383000;
  p.uwId34221 = 3;
  p.ulId34225 = 0x0008;
  InitLastmodell();
  // 6144 x 383000 x 0.171573 / 1220000 = 330.9, stored as 330. The rated current 6144 is set by
  // hand because InitAntriebStep1() does not run in this test.
  EXPECT_EQ(stSysVorst.ulMtraege, T(6144.0f * 383000.0f * 0.171573f / (1220.0f * 1000.0f)));
  // Integer division at each step, so the order of the operations matters: 18432 / 1220 = 15, 15 /
  // 10 = 1, and 256 / 3125 = 0. The expected friction is therefore 0.
  EXPECT_EQ(stSysVorst.swMreibung, (6144u * 3 / 1220 / 10) * 256 / 3125);
  EXPECT_EQ(Errors(), 0);
  // Bit 3 alone was accepted above; together with bit 2 it is refused. The inertia of the first
  // call must then be cleared, not kept.
  p.ulId34225 = 0x000C;
  InitLastmodell();
  EXPECT_EQ(stSysVorst.ulMtraege, 0u);
  ASSERT_EQ(Errors(), 1);
  EXPECT_EQ(Error().slCode, 173);
  EXPECT_EQ(Error().slInfo1, 1);
}

TEST_F(Records, StromReduzOfZeroAndExpTaylorLimits) {
  stParameter.uwId32775 = 20;
  stParameter.uwId111 = 15000;
  stParameter.uwId34239 = 0;
  stParameter.uwId32774 = 100;
  stParameter.ulId32772 = 50000000;
  ASSERT_EQ(InitAntriebStep1(), 0);
  EXPECT_EQ(Errors(), 0);
  // This is 15564 squared, and 15564 is what 95 % gives at 163.84 per percent, so a limit of 0
  // does not mean zero current.
  EXPECT_EQ(stSysMst.ulUF_StromReduz, 242238096u);
  // T = 100 is taken as 300.
  const double x = -62.5 / 300;
  // The series for exp(-62.5 / T) up to the fifth power. At T = 300, x is -0.2083 and the result
  // about 0.8119.
  EXPECT_FLOAT_EQ(expTaylor1(100.0f),
                  static_cast<float>(1 + x + x * x / 2 + x * x * x / 6 + x * x * x * x / 24 + x * x * x * x * x / 120));
  EXPECT_FLOAT_EQ(expTaylor1(100.0f), expTaylor1(300.0f));
  // The second function is bounded at the upper end: 5000 is taken as 3000.
  EXPECT_FLOAT_EQ(expTaylor2(5000.0f), expTaylor2(3000.0f));
}

// Torque limits from the parameters: a positive limit below 0 or a negative
// one above 0 (S-0-0083 may be sent as +30000) counts as 0, so that zero
// stays inside [MBegN, MBegP]; a pair out of order takes nothing. Both are
// flagged with the order bit.
TEST_F(Records, TorqueLimitsOnTheWrongSideOfZeroCountAsZero) {
  struct Row {
    SGN16 p82, p83;
    SGN16 takenP, takenN;  // the limits in percent that reach MBegP and MBegN
    bool flagged;
  };
  // A limit of exactly 0 is valid and not flagged. An equal pair such as 2200 / 2200 still counts
  // as in order, so the positive limit is taken and only the negative one becomes 0.
  const Row rows[] = {
      {2200, -2200, 2200, -2200, false}, {2200, 0, 2200, 0, false},     {0, -2200, 0, -2200, false},
      {2500, 2000, 2500, 0, true},       {-100, -2200, 0, -2200, true}, {2200, 2200, 2200, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.p82 << " " << r.p83);
    SetUp();
    // SetUp() does not clear this record itself, and a flag left from an earlier row would spoil
    // the check of the order bit.
    stHwCheck = {};
    stParameter.uwId32775 = 20;
    stParameter.uwId111 = 15000;
    stParameter.uwId32774 = 100;
    stParameter.ulId32772 = 50000000;
    stParameter.swId82 = r.p82;
    stParameter.swId83 = r.p83;
    ASSERT_EQ(InitAntriebStep1(), 0);
    const SGN32 n = stSysMst.uwIsqNenn;
    // The limits are in steps of 0.1 %, hence the 1000. With n = 6144, 2200 would give 13516.
    // Division cuts toward zero, so positive and negative limits come out symmetrical before the
    // clamp.
    auto isq = [n](SGN32 m) { return std::clamp(m * n / 1000, -16383, 16383); };
    EXPECT_EQ(stSysMBeg.swMbegP, isq(r.takenP));
    EXPECT_EQ(stSysMBeg.swMbegN, isq(r.takenN));
    EXPECT_LE(stSysMBeg.swMbegN, 0);
    EXPECT_GE(stSysMBeg.swMbegP, 0);
    EXPECT_EQ((stHwCheck.uwErrorSW1 & ERRSW1_TORQUE_LIM) != 0, r.flagged);
  }
  // Out of order: nothing is taken, the limits stay 0.
  SetUp();
  stHwCheck = {};
  stParameter.uwId32775 = 20;
  stParameter.uwId111 = 15000;
  stParameter.uwId32774 = 100;
  stParameter.ulId32772 = 50000000;
  stParameter.swId82 = -100;
  stParameter.swId83 = 100;
  // Refused limits do not fail the step: it still returns 0, and only the flag tells of them.
  ASSERT_EQ(InitAntriebStep1(), 0);
  EXPECT_EQ(stSysMBeg.swMbegP, 0);
  EXPECT_EQ(stSysMBeg.swMbegN, 0);
  EXPECT_NE(stHwCheck.uwErrorSW1 & ERRSW1_TORQUE_LIM, 0);
}

// Inputs that leave a formula without a valid result: each is reported as
// the check named for that input reports it (module 13; the pole number's
// class 1) and the gain is 0 (the current controller's error ends its
// computation, keeping what it had), never a number saturated or wrapped
// to 16 or 32 bits.
TEST_F(Records, InputsWithoutAValidResultAreReportedAndGiveTheirNamedValue) {
  struct Row {
    const char* what;
    std::function<void()> setup;
    std::function<long long()> run;  // the computation; the gain it leaves
    // 64 bits wide because the U/f rows exceed a signed 32-bit value. 399 % is 65372 and its
    // square still fits 32 unsigned bits; 400 % is 65536, whose square is 2^32, so the largest
    // value is expected instead.
    long long want;
    UNS16 code, cls;  // the report among the errors (code 0: none at all)
    SGN32 info;
  };
  // The return value is dropped on purpose: with a pole number of 0 the step returns -1, and the
  // row still goes on to the gain it is about.
  const auto step1 = [] { InitAntriebStep1(); };
  const Row rows[] = {
      {"rotor time constant 12", [] { stParameter.uwId32774 = 12; }, [&] { return step1(), stSysMst.uwKRho; }, 0, 11,
       32, 0},
      {"magnetising current below the second one",
       [] {
         stParameter.uwId32769 = 100;
         stParameter.uwId32770 = 200;
       },
       [&] { return step1(), stSysMBeg.uwKpSi; }, 0, 5, 32, 0},
      {"position gain 0: feed-forward weight",
       [] {
         stParameter.uwId104 = 0;
         stParameter.uwId296 = 100;
       },
       [] {
         // The row does not fix which of the two calls reports the zero position gain; an entry
         // with code 47 and info 2 from either one satisfies it.
         SetSwq();
         stSysLageregler.ulKlage = L_KLage(stParameter.uwId104);
         return stSysSwq2.ulKSak;
       },
       0, 47, 32, 2},
      {"position gain 0: acceleration weight",
       [] {
         stParameter.uwId104 = 0;
         stParameter.uwId348 = 100;
       },
       [] {
         SetSwq();
         stSysLageregler.ulKlage = L_KLage(stParameter.uwId104);
         return stSysSwq2.ulKSakB;
       },
       0, 47, 32, 2},
      {"nominal speed 0: volts per speed of the U/f control",
       [] {
         stParameter.uwId32953 = 0x0020;
         stParameter.ulId32772 = 0;
         stParameter.uwId32768 = 400;
       },
       [&] { return step1(), InitAntriebStep2(), stSysMst.slKRpmVolt; }, 0, 5, 32, 0},
      {"pole number 0: angle step of the U/f control", [] { stParameter.uwId32775 = 0; },
       [&] { return step1(), static_cast<long long>(SL_KDzl(stParameter.uwId32775)); }, 0, 30, 1, 7},
      {"pole number 0: EMF gain of the state controller",
       [] {
         stParameter.uwId32775 = 0;
         stParameter.uwId34234 = 100;
       },
       [&] { return step1(), InitZustandsrueck(), stSysStromregler.slKemk_q; }, 0, 30, 1, 7},
      {"integral slope without ID 34180",
       [] {
         ST_PARAMETER& p = stParameter;
         p.uwId34151 = 1046;
         p.uwId34152 = 1000;
         p.uwId34050 = 8;
         p.uwId109 = 34000;
         p.uwId34177 = 10;
         p.uwId34178 = 90;
         p.uwId34179 = 50;
         p.uwId34180 = 0;
         // Recognisable marks, not real gains: the error must end the computation before either is
         // overwritten.
         stSysIRegler.uwIqStgKi = 1234;
         stSysIRegler.uwIdKp = 4321;
       },
       [] {
         InitStromregler();
         EXPECT_EQ(stSysIRegler.uwIdKp, 4321);  // the d gains not reached
         return stSysIRegler.uwIqStgKi;
       },
       1234, 165, 32, 7},
      {"U/f current limit of 400 %", [] { stParameter.uwId34239 = 400; },
       [&] { return step1(), stSysMst.ulUF_StromReduz; }, 0xFFFFFFFFLL, 0, 0, 0},
      {"U/f current limit of 500 %", [] { stParameter.uwId34239 = 500; },
       [&] { return step1(), stSysMst.ulUF_StromReduz; }, 0xFFFFFFFFLL, 0, 0, 0},
      {"U/f current limit of 399 %", [] { stParameter.uwId34239 = 399; },
       [&] { return step1(), stSysMst.ulUF_StromReduz; }, 65372LL * 65372, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    stHwCheck = {};
    stSysLageregler = {};
    stSysSwq2 = {};
    stSysMBeg = {};
    ST_PARAMETER& p = stParameter;
    // A valid base for all rows. The row's own setup must come after it, or these lines would
    // overwrite the one input that the row makes invalid.
    p.uwId32775 = 20;
    p.uwId111 = 15000;
    p.uwId32774 = 100;
    p.ulId32772 = 50000000;
    p.ulId116 = 65536;
    p.uwId2 = 1000;
    p.uwId104 = 1200;
    r.setup();
    EXPECT_EQ(r.run(), r.want);
    bool reported = false;
    // Other errors may be in the list as well, but module, code, class and info must all match
    // within one entry.
    for (int i = 0; i < Errors(); ++i)
      reported |= Error(i).uwModul == BAV && Error(i).slCode == r.code && Error(i).uwClass == r.cls &&
                  Error(i).slInfo1 == r.info;
    if (r.code == 0)
      EXPECT_EQ(Errors(), 0);
    else
      EXPECT_TRUE(reported);
  }
}

TEST_F(Records, PoleNumberOutOfRangeEndsStepOne) {
  for (UNS16 poles : {UNS16(0), UNS16(256)}) {
    SCOPED_TRACE(poles);
    SetUp();
    stParameter.uwId32775 = poles;
    stParameter.uwId111 = 15000;
    stParameter.uwId32774 = 100;
    stParameter.ulId32772 = 50000000;
    // Callers have to heed the -1. The single entry shows that nothing after the pole number check
    // reported an error.
    EXPECT_EQ(InitAntriebStep1(), -1);
    ASSERT_EQ(Errors(), 1);
    EXPECT_EQ(Error().slCode, 30);
    EXPECT_EQ(Error().uwClass, 1);
    EXPECT_EQ(Error().slInfo1, 7);
  }
}

TEST_F(Records, PowerUnitI2tModel) {
  auto& w = DevicePar.uwId34060;
  w[18] = 10195;
  w[19] = 5098;
  w[26] = 60;
  stParameter.uwId32999 = 100;
  InitI2tU();
  // The ratio is just over one half, so n2 is 1024.2. It is cut to 1024 before the multiplication,
  // which gives an error threshold of 1536000, not about 1536301.
  const float n2 = 5098.0f * 5098.0f * 4096.0f / (10195.0f * 10195.0f);
  EXPECT_EQ(stI2tCheckU.slInenn2, T(n2));
  EXPECT_EQ(stI2tCheckU.slError, T(n2) * 25 * 60);
  EXPECT_EQ(stI2tCheckU.uwDcFakt, 1);
  // PWM frequency other than 4 and 8: all zero.
  stParameter.uwId34048 = 2;
  InitI2tU();
  // The first call left both values nonzero, so the zeros show that this call writes them and does
  // not merely return early.
  EXPECT_EQ(stI2tCheckU.slInenn2, 0);
  EXPECT_EQ(stI2tCheckU.slError, 0);
  // The DC factor with DcTime (word 38) above AcTime: error 162, factor kept.
  stParameter.uwId34048 = 8;
  w[22] = 0x0080;
  // One more than the 60 in w[26], the smallest excess over it.
  w[38] = 61;
  InitI2tU();
  ASSERT_EQ(Errors(), 1);
  EXPECT_EQ(Error().slCode, 162);
  w[38] = 20;
  InitI2tU();
  // 60 / 20 = 3, the ratio of w[26] to w[38].
  EXPECT_EQ(stI2tCheckU.uwDcFakt, 3);
}

}  // namespace
