/*
 * Every enabled pass of MppTracking turns the previous DC-link set value and the filtered power
 * into a new set value. With the supply active, MppFixAdapt corrects its model and returns the
 * estimated voltage, and MppVarDoStep adds the triangle, without which the slope could not be
 * learned. Otherwise both are restarted from the present voltage. Voltages inside are in tracker
 * units, and the fractions left by the shifts are carried to the next call.
 */
#include "src/MppTracking.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsSynchron.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#include "src/VJasVOS.h"

namespace ctlfw {

constinit MppVariationItem MppVar = {};
constinit MppFixAdaptData MppFixData = {};

namespace {

constexpr SGN16 MPP_AMPLITUDE = 5, MPP_DIFF_RATE = 16;

// The tracker's voltage unit (U x 105 / 1024) and back (v x 10000 / 1024).
SGN16 ToTracker(SGN32 u) { return static_cast<SGN16>((u * 105) >> 10); }
// The two scalings nearly cancel: 6000 becomes 615 and comes back as 6005.
UNS16 FromTracker(SGN16 v) { return static_cast<UNS16>((static_cast<SGN32>(v) * 10000) >> 10); }

}  // namespace

SGN16 MppVarSetup(MppVariationItem* data, SGN16 NominalValue, SGN16 Amplitude, SGN16 DiffRate) {
  data->Dir = -1;
  data->Var = Amplitude;
  data->Amplitude = Amplitude;
  data->Rest = 0;
  data->DiffRate = DiffRate;
  return static_cast<SGN16>(NominalValue - Amplitude);
}

SGN16 MppVarDoStep(MppVariationItem* data, SGN16 NominalValue) {
  // A falling step relies on the 16-bit wrap: with Rest 0 and DiffRate 16, a is 0xFFF0, so whole
  // is -1 and Rest 48, together -16/64.
  const UNS16 a = static_cast<UNS16>(data->Rest + data->Dir * data->DiffRate);
  // The whole steps above the 6-bit rest, a signed 10-bit field.
  const SGN32 whole = a >> MPP_VAR_SHIFT;
  data->Var = static_cast<SGN16>(data->Var + (whole >= 512 ? whole - 1024 : whole));
  data->Rest = static_cast<SGN16>(a & 0x3F);
  if (data->Var >= data->Amplitude) {
    data->Var = data->Amplitude;
    data->Dir = -1;
  } else if (data->Var <= -data->Amplitude) {
    data->Var = static_cast<SGN16>(-data->Amplitude);
    data->Dir = 1;
  }
  data->Output = static_cast<SGN16>(NominalValue + data->Var);
  return data->Output;
}

void MppFixInit(MppFixAdaptData* data, SGN16 NominalValue) {
  data->M0 = 0;
  data->m = 0;
  data->M0Rest = 0;
  data->mRest = 0;
  data->UMax = NominalValue;
}

SGN16 MppFixAdapt(MppFixAdaptData* data, SGN16 UIst, SGN16 Messwert) {
  MppFixAdaptData& f = *data;
  f.UIst = static_cast<SGN16>(Limit(UIst, 0, 1000));
  f.Messwert = static_cast<SGN16>(Limit(Messwert, -100, 16384));
  const SGN32 du = static_cast<SGN32>(f.UIst) - f.UMax;
  // Measured less modelled power, the model M0 + m x (U - UMax).
  f.Delta = Limit(f.Messwert - du * f.m - f.M0, -200000, 200000);
  SGN32 t = f.Delta + f.M0Rest;
  f.M0 = Limit(f.M0 + (t >> MPP_M0_SHIFT), 0, 4000);
  f.M0Rest = t & 0xF;
  // The slope learns only while the voltage is off UMax; at du = 0 just the old rest goes in.
  t = f.Delta * du + f.mRest;
  const SGN16 m = static_cast<SGN16>(f.m + (t >> MPP_M_SHIFT));
  f.mRest = t & 0x7F;
  SGN32 g = 0;
  if (m > 1000) {
    f.m = 1000;
    g = 10;
  } else if (m < -1000) {
    f.m = -1000;
    g = -10;
  } else {
    f.m = m;
    g = Limit(m, -10, 10);
  }
  // Uphill by at most 10/64 of a unit a call.
  t = f.UMaxRest + g;
  f.UMax = static_cast<SGN16>(f.UMax + (t >> MPP_UMAX_SHIFT));
  f.UMaxRest = t & 0x3F;
  return f.UMax;
}

void MppTracking() {
  if ((stParameter.uwId34189 & VOS_MPP) == 0) return;
  ST_VOS& v = stVOS;
  if (stSlsGl.uwStatus & SLS_ACTIVE) {
    const SGN16 u = MppFixAdapt(&MppFixData, ToTracker(v.uwUzSoll), stLeistung.swPint);
    v.uwUzSoll = FromTracker(MppVarDoStep(&MppVar, u));
  } else {
    // Not yet closed: the search starts again below the present voltage.
    const SGN16 x = ToTracker((static_cast<SGN32>(stSysMst.uwDcVolt) * 15) >> 4);
    // Setup runs first, as the argument: for x = 615 it returns 610 with Var at 5, and the step to
    // Var 4 makes s 614.
    const SGN16 s = MppVarDoStep(&MppVar, MppVarSetup(&MppVar, x, MPP_AMPLITUDE, MPP_DIFF_RATE));
    MppFixInit(&MppFixData, s);
    v.uwUzSoll = FromTracker(s);
  }
  FormalPar.slId33176 = v.uwUzSoll;
}

}  // namespace ctlfw
