// The mechanics identification's arithmetic and block handling: the
// saturating product around 30 spare sign bits, the modes without
// identification, a standstill block, and the torque-constant display
// below the adaptation's speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdint>
#include <limits>

#include "ControlMod/src/SysDzr.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/Bav.h"
#include "src/MechIdent.h"
#include "src/Parameter.h"

namespace ctlfw {
namespace {

constexpr SGN64 kMax = std::numeric_limits<std::int64_t>::max();
constexpr SGN64 kMin = std::numeric_limits<std::int64_t>::min();

TEST(MulLim, PlainBelowThirtySpareBitsSaturatedAboveAndHalvedAtThirty) {
  struct Row {
    SGN32 a;
    SGN64 b;
    SGN64 want;
  };
  const Row rows[] = {
      {3, 5, 15},                             // many spare bits: the plain product
      {-7, 1LL << 40, -7 * (1LL << 40)},      // r = 31 + 22
      {0, kMax, 0},                           // zero has every bit spare
      {1 << 30, 1LL << 32, 1LL << 62},        // r = 30, a halved (b's spare bits >= twice a's)
      {1 << 15, 1LL << 47, 1LL << 62},        // r = 30, b halved
      {-(1 << 15), 1LL << 47, -(1LL << 62)},  // the same, negative
      {0x7FFFFFFF, (1LL << 33) - 1, kMax},    // r = 30: twice the product does not fit
      {-0x7FFFFFFF, (1LL << 33) - 1, kMin},   // the same with opposite signs
      {0x7FFFFFFF, 1LL << 40, kMax},          // r < 30, same signs
      {-0x7FFFFFFF, 1LL << 40, kMin},         // r < 30, opposite signs
      {-0x7FFFFFFF, -(1LL << 40), kMax},      // r < 30, both negative
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " x " << r.b);
    EXPECT_EQ(Mul_32_64_Lim(r.a, r.b), r.want);
  }
}

class MechIdent : public ::testing::Test {
 protected:
  MechIdent() : saved{stParameter, stMech, stMoment, RT_Stat.ulState, SysDzr[0].Out.ModeId} {
    ST_PARAMETER& p = stParameter;
    p.uwId32953 = 0x0013;
    p.ulId32772 = 50000000;  // 5000 rpm rated
    p.uwId32771 = 1220;
    p.uwId111 = 15000;
    p.ulId34224 = 383000;
    p.uwId34221 = 30;
    p.uwId34222 = 20;
    p.swId34223 = 0;
    p.uwId34190 = 0;
    RT_Stat.ulState &= ~Q_PWM_INACT;
    SysDzr[0].Out.ModeId = 3;
  }
  ~MechIdent() override {
    stParameter = saved.p;
    stMech = saved.m;
    stMoment = saved.mo;
    RT_Stat.ulState = saved.state;
    SysDzr[0].Out.ModeId = saved.mode;
  }
  // One block of ten 1 ms samples at a speed and torque, then its evaluation.
  void Block(SGN32 n, SGN16 m) {
    for (int i = 0; i < 11; ++i) {
      FormalPar.slId34300 = FormalPar.slId34299 = n;
      stMoment.swMiw = m;
      MechData();
    }
    ASSERT_EQ(stMech.ubCalc, 1);
    MechAdapt();
    EXPECT_EQ(stMech.ubCalc, 0);
  }
  struct Saved {
    ST_PARAMETER p;
    ST_MECH m;
    ST_MOMENT mo;
    UNS32 state;
    UNS16 mode;
  } saved;
};

TEST_F(MechIdent, ModesWithoutIdentificationShowZeroAndCollectNothing) {
  for (const UNS16 mode : {0x20, 0x40, 0x50, 0x70}) {
    SCOPED_TRACE(mode);
    stParameter.uwId32953 = mode;
    stParameter.uwId34190 = 0xF000;
    FormalPar.uwId33196 = FormalPar.uwId33197 = 1;
    FormalPar.swId33198 = 1;
    FormalPar.ulId33199 = 1;
    MechAdaptInit();
    for (int i = 0; i < 30; ++i) MechData();
    MechAdapt();
    EXPECT_EQ(stMech.pstMeasure, nullptr);
    EXPECT_EQ(stMech.ubCalc, 0);
    EXPECT_EQ(FormalPar.uwId33196, 0);
    EXPECT_EQ(FormalPar.uwId33197, 0);
    EXPECT_EQ(FormalPar.swId33198, 0);
    EXPECT_EQ(FormalPar.ulId33199, 0u);
  }
}

// The start values come from the load model's parameters; a block at
// standstill moves only the holding torque, and only with its bit.
TEST_F(MechIdent, AStandstillBlockChangesOnlyTheHoldingTorque) {
  for (const UNS16 bits : {0x0000, 0xE000, 0x1000, 0xF000}) {
    SCOPED_TRACE(bits);
    stParameter.uwId34190 = bits;
    MechAdaptInit();
    EXPECT_EQ(FormalPar.ulId33199, 383000u);
    EXPECT_EQ(FormalPar.uwId33196, (300 * 51 + 256) >> 9);
    EXPECT_EQ(FormalPar.uwId33197, (200 * 51 + 256) >> 9);
    // A held load of 20 % of the rated torque.
    Block(0, 200);
    EXPECT_EQ(stMech.ulJ, 383000u);
    EXPECT_EQ(stMech.ulMr, 300u);
    EXPECT_EQ(stMech.ulMlin, 200u);
    if (bits & 0x1000) {
      EXPECT_GT(stMech.slMh, 0);
      EXPECT_EQ(FormalPar.swId33198, static_cast<SGN16>((stMech.slMh * 41 + 2048) >> 12));
    } else {
      EXPECT_EQ(stMech.slMh, 0);
    }
  }
}

// Held blocks converge on the holding torque that balances the measured
// one (within the gradient's own rounding of the residual's scale).
TEST_F(MechIdent, TheHoldingTorqueSettlesWhereTheResidualVanishes) {
  stParameter.uwId34190 = 0x1000;
  MechAdaptInit();
  for (int k = 0; k < 400; ++k) Block(0, 200);
  // The residual of the held torque: Mh x 1310 >> 17 against 10 x 200 x Kt x 105 >> 20.
  const double measured = 10.0 * 200 * 1220 * 105 / 1048576.0;
  EXPECT_NEAR(stMech.slMh, measured * 131072.0 / 1310.0, 0.02 * measured * 131072.0 / 1310.0);
  EXPECT_LE(Q(static_cast<SGN32>(stMech.ulJ), static_cast<SGN32>(stMech.ulMlin), static_cast<SGN32>(stMech.ulMr),
              stMech.slMh),
            0.02 * measured);
}

TEST_F(MechIdent, BelowTheAdaptationSpeedTheTorqueConstantIsTheNominalOne) {
  stParameter.uwId32953 = 0x0013;
  KtAdapInit();
  for (const SGN32 n : {0, 500000, -500000}) {
    KtAdap(1000, 2000, n);
    EXPECT_EQ(FormalPar.ulId34119, static_cast<UNS32>((1220LL * 102400 / 15000 * 1000) >> 10)) << n;
  }
  // Modes without adaptation show 0.
  stParameter.uwId32953 = 0x0050;
  KtAdapInit();
  KtAdap(1000, 2000, 0);
  EXPECT_EQ(FormalPar.ulId34119, 0u);
}

}  // namespace
}  // namespace ctlfw
