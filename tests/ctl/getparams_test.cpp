// The parameter test signals of the motor-model container (ModGetParams):
// its constants from the motor parameters, the 8-step averages, the voltage
// ramp and triangle, the square waves and the rotating no-load test.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysMst.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace {

class GetParams : public testing::Test {
 protected:
  UNS32 schalter = 0;
  UNS16 tss = 0;
  SGN16 ia = 0, ib = 0, ua = 0, ub = 0;
  _AMod_GetParams& m = ISysMst_0.ModGetParams;
  _ACont_BaseMotorMod& c = ISysMst_0.CMotorMod;

  void SetUp() override {
    SysMst[0].In = {};
    stSysMst = {};
    stSysMst.ulKDzl = 1000;
    stSysMst.ulVScale = 1u << 14;
    stSysMst.slKRpmVolt = 100;
    stParameter.ulId110 = 600;         // inverter peak current
    stParameter.uwId109 = 400;         // motor peak current
    stParameter.uwId32769 = 100;       // magnetising current
    stParameter.uwId111 = 200;         // motor rated current
    stParameter.ulId112 = 300;         // inverter rated current
    stParameter.ulId32772 = 16000000;  // rated speed
    FormalPar.uwId33101 = FormalPar.uwId33102 = 0;
    SysMst[0].In.Schalter = &schalter;
    SysMst[0].In.TestSignalSchalter = &tss;
    InitControlModules();
    ResetControlModules();
    m.Loc = {};
    m.Reset(&m);
    c.In.Ialpha = &ia;
    c.In.Ibeta = &ib;
    c.In.Ualpha = &ua;
    c.In.Ubeta = &ub;
  }
  void TearDown() override {
    SysMst[0].In = {};
    stParameter = {};
    FormalPar = {};
    InitControlModules();
  }
  SGN16 Step() {
    _AMod_GetParams_DoStep_ModGetParams_0();
    return c.Out.UdSollUf;
  }
  // The lengths of the runs of equal output voltage over n steps.
  std::vector<int> Runs(int n) {
    std::vector<int> runs;
    SGN16 last = Step();
    int len = 1;
    for (int k = 1; k < n; ++k) {
      const SGN16 u = Step();
      if (u == last) {
        ++len;
      } else {
        runs.push_back(len);
        len = 1;
        last = u;
      }
    }
    runs.push_back(len);
    return runs;
  }
};

TEST_F(GetParams, ResetTakesItsConstantsFromTheMotorParameters) {
  // S(x) = ((x * 1024) / ID 110) * 16; S(400) = 10912, S(100) = 2720, S(200) = 5456.
  EXPECT_EQ(m.Loc.swImax, 7715);  // 10912 / sqrt(2)
  EXPECT_EQ(m.Loc.swImag, 1923);
  EXPECT_EQ(m.Loc.ulImag_quad, 2u * 1923u * 1923u);
  EXPECT_EQ(m.Loc.swI2tFactor, (16384 - 5456 * 16384 / 7715) >> 8);  // rated current of the motor, the smaller
  EXPECT_EQ(m.Loc.DzSoll, 14000000);                                 // 7/8 of the rated speed
  EXPECT_EQ(m.Loc.DzStep, 7000);
  EXPECT_EQ(c.Out.PwmStatus & PWMSTAT_MODEL_READY, 0);
  // A current above the inverter's peak is held at 16383 before the root.
  stParameter.uwId109 = 1000;
  m.Reset(&m);
  EXPECT_EQ(m.Loc.swImax, (16383 * 11585) >> 14);
}

TEST_F(GetParams, EightStepAveragesOfCurrentsAndVoltages) {
  FormalPar.slId33176 = -1;
  for (int k = 0; k < 7; ++k) {
    ia = static_cast<SGN16>(100 + 8 * k);
    ua = -50;
    ib = 7;
    ub = static_cast<SGN16>(k);
    Step();
  }
  EXPECT_EQ(FormalPar.slId33176, -1);  // not yet published
  ia = 156;
  ub = 7;
  Step();
  EXPECT_EQ(FormalPar.slId33176, (100 + 156) * 8 / 2 >> 3);
  EXPECT_EQ(FormalPar.slId33177, -50);
  EXPECT_EQ(FormalPar.slId33178, 7);
  EXPECT_EQ(FormalPar.slId33179, 28 >> 3);
  // Unknown modes hold zero voltage at angle 0, the model counts as ready.
  EXPECT_EQ(c.Out.UdSollUf, 0);
  EXPECT_EQ(c.Out.PhiIn, 0);
  EXPECT_TRUE(c.Out.PwmStatus & PWMSTAT_MODEL_READY);
}

TEST_F(GetParams, SquareWaves) {
  // m = 5: A = (ID 34190 >> 6) x VScale = 10 V (Q14 10 << 14), low level 0,
  // 400 steps each; the first run is one step short (the counter starts at 1).
  tss = (10 << 6) | 5;
  std::vector<int> runs = Runs(15999);
  ASSERT_GT(runs.size(), 10u);
  EXPECT_EQ(runs[0], 399);
  for (std::size_t k = 1; k < runs.size(); ++k) EXPECT_EQ(runs[k], 400) << k;
  EXPECT_EQ(c.Out.UdSollUf, 0);
  EXPECT_EQ(Step(), 10);  // step 16000
  EXPECT_EQ(Step(), 10);  // step 16001: the wave starts anew at A
  EXPECT_EQ(m.Loc.uli, 0u);
  EXPECT_EQ(c.Out.UqSollUf, 0);
  EXPECT_EQ(c.Out.PhiIn, 0);

  // m = 4: A and -A, 2000 steps each.
  m.Loc.uli = 0;
  tss = (3 << 6) | 4;
  std::vector<SGN16> seen;
  for (int k = 0; k < 4000; ++k) seen.push_back(Step());
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 3);
  EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), -3);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), SGN16(-3)), 2000);
}

