// Gain and scale formulas against an independent float32 (or double)
// evaluation of each formula: the same integer, the same error code and
// info, at each check's limit and its neighbours, zero divisors and the
// largest parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "src/Bav.h"
#include "src/BavMath.h"
#include "src/Error.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace {

// The reference's conversion: truncation toward zero, saturated, NaN to 0.
template <typename T>
long long Trunc(double x) {
  // NaN has to be handled first: it fails both range comparisons and would reach the final cast,
  // which is undefined for it.
  if (std::isnan(x)) return 0;
  // The limits are checked before the cast, because converting an out-of-range double to an
  // integer is undefined. For unsigned types the minimum is 0, so negative values end there.
  if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<long long>(std::trunc(x));
}

// One formula check. The parts are callables rather than values because they must run after Check
// has cleared the globals and applied the setup.
struct Row {
  const char* name;
  // May be left as {}, which makes an empty std::function; Check tests for that, since calling an
  // empty one throws.
  std::function<void()> setup;
  // Results are widened to long long, so that unsigned and signed 32-bit results compare by value.
  std::function<long long()> formula;
  std::function<long long()> reference;
  int code;  // expected error code (module 13, class 32), 0 for none
  // Compared only when code is not 0.
  int info;
};

// Runs one row in a fixed order: clear the globals, apply the setup, evaluate the reference, empty
// the error list, call the formula. Afterwards both the integer and the error report must match,
// so a formula that returns the right 0 but reports nothing, or the wrong code, still fails.
void Check(const Row& r) {
  SCOPED_TRACE(r.name);
  // The formulas read and write these globals, so each row starts from zeros and does not depend
  // on the rows before it. DevicePar is not cleared here, so a row that needs it sets its own
  // value.
  stParameter = {};
  stGlobDat = {};
  stSysMst = {};
  BavMathParam = {};
  // The resolver port changes the result of L_KSak by an extra term, so the default is no encoder
  // hardware and the one resolver row selects it in its setup.
  stEncConfigData_Liw1.uwHwPort = ENC_HW_NONE;
  if (r.setup) r.setup();
  const long long want = r.reference();
  // Emptied after the setup and the reference, so that the count below belongs to the formula
  // alone.
  ErrorInit();
  const long long got = r.formula();
  EXPECT_EQ(got, want);
  if (r.code == 0) {
    EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
  } else {
    // A fatal assertion leaves only Check, so the entry is not read when none was written, and the
    // loop in the test goes on with the next row.
    ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
    EXPECT_EQ(ErrorFifo.List[0].uwModul, 13);
    EXPECT_EQ(ErrorFifo.List[0].uwClass, 32);
    EXPECT_EQ(ErrorFifo.List[0].slCode, r.code);
    EXPECT_EQ(ErrorFifo.List[0].slInfo1, r.info);
  }
}

// Has to be called from a row's setup, since Check clears BavMathParam before it.
void Root(float f) { BavMathParam.fIRoot = f; }

