// Container switching and parameter update of the control-module framework.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"

using namespace ctlfw;

namespace {

// Brings the shared module instances into a known state: parameters first, then InitControlModules
// for the wiring and empty containers, then ResetControlModules, which takes the constants over
// from the parameters.
class Framework : public testing::Test {
 protected:
  void SetUp() override {
    SysMst[0].In = {};
    stSysMst = {};
    stSysMst.uwDcAdp = 4096;
    stSysMst.uwUmax = 10000;
    stSysMst.swMotorRicht = 1;
    InitControlModules();
    ResetControlModules();
  }
};

// An unconnected input points at a shared zero instead of null, so a module can read it without a
// check.
TEST_F(Framework, InitLeavesEveryContainerEmptyAndInputsOnNull) {
  EXPECT_EQ(ISysMst_0.CMotorMod.ActualModul, &_AModEmpty);
  EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, &_AModEmpty);
  EXPECT_EQ(ISysStromregler_0.CIRegler.ActualModul, &_AModEmpty);
  EXPECT_EQ(ISysIRegler_0.CReglerIq.ActualModul, &_AModEmpty);
  EXPECT_EQ(ISysMst_0.ModSyncModel.Container, &ISysMst_0.CMotorMod);
  EXPECT_EQ(ISysMst_0.CMotorMod.In.Winkel, NullIn<UNS16>);
  SysMstDoStep_0();  // an unwired system reads zeros and stays quiet
  EXPECT_EQ(ISysMst_0.ModPwm.Out.Ccr1, 5250);
}

TEST_F(Framework, SwitchToActiveModuleCallsNoEntry) {
  ASSERT_EQ(SysMstContTo(0, SysMst_CStromregler_ModStromregler), 0);
  // The value serves as a marker: it survives only if the second switch to the same module skips
  // the Entry.
  ISysIRegler_0.ModReglerId.Loc.IntLim = 1234;  // the Entry would clear it
  EXPECT_EQ(SysMstContTo(0, SysMst_CStromregler_ModStromregler), 0);
  EXPECT_EQ(ISysIRegler_0.ModReglerId.Loc.IntLim, 1234);
  EXPECT_EQ(ISysMst_0.CStromregler.DoStep, ISysMst_0.ModStromregler.DoStep);
}

// The counterpart of the previous test: coming from another module, the Entry does run. It reaches
// through to the controllers in SysIRegler and SysStromregler, so no integrator carries over from
// an earlier enable.
TEST_F(Framework, EntryClearsControllerIntegratorsAtEachEnable) {
  SysMstContTo(0, SysMst_CStromregler_ModUNull);
  ISysIRegler_0.ModReglerId.Loc.IntLim = 1234;
  ISysStromregler_0.ModSrZustand.Loc.Udint_old = 99;
  EXPECT_EQ(SysMstContTo(0, SysMst_CStromregler_ModStromregler), 0);
  EXPECT_EQ(ISysIRegler_0.ModReglerId.Loc.IntLim, 0);
  EXPECT_EQ(ISysStromregler_0.ModSrZustand.Loc.Udint_old, 0);
}

// A refused index returns -1 and must leave the active module in place, which is checked after
// each attempt.
TEST_F(Framework, SpareAndOutOfRangeRowsAreRefused) {
  SysMstContTo(0, SysMst_CStromregler_ModUNull);
  for (SGN16 c : {SGN16(15), SGN16(21), SGN16(22), SGN16(-1)}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(SysMstContTo(0, c), -1);
    EXPECT_EQ(ISysMst_0.CStromregler.ActualModul, AsModul(ISysMst_0.ModUNull));
  }
  EXPECT_EQ(SysStromreglerContTo(0, 6), -1);
  EXPECT_EQ(SysIReglerContTo(0, 7), -1);
}

