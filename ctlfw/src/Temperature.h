// Temperatures: the heat sink's and the motor's from their samples, in
// 0.1 degC, each through a first-order low-pass in the 5 ms slice.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct TemperatureItem {
  SGN16 swTempItk;    // heat sink (ID 33116)
  SGN16 swTempItl;    // fed by no sensor, stays 0 (ID 32810)
  SGN16 swTempIte;    // motor (ID 33117)
  SGN16 swNormAbIte;  // motor switch-off temperature
};

// First-order low-pass: the output is the sum's upper half.
struct FiltTempItem {
  SGN32 slFiltSum;
  UNS16 uwKFilt;  // gain per step in 1/65536
};

struct TempIteItem {
  SGN32 slFiltSum;
  UNS16 uwKFilt;
  UNS16 uwNorm25, uwNorm75;  // filtered raw values at 25 and 75 degC
  UNS16 uwPTC_HeissAbsch;    // hot threshold of a switching sensor
  UNS16 uwPTC_KaltEinsch;    // cold threshold
  UNS16 uwSteig1, uwSteig2;  // slopes of the two line segments, 0.1 degC x 1024 per unit
  UNS16 uwTempTyp;           // sensor kind: ID 34166 mod 10
};

extern TemperatureItem TemperatureGl;
extern FiltTempItem TempItk, TempItl;
extern TempIteItem TempIte;
// Raw motor-sensor value of encoder kind 13: no source writes it.
extern UNS16 uwTempSensor;

// Sensor kinds of ID 34166's last digit.
constexpr UNS16 TEMP_NO_SENSOR = 2;

void InitTemperature();
void InitTempIte();
void CalcTemperatures();
SGN16 CalcTempIte(UNS16 uwRawData);

}  // namespace ctlfw
