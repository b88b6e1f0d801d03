// The option interface (copy lists, redirections, the option's error FIFO)
// and the vehicle module's blocks, on the chip with the option bound.
#include <gtest/gtest.h>

#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysVorst.h"
#include "src/Bav.h"
#include "src/Temperature.h"
#include "tests/vehicle/vehicle_chip.h"

namespace vehicle_test {
namespace {

TEST(Option, WithoutBit16NothingIsCopiedSteppedOrRedirected) {
  VehicleChip v;
  v.Start(BuiltIn(), [] { stParameter.ulId32901 = 0; });
  EXPECT_EQ(stCanData.boRun, 0u) << "no reset of the option";
  EXPECT_EQ(SysDzr[0].In.MSwKomm, &RT_Ctrl.swTorqSet);
  EXPECT_EQ(Limits.pswTorqLimPos, &SC2_Ctrl.swTorqLimPos);
  RT_Stat.slNact = 1234;
  Error(ERR_CAN_RUN_MISSING, 7);
  v.Cycles(3);
  EXPECT_EQ(stModData.In.slNAct, 0);
  EXPECT_EQ(ErrFifo.ErrCntRd, 0);
  EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
}

TEST(Option, TheVehicleOptionTakesSpeedSetpointTorqueSetpointAndTorqueLimits) {
  VehicleChip v;
  v.Run([] { InitModulInputOpt(); });  // start-up: the link blocks as sources
  v.Start(BuiltIn());
  EXPECT_EQ(SysLageregler[0].In.DzSwKomm, &OptionCtrlData.slNset);
  EXPECT_EQ(SysCamModules[0].In.VelCmdVal, &OptionCtrlData.slNset);
  EXPECT_EQ(SysDzr[0].In.MSwKomm, &OptionCtrlData.swTorqSet);
  EXPECT_EQ(Limits.pswTorqLimPos, &OptionCtrlData.swTorqLimPos);
  EXPECT_EQ(Limits.pswTorqLimNeg, &OptionCtrlData.swTorqLimNeg);
  EXPECT_EQ(SysVorst[0].In.Lage, &RT_Ctrl.slXset) << "data number 1 is not an output of the option";
  EXPECT_EQ(Limits.pslNlimPos, &SC2_Ctrl.slNlimPos);
  // Data number 8 redirects both of its inputs.
  const OptDataItem d[] = {{8, 0, &ulGlobalDummy}};
  const OptListItem l = {1, d};
  v.Run([&] { SwitchOutput(&l); });
  EXPECT_EQ(SysCamModules[0].In.TorqFfVal, &OptionCtrlData.swTorqSetAdd);
  EXPECT_EQ(SysVorst[0].In.MSwAdd, &OptionCtrlData.swTorqSetAdd);
  // The In copy moves the link's values every 250 us.
  RT_Stat.slNact = 0x12345678;
  v.Cycles(1);
  EXPECT_EQ(stModData.In.slNAct, 0x12345678);
  EXPECT_EQ(stModData.Const.ulId110, 136526u);
  EXPECT_EQ(stModData.Const.uwId32798[3], 900);
  EXPECT_EQ(stModData.Const.puwId34091, stParameter.uwId34091);
}

TEST(Option, CopyListsRefuseWhatTheyCannotCopy) {
  UNS16* o[8];
  UNS16* s[8];
  SGN32 a = 0, b = 0;
  const OptDataItem two32[] = {{3, 0, &a}, {5, 0, &b}};
  const OptDataItem unknown[] = {{3, 0, &a}, {99, 0, &b}};
  const OptDataItem five[] = {{7, 0, &a}, {7, 0, &a}, {7, 0, &a}, {7, 0, &a}, {7, 0, &a}};
  const OptListItem l2 = {2, two32}, lu = {2, unknown}, l5 = {5, five}, l0 = {0, nullptr};
  EXPECT_EQ(OptInitCopyList(o, s, 8, &l2, SysDataListIn), 4) << "two 32-bit values: four word pairs";
  EXPECT_EQ(o[1], reinterpret_cast<UNS16*>(&a) + 1);
  EXPECT_EQ(OptInitCopyList(o, s, 8, &lu, SysDataListIn), 0);
  EXPECT_EQ(OptInitCopyList(o, s, 8, &l5, SysDataListIn), 0) << "more entries than half the capacity";
  EXPECT_EQ(OptInitCopyList(o, s, 8, &l0, SysDataListIn), 0);
  EXPECT_EQ(s[7], reinterpret_cast<UNS16*>(&ulGlobalDummy));
}

// Data numbers 17 and 18 are the thermal model's power-stage and motor temperatures.
TEST(Option, TheTemperatureRowsAreTheThermalModels) {
  UNS16* o[4];
  UNS16* s[4];
  SGN16 itk = 0, ite = 0;
  const OptDataItem d[] = {{17, 0, &itk}, {18, 0, &ite}};
  const OptListItem l = {2, d};
  ASSERT_EQ(OptInitCopyList(o, s, 4, &l, SysDataListIn), 2);
  EXPECT_EQ(s[0], reinterpret_cast<UNS16*>(&TemperatureGl.swTempItk));
  EXPECT_EQ(s[1], reinterpret_cast<UNS16*>(&TemperatureGl.swTempIte));
}

TEST(Option, NineErrorsKeepEightOneReachingTheDriveEachMillisecond) {
  VehicleChip v;
  v.Start({4, 0, 4, 0});
  for (UNS16 i = 0; i < 9; ++i) Error(ERR_CAN_RUN_CHK, 100u + i);
  EXPECT_EQ(ErrFifo.ErrCnt, 8);
  for (UNS16 ms = 1; ms <= 8; ++ms) {
    v.Cycles(1);
    EXPECT_EQ(ErrFifo.ErrCntRd, ms);
  }
  v.Cycles(3);
  EXPECT_EQ(ErrFifo.ErrCntRd, 8);
  // The drive's FIFO keeps its four: 40/3, info 1 the run error's number, info 3 the option's word.
  ASSERT_EQ(ErrorFifo.uwWrCnt, 4);
  EXPECT_EQ(ErrorFifo.List[0].uwModul, SONDER_FKT);
  EXPECT_EQ(ErrorFifo.List[0].slCode, 3);
  EXPECT_EQ(ErrorFifo.List[0].uwClass, ERROR_AW_MODUL);
  EXPECT_EQ(ErrorFifo.List[0].slInfo1, 1);
  EXPECT_EQ(ErrorFifo.List[3].slInfo3, 103);
  // The drive's error reset empties the option's FIFO.
  v.Run([] { OptClearError(); });
  EXPECT_EQ(ErrFifo.ErrCnt, 0);
}

TEST(VehicleModule, EdgeCasesOfTheBlocks) {
  VehicleChip v;
  v.Start({4, 0, 4, 0});  // no CAN: the P1 sources
  v.P1Ready();
  // Word 2 not 3: the speed setpoint passes through.
  SC2_Ctrl.swTorqLimPos = 500;
  SC2_Ctrl.swTorqLimNeg = -500;
  RT_Ctrl.slNset = 7777777;
  v.Cycles(2);
  EXPECT_EQ(stDriveController.pfCyclic, &DriveControllerCyclicEmpty);
  EXPECT_EQ(stModData.Out.slNSet, 7777777);
  // The control word's bits 13-15 are not set (no CAN): both torque limits 0.
  EXPECT_EQ(stConnect.Out.swTorqLimPos, 0);
  EXPECT_EQ(stModData.Out.swTorqLimNeg, 0);
  // Moving forward above the upper charge voltage: generating limit 0, reduction active, status bit 10.
  RT_Stat.slNact = 20000000;
  stSysMst.uwDcVolt = 20000;
  v.Cycles(400);
  EXPECT_EQ(stBatteryProtection.Out.swTorqLimNeg, 0);
  EXPECT_GT(stBatteryProtection.Out.swTorqLimPos, 0);
  EXPECT_EQ(stBatteryProtection.Out.uwReductionActive, 1);
  EXPECT_NE(stCom.stOut.uwStatusWord & (1u << 10), 0);
  EXPECT_NE(stModData.Out.ulOutP1Value & (1u << 17), 0u);
  // A d current above the current limit leaves no torque current: M = 0.
  stSysMst.uwDcVolt = 0;
  SysMst[0].Out.IdIst = 32000;
  v.Cycles(1500);
  EXPECT_EQ(stLimitMerger.Out.swTorqLimPos, 0);
  EXPECT_EQ(stLimitMerger.Out.swTorqLimNeg, 0);
}

}  // namespace
}  // namespace vehicle_test
