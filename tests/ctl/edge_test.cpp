// Edge cases of the DC-link factor, the torque-current limitation and the
// motor models, each stepped on its own.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "src/DcVoltage.h"
#include "src/FixLimit.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace {

// The expected factors follow 4096 * 5660 / u, cut to an integer and capped at 32767, so 4096
// marks operation at nominal voltage. The second half moves the nominal voltage through DevicePar
// and expects the same 4096 at the new value.
TEST(DcLink, AdaptionFactorAndDisplay) {
  struct Row {
    SGN16 u;
    UNS16 adp, display;
  };
  // Worked rows: 11320 is twice 5660 and halves the factor to 2048; 32767 gives 707.5, cut to 707;
  // 566 would give 40960 and is capped at 32767. Zero and negative voltages also give the cap. The
  // display is u / 10 truncated, so -50 becomes -5, held as 65531 in the unsigned field.
  constexpr Row rows[] = {{0, 32767, 0},       {-50, 32767, static_cast<UNS16>(-5)},
                          {566, 32767, 56},    {5660, 4096, 566},
                          {11320, 2048, 1132}, {32767, 707, 3276}};
  DcVoltPreInit();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.u);
    EXPECT_EQ(DcVoltageStep(r.u), r.display);
    EXPECT_EQ(stSysMst.uwDcAdp, r.adp);
    EXPECT_EQ(stSysMst.uwDcVolt, static_cast<UNS16>(r.u));
  }
  // Element 21 of the power unit's data: the reference, halved, is the nominal voltage.
  DevicePar.uwId34060[21] = 12000;
  // The init has to come after the write to DevicePar: 12000 / 2 = 6000 is then the voltage at
  // which the factor is 4096, where it was 5660 before.
  DcVoltInit();
  DcVoltageStep(6000);
  EXPECT_EQ(stSysMst.uwDcAdp, 4096);
}

// With the same pole number 4, the second argument alone changes the limit. The pole number 0 row
// passes 0x25, which has bit 0x20 set like the first row, and expects a plain 0 where the division
// has no valid divisor.
TEST(DcLink, FixedSpeedLimit) {
  EXPECT_EQ(InitIntSpeedLimit(4, 0x20), 179700000);
  EXPECT_EQ(InitIntSpeedLimit(4, 0x10), 300000000);
  EXPECT_EQ(InitIntSpeedLimit(0, 0x25), 0);  // the Cortex-M4 rule for a pole number of 0
  EXPECT_EQ(GetTempMax(0xFFFF), -1);
}

// The limiter reads its inputs through pointers, so SetUp wires them once to the fixture's members
// and a test then only assigns plain variables. The wiring follows InitControlModules because that
// call sets the module inputs itself and would overwrite it.
class Limits : public testing::Test {
 protected:
  SGN16 idIst = 0, iqSoll = 0, mbegp = 16384, mbegn = -16384, iqIst = 0;
  UNS16 dc = 0;
  SGN32 n = 0;
  _AMod_IqBegrenzung& m = ISysIRegler_0.ModIqBeg;
  void SetUp() override {
    SysMst[0].In = {};
    InitControlModules();
    m.In = {&idIst, &iqSoll, &mbegp, &mbegn, &dc, &n, &iqIst};
    // The 7000 is the DC-link limit that the rows below straddle with 7000 and 7200.
    m.Const = {1u << 18, 7000};
    m.Loc = {};
  }
  // Two steps so that the two-sample mean has settled.
  SGN16 Run() {
    SysIReglerDoStep_0();
    SysIReglerDoStep_0();
    return m.Out.IqSollBeg;
  }
};

