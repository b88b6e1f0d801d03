// Space-vector modulation: compare values, zero sequence, clamps, dead-time
// compensation and the V/W exchange.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace {

// A modulator on its own, without the rest of the frame. Its inputs point at the bench's own
// members, so a copied bench would still read the original. PCompV and PCompW assign V to channel
// 2 and W to channel 3.
struct PwmBench {
  SGN16 iu = 0, iv = 0, iw = 0;
  SGN16 u = 0, v = 0, w = 0;
  _AMod_SvPwm m{};
  PwmBench() {
    m.In = {&iu, &iv, &iw, &u, &v, &w};
    m.Loc.PCompV = &v;
    m.Loc.PCompW = &w;
  }
};

struct ExactRow {
  const char* what;
  SGN16 u, v, w;
  SGN16 iu, iv, iw;
  SGN16 k;
  UNS16 c1, c2, c3;
};

// Each compare value is 5250 - ((phase - zero) x 10500 >> 15), with zero the halved sum of the
// largest and smallest phase. For 16384, -8192, -8192 zero is 4096, so U is 12288 and gives 5250 -
// 3937 = 1313, while -12288 rounds down to -3938 and gives 9188. The dead-time rows show that a
// current of zero counts as negative, and that a compensation equal on all phases vanishes with
// the zero sequence.
constexpr ExactRow kExact[] = {
    {"zero vector", 0, 0, 0, 1, 1, 1, 0, 5250, 5250, 5250},
    {"equal negative inputs", -100, -100, -100, 1, 1, 1, 0, 5250, 5250, 5250},
    {"equal positive inputs", 100, 100, 100, 1, 1, 1, 0, 5250, 5250, 5250},
    {"equal large negative inputs", -20000, -20000, -20000, 1, 1, 1, 0, 5250, 5250, 5250},
    {"zero sequence removed", 16384, -8192, -8192, 1, 1, 1, 0, 1313, 9188, 9188},
    {"odd negative sum halves downwards", 3, -4, 0, 1, 1, 1, 0, 5249, 5251, 5250},
    {"clamped at +-16368", 30000, -30000, 0, 1, 1, 1, 0, 6, 10495, 5250},
    {"clamped after the zero sequence", -30000, 6000, 6000, 1, 1, 1, 0, 10495, 6, 6},
    {"dead time by current sign", 0, 0, 0, 0, 5, -5, 10, 5254, 5247, 5254},
    {"dead time all positive", 0, 0, 0, 3, 3, 3, 10, 5250, 5250, 5250},
};

TEST(Modulator, ExactCompareValues) {
  for (const ExactRow& r : kExact) {
    SCOPED_TRACE(r.what);
    PwmBench b;
    b.u = r.u;
    b.v = r.v;
    b.w = r.w;
    b.iu = r.iu;
    b.iv = r.iv;
    b.iw = r.iw;
    SvPwmModulate(b.m, r.k, 1);
    EXPECT_EQ(b.m.Out.Ccr1, r.c1);
    EXPECT_EQ(b.m.Out.Ccr2, r.c2);
    EXPECT_EQ(b.m.Out.Ccr3, r.c3);
  }
}

// The last argument 0 switches the compensation off. With it on, these currents would give +10 on
// U and -10 on V and W, so 5247 and 5254 instead of 5250.
TEST(Modulator, NoDeadTimeCompensationDuringSelfTuning) {
  PwmBench b;
  b.iu = 100;
  SvPwmModulate(b.m, 10, 0);
  EXPECT_EQ(b.m.Out.Ccr1, 5250);
  EXPECT_EQ(b.m.Out.Ccr2, 5250);
}

// The whole frame from a voltage vector: open-loop voltages through the
// pass-through controller, soft-commutation angle, DC-link factor 4096.
class FrameVector : public testing::Test {
 protected:
  SGN16 angle0 = 0;
  UNS16 winkel = 0;
  SGN16 ia = 0, ib = 0, ic = 0;
  UNS32 schalter = 0;

