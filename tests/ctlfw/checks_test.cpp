// The 1 ms and 5 ms checks: each fault reported once with its number and
// class until the enable words are cleared, the grace counts and warning
// times, the three I2t integrators, the software checks and the junction
// model's limit.
#include <gtest/gtest.h>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/board/lines.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/IgbtTemp.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/ctlfw/error_entries.h"

namespace ctlfw {
namespace {

using namespace sim;
using ctlfw_test::RunOnChip;

using ctlfw_test::Entry;
using ctlfw_test::Fifo;

class Checks : public ::testing::Test {
 protected:
  Checks() : chip(s, "ctlfw") {
    table.fill(Default_Handler);
    // The comparator lines and the trip zone idle high.
    using namespace sim::lines;
    for (int pin : {kPinAuxSupplyFault, kPinOverVoltageFault, kPinPhaseFault}) chip.gpio[kPortB]->SetInput(pin, true);
    chip.gpio[kPortE]->SetInput(kPinOverCurrent, true);
    chip.gpio[kPortE]->SetInput(kPinHdl, true);
    chip.gpio[kPortE]->SetInput(kPinHdh, true);
    Run([] {
      InitControlModules();
      stParameter = {};
      DevicePar = {};
      stI2tCheck = {};
      stI2tCheckU = {};
      stI2tCheckE = {};
      // The integrators' levels out of reach unless a test sets them.
      for (SGN32* l : {&stI2tCheck.slWarn, &stI2tCheck.slError, &stI2tCheckU.slWarn, &stI2tCheckU.slError,
                       &stI2tCheckE.slWarn, &stI2tCheckE.slError})
        *l = INT32_MAX;
      SysMst[0].Out.IdFilt = SysMst[0].Out.IqFilt = 0;
      SysMst[0].Out.RotorFreq = 0;
      TemperatureGl = {};
      stGlobDat.uwDiwAnz[0] = 0;
      stHwCheck = {};
      SetHwCheck();
      stHwCheck.uwNmax = stHwCheck.uwNx = stHwCheck.uwFmax = 1000;
      stParameter.swId34166 = TEMP_NO_SENSOR;
      RT_Ctrl.ulControl = CMD_BTM | CMD_BTW;
      RT_Stat = {};
      ErrorInit();
    });
  }
  void Run(std::function<void()> fn) { RunOnChip(s, chip, table, std::move(fn)); }
  // n calls of a check on the chip.
  void Call(void (*check)(), int n = 1) {
    Run([&] {
      for (int i = 0; i < n; ++i) check();
    });
  }
  bool Inhibited() const { return (RT_Stat.ulState & Q_PWM_INACT) != 0; }
  Scheduler s;
  Stm32Chip chip;
  std::array<CortexM4::Handler, 98> table{};
};

TEST(BinFilter, ASetBitPassesAtOnceAClearOneAfterItsHold) {
  struct Row {
    const char* what;
    std::vector<int> src;
    std::vector<int> out;
  };
  const Row rows[] = {
      {"set at once", {1}, {1}},
      {"held for five calls, cleared on the sixth", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0}},
      {"a short drop is bridged", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"clear stays clear", {0, 0, 0}, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    UNS32 tgt = 0;
    UNS16 cnt = 0;
    for (size_t i = 0; i < r.src.size(); ++i) {
      const UNS32 src = r.src[i] ? CMD_BTW : 0;
      BinFilter(&src, &tgt, CMD_BTW, 5, &cnt);
      EXPECT_EQ((tgt & CMD_BTW) != 0, r.out[i] != 0) << "call " << i;
    }
  }
}

// The power stage's temperature switch opens: the warning after the
// filter's hold, the error after the warning time even though the switch
// closed again meanwhile.
TEST_F(Checks, PowerStageWarningTurnsIntoTheErrorAfterTheWarningTime) {
  struct Row {
    UNS16 p175;
    int calls;
  };
  for (const Row r : {Row{0, 800}, Row{10, 20}}) {
    SCOPED_TRACE(r.p175);
    Run([&] {
      stHwCheck = {};
      SetHwCheck();
      stHwCheck.uwNmax = stHwCheck.uwNx = stHwCheck.uwFmax = 1000;
      stParameter.uwId32943 = r.p175;
      RT_Ctrl.ulControl = CMD_BTM | CMD_BTW;
      ErrorInit();
    });
    Call(HwCheck5, 3);
    EXPECT_TRUE(Fifo().empty());
    RT_Ctrl.ulControl = CMD_BTM;
    Call(HwCheck5, 5);
    EXPECT_TRUE(Fifo().empty());
    Call(HwCheck5);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 46, WARNING_AW_MODUL, 0}}));
    RT_Ctrl.ulControl = CMD_BTM | CMD_BTW;
    Call(HwCheck5, r.calls - 1);
    EXPECT_EQ(Fifo().size(), 1u);
    Call(HwCheck5);
    ASSERT_EQ(Fifo().size(), 2u);
    EXPECT_EQ(Fifo()[1], (Entry{AW1, 42, ERROR_AW_MODUL, 0}));
    EXPECT_FALSE(Inhibited());  // the run-down is sysfw's
    RT_Ctrl.ulControl = CMD_BTM;
    Call(HwCheck5, 20);
    EXPECT_EQ(Fifo().size(), 2u);  // once until the reset
  }
}