TEST_F(Framework, ForeignModuleIsRefused) {
  SysMstContTo(0, SysMst_CStromregler_ModUNull);
  SysMstContTo(0, SysMst_CMotorMod_ModSyncModel);
  // A module that claims another owner is not taken.
  ISysMst_0.ModSoftKomm.Container = reinterpret_cast<_ACont_BaseMotorMod*>(&ISysMst_0.CStromregler);
  EXPECT_EQ(SysMstContTo(0, SysMst_CMotorMod_ModSoftKomm), -2);
  EXPECT_EQ(ISysMst_0.CMotorMod.ActualModul, AsModul(ISysMst_0.ModSyncModel));
  // ISysMst_0 is shared by all tests, so the owner is put back.
  ISysMst_0.ModSoftKomm.Container = &ISysMst_0.CMotorMod;
}

TEST_F(Framework, EmptyIndexFreezesOutputs) {
  SysMstContTo(0, SysMst_CStromregler_ModStromregler);
  ISysMst_0.CStromregler.Out.UqSoll = 777;
  // EMPTY is a valid target and returns 0, unlike a spare row. With no module stepping, the last
  // output of 777 stays.
  EXPECT_EQ(SysMstContTo(0, SysMst_CStromregler_EMPTY), 0);
  for (int k = 0; k < 5; ++k) SysMstDoStep_0();
  EXPECT_EQ(ISysMst_0.CStromregler.Out.UqSoll, 777);
  EXPECT_EQ(SysMst[0].Out.UqSoll, 777);
}

// A slice that lands between the start of a switch and the new pair finds the
// container's step empty: the outputs stay as they were.
SGN16 g_seen = 0;
// Stands in for an Entry and steps the system from inside the switch. Any module still active
// would overwrite the 55; the zero-voltage module, for example, would write 0.
void SliceDuringEntry(void*) {
  ISysMst_0.CStromregler.Out.UdSoll = 55;
  SysMstDoStep_0();
  g_seen = ISysMst_0.CStromregler.Out.UdSoll;
}

TEST_F(Framework, SliceInsideSwitchLeavesOutputsUntouched) {
  SysMstContTo(0, SysMst_CStromregler_ModStromregler);
  const PF_MODFUNC saved = ISysMst_0.ModUNull.Entry;
  ISysMst_0.ModUNull.Entry = SliceDuringEntry;
  EXPECT_EQ(SysMstContTo(0, SysMst_CStromregler_ModUNull), 0);
  // The real Entry is restored before the next step and before any later test switches to this
  // module.
  ISysMst_0.ModUNull.Entry = saved;
  EXPECT_EQ(g_seen, 55);
  SysMstDoStep_0();
  EXPECT_EQ(ISysMst_0.CStromregler.Out.UdSoll, 0);  // the zero-voltage module runs now
}

TEST_F(Framework, UpdateTwiceGivesSameConstantsAndClearedStates) {
  stSysIRegler.uwIdKp = 300;
  stSysIRegler.uwIqKi = 40;
  ResetControlModules();
  // Dirties two integrators so that the next reset has something to clear.
  ISysIRegler_0.ModReglerIq.Loc.IntLim = 5;
  ISysMst_0.ModSyncModelFs.Loc.IntLim = 9;
  ResetControlModules();
  const auto kp = ISysIRegler_0.ModReglerId.Const.Kp;
  const auto ki = ISysIRegler_0.ModIqAdp.Const.Ki;
  ResetControlModules();
  EXPECT_EQ(ISysIRegler_0.ModReglerId.Const.Kp, kp);
  EXPECT_EQ(ISysIRegler_0.ModIqAdp.Const.Ki, ki);
  EXPECT_EQ(kp, 300);
  EXPECT_EQ(ISysIRegler_0.ModReglerIq.Loc.IntLim, 0);
  EXPECT_EQ(ISysMst_0.ModSyncModelFs.Loc.IntLim, 0);
  // The cleared state of this filter is 16384, not 0.
  EXPECT_EQ(ISysMst_0.ModZkAdp.Loc.FiltInt, 16384);
}

}  // namespace
