#include "Target/Stm32xxxx/src/AdWandler.h"

#include <array>

#include "ControlMod/src/ModLib.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Parameter.h"

namespace ctlfw {

using namespace stm32f4;

ST_ADWANDLER stAdWandler;
UNS32 ulAdcReg[6];

namespace {

struct AdcInitItem {
  ADC_TypeDef* (*pfAdc)();
  UNS32 ulJofr;
  UNS32 ulCr1, ulCr2;
  UNS32 ulSmpr1, ulSmpr2;
  UNS32 ulSqr1, ulSqr2, ulSqr3;
  UNS32 ulJsqr;
};

// Injected: ADC1 channels 8 then 3, ADC2 9 then 4, ADC3 10 then 10, one per
// trigger (discontinuous), offset 2048 so the results are signed. ADC1's
// regular group converts channels 5, 6, 7, 11, 14, 15 continuously. The
// encoder tracks (channels 3, 4) sample for 15 cycles so that their result,
// triggered at TIM3 count 5184, is in before the 62.5 us slice reads it.
constexpr std::array<AdcInitItem, 3> cAdcInit = {{
    {ADC1, 2048, 0x1100, 0x00340A02, 0x02492492, 0x12491292, 0x00500000, 0, 0x1EE59CC5, 0x0011A000},
    {ADC2, 2048, 0x1100, 0x00340800, 0x02492492, 0x12491292, 0, 0, 0, 0x00122400},
    {ADC3, 2048, 0x1100, 0x00340800, 0x02492492, 0x12491292, 0, 0, 0, 0x00152800},
}};

struct AdInitValue {
  int iIndex;
  SGN16 swGain;
  SGN16 swOffs;
};
// The current gains' scaling and gain 3 come with the first drive
// initialisation (the power unit's data); until then gain 3 is that of a
// divider whose full scale is twice the start-up reference of the DC-link
// measurement (566.0 V), so the link and the current loop read a sensible
// voltage from the start. The current offsets come with the offset
// calculation, the analog-input offsets with their parameters.
constexpr std::array<AdInitValue, 11> cAdInit = {{
    {AD_IU, 0x4492, 0},
    {AD_IV, 0x4492, 0},
    {AD_IW, 0x4492, 0},
    {AD_UDC, UDC_GAIN_START, 0},
    {AD_COS, 0x4000, 0},
    {AD_SIN, 0x4000, 0},
    {AD_ANA1, 0x4000, 0},
    {AD_ANA2, 0x4000, 0},
    {AD_ITK_OFFS, 0, 139},
    {AD_TMOT, 0x4000, 0},
    {10, 0, 0},
}};

inline SGN32 Gain(int k) { return static_cast<UNS16>(stAdWandler.swAdGain[k]); }

// Slow input: (((offset + r) >> 1) * gain) >> 13.
inline SGN16 SlowInput(int k, UNS32 r) {
  const SGN32 s = (static_cast<SGN32>(stAdWandler.swAdOffs[k]) + static_cast<SGN32>(r)) >> 1;
  return static_cast<SGN16>((static_cast<SGN64>(s) * Gain(k)) >> 13);
}

// Encoder track: (gain * (2 * J2 - offset)) >> 14, the difference as 16 bits.
inline SGN16 Track(int k, UNS32 j2) {
  const SGN16 d = static_cast<SGN16>(static_cast<UNS16>(j2 << 1) - static_cast<UNS16>(stAdWandler.swAdOffs[k]));
  return static_cast<SGN16>((Gain(k) * d) >> 14);
}

}  // namespace

void InitAdWandler() {
  for (const AdcInitItem& a : cAdcInit) {
    ADC_TypeDef* adc = a.pfAdc();
    adc->JOFR[0] = a.ulJofr;
    adc->JOFR[1] = a.ulJofr;
    adc->CR1 = a.ulCr1;
    adc->CR2 = a.ulCr2;
    adc->SMPR1 = a.ulSmpr1;
    adc->SMPR2 = a.ulSmpr2;
    adc->SQR1 = a.ulSqr1;
    adc->SQR2 = a.ulSqr2;
    adc->SQR3 = a.ulSqr3;
    adc->JSQR = a.ulJsqr;
  }
  ADC_COMMON()->CCR = 0;  // independent ADCs, ADC clock = APB2 / 2
  ADC1()->CR2 |= ADC_CR2_DMA;
  for (const AdcInitItem& a : cAdcInit) a.pfAdc()->CR2 |= ADC_CR2_ADON;
  ADC1()->CR2 |= ADC_CR2_SWSTART;

  for (const AdInitValue& v : cAdInit) {
    stAdWandler.swAdGain[v.iIndex] = v.swGain;
    stAdWandler.swAdOffs[v.iIndex] = v.swOffs;
  }
  stAdWandler.slItkGain = 0x185C;
}

void AnalogRead() {
  ADC_TypeDef* const adc[3] = {ADC1(), ADC2(), ADC3()};
  stAdWandler.uwIuRaw = static_cast<UNS16>(adc[0]->JDR[0] << 1);
  stAdWandler.uwIvRaw = static_cast<UNS16>(adc[1]->JDR[0] << 1);
  stAdWandler.uwIwRaw = static_cast<UNS16>(adc[2]->JDR[0] << 1);

  SGN16 y[3];
  for (int k = 0; k < 3; ++k) {
    // The low 15 bits of the left-aligned signed result, as a signed number.
    const SGN16 x = static_cast<SGN16>(static_cast<SGN16>(static_cast<UNS16>(adc[k]->JDR[0] << 1)) >> 1);
    const SGN16 d = static_cast<SGN16>(x - stAdWandler.swAdOffs[k]);
    y[k] = static_cast<SGN16>((Gain(k) * d) >> 13);
  }
  // Common-mode removal: the mean as a multiplication by 5461/16384.
  const SGN16 m = static_cast<SGN16>(((static_cast<SGN32>(y[0]) + y[1] + y[2]) * 5461) >> 14);
  for (int k = 0; k < 3; ++k) stAdWandler.swAdResult[k] = static_cast<SGN16>(y[k] - m);

  const UNS16 udc =
      static_cast<UNS16>(ulAdcReg[3] - static_cast<UNS32>(static_cast<UNS16>(stAdWandler.swAdOffs[AD_UDC])));
  stAdWandler.swAdResult[AD_UDC] = static_cast<SGN16>((static_cast<UNS32>(Gain(AD_UDC)) * udc) >> 14);
  stAdWandler.swAdResult[AD_COS] = Track(AD_COS, adc[0]->JDR[1]);
  stAdWandler.swAdResult[AD_SIN] = Track(AD_SIN, adc[1]->JDR[1]);
  stAdWandler.swAdResult[AD_ANA1] = SlowInput(AD_ANA1, ulAdcReg[5]);
  stAdWandler.swAdResult[AD_ANA2] = SlowInput(AD_ANA2, ulAdcReg[2]);
  stAdWandler.swAdResult[AD_TMOT] = static_cast<SGN16>(static_cast<UNS16>(ulAdcReg[1]) ^ 0x8000);
  stAdWandler.swAdResult[AD_NONE] = 0;
  // The resolver's demodulation takes this period's track samples.
  stAdWandler.slSinSum = stAdWandler.swAdResult[AD_SIN];
  stAdWandler.slCosSum = stAdWandler.swAdResult[AD_COS];
}

void InitAdScaling() {
  const UNS16 a = PowerUnitWord(stParameter.uwId34048 == 8 ? 18 : 23);
  for (int k = AD_IU; k <= AD_IW; ++k)
    stAdWandler.swAdGain[k] =
        static_cast<SGN16>((static_cast<UNS32>(a) * static_cast<UNS16>(stAdWandler.swAdGain[k])) >> 15);
  stAdWandler.swAdGain[AD_UDC] = static_cast<SGN16>(PowerUnitWord(21) >> 2);
}

SGN16 OffsetAnalogIn(SGN16 swId) {
  const FLOAT32 f = static_cast<FLOAT32>(static_cast<FLOAT64>(static_cast<FLOAT32>(swId)) * 16.384);
  return static_cast<SGN16>(F2S32(f));
}

SGN16 CalcItkAnalog() {
  const SGN16 c = static_cast<SGN16>((ulAdcReg[4] >> 4) & 0xFFFF);
  const UNS32 p = static_cast<UNS32>(stAdWandler.slItkGain) * static_cast<UNS32>(static_cast<SGN32>(c));
  return static_cast<SGN16>(static_cast<SGN32>(p >> 14) - stAdWandler.swAdOffs[AD_ITK_OFFS]);
}

}  // namespace ctlfw