// With the heat-sink sensor configured its temperature decides.
TEST_F(Checks, TheAnalogHeatSinkTemperatureAgainstItsLimit) {
  Run([] {
    DevicePar.uwId34060[22] = SEEP1_ITK_ANALOG;
    DevicePar.uwId34060[34] = 900;  // the limit at 4 kHz
    stParameter.uwId34048 = 4;
    RT_Ctrl.ulControl = 0;  // the switch signal is not looked at
  });
  Call(HwCheck5);
  EXPECT_EQ(stHwCheck.swItkMax, 900);
  EXPECT_TRUE(Fifo().empty());
  TemperatureGl.swTempItk = 901;
  Call(HwCheck5);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 46, WARNING_AW_MODUL, 0}}));
}

TEST_F(Checks, MotorTemperatureWarnsThenStopsAfterTheWarningTime) {
  Run([] {
    stParameter.swId34166 = 14504;  // linear sensor, 145 degC
    stParameter.uwId32943 = 10;     // 20 calls
    TemperatureGl.swNormAbIte = 1450;
  });
  Call(HwCheck5);
  EXPECT_EQ(stHwCheck.uwHwc5_2 & (HWC2_BTM | HWC2_TEMP_ANALOG), HWC2_BTM | HWC2_TEMP_ANALOG);
  TemperatureGl.swTempIte = 1451;
  Call(HwCheck5, 2);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 47, WARNING_AW_MODUL, 0}}));
  // Cooling down in between starts the time again.
  TemperatureGl.swTempIte = 1400;
  Call(HwCheck5);
  TemperatureGl.swTempIte = 1451;
  Call(HwCheck5, 20);
  EXPECT_EQ(Fifo().size(), 1u);
  Call(HwCheck5);
  EXPECT_EQ(Fifo().back(), (Entry{AW1, 43, ERROR_AW_MODUL, 0}));
  // The motor's switch signal is a second source.
  Run([] {
    ErrorInit();
    stHwCheck.uwHwc5 = stHwCheck.uwHwc5_2 = 0;
    TemperatureGl.swTempIte = 250;
    RT_Ctrl.ulControl = CMD_BTW;
  });
  Call(HwCheck5, 8);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 47, WARNING_AW_MODUL, 0}}));
  // No sensor: neither source is watched.
  Run([] {
    ErrorInit();
    stHwCheck.uwHwc5 = stHwCheck.uwHwc5_2 = 0;
    stParameter.swId34166 = 2;
  });
  Call(HwCheck5, 30);
  EXPECT_TRUE(Fifo().empty());
}