TEST(Formulas, CurrentNormsAndTorqueScales) {
  // Most limits come as a pair on either side. IsqNenn: 40000 * 16384 / 40000 = 16384 is accepted,
  // 40003 gives about 16385.2 and is refused with code 8. KsqK: 65536000 / 1310721 is just under
  // 50 and refused, while 15626 gives about 50.003 and passes. KRho: 834430 / 13 = 64186 fits 16
  // bits, 834430 / 12 = 69535 does not and becomes 0 without a report.
  const Row rows[] = {
      {"IsqNenn 150/400 A", [] { Root(15000.0f); }, [] { return P_IsqNenn(40000); },
       [] { return Trunc<UNS16>(15000.0f * 16384.0f / 40000.0f); }, 0, 0},
      {"IsqNenn at 16384", [] { Root(40000.0f); }, [] { return P_IsqNenn(40000); }, [] { return 16384LL; }, 0, 0},
      {"IsqNenn above 16384", [] { Root(40003.0f); }, [] { return P_IsqNenn(40000); }, [] { return 0LL; }, 8, 19},
      {"IsqNenn zero divisor", [] { Root(1.0f); }, [] { return P_IsqNenn(0); }, [] { return 0LL; }, 8, 19},
      {"KRho 0", {}, [] { return E_KRho(0); }, [] { return 0LL; }, 0, 0},
      {"KRho 13", {}, [] { return E_KRho(13); }, [] { return (834430 / 13) & 0xFFFFLL; }, 0, 0},
      {"KRho 1 (beyond 16 bits)", {}, [] { return E_KRho(1); }, [] { return 0LL; }, 0, 0},
      {"KRho 12 (beyond 16 bits)", {}, [] { return E_KRho(12); }, [] { return 0LL; }, 0, 0},
      {"KsqA at 32767", [] { Root(1000.0f); }, [] { return E_KsqA(1000, 1000, 0); },
       [] { return Trunc<SGN16>(1000.0f * 32.767f * 1000.0f / 1000.0f); }, 0, 0},
      {"KsqA above 32767", [] { Root(1000.0f); }, [] { return E_KsqA(1001, 1000, 0); }, [] { return 0LL; }, 2, 0},
      {"KsqA negated", [] { Root(1000.0f); }, [] { return E_KsqA(500, 1000, 1); },
       [] { return Trunc<SGN16>(-(1000.0f * 32.767f * 500.0f / 1000.0f)); }, 0, 0},
      {"KsqK in range", [] { Root(15000.0f); }, [] { return E_KsqK(40000, 0); },
       [] { return Trunc<SGN16>(15000.0f * 4194.304f / 40000.0f); }, 0, 0},
      {"KsqK at 50", [] { Root(15625.0f); }, [] { return E_KsqK(1310721, 0); }, [] { return 0LL; }, 3, 0},
      {"KsqK just above 50", [] { Root(15626.0f); }, [] { return E_KsqK(1310720, 1); },
       [] { return Trunc<SGN16>(-(15626.0f * 4194.304f / 1310720.0f)); }, 0, 0},
      {"KsqK zero divisor", [] { Root(1.0f); }, [] { return E_KsqK(0, 0); }, [] { return 0LL; }, 3, 0},
      {"KDzlAn1 below 30519", {}, [] { return D_KDzlAn1(0, 30518 * 31379 + 31378); }, [] { return 30518LL; }, 0, 0},
      {"KDzlAn1 at 30519", {}, [] { return D_KDzlAn1(0, 30519 * 31379); }, [] { return 0LL; }, 21, 0},
      {"KDzlAn1 negated", {}, [] { return D_KDzlAn1(1, 31379 * 7 + 3); }, [] { return -7LL; }, 0, 0},
      {"KpDzl", [] { Root(15000.0f); },
       [] {
         // The result is read from stGlobDat after the call: 15000 * 32768 / 40000 = 12288.
         D_KpDzl(40000);
         return static_cast<long long>(stGlobDat.uwKpFakt);
       },
       [] { return Trunc<UNS16>(15000.0f * 32768.0f / 40000.0f); }, 0, 0},
      {"KpDzl saturated", [] { Root(80000.0f); },
       [] {
         // 80000 * 32768 / 40000 = 65536 is one above the 16-bit range. This formula saturates to
         // 65535 and reports nothing, unlike those that return 0 with a code.
         D_KpDzl(40000);
         return static_cast<long long>(stGlobDat.uwKpFakt);
       },
       [] { return 65535LL; }, 0, 0},
      {"IsdNenn capped", {}, [] { return F_IsdNenn(50000, 40000); }, [] { return 16384LL; }, 0, 0},
      {"IsdGr at 13108",
       {},
       [] { return F_IsdGr(32000, 40000); },
       [] { return Trunc<UNS16>(32000.0f * 16384.0f / 40000.0f); },
       0,
       0},
      {"IsdGr above 13108", {}, [] { return F_IsdGr(32003, 40000); }, [] { return 0LL; }, 49, 0},
      {"IsqGrP clamps 16384", [] { stSysMst.uwIsqNenn = 16384; }, [] { return F_IsqGrP(1000); }, [] { return 16383LL; },
       0, 0},
      {"IsqGrP above 16384", [] { stSysMst.uwIsqNenn = 16384; }, [] { return F_IsqGrP(1001); }, [] { return 0LL; }, 10,
       0},
      {"IsqGrN above 16384", [] { stSysMst.uwIsqNenn = 16384; }, [] { return F_IsqGrN(-1001); }, [] { return 0LL; }, 9,
       0},
      {"IsqNorm", [] { stSysMst.uwIsqNenn = 6144; },
       [] {
         // Called for its side effect only: it also writes uwIsqNorm, here 6144 * 1024 / 1000 =
         // 6291 after truncation. The argument 0 keeps the limit check itself out of the way.
         F_IsqGrP(0);
         return static_cast<long long>(stGlobDat.uwIsqNorm);
       },
       [] { return 6144LL * 1024 / 1000; }, 0, 0},
      {"KmGA below 32768", [] { stSysMst.uwIsqNenn = 16383; }, [] { return F_KmGA(-1000, 500); },
       [] { return 16383LL * 1000 / 500; }, 0, 0},
      {"KmGA at 32768", [] { stSysMst.uwIsqNenn = 16384; }, [] { return F_KmGA(-1000, 500); }, [] { return 0LL; }, 6,
       0},
  };
  // Check resets the state each time, so rows can be added or moved freely.
  for (const Row& r : rows) Check(r);
}

