// The hand-over from the open-loop start to the field-weakening synchronous
// model: the angle the model takes and the present currents and voltages in
// that frame as the controllers' start values.
#include <gtest/gtest.h>

#include <cmath>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"

using namespace ctlfw;

namespace {

TEST(Handover, OpenLoopToSyncModelFsContinuesCurrentsAndVoltages) {
  UNS16 winkel = 1000;
  SGN16 ia = 0, ib = 0;
  SysMst[0].In = {};
  SysMst[0].In.KWinkel = &winkel;
  stSysMst = {};
  stSysMst.uwPolFaktor = 512;
  stSysMst.slVorsteuerIn = 0x8000;  // half an increment ahead
  InitControlModules();
  ResetControlModules();
  _ACont_BaseMotorMod& c = ISysMst_0.CMotorMod;
  c.In.Ialpha = &ia;
  c.In.Ibeta = &ib;
  c.Out.RotorFreq = 800;  // 100 angle units per step
  // phi = ((1000 + (0.5 x 100)) x 512) >> 8.
  const UNS16 phi = 2100;
  const double a = phi * 2.0 * M_PI / 65536.0;
  // A current of d = 3000, q = -2000 and a voltage of d = 1500, q = 700 in
  // the frame at phi, as alpha/beta values.
  auto alpha = [&](double d, double q) { return static_cast<SGN16>(std::lround(d * std::cos(a) - q * std::sin(a))); };
  auto beta = [&](double d, double q) { return static_cast<SGN16>(std::lround(d * std::sin(a) + q * std::cos(a))); };
  ia = alpha(3000, -2000);
  ib = beta(3000, -2000);
  ISysMst_0.ModTransDqAb.Out.Ualpha = alpha(1500, 700);
  ISysMst_0.ModTransDqAb.Out.Ubeta = beta(1500, 700);

  SysMst_TaskSyncModelFSTemp1(0);
  EXPECT_EQ(c.Out.PhiIn, phi);
  EXPECT_NEAR(ISysMst_0.ModSyncModelFs.Loc.IdSls, 3000, 3);
  EXPECT_NEAR(stSysDzr.swIqSls, -2000, 3);
  EXPECT_NEAR(stSysIRegler.swUdSls, 1500, 3);
  EXPECT_NEAR(stSysIRegler.swUqSls, 700, 3);

  // Currents beyond the range are limited before the shift.
  ia = 32767;
  ib = 32767;
  c.Out.RotorFreq = 0;
  winkel = 0;
  SysMst_TaskSyncModelFSTemp1(0);
  EXPECT_EQ(c.Out.PhiIn, 0);
  EXPECT_EQ(ISysMst_0.ModSyncModelFs.Loc.IdSls, 16383);
  EXPECT_EQ(stSysDzr.swIqSls, 16383);

  SysMst[0].In = {};
  InitControlModules();
}

}  // namespace
