// Maximum-power-point tracking of the supply unit: a small triangle on the
// DC-link voltage set value and a least-squares model of the power around
// the estimated maximum, whose slope moves the estimate uphill. Every 5 ms.
#pragma once
#include "common/types.h"

namespace ctlfw {

constexpr SGN16 MPP_VAR_SHIFT = 6;
constexpr SGN16 MPP_M0_SHIFT = 4;
constexpr SGN16 MPP_M_SHIFT = 7;
constexpr SGN16 MPP_UMAX_SHIFT = 6;

// The triangle: Var swings between -Amplitude and +Amplitude by DiffRate/64
// a step.
struct MppVariationItem {
  SGN16 Var;
  SGN16 Output;
  SGN16 Rest;  // 1/64 below Var
  SGN16 Dir;   // +1 or -1
  SGN16 Amplitude;
  SGN16 DiffRate;
};

// The power model M0 + m * (U - UMax) and the estimated voltage of maximum power.
struct MppFixAdaptData {
  SGN32 Delta;     // last model error
  SGN16 Messwert;  // last power sample
  SGN32 M0;        // modelled power at UMax
  SGN32 m;         // modelled slope
  SGN32 M0Rest;
  SGN32 mRest;
  SGN16 UMax;
  SGN32 UMaxRest;
  SGN16 UIst;  // last voltage sample
};

extern MppVariationItem MppVar;
extern MppFixAdaptData MppFixData;

SGN16 MppVarSetup(MppVariationItem* data, SGN16 NominalValue, SGN16 Amplitude, SGN16 DiffRate);
SGN16 MppVarDoStep(MppVariationItem* data, SGN16 NominalValue);
void MppFixInit(MppFixAdaptData* data, SGN16 NominalValue);
SGN16 MppFixAdapt(MppFixAdaptData* data, SGN16 UIst, SGN16 Messwert);

// 5 ms: the DC-link voltage set value of the supply unit (bit 4 of ID 34189).
void MppTracking();

}  // namespace ctlfw
