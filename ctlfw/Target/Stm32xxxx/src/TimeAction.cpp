/*
 * Starts the controller once, then supplies the work of five time slices and of the background
 * loop, each as a fixed series of calls into other modules. The interrupt handlers run the slices:
 * two 62.5 us slices pend a 125 us one, eight of those a 1 ms one and five of those a 5 ms one,
 * while the link pends the 250 us slice. Slices and background share globals such as stGlobDat,
 * stTimeSlot and stHwCheck, so the order of calls matters.
 */
#include "Target/Stm32xxxx/src/TimeAction.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzAdp.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/Ssi.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/Resolver.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "StateCharts/src/EncCmdInterface.h"
#include "StateCharts/src/EncTypeLable.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/HwCode.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/AccessTbl.h"
#include "src/BaControl.h"
#include "src/Bav.h"
#include "src/DcVoltage.h"
#include "src/Diag.h"
#include "src/EfLogic.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/MechIdent.h"
#include "src/MppTracking.h"
#include "src/Oscilloscope.h"
#include "src/Temperature.h"

namespace ctlfw {

// The tick counters wrap at 65536, so elapsed time must be taken as a 16-bit unsigned difference:
// from 65530 to 4 is 10 ticks.
UNS16 uwTktZlr1ms;
UNS16 uw_tktzlr25;
UNS16 uw_tktzlr05;
UNS16 uwZaehler100ms;
UNS16 uwTktZlr100ms;

namespace {
// The configuration copy runs in the fourth 62.5 us tick of a link cycle.
constexpr UNS16 CONF_COPY_TICK = 4;
constexpr UNS16 HWC1_EF_MASK = 0x4000;
}  // namespace

// The fixed start-up sequence; no interrupt runs before InitHardware.
void InitSystem() {
  BaseInit();
  InitSwCode();
  HwCodeInit();
  RetHwCheck();
  ErrorInit();
  EncoderSystemInit();
  InitModulInput();
  InitModulInputOpt();
  InitTemperature();
  DcVoltPreInit();
  PreInitHoBrMoCtrl();
  InitBa();
  InitControlModules();
  InitListHeader();
  FoInit();
  OptBaseInit();
  HwCodeDoStep();
  // The slices call pointers such as pfPosition1 and pfHwc1 without a null check, so they must be
  // set by now.
  InitHardware();  // watchdog and timers start: the slices run from here on
  SystemErr();
  ClearId32919();
}

void Time62us() {
  ResolverLatchPhase();
  AnalogRead();
  ReadCommData();
  stGlobDat.uwConfZaehl = static_cast<UNS16>(stGlobDat.uwConfZaehl + 1);
  // Tested for equality, so a count that runs on past 4 causes no second copy.
  if (stGlobDat.uwConfZaehl == CONF_COPY_TICK) unConfPtr.pfCopyConf();
  EfStateCheckFast();
  stGlobDat.pfPosition1(&stEncBaseData_X130);
  stGlobDat.pfPosition2(&stEncBaseData_X131);
  stGlobDat.pfPosition3(&stEncBaseData_X132);  // the encoder search's probe, else empty
  stGlobDat.pfPositionSLS(&stEncBaseData_SLS);
  CalcEncData();
  Mst625();
  pfFastOsciData();
}

void Time125us() {
  // 125 us steps since the last 250 us slice: the speed loop's fine
  // interpolator takes a new setpoint in the first one.
  stTimeSlot.uwCounter250us = static_cast<UNS16>(stTimeSlot.uwCounter250us + 1);
  // The count is raised before this call: after a 250 us slice the first call sees 1, the second
  // 2.
  Dzr125();
  EfWdCnt();
}

void Time250us() {
  Synchronisation(RT_Ctrl.swTaktsync, RT_Ctrl.uwPgt);
  AwmMain();
  stTimeSlot.uwCounter250us = 0;
  Liw250();
  Lr250();
  HoldBrMotorCtrlDoStep();
  stPhasenstrom.slU = stAdWandler.swAdResult[AD_IU];
  stPhasenstrom.slV = stAdWandler.swAdResult[AD_IV];
  stPhasenstrom.slW = stAdWandler.swAdResult[AD_IW];
  stGlobDat.pfAdaptLs();
  unConfPtr.pfCopyOszi();
  SCmdDoStep();
  OptDoStep250us();
  // Tests the count before it is raised, so uw_tktzlr05 steps when the old count is odd: starting
  // from zero, six slices give 6 and 3.
  if (uw_tktzlr25 & 1) uw_tktzlr05 = static_cast<UNS16>(uw_tktzlr05 + 1);
  uw_tktzlr25 = static_cast<UNS16>(uw_tktzlr25 + 1);
}

void Time1ms() {
  uwTktZlr1ms = static_cast<UNS16>(uwTktZlr1ms + 1);
  Mbeg1ms();
  stHwCheck.pfHwc1();
  Kommandierung();
  DcVoltage();
  GetCurrOffsets();
  ResAmpAbgl();
  FilterAnzeigewerte();
  FastParameter();
  EfInFilter();
  EfStateCheck(&stHwCheck.uwHwc1, HWC1_EF_MASK);
  pfEndatDataTrans();
  AnisoDetect();
  OptDoStep1ms();
  MechData();
}

void Time5ms() {
  pfSysDzAdpDoStep[0]();
  SetVersionsKennung();
  RGraph();
  // ORed in before pfHwc5 runs, so the check finds the status of this very pass.
  stHwCheck.uwErrorSW5 |= SysDzAdp[0].Out.ErrorStat;
  stHwCheck.pfHwc5();
  CalcTemperatures();
  EfCheckStd();
  MppTracking();
  // Reload and window are equal, so a refresh is never too early. One missed refresh (10 ms) is
  // survived, two in a row (15 ms) exceed the 14.8 ms and reset the chip.
  stm32f4::WWDG()->CR = WWDG_RELOAD;  // watchdog refresh
  uwZaehler100ms = static_cast<UNS16>(uwZaehler100ms + 1);
  // Counts 0 to 19, so 20 slices of 5 ms make one 100 ms tick.
  if (uwZaehler100ms > 19) {
    uwZaehler100ms = 0;
    uwTktZlr100ms = static_cast<UNS16>(uwTktZlr100ms + 1);
  }
}

bool Asynchronous() {
  // Every step runs on every pass (no step may be left out after another's work).
  bool work = SystemHochlauf();
  // The |= operator evaluates its right side whatever work holds; || would skip the call once work
  // is true.
  work |= EndatInterface();
  work |= SsiInterface();
  work |= EndatCmdInterface();
  work |= Multiply();
  work |= HiperInterface();
  work |= EfWatchdog();
  work |= SwkCheck();
  work |= CalcOffset();
  work |= MechAdapt();
  work |= OptDoStepAsync();
  work |= EncCmdInterfaceDoStep();
  work |= EncTypeLableDoStep();
  return work;
}

void AsynchronousIdle(UNS32 passes) {
  EndatIdlePasses(passes);
  SsiIdlePasses(passes);
  HiperIdlePasses(passes);
}

}  // namespace ctlfw
