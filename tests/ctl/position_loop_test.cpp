// The position loop's modules and the slice wrappers: actual-value forming,
// setpoint conditioning, feed-forward, cam differencer, position controller
// and speed limitation, the fast parameters with the limit mend, the
// displayed speed and the direction bits; remainders by the division rules.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "src/BaControl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace {

TEST(Remainders, FollowTheDivisionRules) {
  struct Row {
    SGN32 a, b, mod;
  };
  const Row rows[] = {{7, 3, 1},
                      {-7, 3, -1},
                      {7, -3, 1},
                      {5, 0, 5},
                      {-5, 0, -5},
                      {INT_MIN, -1, 0},
                      {INT_MIN, 0, INT_MIN},
                      {INT_MAX, INT_MIN, INT_MAX}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " mod " << r.b);
    EXPECT_EQ(SMod32(r.a, r.b), r.mod);
    // Quotient times divisor plus remainder gives the dividend (32-bit wrap).
    const UNS32 back =
        static_cast<UNS32>(SDiv32(r.a, r.b)) * static_cast<UNS32>(r.b) + static_cast<UNS32>(SMod32(r.a, r.b));
    EXPECT_EQ(back, static_cast<UNS32>(r.a));
    EXPECT_EQ(SMod64(r.a, r.b), r.mod);
  }
  EXPECT_EQ(UMod32(10, 0), 10u);
  EXPECT_EQ(UMod64(10, 4), 2u);
}

TEST(ActualValues, IncrementScalingKeepsTheRemainder) {
  SGN32 rest = 0, sum = 0;
  for (int i = 0; i < 2048; ++i) sum += LiwScale(1, 1000, rest);
  EXPECT_EQ(sum, 1000);
  EXPECT_EQ(rest, 0);
  rest = 0;
  EXPECT_EQ(LiwScale(-3, 1000, rest), -1);  // toward zero, the remainder negative
  EXPECT_EQ(rest, -3000 + 2048);
  rest = 0;
  EXPECT_EQ(LiwScale(12345, 2048, rest), 12345);
  EXPECT_EQ(rest, 0);
}

// The setpoint conditioning on test variables.
class Conditioning : public ::testing::Test {
 protected:
  void SetUp() override {
    stSysSwq2 = {};
    auto& in = SysSwq2[0].In;
    in = {};
    in.Schalter = &schalter;
    in.Pgt = &pgt;
    in.LrDiff = &lrdiff;
    in.SwMain = &swMain;
    in.HwSchalter = &hw;
    in.SwImp = &swImp;
    InitControlModules();
  }
  void TearDown() override {
    SysSwq2[0].In = {};
    InitControlModules();
  }
  UNS16 schalter = 0x4140, pgt = 0;  // valid, enabled, no delay
  SGN32 lrdiff = 0, swMain = 0;
  UNS32 hw = CMD_STOP_POS | CMD_STOP_NEG;
  SGN16 swImp = 0;
};

TEST_F(Conditioning, FineInterpolationSpreadsTheRemainderOverTheFirstSteps) {
  stSysSwq2.uwCountInit = 4;
  stSysSwq2.ulGrenzZuwachs = 100000;
  for (SGN16 c : {SysSwq2_CLrSwq2_ModSwqMain, SysSwq2_CLrModFilt2_ModModuloNoFilt2, SysSwq2_CLrSak2_ModLrNoSak2,
                  SysSwq2_CLrFipo2_ModLrFipo2, SysSwq2_CLrSwq_ModSwqLeer1, SysSwq2_CLrSak_ModLrNoSak})
    ASSERT_EQ(SysSwq2ContTo(0, c), 0);
  SysSwq2UpDate(0);
  SysSwq2DoStep_0();  // the first step takes the start position
  for (SGN32 d : {10, -10}) {
    SCOPED_TRACE(d);
    std::vector<SGN32> steps;
    swMain += d;
    for (UNS16 k = 0; k < 4; ++k) {
      pgt = k;
      SysSwq2DoStep_0();
      steps.push_back(ISysSwq2_0.CLrFipo2.Out.Out);
    }
    const std::vector<SGN32> want = d > 0 ? std::vector<SGN32>{3, 3, 2, 2} : std::vector<SGN32>{-3, -3, -2, -2};
    EXPECT_EQ(steps, want);
  }
  // A blocked direction drops the difference.
  hw = CMD_STOP_NEG;
  swMain += 8;
  pgt = 0;
  SysSwq2DoStep_0();
  EXPECT_EQ(SysSwq2[0].Out.LrDiff, 0);
}