TEST_F(GetParams, VoltageRampFindsTheLimitThenTriangles) {
  for (UNS16 mode : {1, 2}) {
    SCOPED_TRACE(mode);
    m.Loc = {};
    m.Reset(&m);
    tss = mode;
    ia = ib = 0;
    schalter = 0;
    Step();
    EXPECT_EQ(m.Loc.slUout, 0);  // controller off: no voltage
    schalter = Q_RF;
    // The search: 2048 per step; the current stays within the magnetising
    // current for 500 steps, then exceeds the peak at step 800.
    for (int k = 1; k <= 800; ++k) {
      if (k == 501) ia = 3000;
      if (k == 800) ia = 8000;
      Step();
    }
    EXPECT_EQ(m.Loc.slUimagNom, 500 * 2048);
    EXPECT_EQ(m.Loc.slUimax, 800 * 2048);  // 100 V in Q14
    EXPECT_EQ(m.Loc.slUimin, mode == 1 ? 0 : -800 * 2048);
    EXPECT_EQ(m.Loc.slUBaseStep, 800 * 2048 / 2000);
    EXPECT_EQ(c.Out.UdSollUf, 100);
    // The triangle between the limits.
    std::vector<SGN16> seen;
    for (int k = 0; k < 12000; ++k) seen.push_back(Step());
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 100);
    EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), mode == 1 ? 0 : -100);
    // A motor load display above 744 per mille narrows it: g = 16384 - 256 x 18.
    FormalPar.uwId33102 = 1000;
    seen.clear();
    for (int k = 0; k < 12000; ++k) seen.push_back(Step());
    const int top = (100 * (16384 - 256 * m.Loc.swI2tFactor)) >> 14;
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), top);
    EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), mode == 1 ? 0 : -top - 1);
    FormalPar.uwId33102 = 0;
    EXPECT_EQ(c.Out.PhiIn, 0);
  }
}

TEST_F(GetParams, RotatingNoLoadTestRunsUpSettlesAndRunsDown) {
  tss = 6;
  m.Loc.slUimagNom = 40 << 14;
  // Magnetising with the controller off: 4001 steps at half the magnetising voltage.
  for (int k = 0; k < 4001; ++k) Step();
  EXPECT_EQ(m.Loc.WaitMagnetisierung, 4001);
  EXPECT_EQ(m.Loc.swUmax, ((14000000 >> 15) * 100) >> 9);
  EXPECT_EQ(c.Out.UdSollUf, 20);
  // Controller on: magnetising at standstill for one second at the full
  // magnetising voltage, the correction moving towards 4 x the current.
  schalter = Q_RF;
  ia = 100;  // below the magnetising current: the correction rises
  ua = 10;   // positive power: no angle lead
  for (int k = 0; k < 16000 - 4001 + 1; ++k) Step();
  EXPECT_EQ(m.Loc.WaitMagnetisierung, 16001);
  EXPECT_EQ(m.Loc.DzSollRampe, 0);
  EXPECT_EQ(m.Loc.slUiKorr, (16000 - 4001 + 1) * 5000);
  EXPECT_EQ(c.Out.PhiIn, 0);
  // Run-up: 7000 per step to 7/8 of the rated speed, the angle turning with it.
  const SGN32 korr = m.Loc.slUiKorr;
  Step();
  EXPECT_EQ(m.Loc.DzSollRampe, 7000);
  EXPECT_EQ(m.Loc.IntLim, m.Loc.swUmax << 12);
  EXPECT_EQ(m.Loc.slUiKorr, korr + 5000);
  EXPECT_EQ(c.Out.PhiIn, 7);
  EXPECT_EQ(c.Out.DzSoll, 7000);
  int steps = 1;
  while (m.Loc.DzSollRampe <= m.Loc.DzSoll && steps < 3000) {
    Step();
    ++steps;
  }
  EXPECT_EQ(steps, 2001);
  // Settling: no magnetising share, the voltage of the speed plus the correction.
  const SGN32 n = m.Loc.DzSollRampe;
  Step();
  EXPECT_EQ(m.Loc.slUimag, 0);
  EXPECT_EQ(m.Loc.WaitSettling, 1);
  const SGN64 q = SGN64(n) * m.Loc.swUmax / m.Loc.DzSoll;
  EXPECT_EQ(m.Loc.slUout, std::clamp<SGN64>(m.Loc.slUiKorr + q * 16384, -536608768, 536608768));
  // A zero or negative power leads the angle by 100.
  const UNS16 phi = m.Loc.PhiSt;
  ua = -10;
  Step();
  EXPECT_EQ(c.Out.PhiIn, static_cast<UNS16>(phi + n / 1000 + 100));
  ua = 10;
  Step();
  EXPECT_EQ(c.Out.PhiIn, m.Loc.PhiSt);
  // After 20000 settling steps everything holds.
  for (int k = 0; k < 20000; ++k) Step();
  EXPECT_EQ(m.Loc.WaitSettling, 20000);
  const SGN32 held = m.Loc.slUiKorr;
  Step();
  EXPECT_EQ(m.Loc.slUiKorr, held);
  // Controller off: run down to standstill, then everything starts anew.
  schalter = 0;
  steps = 0;
  while (m.Loc.DzSollRampe > 0 && steps < 3000) {
    Step();
    ++steps;
  }
  EXPECT_NEAR(steps, 2001, 1);
  EXPECT_EQ(m.Loc.WaitMagnetisierung, 0);
  EXPECT_EQ(m.Loc.slUiKorr, 0);
}

}  // namespace