TEST_F(Checks, OverspeedIsToleratedForTwoCallsAfterAnEncoderChange) {
  struct Row {
    const char* what;
    UNS16 gbWechsel;
    UNS16 speed;
    SGN16 rotorFreq;
    int quietCalls;
  };
  constexpr Row rows[] = {
      {"speed above the limit", 0, 1001, 0, 0},
      {"rotor frequency above the limit", 0, 0, -1001, 0},
      {"after an encoder change", 1, 1001, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Run([&] {
      stHwCheck.uwHwc5 = 0;
      stHwCheck.uwGbWechsel = r.gbWechsel;
      ErrorInit();
      RT_Stat.ulState = 0;
      stGlobDat.uwDiwAnz[0] = r.speed;
      SysMst[0].Out.RotorFreq = r.rotorFreq;
    });
    Call(HwCheck5, r.quietCalls);
    EXPECT_TRUE(Fifo().empty());
    Call(HwCheck5);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 15, ERROR_AW_MODUL, 0}}));
    EXPECT_TRUE(Inhibited());
    EXPECT_EQ(stHwCheck.uwGbWechsel & 1, 0);
  }
  // The second limit only with P-0-0005 bit 20 or 21; the inhibit only with 21.
  for (const UNS32 service : {0x00100000u, 0x00200000u}) {
    SCOPED_TRACE(service);
    Run([&] {
      stHwCheck.uwHwc5 = 0;
      stHwCheck.uwNx = 500;
      stParameter.ulId32773 = service;
      ErrorInit();
      RT_Stat.ulState = 0;
      stGlobDat.uwDiwAnz[0] = 600;
      SysMst[0].Out.RotorFreq = 0;
    });
    Call(HwCheck5);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 22, ERROR_AW_MODUL, 0}}));
    EXPECT_EQ(Inhibited(), service == 0x00200000u);
  }
  Run([] {
    stHwCheck.uwHwc5 = 0;
    stParameter.ulId32773 = 0;
    ErrorInit();
  });
  Call(HwCheck5, 5);
  EXPECT_TRUE(Fifo().empty());
}

// The power unit's I2t: the warning, then the error with the pulses off;
// above 85 degC the rated current falls, at 95 degC to nothing.
TEST_F(Checks, PowerStageI2tWarnsThenStopsAndDeratesWithTheHeatSink) {
  Run([] {
    stI2tCheckU.slInenn = 8192;  // rated current half the scale
    stI2tCheckU.slInenn2 = 1024;
    stI2tCheckU.slWarn = 10000;
    stI2tCheckU.slError = 20000;
    stI2tCheckU.ulDivAnz = 20;
    stI2tCheckU.uwDcFakt = 1;
    SysMst[0].Out.IdFilt = 0;
    SysMst[0].Out.IqFilt = 16384;  // z = 4096: 3072 above rated per call
  });
  Call(HwCheck5, 4);
  EXPECT_EQ(stI2tCheckU.slSum, 4 * 3072);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 53, WARNING_AW_MODUL, 0}}));
  EXPECT_EQ(FormalPar.uwId33101, 4 * 3072 / 20);
  Call(HwCheck5, 3);
  EXPECT_EQ(Fifo().back(), (Entry{AW1, 54, ERROR_AW_MODUL, 0}));
  EXPECT_TRUE(Inhibited());
  // Below the rated current the sum falls, not below 0.
  SysMst[0].Out.IqFilt = 0;
  Call(HwCheck5, 30);
  EXPECT_EQ(stI2tCheckU.slSum, 0);
  // Derating: at 90 degC half the rated current counts.
  struct Row {
    SGN16 itk;
    SGN32 d;
  };
  for (const Row r : {Row{850, 4096 - 1024}, Row{900, 4096 - 256}, Row{950, 4096}, Row{1000, 4096}}) {
    SCOPED_TRACE(r.itk);
    stI2tCheckU.slSum = 0;
    TemperatureGl.swTempItk = r.itk;
    SysMst[0].Out.IqFilt = 16384;
    stHwCheck.uwHwc5 |= HWC_ITK;  // heat sink not watched here
    Call(HwCheck5);
    EXPECT_EQ(stI2tCheckU.slSum, r.d);
  }
}