TEST_F(Conditioning, ModuloFoldingTakesTheShorterWay) {
  _AMod_Modulofilt& m = ISysSwq2_0.ModModuloFilt2;
  m.Const.Modulo = 3600;
  SGN32 in = 0, diff = 0;
  ISysSwq2_0.CLrModFilt2.In = {&in, &diff};
  ASSERT_EQ(SysSwq2ContTo(0, SysSwq2_CLrModFilt2_ModModuloFilt2), 0);
  struct Row {
    SGN32 in, out;
  };
  for (const Row& r : {Row{3500, -100}, Row{-3500, 100}, Row{1800, 1800}, Row{-1800, -1800}, Row{1801, -1799}}) {
    in = diff = r.in;
    ISysSwq2_0.CLrModFilt2.DoStep();
    EXPECT_EQ(ISysSwq2_0.CLrModFilt2.Out.Out, r.out) << r.in;
    EXPECT_EQ(ISysSwq2_0.CLrModFilt2.Out.SwDiffAnz, r.out) << r.in;
  }
}

TEST_F(Conditioning, PulseGearCarriesItsRemainder) {
  stSysSwq2.slMultiplikator = 1;
  stSysSwq2.ulDivisor = 3;
  ASSERT_EQ(SysSwq2ContTo(0, SysSwq2_CLrSwq_ModSwqImp), 0);
  SysSwq2UpDate(0);
  std::vector<SGN32> out;
  for (int i = 0; i < 3; ++i) {
    ++swImp;
    SysSwq2DoStep_0();
    out.push_back(SysSwq2[0].Out.Out);
  }
  EXPECT_EQ(out, (std::vector<SGN32>{0, 0, 1}));
  // Across the 16-bit wrap of the counter.
  swImp = 32767;
  SysSwq2DoStep_0();
  swImp = -32768;
  SysSwq2DoStep_0();
  EXPECT_GE(SysSwq2[0].Out.Out, 0);
}

TEST(FeedForward, TimeDelaySplitsAStepOverTwoSlots) {
  _AMod_TimeDelay16 m{};
  SGN16 in = 0;
  m.In.In = &in;
  m.Const = {2, 1024};
  TimeDelay16Reset(m);
  in = 4096;
  std::vector<SGN16> out;
  for (int i = 0; i < 5; ++i) {
    TimeDelay16Step(m);
    out.push_back(m.Out.Out);
  }
  EXPECT_EQ(out, (std::vector<SGN16>{0, 0, 1024, 4096, 4096}));
}

TEST(FeedForward, SecondOrderInterpolatorIsAStraightLineForConstantIncrements) {
  _AMod_PosFipoNew m{};
  SGN32 pos = 0, dz = 0;
  UNS16 pgt = 0, sw = 0, sw2 = 0x4001;
  m.In = {&pos, &pgt, &dz, &sw, &sw2};
  m.Const = {1 << 30, -(1 << 30), 1 << 30, -(1 << 30), 0, 0x80000000u, 4};
  PosFipoNewReset(m);
  EXPECT_EQ(m.Loc.Steps, -3);
  EXPECT_EQ(m.Loc.MultVel, 128);
  EXPECT_EQ(m.Loc.MultAcc, 32);
  // Warm up on a constant increment d = 400 per cycle, then check one cycle.
  for (int cycle = 0; cycle < 4; ++cycle) {
    pos += 400;
    for (UNS16 k = 0; k < 4; ++k) {
      pgt = k;
      PosFipoNewStep(m);
    }
  }
  pos += 400;
  std::vector<SGN32> out;
  for (UNS16 k = 0; k < 4; ++k) {
    pgt = k;
    PosFipoNewStep(m);
    out.push_back(m.Out.LageVorst);
  }
  EXPECT_EQ(out, (std::vector<SGN32>{pos - 300, pos - 200, pos - 100, pos}));
}

TEST(FeedForward, LoadModelWithLinkAccelerationIgnoresTheAdditiveTorque) {
  _AMod_Lastmodul m{};
  SGN32 acc = 16384, dzsw = 0, add = 0, lsa = 0, diw = 0, pos = 0, posdel = 0;
  SGN16 mswadd = 1000;
  UNS16 pgt = 0, sw = 0, sw2 = 0x4000;
  m.In = {&acc, &dzsw, &add, &lsa, &diw, &pos, &posdel, &mswadd, &pgt, &sw, &sw2};
  m.Const.Schalter = 0x5;  // bits 2 and 0
  m.Const.Mtraege = 2000;
  m.Const.IsqNenn = 6144;
  LastmodulStep(m);
  EXPECT_EQ(m.Out.MomentVorst, Mpy14(16384, 2000));
  // Friction saturates at its threshold.
  m.Const = {};
  m.Const.Mreibung = 1000;
  m.Const.ReibSchwelle = 1000;
  diw = 1000;
  LastmodulStep(m);
  const SGN16 at = m.Out.MomentVorst;
  diw = 10000;
  LastmodulStep(m);
  EXPECT_EQ(m.Out.MomentVorst, at);
}