  void SetUp() override {
    SysMst[0].In = {};
    SysMst[0].In.WinkSoftKomm = &winkel;
    SysMst[0].In.IuIst = &ia;
    SysMst[0].In.IvIst = &ib;
    SysMst[0].In.IwIst = &ic;
    SysMst[0].In.Schalter = &schalter;
    // NullIn is typed, so the inputs without a source are grouped by element type, one loop for
    // each.
    for (auto* p : {&SysMst[0].In.DzSoll, &SysMst[0].In.DzSollRampe, &SysMst[0].In.slNist, &SysMst[0].In.IsdParallel})
      *p = NullIn<SGN32>;
    for (auto* p : {&SysMst[0].In.MSoll, &SysMst[0].In.IuAdc, &SysMst[0].In.IvAdc, &SysMst[0].In.IwAdc,
                    &SysMst[0].In.FluxRef, &SysMst[0].In.MBegP, &SysMst[0].In.MBegN, &SysMst[0].In.IdSoftKomm,
                    &SysMst[0].In.IqSoftKomm, &SysMst[0].In.WinkParallel, &SysMst[0].In.IdAdd})
      *p = NullIn<SGN16>;
    for (auto* p : {&SysMst[0].In.KWinkel, &SysMst[0].In.uwDcVolt, &SysMst[0].In.Pgt, &SysMst[0].In.RampStat,
                    &SysMst[0].In.TestSignalSchalter})
      *p = NullIn<UNS16>;
    SysMst[0].In.Control = NullIn<UNS32>;
    stSysMst = {};
    stSysMst.swFakt1 = 14189;
    stSysMst.swFakt2 = 28378;
    // Wide open, so that vectors beyond the linear range reach the clamps further on.
    stSysMst.uwUmax = 32767;
    stSysMst.uwId32953 = 0x00;  // motoring async rule: UdGrenz = Ulim
    // A factor with 12 fraction bits: 4096 is one, 8192 doubles the voltage.
    stSysMst.uwDcAdp = 4096;
    stSysStromregler.uwStatBits = 0;
    // No dead-time value, so the compare values depend on the voltages and not on the currents.
    stParameter.uwId34184 = 0;
    InitControlModules();
  }

  void TearDown() override {
    // The inputs point at members of this fixture, which is destroyed after each test.
    SysMst[0].In = {};
    InitControlModules();
  }

  // The direction is set before the modules are selected and reset. The current controller follows
  // after the reset, so it is the active module when the first step runs.
  void Select(SGN16 richtNeg) {
    stSysMst.swMotorRicht = richtNeg;
    SysMstContTo(0, SysMst_CMotorMod_ModSoftKomm);
    SysStromreglerContTo(0, SysStromregler_CIRegler_ModIReglerLeer);
    ResetControlModules();
    SysMstContTo(0, SysMst_CStromregler_ModStromregler);
  }

  // Writes the voltage straight into the motor model's outputs. With q at zero the vector lies on
  // the d axis, so ud is its length and phi its direction.
  void Step(SGN16 ud, UNS16 phi) {
    winkel = phi;
    ISysMst_0.CMotorMod.Out.UdSollUf = ud;
    ISysMst_0.CMotorMod.Out.UqSollUf = 0;
    SysMstDoStep_0();
  }
};

struct VectorRow {
  double magnitude;
  double degrees;
};
// 18918 is 32768 / sqrt(3), the circle inside the hexagon. At 30 degrees its outer phases reach
// 0.866 x 18918 = 16383, just over the clamp of 16368, while at 0 degrees they stay at 0.75 x
// 18918 = 14189. The longer vectors go beyond that circle.
constexpr VectorRow kVectors[] = {{0, 0},       {8000, 0},   {8000, 90},   {16384, 30}, {16384, 200},
                                  {18918, 0},   {18918, 30}, {18918, 275}, {23170, 45}, {30000, 10},
                                  {32767, 135}, {32767, 60}, {12000, 330}};

double Clamp(double x, double lim) { return std::max(-lim, std::min(lim, x)); }