TEST_F(Checks, MotorAndExternalI2tByTheirConfiguration) {
  Run([] {
    stParameter.ulId32773 = 0x4000;  // motor I2t on
    stI2tCheck.uwInMot = 8192;       // rated 1024 in z
    stI2tCheck.slWarn = 3500;
    stI2tCheck.slError = 6500;
    stI2tCheckE.slInenn2 = 2048;
    stI2tCheckE.slWarn = 5000;
    stI2tCheckE.slError = 9000;
    stParameter.uwId34193 = 100;   // an external component
    SysMst[0].Out.IqFilt = 16384;  // z = 4096
  });
  Call(HwCheck5, 2);  // motor +1536 a call, external +2048
  EXPECT_TRUE(Fifo().empty());
  EXPECT_EQ(RT_Stat.uwRealTimeBits & I2T_MOTOR, 0);
  Call(HwCheck5);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 55, WARNING_AW_MODUL, 0}, {AZ, 87, WARNING_AW_MODUL, 0}}));
  EXPECT_NE(RT_Stat.uwRealTimeBits & I2T_MOTOR, 0);
  Call(HwCheck5, 2);
  EXPECT_EQ(Fifo().size(), 4u);
  EXPECT_EQ(Fifo()[2], (Entry{AW1, 56, ERROR_AW_MODUL, 0}));
  EXPECT_EQ(Fifo()[3], (Entry{AZ, 88, ERROR_AW_MODUL, 2}));
  EXPECT_FALSE(Inhibited());
  SysMst[0].Out.IqFilt = 0;
  Call(HwCheck5, 20);
  EXPECT_EQ(RT_Stat.uwRealTimeBits & I2T_MOTOR, 0);
  // Without the service bit and the external component's data neither runs.
  Run([] {
    ErrorInit();
    stHwCheck.uwHwc5 = 0;
    stParameter.ulId32773 = 0;
    stParameter.uwId34193 = 0;
    stI2tCheck.slSum = stI2tCheckE.slSum = 0;
    SysMst[0].Out.IqFilt = 16384;
  });
  Call(HwCheck5, 10);
  EXPECT_EQ(stI2tCheck.slSum, 0);
  EXPECT_TRUE(Fifo().empty());
}

TEST_F(Checks, SoftwareChecksReportTheCollectedErrorsOnce) {
  struct Row {
    bool fast;
    UNS16 bit;
    Entry entry;
    bool inhibit;
  };
  constexpr Row rows[] = {
      {true, 0x01, {BAV, 18, KONFIG_FEHLER, 0}, false},    {true, 0x02, {BAV, 15, KONFIG_FEHLER, 0}, false},
      {true, 0x04, {BAV, 33, KONFIG_FEHLER, 0}, true},     {true, 0x80, {BAV, 33, KONFIG_FEHLER, 1}, true},
      {true, 0x40, {BAV, 177, KONFIG_FEHLER, 0}, true},    {true, 0x08, {AW1, 59, WARNING_AW_MODUL, 1}, false},
      {true, 0x10, {AW1, 59, WARNING_AW_MODUL, 2}, false}, {true, 0x20, {AW1, 29, ERROR_AW_MODUL, 0}, false},
      {false, 0x01, {BAV, 16, KONFIG_FEHLER, 0}, false},   {false, 0x02, {BAV, 17, KONFIG_FEHLER, 0}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.fast ? "1 ms bit " : "5 ms bit ") << r.bit);
    Run([&] {
      stHwCheck = {};
      SetHwCheck();
      stHwCheck.uwNmax = stHwCheck.uwNx = stHwCheck.uwFmax = 1000;
      ErrorInit();
      RT_Stat.ulState = 0;
      (r.fast ? stHwCheck.uwErrorSW1 : stHwCheck.uwErrorSW5) = r.bit;
    });
    Call(r.fast ? HwCheck1 : HwCheck5, 3);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{r.entry}));
    EXPECT_EQ(Inhibited(), r.inhibit);
  }
}

