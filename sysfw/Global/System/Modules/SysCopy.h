// Setpoint and actual-value copy between stApi and the link's real-time and
// service blocks, with the scaling of the values between bus and drive units.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/SystemCommand.h"
#include "common/types.h"

namespace sysfw {

// The oscilloscope's fast copy (Oszilloskop module).
void FastSyncOszci();

void SysCopySoll();
void SysCopyIst();

// The scaling forms (exposed for tests).
SGN32 SysScaleShift(SGN32 slValue, UNS16 uwKind, bool boSetpoint, SGN32 slMin, SGN32 slMax);
// Exact form with carried remainder; true on overflow (quotient saturated).
bool SysScaleExact(SGN32 slValue, UNS16 uwKind, SGN32* pslRest, SGN32* pslResult);

}  // namespace sysfw