TEST(Cam, DifferencerFollowsTheCommandOncePerCycle) {
  auto& in = SysCamModules[0].In;
  SGN32 lrdiff = 50, cmd = 1000;
  UNS16 pgt = 0, sw = 0, sw2 = 0;
  in = {};
  in.LrDiff = &lrdiff;
  in.PosCmdVal = &cmd;
  in.Pgt = &pgt;
  in.Schalter = &sw;
  in.Schalter2 = &sw2;
  SysCamModulesInit(0);
  SysCamModulesUpDate(0);
  // Setpoints not valid: no increment, the difference passes.
  cmd = 1500;
  SysCamModulesDoStep_0();
  EXPECT_EQ(SysCamModules[0].Out.LrDiff, 50);
  sw2 = 0x4000;
  cmd = 1600;
  SysCamModulesDoStep_0();  // valid now: the increment since the last cycle start
  EXPECT_EQ(SysCamModules[0].Out.LrDiff, 150);
  cmd = 1700;
  SysCamModulesDoStep_0();
  EXPECT_EQ(SysCamModules[0].Out.LrDiff, 150);
  pgt = 2;  // between cycle starts the stored difference passes
  cmd = 1900;
  SysCamModulesDoStep_0();
  EXPECT_EQ(SysCamModules[0].Out.LrDiff, 50);
  EXPECT_EQ(SysCamModules[0].Out.Sak, 0);
  SysCamModules[0].In = {};
  SysCamModulesInit(0);
}

TEST(PositionController, ModuloDifferenceAndSaturation) {
  auto& in = SysLageregler[0].In;
  in = {};
  SGN32 lrdiff = 0, swkomm = 0;
  UNS16 sw = 0;
  UNS32 hw = CMD_STOP_POS | CMD_STOP_NEG;
  in.LrDiff = &lrdiff;
  in.Schalter = &sw;
  in.HwSchalter = &hw;
  in.DzSwKomm = &swkomm;
  InitControlModules();
  stParameter = {};
  stSysLageregler = {};
  stSysLageregler.ulKlage = 65536;
  stSysLageregler.slModulo = 3600;
  stSysLageregler.uwId76 = 0x80;
  stSysDzr = {};
  stSysDzr.slDzGrFix = 300000000;
  stSysDzr.slGrenzDzlPos = 300000000;
  stSysDzr.slGrenzDzlNeg = -300000000;
  ASSERT_EQ(SysLagereglerContTo(0, SysLageregler_CLRegler_ModLagereg1), 0);
  ASSERT_EQ(SysLagereglerContTo(0, SysLageregler_CDzrSwq_ModDzrSwqLr), 0);
  SysLagereglerUpDate(0);
  lrdiff = 3605;  // a modulo axis controls on 5
  SysLagereglerDoStep_0();
  EXPECT_EQ(ISysLageregler_0.CLRegler.Out.Nsoll, 5);
  stSysLageregler.uwId76 = 0;
  stSysLageregler.ulKlage = 0x7FFFFFFF;
  SysLagereglerUpDate(0);
  lrdiff = 1 << 20;  // beyond 2^47: saturated
  SysLagereglerDoStep_0();
  EXPECT_EQ(ISysLageregler_0.CLRegler.Out.Nsoll, 2147483647);
  SysLageregler[0].In = {};
  InitControlModules();
}

// The speed-setpoint limitation with the direction enables and the fixed
// limit; zero lies inside the limits that the drive takes.
TEST(PositionController, SpeedLimitationTable) {
  _AMod_DzBegrenzung m{};
  SGN32 v = 0, ist = 0, p = 1000, n = -1000;
  UNS32 hw = 0;
  m.In = {&v, &ist, &p, &n, &hw};
  m.Const.DzGrFix = 800;
  struct Row {
    SGN32 v, p, n;
    UNS32 hw;
    SGN32 out;
    UNS16 limited;
  };
  const Row rows[] = {
      {500, 1000, -1000, CMD_STOP_POS | CMD_STOP_NEG, 500, 0},
      {900, 1000, -1000, CMD_STOP_POS | CMD_STOP_NEG, 800, 0x20},  // the fixed limit caps both
      {500, 1000, -1000, CMD_STOP_NEG, 0, 0},                      // positive direction blocked
      {-500, 1000, -1000, CMD_STOP_POS, 0, 0},
      {0, 1000, 100, CMD_STOP_POS | CMD_STOP_NEG, 100, 0x20},  // zero outside: not what the drive takes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v);
    v = r.v;
    p = r.p;
    n = r.n;
    hw = r.hw;
    DzBegrenzungStep(m);
    EXPECT_EQ(m.Out.Out, r.out);
    EXPECT_EQ(m.Out.Status & 0x20, r.limited);
  }
}