TEST_F(Checks, EncoderFlagsAreEncoderFaultsWithTheirInfo) {
  struct Row {
    UNS16 pargeber, pargeber2, errorHw;
    Entry entry;
    SGN32 info2;
  };
  constexpr Row rows[] = {
      {0x0002, 0, 0x0001, {AW1, 7, ERROR_AW_MODUL, 1}, 0},  {0x0002, 0, 0x0008, {AW1, 7, ERROR_AW_MODUL, 20}, 0},
      {0x0004, 0, 0x0002, {AW1, 7, ERROR_AW_MODUL, 7}, 0},  {0x0200, 0, 0x0004, {AW1, 6, ERROR_AW_MODUL, 2}, 20},
      {0x0000, 2, 0x0010, {AW1, 6, ERROR_AW_MODUL, 3}, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "flags " << r.pargeber << "/" << r.pargeber2 << " error " << r.errorHw);
    Run([&] {
      stHwCheck = {};
      SetHwCheck();
      stParameter.ulId32773 = 1;  // encoder checks on
      stGlobDat.uwParallelAkt = 0;
      stGlobDat.uwPargeber = r.pargeber;
      stGlobDat.uwPargeber2 = r.pargeber2;
      ErrorInit();
      RT_Stat.ulState = 0;
    });
    Call(HwCheck1);  // arming clears a pending signal flag
    stHwCheck.uwErrorHW = r.errorHw;
    Call(HwCheck1, 2);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{r.entry}));
    EXPECT_EQ(ErrorFifo.List[0].slInfo2, r.info2);
    EXPECT_NE(RT_Stat.ulState & Q_ENC_ERR, 0u);
    EXPECT_TRUE(Inhibited());
  }
  // Without P-0-0005 bit 0 the encoder flags are not watched.
  Run([] {
    stHwCheck = {};
    SetHwCheck();
    stParameter.ulId32773 = 0;
    stGlobDat.uwPargeber = 0x0006;
    ErrorInit();
  });
  Call(HwCheck1);
  EXPECT_EQ(stHwCheck.uwHwc1, 0xCA05 | HWC1_IGBT);
  stHwCheck.uwErrorHW = 0x000B;
  Call(HwCheck1, 2);
  EXPECT_TRUE(Fifo().empty());
}

// The sensorless estimate beside the encoder: an encoder flag still
// reports and sets the encoder error, but once the estimate has taken the
// drive over the pulses stay on; the FPGA's encoder error asks a running
// estimate to take over instead of inhibiting.
TEST_F(Checks, TheSensorlessEstimateKeepsThePulsesOnThroughAnEncoderFault) {
  struct Row {
    const char* what;
    UNS16 pargeber, errorHw, fpga, sls;
    Entry entry;
    bool inhibit, takeOver;
  };
  constexpr UNS16 kWatching = SLS_EMK_OK, kTakenOver = SLS_EMK_OK | SLS_ACTIVE | SLS_TAKEN_OVER;
  constexpr Row rows[] = {
      {"resolver lost, no estimate", 0x0004, 0x0002, 0, 0, {AW1, 7, ERROR_AW_MODUL, 7}, true, false},
      {"resolver lost, estimate watching", 0x0004, 0x0002, 0, kWatching, {AW1, 7, ERROR_AW_MODUL, 7}, true, false},
      {"resolver lost, estimate taken over", 0x0004, 0x0002, 0, kTakenOver, {AW1, 7, ERROR_AW_MODUL, 7}, false, false},
      {"tracks lost, estimate taken over", 0x0002, 0x0001, 0, kTakenOver, {AW1, 7, ERROR_AW_MODUL, 1}, false, false},
      {"FPGA error, no estimate", 0x0200, 0, 3, 0, {AW1, 6, ERROR_AW_MODUL, 3}, true, false},
      {"FPGA error, estimate running", 0x0200, 0, 3, kWatching, {AW1, 6, ERROR_AW_MODUL, 3}, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Run([&] {
      stHwCheck = {};
      SetHwCheck();
      stParameter.ulId32773 = 1;  // encoder checks on
      stGlobDat.uwParallelAkt = 0;
      stGlobDat.uwPargeber = r.pargeber;
      stGlobDat.uwPargeber2 = 0;
      ErrorInit();
      RT_Stat.ulState = 0;
    });
    Call(HwCheck1);
    stSlsGl.uwStatus = r.sls;
    stHwCheck.uwErrorHW = r.errorHw;
    stHwCheck.uwFpgaStatus = r.fpga;
    Call(HwCheck1, 2);
    EXPECT_EQ(Fifo(), (std::vector<Entry>{r.entry}));
    EXPECT_NE(RT_Stat.ulState & Q_ENC_ERR, 0u);
    EXPECT_EQ(Inhibited(), r.inhibit);
    EXPECT_EQ((stSlsGl.uwStatus & SLS_TAKE_OVER_REQ) != 0, r.takeOver);
  }
  stSlsGl = {};
}

TEST_F(Checks, LimitSwitchesAndTheFollowingError) {
  RT_Stat.ulState = Q_STOP_POS | Q_STOP_NEG;
  SysLageregler[0].Out.Error = LR_ERROR_LRDIFF_EXC;
  Call(HwCheck1, 3);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 52, WARNING_AW_MODUL, 0}, {AW1, 14, ERROR_AW_MODUL, 0}}));
  SysLageregler[0].Out.Error = 0;
}