// Covers the accepted ranges of the time constants, the speed scales and the torque factors,
// including the choice between synchronous and asynchronous motors through uwId32953.
TEST(Formulas, TimeConstantsSpeedsAndTorque) {
  // KRot accepts 50 to 15000 and gives 819 down to 2; one step outside reports code 11. DzlNenn:
  // 1199981000 scales to about 65534.96 and is cut to 65534, while 1200000000 passes 65535 and is
  // refused. KpSi: 1.92e12 / 2e12 = 0.96 truncates to a valid 0 without a report, whereas a zero
  // speed gives 0 with code 5. IRoot: the root of 5000² - 3000² is 4000 for the asynchronous
  // motor, while the synchronous one keeps its current of 3000.
  const Row rows[] = {
      {"KRot 49", {}, [] { return F_KRot(49); }, [] { return 0LL; }, 11, 0},
      {"KRot 50", {}, [] { return F_KRot(50); }, [] { return 40960LL / 50; }, 0, 0},
      {"KRot 15000", {}, [] { return F_KRot(15000); }, [] { return 40960LL / 15000; }, 0, 0},
      {"KRot 15001", {}, [] { return F_KRot(15001); }, [] { return 0LL; }, 11, 0},
      {"KiFl 15000 is 1", {}, [] { return F_KiFl(15000); }, [] { return 1LL; }, 0, 0},
      {"KiFl 50", {}, [] { return F_KiFl(50); }, [] { return 512LL; }, 0, 0},
      {"KiFl 49", {}, [] { return F_KiFl(49); }, [] { return 0LL; }, 38, 0},
      {"DzlNenn largest",
       {},
       [] { return F_DzlNenn(1199981000u); },
       [] { return Trunc<UNS16>(1199981000.0 * 5.4613333e-5); },
       0,
       0},
      {"DzlNenn above 65535", {}, [] { return F_DzlNenn(1200000000u); }, [] { return 0LL; }, 44, 0},
      {"DzlNenn1 no magnetising current",
       {},
       [] { return F_DzlNenn1(50000000, 0, 100); },
       [] { return Trunc<UNS16>(50000000.0 * 5.4613333e-5); },
       0,
       0},
      {"DzlNenn1 two currents",
       {},
       [] { return F_DzlNenn1(50000000, 200, 100); },
       [] { return Trunc<UNS16>(50000000.0 * 8.192e-5); },
       0,
       0},
      {"DzlNenn1 no valid case", {}, [] { return F_DzlNenn1(50000000, 100, 200); }, [] { return 0LL; }, 45, 0},
      {"KpSi zero speed", {}, [] { return F_KpSi(200, 100, 40000, 0); }, [] { return 0LL; }, 5, 0},
      {"KpSi",
       {},
       [] { return F_KpSi(200, 100, 40000, 50000000); },
       [] { return Trunc<UNS16>((100.0f * 1.92e10f) / (50000000.0f * 40000.0f)); },
       0,
       0},
      {"KpSi above 65535", {}, [] { return F_KpSi(60000, 0, 1, 1); }, [] { return 0LL; }, 5, 0},
      {"Kp of 0 Nm", {}, [] { return static_cast<long long>(A_Kp(0)); }, [] { return 0LL; }, 0, 0},
      {"Kp of 122 Nm", {}, [] { return static_cast<long long>(A_Kp(1220)); }, [] { return 954929658LL / 1220; }, 0, 0},
      {"Km synchronous", [] { stParameter.uwId32953 = 0x13; }, [] { return A_Km(40000, 15000, 0); },
       [] { return Trunc<UNS16>(15000.0f * 16777.0f / 40000.0f); }, 0, 0},
      {"Km synchronous at 32767", [] { stParameter.uwId32953 = 0x13; }, [] { return A_Km(16777, 32767, 0); },
       [] { return 0LL; }, 100, 0},
      {"Km asynchronous",
       [] {
         // The motor rows differ in bit 0x10: 0x13 is used for synchronous, 0x03 for asynchronous.
         // In this case the magnetising current enters too: 15000 * 33554 * 5000 / 40000² = 1572
         // after truncation.
         stParameter.uwId32953 = 0x03;
         Root(15000.0f);
       },
       [] { return A_Km(40000, 15000, 5000); },
       [] { return Trunc<UNS16>(15000.0f * 33554.0f * 5000.0f / (40000.0f * 40000.0f)); }, 0, 0},
      {"IRoot asynchronous", [] { stParameter.uwId32953 = 0x03; },
       [] { return static_cast<long long>(P_IRoot(5000, 3000)); }, [] { return 4000LL; }, 0, 0},
      {"IRoot current below magnetising", [] { stParameter.uwId32953 = 0x03; },
       [] { return static_cast<long long>(P_IRoot(3000, 5000)); }, [] { return 0LL; }, 43, 20},
      {"IRoot synchronous", [] { stParameter.uwId32953 = 0x13; },
       [] { return static_cast<long long>(P_IRoot(3000, 5000)); }, [] { return 3000LL; }, 0, 0},
  };
  for (const Row& r : rows) Check(r);
}