// Covers the three causes that can cut the q current setpoint: the torque limits, the share
// already used by the d current, and the DC-link voltage while generating.
TEST_F(Limits, TorqueCurrentLimitation) {
  struct Row {
    const char* what;
    SGN16 idIst, iqSoll, mbegp, mbegn, iqIst;
    UNS16 dc;
    SGN32 n;
    SGN16 want;
    bool limited;
  };
  // With crossed limits the upper one wins: -3000 is raised to 5000, then cut to 2000. A d current
  // of 16384 in either direction is full scale and leaves the root of 16384² - 16384² = 0 for q.
  // DC limiting needs a voltage above 7000 and enough speed: 7200 limits at n = 200000 but not at
  // 100000.
  constexpr Row rows[] = {
      {"inside", 0, 3000, 16384, -16384, 0, 0, 0, 3000, false},
      {"negative limit above positive", 0, -3000, 2000, 5000, 0, 0, 0, 2000, true},
      {"full d current leaves no q", 16384, 3000, 16384, -16384, 0, 0, 0, 0, true},
      {"negative full d current", -16384, -3000, 16384, -16384, 0, 0, 0, 0, true},
      {"generating at DC limit + 200", 0, -3000, 16384, -16384, -100, 7200, 200000, 0, true},
      {"generating at DC limit", 0, -3000, 16384, -16384, -100, 7000, 200000, -3000, false},
      {"slow speed never limits by DC", 0, -3000, 16384, -16384, -100, 7200, 100000, -3000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    idIst = r.idIst;
    iqSoll = r.iqSoll;
    mbegp = r.mbegp;
    mbegn = r.mbegn;
    iqIst = r.iqIst;
    dc = r.dc;
    n = r.n;
    // Loc is cleared in SetUp but not between rows, so the state of the previous row is still
    // present when a row starts.
    EXPECT_EQ(Run(), r.want);
    // Only the IQ bit is compared; other bits of Begrenzung may have any value. In the table the
    // bit is expected exactly where the output differs from iqSoll.
    EXPECT_EQ((m.Out.Begrenzung & BEGRENZUNG_IQ) != 0, r.limited);
  }
}

// Steps the motor models through the whole SysMst system. The input pointers are set before
// InitControlModules, which hands them on to the modules, and stSysMst is filled before
// ResetControlModules, which derives the module constants from it.
class Models : public testing::Test {
 protected:
  UNS16 winkel = 0;
  SGN16 fluxRef = 0, zero = 0;
  void SetUp() override {
    SysMst[0].In = {};
    SysMst[0].In.KWinkel = &winkel;
    SysMst[0].In.FluxRef = &fluxRef;
    stSysMst = {};
    stSysMst.uwPolFaktor = 512;
    stSysMst.uwDcAdp = 4096;
    stSysMst.uwUmax = 10000;
    stSysMst.swIm = -8000;
    stSysMst.uwIsqNenn = 16384;
    stSysMst.uwKRot = 300;
    InitControlModules();
    ResetControlModules();
  }
  // The inputs point at fixture members that die with the test, so they are detached and the
  // modules initialised again before the next test can step.
  void TearDown() override {
    SysMst[0].In = {};
    InitControlModules();
  }
};

// The angle wraps several times in 400 steps (400000 mod 65536 = 6784), so a steady 8000 also
// shows that the angle difference is formed modulo 65536.
TEST_F(Models, RotorFrequencySettlesAtEightTimesTheIncrement) {
  SysMstContTo(0, SysMst_CMotorMod_ModSyncModel);
  for (int k = 0; k < 400; ++k) {
    winkel = static_cast<UNS16>(winkel + 1000);
    SysMstDoStep_0();
  }
  EXPECT_NEAR(SysMst[0].Out.RotorFreq, 8000, 1);
  EXPECT_EQ(SysMst[0].Out.Winkel, winkel);
  EXPECT_TRUE(SysMst[0].Out.PwmStatus & PWMSTAT_MODEL_READY);
}

TEST_F(Models, IdSlsRunsOutByTwentyPerStep) {
  SysMstContTo(0, SysMst_CMotorMod_ModSyncModelFs);
  ISysMst_0.ModSyncModelFs.Loc.IdSls = -1000;
  int steps = 0;
  // 1000 / 20 = 50 steps are expected; the bound of 100 only ends the loop if the value never
  // reaches 0.
  while (ISysMst_0.ModSyncModelFs.Loc.IdSls != 0 && steps < 100) {
    SysMstDoStep_0();
    ++steps;
  }
  EXPECT_EQ(steps, 50);
  // A remainder smaller than one step: -15 + 20 would be 5, so the run-out has to stop at 0 and
  // not change sign.
  ISysMst_0.ModSyncModelFs.Loc.IdSls = -15;
  SysMstDoStep_0();
  EXPECT_EQ(ISysMst_0.ModSyncModelFs.Loc.IdSls, 0);
}

// Each pass first steps once to learn the flux the model really outputs, then puts the reference d
// away from it and repeats the step from that state. The window is inclusive: a distance of 162 is
// ready, 163 is not, on both sides.
TEST_F(Models, FluxReadyWindowIs162) {
  SysMstContTo(0, SysMst_CMotorMod_ModAsyncModel);
  for (int d : {162, -162, 163, -163}) {
    SCOPED_TRACE(d);
    // Pt1Alt carries the flux in its upper 16 bits, so 8000 << 16 is a state of 8000. The last
    // output feeds back into the next step, hence both are set before each one.
    ISysMst_0.ModAsyncModel.Loc.Pt1Alt = 8000 << 16;
    ISysMst_0.CMotorMod.Out.Flux = 0;  // the d current is 0: the flux lags towards it
    SysMstDoStep_0();
    const SGN16 flux = SysMst[0].Out.Flux;
    fluxRef = static_cast<SGN16>(flux + d);
    ISysMst_0.ModAsyncModel.Loc.Pt1Alt = flux << 16;
    ISysMst_0.CMotorMod.Out.Flux = 0;
    SysMstDoStep_0();
    // Guards the premise of the next check: if the flux had moved, the distance to fluxRef would
    // no longer be d.
    EXPECT_EQ(SysMst[0].Out.Flux, flux);
    EXPECT_EQ((SysMst[0].Out.PwmStatus & PWMSTAT_MODEL_READY) != 0, d == 162 || d == -162);
  }
}

TEST_F(Models, FluxStateIsHeldInItsRange) {
  SysMstContTo(0, SysMst_CMotorMod_ModAsyncModel);
  // The state is held between 64 << 16 = 4194304 and 16384 << 16 = 1073741824. The first case
  // starts 10 below the top and is pushed up, the second starts on the bottom and is pushed down.
  ISysMst_0.ModAsyncModel.Loc.Pt1Alt = 1073741824 - 10;
  ISysMst_0.CMotorMod.Out.Flux = -20000;  // drives the lag upwards
  SysMstDoStep_0();
  EXPECT_EQ(SysMst[0].Out.Flux, 16384);
  ISysMst_0.ModAsyncModel.Loc.Pt1Alt = 4194304;
  ISysMst_0.CMotorMod.Out.Flux = 20000;
  SysMstDoStep_0();
  EXPECT_EQ(SysMst[0].Out.Flux, 64);
}

// An angle of 10 over 4 steps is 2 each with remainder 2, so the first two steps take 3 and the
// last two 2, which adds up to 10 again.
TEST_F(Models, ParallelSlaveSpreadsTheRemainder) {
  UNS16 pgt = 1;
  SGN16 wp = 0;
  SysMst[0].In.Pgt = &pgt;
  SysMst[0].In.WinkParallel = &wp;
  stSysMst.uwCountInit = 4;
  // SetUp has already run both calls, but without the new inputs and count, so they are repeated
  // here.
  InitControlModules();
  ResetControlModules();
  SysMstContTo(0, SysMst_CMotorMod_ModParallelSlave);
  SysMstDoStep_0();
  pgt = 0;
  wp = 10;
  int seen[4];
  SGN32 last = 0;
  for (int k = 0; k < 4; ++k) {
    SysMstDoStep_0();
    // Pgt is 0 for one step only, so the new angle is taken up once and the remaining steps just
    // advance.
    pgt = 1;
    seen[k] = ISysMst_0.ModParallelSlave.Loc.WinkelAbs - last;
    last = ISysMst_0.ModParallelSlave.Loc.WinkelAbs;
  }
  // The first step starts from the new angle 10 and adds the first step.
  EXPECT_EQ(seen[0] - 10, 3);
  EXPECT_EQ(seen[1], 3);
  EXPECT_EQ(seen[2], 2);
  EXPECT_EQ(seen[3], 2);
}

}  // namespace