TEST_F(FrameVector, CompareValuesAcrossAndBeyondTheLinearRange) {
  for (SGN16 richtNeg : {SGN16(-1), SGN16(1)}) {
    Select(richtNeg);
    for (const VectorRow& r : kVectors) {
      SCOPED_TRACE(testing::Message() << "RichtNeg " << richtNeg << " |U| " << r.magnitude << " at " << r.degrees);
      const UNS16 phi = static_cast<UNS16>(std::lround(r.degrees / 360.0 * 65536.0) & 0xFFFF);
      Step(static_cast<SGN16>(r.magnitude), phi);
      // Independent float model: clamp per axis, standard phases, min-max zero sequence.
      const double th = phi / 65536.0 * 2 * M_PI;
      // 23170 is 32768 / sqrt(2). For 30000 at 10 degrees alpha would be 29544 and is cut to
      // 23170, while beta stays at 5209, so the vector also turns.
      const double ua = Clamp(r.magnitude * std::cos(th), 23170), ub = Clamp(r.magnitude * std::sin(th), 23170);
      double ph[3] = {ua, -0.5 * ua + std::sqrt(3.0) / 2 * ub, -0.5 * ua - std::sqrt(3.0) / 2 * ub};
      const double o = (std::max({ph[0], ph[1], ph[2]}) + std::min({ph[0], ph[1], ph[2]})) / 2;
      double c[3];
      // A positive phase voltage lowers the compare value. The tolerance of 3 counts below covers
      // the integer rounding along the frame.
      for (int k = 0; k < 3; ++k) c[k] = 5250 - Clamp(ph[k] - o, 16368) * 10500 / 32768;
      const auto& out = ISysMst_0.ModPwm.Out;
      EXPECT_NEAR(out.Ccr1, c[0], 3.0);
      // With RichtNeg -1 the standard V phase goes to channel 2, else channel 3.
      EXPECT_NEAR(richtNeg == -1 ? out.Ccr2 : out.Ccr3, c[1], 3.0);
      EXPECT_NEAR(richtNeg == -1 ? out.Ccr3 : out.Ccr2, c[2], 3.0);
      EXPECT_LE(std::abs(ISysMst_0.ModZkAdp.Out.Ua), 23170);
      EXPECT_LE(std::abs(ISysMst_0.ModZkAdp.Out.Ub), 23170);
    }
  }
}

TEST_F(FrameVector, UnitFactorLeavesVoltageAndLimitUnchanged) {
  stSysMst.uwUmax = 20000;
  Select(-1);
  // 0x2000 is 45 degrees, so both axes carry a voltage and neither comparison passes on zeros
  // alone.
  Step(12000, 0x2000);
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.Umax, 20000);
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.Ua, ISysMst_0.ModTransDqAb.Out.Ualpha);
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.Ub, ISysMst_0.ModTransDqAb.Out.Ubeta);
}

TEST_F(FrameVector, HalfDcLinkDoublesTheCommand) {
  stSysMst.uwDcAdp = 8192;
  Select(-1);
  Step(8000, 0);
  EXPECT_NEAR(ISysMst_0.ModZkAdp.Out.Ua, 2 * ISysMst_0.ModTransDqAb.Out.Ualpha, 2);
  // The limit shrinks as the voltage grows: 32767 / 2, rounded down.
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.Umax, 16383);
}

TEST_F(FrameVector, DeadTimeValueIsCappedByTheUpdate) {
  stParameter.uwId34184 = 25;
  Select(-1);
  // The cap is written back to the parameter itself while the modules are selected and reset,
  // before any step.
  EXPECT_EQ(stParameter.uwId34184, 10);
  ia = 100;
  ib = -50;
  ic = -50;
  Step(0, 0);
  // The shift rounds downwards, so the two signs differ: +10 gives 3 and a compare value of 5247,
  // -10 gives -4 and 5254.
  EXPECT_EQ(ISysMst_0.ModPwm.Out.Ccr1, 5250 - ((10 * 10500) >> 15));
  EXPECT_EQ(ISysMst_0.ModPwm.Out.Ccr2, 5250 - ((-10 * 10500) >> 15));
}

// With q using up the whole limit, sqrt(16000^2 - 16000^2) leaves nothing for d, yet the limit
// stays at 1 instead of 0.
TEST_F(FrameVector, FullQAxisVoltageLeavesDAxisLimitOne) {
  stSysMst.uwId32953 = 0x10;
  stSysMst.uwUmax = 16000;
  Select(-1);
  ISysMst_0.CStromregler.Out.UqSoll = 16000;
  SysMstContTo(0, SysMst_CStromregler_EMPTY);  // hold the controller output at Ulim
  // Written again after the switch, so that the held value is 16000 whatever the switch did to the
  // output.
  ISysMst_0.CStromregler.Out.UqSoll = 16000;
  for (int k = 0; k < 2000; ++k) SysMstDoStep_0();
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.UqGrenz, 16000);
  EXPECT_EQ(ISysMst_0.ModZkAdp.Out.UdGrenz, 1);
}

}  // namespace
