// Fixed-point helpers and the Cortex-M4 division rules.
#include <climits>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "ControlMod/src/ModLib.h"

using namespace ctlfw;

namespace {

// Reference: exact 64-bit product, floor division by 2^n done by division and
// correction rather than by a shift, then the symmetric 32-bit saturation.
std::int64_t RefMpy(std::int32_t a, std::int32_t b, int n) {
  // Even INT_MIN * INT_MIN = 2^62 fits into 64 bits, so the product is exact for all inputs.
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  const std::int64_t d = std::int64_t{1} << n;
  std::int64_t q = p / d;
  // C++ division truncates towards zero, while a right shift rounds down. For -49152 / 32768 the
  // quotient is -1 with a remainder, and the correction makes it -2.
  if (p % d != 0 && p < 0) q -= 1;
  if (q > 2147483647) q = 2147483647;
  if (q < -2147483647) q = -2147483647;
  return q;
}

using MpyFn = SGN32 (*)(SGN32, SGN32);
// Keeps the shift count beside its function, so that the reference is called with the same n.
struct MpyRow {
  int n;
  MpyFn fn;
};
constexpr MpyRow kMpys[] = {{7, Mpy7},   {8, Mpy8},   {9, Mpy9},   {10, Mpy10}, {12, Mpy12},
                            {13, Mpy13}, {14, Mpy14}, {15, Mpy15}, {16, Mpy16}, {20, Mpy20}};

// Runs 20 x 20 argument pairs through each function, then probes the saturation bound separately,
// because the edge list does not hit it closely for every n.
TEST(FixPoint, MpyMatchesReferenceAtEdges) {
  const std::int32_t edges[] = {
      INT_MIN, INT_MIN + 1, -2147483647 / 2, -65536, -32768, -129,    -128,           -1,          0,      1, 127,
      128,     32767,       32768,           65535,  65536,  1 << 20, 2147483647 / 2, INT_MAX - 1, INT_MAX};
  for (const MpyRow& r : kMpys) {
    for (std::int32_t a : edges) {
      for (std::int32_t b : edges) {
        SCOPED_TRACE(testing::Message() << "Mpy" << r.n << "(" << a << ", " << b << ")");
        EXPECT_EQ(r.fn(a, b), RefMpy(a, b, r.n));
      }
    }
    // Products just at and across the saturation bound.
    const std::int32_t k = 1 << r.n;
    // Since k is 2^n, the shift cancels it and the result is the other factor: 2147483645,
    // 2147483646 and 2147483647 up to the bound. With INT_MIN, k - 1 stays in range, k gives
    // exactly -2^31 and must saturate, and k + 1 lies beyond.
    for (std::int32_t d : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << "Mpy" << r.n << " bound " << d);
      EXPECT_EQ(r.fn(k, INT_MAX - 1 + d), RefMpy(k, INT_MAX - 1 + d, r.n));
      EXPECT_EQ(r.fn(-k, INT_MAX - 1 + d), RefMpy(-k, INT_MAX - 1 + d, r.n));
      EXPECT_EQ(r.fn(k + d, INT_MIN), RefMpy(k + d, INT_MIN, r.n));
    }
  }
}

// INT_MIN is never a result: the lower bound is -2147483647, so a saturated value can be negated
// without overflow.
TEST(FixPoint, SaturationIsSymmetric) {
  EXPECT_EQ(Mpy16(65536, INT_MIN), -2147483647);  // -2^31 exactly, saturated to the symmetric bound
  EXPECT_EQ(Mpy16(-65536, INT_MIN), 2147483647);
  EXPECT_EQ(Mpy16(-65536, INT_MAX), -2147483647);  // exact, not saturated
  EXPECT_EQ(Mpy7(INT_MIN, INT_MIN), 2147483647);
  EXPECT_EQ(Mpy20(-1, 1), -1);  // arithmetic shift rounds towards minus infinity
  // -3 * 16384 / 32768 is -1.5, rounded down to -2 where truncation would give -1.
  EXPECT_EQ(Mpy15(-3, 16384), -2);
}

