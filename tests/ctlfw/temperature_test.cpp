// The motor sensor's characteristic from ID 34166 and IDs 34203-34205, the
// conversion of its raw value, and the junction model of the power stage.
#include <gtest/gtest.h>

#include "src/Error.h"
#include "src/IgbtTemp.h"
#include "src/Parameter.h"
#include "src/Temperature.h"

namespace ctlfw {
namespace {

class MotorSensor : public ::testing::Test {
 protected:
  void SetUp() override {
    stParameter = {};
    TempIte = {};
    TemperatureGl = {};
    InitTemperature();
    ErrorInit();
  }
  // The filter settled at y: the raw value that keeps it there.
  SGN16 Settled(UNS16 y) {
    TempIte.slFiltSum = static_cast<SGN32>(y) << 16;
    return CalcTempIte(static_cast<UNS16>(200 + 8 * y));
  }
};

TEST_F(MotorSensor, TheSensorWordGivesSwitchOffTemperatureAndKind) {
  struct Row {
    SGN16 s;
    UNS16 a, b, c;
    SGN16 normAb;
    UNS16 kind;
    SGN32 err;  // info of (13, 171, 32), -1 none
  };
  constexpr Row rows[] = {
      {14501, 754, 1067, 1450, 1450, 1, -1},
      {1452, 0, 0, 0, 140, 2, -1},  // the tens digit is not used
      {2, 0, 0, 0, 1400, 2, -1},
      {0, 0, 0, 0, 1400, 0, 1},
      {14507, 754, 1067, 1450, 1450, 7, 0},
      {14508, 754, 1067, 1450, 1450, 8, 0},
      {14504, 1250, 1258, 2421, 1450, 4, 1},  // 25 and 75 degC points too close
      {14504, 1250, 1781, 1789, 1450, 4, 1},  // 75 and 125 degC points too close
      {14504, 1250, 1781, 2421, 1450, 4, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.s);
    SetUp();
    stParameter.swId34166 = r.s;
    stParameter.uwId34203 = r.a;
    stParameter.uwId34204 = r.b;
    stParameter.uwId34205 = r.c;
    InitTempIte();
    EXPECT_EQ(TemperatureGl.swNormAbIte, r.normAb);
    EXPECT_EQ(TempIte.uwTempTyp, r.kind);
    if (r.err < 0) {
      EXPECT_EQ(ErrorFifo.uwWrCnt, 0);
    } else {
      ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
      EXPECT_EQ(ErrorFifo.List[0].uwModul, BAV);
      EXPECT_EQ(ErrorFifo.List[0].slCode, 171);
      EXPECT_EQ(ErrorFifo.List[0].uwClass, KONFIG_FEHLER);
      EXPECT_EQ(ErrorFifo.List[0].slInfo1, r.err);
    }
  }
  // Encoder kind 13 has no source for the sensor's value.
  SetUp();
  stParameter.swId34166 = 14504;
  stParameter.uwId32953 = 0x001D;
  InitTempIte();
  ASSERT_EQ(ErrorFifo.uwWrCnt, 1);
  EXPECT_EQ(ErrorFifo.List[0].slInfo1, 2);
}

TEST_F(MotorSensor, ASwitchingSensorHasItsHysteresis) {
  stParameter.swId34166 = 14501;
  stParameter.uwId34203 = 754;
  stParameter.uwId34204 = 1067;
  stParameter.uwId34205 = 1450;
  InitTempIte();
  EXPECT_EQ(TemperatureGl.swTempIte, -1000);
  struct Row {
    UNS16 y;
    SGN16 before, t;
  };
  constexpr Row rows[] = {{3100, -1000, 1500}, {2000, 1500, -1000}, {2800, 1500, 1500}, {2800, -1000, -1000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.y);
    TemperatureGl.swTempIte = r.before;
    EXPECT_EQ(Settled(r.y), r.t);
  }
}

TEST_F(MotorSensor, ALinearSensorPassesThroughItsThreePointsAndBeyond) {
  stParameter.swId34166 = 14504;
  stParameter.uwId34203 = 1250;
  stParameter.uwId34204 = 1781;
  stParameter.uwId34205 = 2421;
  InitTempIte();
  const UNS16 n25 = TempIte.uwNorm25, n75 = TempIte.uwNorm75;
  EXPECT_EQ(n25, 1250 * 4095 / 3000);
  EXPECT_EQ(n75, 1781 * 4095 / 3000);
  const UNS16 n125 = 2421 * 32760 / 24000;
  struct Row {
    UNS16 y;
    int t, tol;
  };
  const Row rows[] = {{n25, 250, 0},
                      {n75, 750, 0},
                      {n125, 1250, 2},
                      {UNS16(n125 + 100), 1250 + 100 * TempIte.uwSteig2 / 1024, 1},
                      {UNS16(n25 - 50), 250 - 50 * TempIte.uwSteig1 / 1024, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.y);
    EXPECT_NEAR(Settled(r.y), r.t, r.tol);
  }
  // A raw value below 200 counts as 200: the filter falls towards 0.
  TempIte.slFiltSum = 0;
  CalcTempIte(50);
  EXPECT_EQ(TempIte.slFiltSum, 0);
  // Without a sensor the value is 0 and the filter does not run.
  stParameter.swId34166 = 2;
  InitTempIte();
  TempIte.slFiltSum = 1234;
  EXPECT_EQ(CalcTempIte(4000), 0);
  EXPECT_EQ(TempIte.slFiltSum, 1234);
}

// The junction model with the board's thermal data: a constant current
// heats the conducting device to the steady rise of its resistances, the
// other device of the phase only cools.
TEST(IgbtModel, AConstantCurrentSettlesAtTheRiseOfTheThermalResistances) {
  // The two lists as stored, lengths first; the model gets them from
  // element 2 on.
  UNS16 list1[41] = {}, list2[14] = {};
  list1[22] = SEEP1_THERMAL_DATA;
  list1[32] = 0x960A;
  list1[33] = 10;
  list2[2] = 33;
  list2[3] = 33792;
  list2[8] = 20;
  list2[9] = 40960;
  list2[10] = 410;
  list2[11] = SEEP2_THERMAL_VALID;
  UNS16* seep1 = &list1[2];
  UNS16* seep2 = &list2[2];
  ST_IGBT_CONST k{};
  ASSERT_EQ(Init_T_Igbt(seep1, seep2, &k, 40000, 8), 1);
  EXPECT_EQ(k.sw_TempGrenz, 1500);
  EXPECT_EQ(k.uw_U_0, 100);
  EXPECT_EQ(k.uw_R_ons, 10 * 10000 / 313);
  EXPECT_EQ(k.uw_k_schalt, 0);
  ST_IGBT_DATA d[2] = {};
  // 200 A of the 400 A scale: 1.0 V + 200 A x 2 mOhm = 1.4 V, 280 W.
  const UNS16 i = 8192;
  SGN16 t = 0;
  for (int ms = 0; ms < 20000; ++ms) t = Cal_T_Igbt(0, i, Cal_Us_Igbt(6000, &k), d, &k);
  EXPECT_NEAR(d[0].uw_U, 140, 1);
  EXPECT_NEAR(d[0].uw_P * 4, 280, 4);
  // 0.1 + 0.05 + 0.02 K/W: 47.6 K.
  EXPECT_NEAR(t, 476, 15);
  EXPECT_EQ(d[1].sl_T, 0);
  // The current changes sign: the first device cools, the second heats.
  for (int ms = 0; ms < 300; ++ms) Cal_T_Igbt(1, i, 0, d, &k);
  EXPECT_LT(d[0].sl_T, d[1].sl_T);
  EXPECT_GT(d[0].sl_Tk, 0);
  // Invalid or missing data.
  list1[22] = SEEP1_THERMAL_DATA | SEEP1_THERMAL_INVALID;
  EXPECT_EQ(Init_T_Igbt(seep1, seep2, &k, 40000, 8), 0);
  EXPECT_EQ(k.uwErr, 1);
  list1[22] = 0;
  stParameter.ulId32901 = 0;
  EXPECT_EQ(Init_T_Igbt(seep1, seep2, &k, 40000, 8), 0);
  EXPECT_EQ(k.uwErr, 0);
}

// The switching-loss factor is the list's element 12 (the last thermal word
// of P-0-1293 before element 13): it adds a voltage in proportion to the
// link's (0.1 V) to the conducting device's forward voltage.
TEST(IgbtModel, TheSwitchingLossWordAddsAVoltageInProportionToTheLink) {
  struct Row {
    UNS16 word, udc;    // element 12; the link in 0.1 V
    UNS16 kSchalt, us;  // the factor at 8 kHz; the voltage in 0.01 V
  };
  const Row rows[] = {{0, 6000, 0, 0}, {2, 6000, 208, 19}, {2, 3000, 208, 9}, {5, 6000, 520, 47}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    UNS16 list1[41] = {}, list2[14] = {};
    list1[22] = SEEP1_THERMAL_DATA;
    list1[32] = 0x960A;
    list2[11] = SEEP2_THERMAL_VALID;
    list2[12] = r.word;
    list2[13] = 0xFFFF;  // not read
    ST_IGBT_CONST k{};
    ASSERT_EQ(Init_T_Igbt(&list1[2], &list2[2], &k, 40000, 8), 1);
    EXPECT_EQ(k.uw_k_schalt, r.kSchalt);
    const UNS16 us = Cal_Us_Igbt(r.udc, &k);
    EXPECT_EQ(us, r.us);
    ST_IGBT_DATA d[2] = {};
    Cal_T_Igbt(0, 8192, us, d, &k);
    EXPECT_EQ(d[0].uw_U, 100 + r.us);
  }
}

}  // namespace
}  // namespace ctlfw