// Checks the gains of the position loop and the encoder scalings they depend on. Several rows tell
// apart a 0 that is a regular answer from a 0 that comes with an error code.
TEST(Formulas, PositionLoopGains) {
  // KSak: 1.572864e12 / 480000 = 3276800, less 14600 / 4 = 3650 on the resolver port. KSakB
  // divides by 4² instead of 4 and gives 819200. KTot: 655.36 is cut to 655; with bit 17 of
  // ulId32901 set, 65536 / 4 = 16384 is added before the truncation, giving 17039. KLage overflow:
  // 4 * 6.5536e8 = 2621440000 exceeds 2^31 - 1, so it is capped and reported with info 1, while a
  // quotient of about 0.15 rounds to 0 and reports info 2.
  const Row rows[] = {
      {"KSak",
       {},
       [] { return static_cast<long long>(L_KSak(1200, 100, 4)); },
       [] { return Trunc<UNS32>(100 * 1.572864e10 / (1200.0 * 100.0 * 4)); },
       0,
       0},
      {"KSak on the resolver port", [] { stEncConfigData_Liw1.uwHwPort = ENC_HW_RES; },
       [] { return static_cast<long long>(L_KSak(1200, 100, 4)); },
       [] { return Trunc<UNS32>(100 * 1.572864e10 / (1200.0 * 100.0 * 4) - 14600.0 / 4); }, 0, 0},
      {"KSak without Kv", {}, [] { return static_cast<long long>(L_KSak(0, 100, 4)); }, [] { return 0LL; }, 0, 0},
      {"KSakB",
       {},
       [] { return static_cast<long long>(L_KSakB(1200, 100, 4)); },
       [] { return Trunc<UNS32>(100 * 1.572864e10 / (1200.0 * 100.0 * 16)); },
       0,
       0},
      {"KTot",
       {},
       [] { return static_cast<long long>(L_KTot(10, 4)); },
       [] { return Trunc<SGN32>(10 * 262.144 / 4); },
       0,
       0},
      {"KTot plus a step", [] { stParameter.ulId32901 = 1u << 17; },
       [] { return static_cast<long long>(L_KTot(10, 4)); },
       [] { return Trunc<SGN32>(10 * 262.144 / 4 + 65536.0 / 4); }, 0, 0},
      {"KLage", [] { stParameter.ulId116 = 65536; }, [] { return static_cast<long long>(L_KLage(1200)); },
       [] { return Trunc<UNS32>(1200 * 6.5536e8 / 65536); }, 0, 0},
      {"KLage without encoder",
       [] {
         // The resolution of 1 would overflow with 1200 and report code 47. A silent 0 therefore
         // shows that the missing encoder is decided before the resolution is used.
         stParameter.uwId32953 = 0x20;
         stParameter.ulId116 = 1;
       },
       [] { return static_cast<long long>(L_KLage(1200)); }, [] { return 0LL; }, 0, 0},
      {"KLage without resolution",
       {},
       [] { return static_cast<long long>(L_KLage(1200)); },
       [] { return 0LL; },
       101,
       0},
      {"KLage overflow", [] { stParameter.ulId116 = 1; }, [] { return static_cast<long long>(L_KLage(4)); },
       [] { return 0x7FFFFFFFLL; }, 47, 1},
      {"KLage at 2^31-1", [] { stParameter.ulId116 = 1310720; }, [] { return static_cast<long long>(L_KLage(65535)); },
       [] { return Trunc<UNS32>(65535 * 6.5536e8 / 1310720); }, 0, 0},
      {"KLage rounding to 0", [] { stParameter.ulId116 = 4294967295u; },
       [] { return static_cast<long long>(L_KLage(1)); }, [] { return 0LL; }, 47, 2},
      {"KLage on the external encoder",
       [] {
         // Selects the external encoder, whose resolution is ulId117 scaled by the ratio 2 / 3:
         // 8192 / 3 is about 2730.67 and the gain 24000000. ulId116 stays 0, so a formula that
         // read it by mistake would report code 101.
         stGlobDat.uwPargeber = 0x1000;
         stParameter.uwId32953 = 0x1213;
         stParameter.ulId117 = 4096;
         stParameter.uwId121 = 3;
         stParameter.uwId122 = 2;
       },
       [] { return static_cast<long long>(L_KLage(100)); },
       [] { return Trunc<UNS32>(100 * 6.5536e8 / (2.0 * 4096 / 3)); }, 0, 0},
      {"ImpZahl whole",
       [] {
         // The gear ratio is uwId32961 / uwId32960, so 1000 * 4 / 2 = 2000 pulses come out whole
         // and nothing is reported.
         stParameter.uwId32953 = 0x10;
         stParameter.uwId32960 = 2;
         stParameter.uwId32961 = 4;
       },
       [] { return static_cast<long long>(InitImpZahl(1000)); }, [] { return 2000LL; }, 0, 0},
      {"ImpZahl not whole",
       [] {
         // 1000 / 3 leaves a remainder: the result is cut to 333, and code 167 is reported because
         // bit 0x10 marks the motor as synchronous.
         stParameter.uwId32953 = 0x10;
         stParameter.uwId32960 = 3;
         stParameter.uwId32961 = 1;
       },
       [] { return static_cast<long long>(InitImpZahl(1000)); }, [] { return 333LL; }, 167, 0},
      {"ImpZahl not whole, asynchronous",
       [] {
         // The same ratio with uwId32953 left at 0: the value is again 333 but no error is
         // expected.
         stParameter.uwId32960 = 3;
         stParameter.uwId32961 = 1;
       },
       [] { return static_cast<long long>(InitImpZahl(1000)); }, [] { return 333LL; }, 0, 0},
      {"KRs",
       {},
       [] { return static_cast<long long>(SL_KRs(1000)); },
       [] { return Trunc<SGN32>(1000 * 4993.22); },
       0,
       0},
      {"KDzl",
       {},
       [] { return static_cast<long long>(SL_KDzl(20)); },
       [] { return Trunc<UNS32>(292968.75f / 20.0f); },
       0,
       0},
      {"KDzl of pole number 0", {}, [] { return static_cast<long long>(SL_KDzl(0)); }, [] { return 0LL; }, 0, 0},
      {"KRpmVolt", [] { DevicePar.uwId34060[21] = 10000; },
       [] { return static_cast<long long>(SL_KRpmVolt(400, 50000000)); },
       [] { return Trunc<SGN32>(400.0f * 8.977184e11f / 50000000.0f / 10000.0f); }, 0, 0},
  };
  for (const Row& r : rows) Check(r);
}