TEST(FixPoint, LimitClampsBothWays) {
  struct Row {
    std::int32_t x, lo, hi, want;
  };
  // The rows with lo = 4 and hi = 2 fix the order of the two comparisons: the upper bound is
  // applied last, so both 0 and -5 end at 2.
  constexpr Row rows[] = {{5, -3, 7, 5},       {-9, -3, 7, -3}, {9, -3, 7, 7}, {INT_MIN, -1, 1, -1},
                          {INT_MAX, -1, 1, 1}, {0, 4, 2, 2},    {3, 3, 3, 3},  {-5, 4, 2, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << " in [" << r.lo << ", " << r.hi << "]");
    EXPECT_EQ(Limit(r.x, r.lo, r.hi), r.want);
  }
  // Bounds of 5000000000 do not fit into 32 bits, so a narrowing anywhere in LlLimit would show.
  EXPECT_EQ(LlLimit(INT64_MIN, -5000000000LL, 5000000000LL), -5000000000LL);
  EXPECT_EQ(LlLimit(INT64_MAX, -5000000000LL, 5000000000LL), 5000000000LL);
  EXPECT_EQ(LlLimit(123, -5000000000LL, 5000000000LL), 123);
}

// Division by 0 gives 0 and INT_MIN / -1 gives INT_MIN again. Both are undefined for the C++
// operator, so the helpers must catch them before dividing; the other rows truncate towards zero.
TEST(FixPoint, DivisionFollowsTheCortexM4) {
  struct Row {
    std::int32_t a, b, want;
  };
  constexpr Row rows[] = {{7, 2, 3},
                          {-7, 2, -3},
                          {7, -2, -3},
                          {-7, -2, 3},
                          {5, 0, 0},
                          {INT_MIN, 0, 0},
                          {INT_MIN, -1, INT_MIN},
                          {INT_MAX, -1, -INT_MAX},
                          {INT_MIN, 1, INT_MIN}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " / " << r.b);
    EXPECT_EQ(SDiv32(r.a, r.b), r.want);
  }
  EXPECT_EQ(UDiv32(10, 0), 0u);
  // Read as signed, 0xFFFFFFFF would be -1 and the quotient 0, so this tells the unsigned helper
  // from the signed one.
  EXPECT_EQ(UDiv32(0xFFFFFFFFu, 2), 0x7FFFFFFFu);
  EXPECT_EQ(SDiv64(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(SDiv64(42, 0), 0);
  // The quotient lies below the 32-bit range and shows that the full width is kept.
  EXPECT_EQ(SDiv64(-9000000000LL, 4), -2250000000LL);
  EXPECT_EQ(UDiv64(1, 0), 0u);
}

TEST(FixPoint, TableSineAndRoot) {
  // A full turn is 65536 counts. The odd step of 97 shares no factor with it, so the samples fall
  // on changing offsets between table points instead of repeating a few.
  for (int k = 0; k < 65536; k += 97) {
    const SINCOS sc = SinCos(static_cast<UNS16>(k));
    const double phi = 2.0 * 3.14159265358979 * k / 65536.0;
    EXPECT_NEAR(sc.Sin, 32767.0 * std::sin(phi), 11.0) << k;
    EXPECT_NEAR(sc.Cos, 32767.0 * std::cos(phi), 11.0) << k;
  }
  EXPECT_EQ(SqrtTab(0), 0);
  EXPECT_EQ(SqrtTab(-5), 0);
  EXPECT_EQ(SqrtTab(1), 1);
  for (std::int32_t x : {2, 100, 12345, 1 << 20, 536854528, 1073741823}) {
    SCOPED_TRACE(x);
    // The tolerance is one count plus 0.1 percent of the root: about 1.01 for x = 100, but about
    // 34 for 1073741823.
    EXPECT_NEAR(SqrtTab(x), std::sqrt(static_cast<double>(x)), 1.0 + 0.001 * std::sqrt(static_cast<double>(x)));
  }
}

}  // namespace