// The junction model by the power unit's data: missing data are an error
// only when the model is demanded; above its limit the pulses go off.
TEST_F(Checks, JunctionModelByThePowerUnitsData) {
  struct Row {
    const char* what;
    UNS16 w22, w11;
    UNS32 p133;
    UNS16 active;
    std::vector<Entry> fifo;
  };
  const Row rows[] = {
      {"no thermal data", 0, 0, 0, 0, {}},
      {"no thermal data, model demanded", 0, 0, 0x200, 0, {{AW1, 17, ERROR_AW_MODUL, 3}}},
      {"data not valid, model demanded", 0x8000, 0, 0x200, 0, {{AW1, 17, ERROR_AW_MODUL, 3}}},
      {"data marked invalid", 0xC000, 1, 0, 0, {{AW1, 17, ERROR_AW_MODUL, 1}}},
      {"data valid", 0x8000, 1, 0, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Run([&] {
      stHwCheck = {};
      SetHwCheck();
      stIgbtConst = {};
      DevicePar.uwId34060[22] = r.w22;
      DevicePar.uwId34061[11] = r.w11;
      stParameter.ulId32901 = r.p133;
      ErrorInit();
    });
    Call(HwCheck1);
    EXPECT_EQ(stHwCheck.uwIgbtTempActiv, r.active);
    EXPECT_EQ(Fifo(), r.fifo);
    EXPECT_EQ((stHwCheck.uwHwc1 & HWC1_IGBT) != 0, r.fifo.empty());
  }
  // Active, 125 degC limit: a hot heat sink alone takes it over the limit.
  EXPECT_EQ(stIgbtConst.sw_TempGrenz, 0);
  Run([] {
    stHwCheck = {};
    SetHwCheck();
    DevicePar.uwId34060[32] = 125 << 8;
    ErrorInit();
    RT_Stat.ulState = 0;
    TemperatureGl.swTempItk = 1250;
  });
  Call(HwCheck1, 2);
  EXPECT_EQ(stIgbtConst.sw_TempGrenz, 1250);
  EXPECT_EQ(FormalPar.swId34215, 1250);
  EXPECT_TRUE(Fifo().empty());
  TemperatureGl.swTempItk = 1251;
  Call(HwCheck1, 2);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 17, ERROR_AW_MODUL, 2}}));
  EXPECT_TRUE(Inhibited());
}

// A fired check stays quiet; once the enable words are cleared (the error
// reset) the next call arms it again and it reports anew.
TEST_F(Checks, ClearedEnableWordsArmTheChecksAgain) {
  stGlobDat.uwDiwAnz[0] = 2000;
  Call(HwCheck5, 5);
  EXPECT_EQ(Fifo().size(), 1u);
  ErrorInit();
  stHwCheck.uwHwc5 = stHwCheck.uwHwc5_2 = 0;
  Call(HwCheck5, 5);
  EXPECT_EQ(Fifo(), (std::vector<Entry>{{AW1, 15, ERROR_AW_MODUL, 0}}));
  stGlobDat.uwDiwAnz[0] = 0;
}

}  // namespace
}  // namespace ctlfw