// The service block's limits: a pair out of order is not taken; a positive
// limit below 0 or a negative one above 0 counts as 0 (zero must stay inside
// the limits, or the drive turns at zero setpoint), flagged with the same bit.
TEST(Wrappers, FastParameterLimitsAndGains) {
  stGlobDat = {};
  stGlobDat.uwIsqNorm = 6291;
  stGlobDat.uwKpFakt = 12288;
  InitModulInputOpt();
  struct Row {
    SGN32 np, nn;
    SGN16 tp, tn;
    SGN32 gp, gn;  // speed limits taken
    SGN16 mp, mn;  // torque limits taken
    UNS16 err;
  };
  const Row rows[] = {
      {1000, -1000, 100, -100, 1000, -1000, 614, -615, 0},
      {40000, 30000, 200, 100, 40000, 0, 1228, 0, ERRSW1_SPEED_LIM | ERRSW1_TORQUE_LIM},
      {-5, -10, -5, -10, 0, -10, 0, -62, ERRSW1_SPEED_LIM | ERRSW1_TORQUE_LIM},
      {-10, -5, -10, -5, 7, -7, 7, -7, ERRSW1_SPEED_LIM | ERRSW1_TORQUE_LIM},  // out of order: kept
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nn);
    stHwCheck = {};
    stSysDzr.slGrenzDzlPos = 7;
    stSysDzr.slGrenzDzlNeg = -7;
    stSysMBeg.swMbegP = 7;
    stSysMBeg.swMbegN = -7;
    SC2_Ctrl.slNlimPos = r.np;
    SC2_Ctrl.slNlimNeg = r.nn;
    SC2_Ctrl.swTorqLimPos = r.tp;
    SC2_Ctrl.swTorqLimNeg = r.tn;
    SC2_Ctrl.uwKp = 88;
    SC2_Ctrl.uwTn = 400;
    FastParameter();
    EXPECT_EQ(stSysDzr.slGrenzDzlPos, r.gp);
    EXPECT_EQ(stSysDzr.slGrenzDzlNeg, r.gn);
    EXPECT_EQ(stSysMBeg.swMbegP, r.mp);
    EXPECT_EQ(stSysMBeg.swMbegN, r.mn);
    EXPECT_EQ(stHwCheck.uwErrorSW1 & (ERRSW1_SPEED_LIM | ERRSW1_TORQUE_LIM), r.err);
  }
  // Integral gain from Tn: 9 is refused, 10 gives 16 x kp.
  struct TnRow {
    UNS16 tn;
    UNS16 ki;
    UNS16 err;
  };
  for (const TnRow& t : {TnRow{9, 0, ERRSW1_KI}, TnRow{10, 16 * 132, 0}, TnRow{0, 0, 0}, TnRow{40001, 0, ERRSW1_KI}}) {
    SCOPED_TRACE(t.tn);
    stHwCheck = {};
    SC2_Ctrl.slNlimPos = 1;
    SC2_Ctrl.slNlimNeg = -1;
    SC2_Ctrl.uwTn = t.tn;
    FastParameter();
    EXPECT_EQ(stSysDzAdp.uwKp, 132);
    EXPECT_EQ(stSysDzAdp.uwKi, t.ki);
    EXPECT_EQ(stHwCheck.uwErrorSW1 & ERRSW1_KI, t.err);
  }
  SC2_Ctrl.uwKp = 0;
  FastParameter();
  EXPECT_EQ(stSysDzAdp.uwKp, 1);
  EXPECT_NE(stHwCheck.uwErrorSW1 & ERRSW1_KP, 0);
}

TEST(Wrappers, DisplayedSpeedAndDirectionBits) {
  InitModulInput();
  InitModulInputOpt();
  InitControlModules();
  stDrehzahl.sllIntFilt = 0;
  stGlobDat.slNist[0] = 1600;
  Dzr125();
  EXPECT_EQ(RT_Stat.slNact, 100);
  stParameter.uwId43 = 4;  // negated display
  Dzr125();
  EXPECT_LT(RT_Stat.slNact, 0);
  stParameter.uwId43 = 0;
  for (UNS32 c : {0u, CMD_STOP_POS, CMD_STOP_NEG, CMD_STOP_POS | CMD_STOP_NEG}) {
    RT_Ctrl.ulControl = c;
    Lr250();
    EXPECT_EQ((RT_Stat.ulState & Q_STOP_POS) != 0, (c & CMD_STOP_POS) == 0) << c;
    EXPECT_EQ((RT_Stat.ulState & Q_STOP_NEG) != 0, (c & CMD_STOP_NEG) == 0) << c;
  }
  RT_Ctrl.ulControl = 0;
  RT_Stat.ulState = 0;
}

}  // namespace
