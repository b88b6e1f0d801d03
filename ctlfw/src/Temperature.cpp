/*
 * Turns the samples of the heat sink and the motor sensor into filtered temperatures and publishes
 * them as parameters. InitTemperature sets up the filters and InitTempIte derives the motor
 * sensor's kind, switch-off value and curve; both have to run before the periodic step
 * CalcTemperatures. CalcTempIte filters first and converts afterwards, and for a switching sensor
 * it relies on CalcTemperatures having stored its previous result in TemperatureGl.
 */
#include "src/Temperature.h"

#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit TemperatureItem TemperatureGl = {};
constinit FiltTempItem TempItk = {}, TempItl = {};
constinit TempIteItem TempIte = {};
constinit UNS16 uwTempSensor = 0;

namespace {

constexpr UNS16 K_FILT_ITK = 109;  // about 3 s at 5 ms
constexpr UNS16 K_FILT_ITE = 655;  // about 0.5 s
constexpr UNS16 PTC_HOT = 3071, PTC_COLD = 2559;
constexpr SGN16 TEMP_COLD = -1000;
constexpr UNS16 ENC_KIND_TEMP_SENSOR = 13;  // the encoder carries the motor sensor
constexpr UNS16 ERR_TEMP_MOTOR = 171;

// Each call covers k/65536 of the remaining distance, about 1/100 for k = 655, and a constant
// input is reached exactly.
SGN16 Filter(SGN32& sum, UNS16 k, SGN16 x) {
  sum += static_cast<SGN32>(k) * (x - (sum >> 16));
  return static_cast<SGN16>(sum >> 16);
}

// Sensor voltage in mV to filter units (12 bits over 3 V).
UNS16 ToFilterUnits(UNS16 v) { return static_cast<UNS16>(static_cast<UNS32>(v) * 32760u / 24000u); }

}  // namespace

// Only the sum and the gain of TempIte are set, so a curve computed by InitTempIte survives.
void InitTemperature() {
  TempItk = {.slFiltSum = 0, .uwKFilt = K_FILT_ITK};
  TempItl = {.slFiltSum = 0, .uwKFilt = K_FILT_ITK};
  TempIte.slFiltSum = 0;
  TempIte.uwKFilt = K_FILT_ITE;
}

void InitTempIte() {
  const UNS16 s = static_cast<UNS16>(stParameter.swId34166);
  // 15501 gives 1550 (155.0 degC) and kind 1; without hundreds the switch-off temperature is 140.0
  // degC.
  TemperatureGl.swNormAbIte = s / 100 != 0 ? static_cast<SGN16>((s / 100) * 10) : SGN16(1400);
  TempIte.uwTempTyp = static_cast<UNS16>(s % 10);
  if (TempIte.uwTempTyp == TEMP_NO_SENSOR) return;
  if (TempIte.uwTempTyp == 7 || TempIte.uwTempTyp == 8) {
    WriteErrorFifo(BAV, ERR_TEMP_MOTOR, KONFIG_FEHLER, 0, 0, 0);
    return;
  }
  // The encoder kind that would carry the sensor's value has no source for it.
  if ((stParameter.uwId32953 & 0xF) == ENC_KIND_TEMP_SENSOR) {
    WriteErrorFifo(BAV, ERR_TEMP_MOTOR, KONFIG_FEHLER, 2, 0, 0);
    return;
  }
  const UNS16 a = stParameter.uwId34203, b = stParameter.uwId34204, c = stParameter.uwId34205;
  // Gaps above 8 mV keep the slope divisors away from zero: 500 and 509 mV become 682 and 694
  // units, and 512000 / 12 = 42666 still fits 16 bits.
  if (!(b > 8 && a < b - 8 && c > 16 && b < c - 8)) {
    WriteErrorFifo(BAV, ERR_TEMP_MOTOR, KONFIG_FEHLER, 1, 0, 0);
    return;
  }
  TempIte.uwNorm25 = ToFilterUnits(a);
  TempIte.uwNorm75 = ToFilterUnits(b);
  const UNS16 n125 = ToFilterUnits(c);
  TempIte.uwPTC_HeissAbsch = PTC_HOT;
  TempIte.uwPTC_KaltEinsch = PTC_COLD;
  TemperatureGl.swTempIte = TEMP_COLD;
  // 50 degC are 500 steps of 0.1, times 1024. Norms of 1365 and 2047 give a slope of 750, so y =
  // 1706 reads 250 + 249 = 499, or 49.9 degC.
  TempIte.uwSteig1 = static_cast<UNS16>(512000u / static_cast<UNS32>(TempIte.uwNorm75 - TempIte.uwNorm25));
  TempIte.uwSteig2 = static_cast<UNS16>(512000u / static_cast<UNS32>(n125 - TempIte.uwNorm75));
}

SGN16 CalcTempIte(UNS16 uwRawData) {
  TempIteItem& t = TempIte;
  if (t.uwTempTyp == TEMP_NO_SENSOR) return 0;
  // Raw values carry an offset of 200 and eight steps per filter unit: 32960 becomes 4095.
  SGN16 x = static_cast<SGN16>(uwRawData - 200);
  if (x < 0) x = 0;
  const SGN16 y = Filter(t.slFiltSum, t.uwKFilt, static_cast<SGN16>(x >> 3));
  switch (t.uwTempTyp) {
    case 0:
    case 1:
    case 3:
      // Switching sensor: hot reads as 5 degC above the switch-off temperature.
      if (y > static_cast<SGN16>(t.uwPTC_HeissAbsch)) return static_cast<SGN16>(TemperatureGl.swNormAbIte + 50);
      if (y < static_cast<SGN16>(t.uwPTC_KaltEinsch)) return TEMP_COLD;
      // Between the thresholds the last result is held, which gives the hysteresis.
      return TemperatureGl.swTempIte;
    default:
      if (y < static_cast<SGN16>(t.uwNorm75))
        return static_cast<SGN16>(250 + ((static_cast<SGN32>(t.uwSteig1) * static_cast<SGN16>(y - t.uwNorm25)) >> 10));
      return static_cast<SGN16>(750 + ((static_cast<SGN32>(t.uwSteig2) * static_cast<SGN16>(y - t.uwNorm75)) >> 10));
  }
}

void CalcTemperatures() {
  TemperatureItem& g = TemperatureGl;
  g.swTempItk = Filter(TempItk.slFiltSum, TempItk.uwKFilt, CalcItkAnalog());
  g.swTempItl = Filter(TempItl.slFiltSum, TempItl.uwKFilt, 0);
  // uwTempSensor takes precedence over the analog input; with neither bit set the raw value is 0.
  const UNS16 w = stHwCheck.uwHwc5_2;
  UNS16 raw = 0;
  if (w & HWC2_TEMP_SENSOR)
    raw = uwTempSensor;
  else if (w & HWC2_TEMP_ANALOG)
    raw = static_cast<UNS16>(stAdWandler.swAdResult[AD_TMOT]);
  g.swTempIte = CalcTempIte(raw);
  FormalPar.swId33116 = g.swTempItk;
  FormalPar.swId33117 = g.swTempIte;
  FormalPar.swId32810 = g.swTempItl;
}

}  // namespace ctlfw