// The root of 0 is 0 without a report (the iteration started with 0 / 0 and
// ran its 500 steps on NaN before); large arguments are scaled by 1e-4.
TEST(Formulas, SquareRoot) {
  struct SqRow {
    float x;
    float want;
    int code;
  };
  // 19999 and 40000 lie on either side of 20000, from which the argument is scaled. A negative
  // argument gives 0 with code 48.
  const SqRow rows[] = {{0.0f, 0.0f, 0},       {4.0f, 2.0f, 0},  {19999.0f, std::sqrt(19999.0f), 0},
                        {40000.0f, 200.0f, 0}, {1e12f, 1e6f, 0}, {-4.0f, 0.0f, 48}};
  for (const SqRow& r : rows) {
    SCOPED_TRACE(r.x);
    ErrorInit();
    const float got = SqrtFkt(r.x);
    // Scaling the argument by 1e-4 means multiplying the root by 100 afterwards, which enlarges
    // the error of the iteration by the same factor; hence 1.0 instead of 0.01 for large
    // arguments.
    EXPECT_NEAR(got, r.want, 0.01f * (r.x >= 20000.0f ? 100.0f : 1.0f));
    EXPECT_EQ(ErrorFifo.uwWrCnt, r.code ? 1 : 0);
    if (r.code) { EXPECT_EQ(ErrorFifo.List[0].slCode, r.code); }
  }
  // The exponent comes first, the base second. An exponent of 0 is expected to return the base
  // itself, here 3.
  EXPECT_FLOAT_EQ(PotFkt(0, 3.0f), 3.0f);
  EXPECT_FLOAT_EQ(PotFkt(3, 2.0f), 8.0f);
}

// One conversion for every result: truncation, saturation, NaN gives 0.
TEST(Formulas, FloatToIntegerSaturatesAndTakesNaNAsZero) {
  // A plain C++ cast is undefined for values outside the target range and for NaN, so each of
  // these results has to come from an explicit check. Fractions are dropped only inside the range:
  // 65535.9 gives 65535 and -2.9 gives -2.
  EXPECT_EQ(F2U16(-1.0), 0);
  EXPECT_EQ(F2U16(65535.9), 65535);
  EXPECT_EQ(F2U16(1e9), 65535);
  EXPECT_EQ(F2S16(-32768.5), -32768);
  EXPECT_EQ(F2S16(std::nan("")), 0);
  EXPECT_EQ(F2U32(std::numeric_limits<double>::infinity()), 4294967295u);
  EXPECT_EQ(F2S32(-std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(F2S32(-2.9), -2);
  EXPECT_EQ(F2S64(1e30), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
