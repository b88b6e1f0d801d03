// Analog inputs: phase currents and encoder tracks from the injected groups
// of ADC1-3 (triggered by TIM3 compare 2), six slow channels from ADC1's
// regular sequence (DMA2 stream 0 into ulAdcReg), scaled into swAdResult.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_ADWANDLER {
  SGN16 swAdGain[12];  // 16-bit pattern, multiplied as unsigned
  SGN16 swAdOffs[12];
  SGN16 swAdResult[12];
  UNS16 uwIuRaw;  // twice the raw injected register of each phase
  UNS16 uwIvRaw;
  UNS16 uwIwRaw;
  SGN32 slSinSum;
  SGN32 slCosSum;
  SGN32 slItkGain;
};

// Result indices.
constexpr int AD_IU = 0, AD_IV = 1, AD_IW = 2, AD_UDC = 3, AD_COS = 4, AD_SIN = 5, AD_ANA1 = 6, AD_ANA2 = 7,
              AD_ITK_OFFS = 8, AD_TMOT = 9, AD_NONE = 11;

// Gain of the DC-link channel before the first initialisation: full scale
// 2 x 566.0 V in 0.1 V.
constexpr SGN16 UDC_GAIN_START = (2 * 5660) >> 2;

extern ST_ADWANDLER stAdWandler;
// Destination of ADC1's regular sequence: channels 5, 6, 7, 11, 14, 15, left-aligned.
extern UNS32 ulAdcReg[6];

void InitAdWandler();
void AnalogRead();
// Scales the current gains and sets the DC-link gain from the power unit's data.
void InitAdScaling();
SGN16 OffsetAnalogIn(SGN16 swId);
SGN16 CalcItkAnalog();

}  // namespace ctlfw
