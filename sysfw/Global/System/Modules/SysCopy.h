// Setpoint and actual-value copy between stApi and the link's real-time and
// service blocks, with the scaling of the values between bus and drive units.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

// What the copy reads of the SystemCommand module's operation-mode state.
struct ST_SYS_COPY {
  UNS16 uwBa;            // 2 torque, 3 speed, 4 position, 5 current components
  UNS16 uwSwqSchalter;   // setpoint switch, SWQ_ bits
  BOOLEAN boSWG;
  const UNS16* puwBinInp;
  const SGN16* pswTorqSet;
  const SGN32* pslNset;
};
struct ST_OBSERVE_SETPOINT {
  UNS16 uwZustand;
  UNS16 uwBusFailCnt;      // tolerated missing bus setpoints
  UNS16 uwBusFailCntAct;
  SGN32 slXs;
  SGN32 slRamp;
  SGN32 sldX;
};
struct ST_SYST {
  ST_SYS_COPY stSysCopy;
  SGN32 slDivResteRt[3];   // remainders: position setpoint, actual position, position in one revolution
  BOOLEAN boNewSetpoint;
  BOOLEAN boOscFast;
  ST_OBSERVE_SETPOINT stObserveSetpoint;
  ST_MODUL_EVENT stModulEvent;  // observe-setpoint event
  BOOLEAN boDriveEnableOn;      // monitor bit 33031
  BOOLEAN boDriveEnableRequest; // monitor bit 33032
};
extern ST_SYST stSyst;

constexpr UNS16 SWQ_BUS = 0x02;
constexpr UNS16 SWQ_CYCLIC = 0x04;
constexpr UNS16 SWQ_IPO_RING = 0x08;
constexpr UNS16 SWQ_INTERNAL = 0x10;
constexpr UNS16 BA_TORQUE = 2, BA_SPEED = 3, BA_POSITION = 4, BA_CURRENT = 5;

// Configured values and scope slots of the status blocks, scaled into stApi
// by the SystemCommand module's configuration (stand-ins until it exists).
void iScalingConfigMessage(UNS16 uwKind);
void FastSyncOszci();

void SysCopySoll();
void SysCopyIst();

// The scaling forms (exposed for tests).
SGN32 SysScaleShift(SGN32 slValue, UNS16 uwKind, bool boSetpoint, SGN32 slMin, SGN32 slMax);
// Exact form with carried remainder; true on overflow (quotient saturated).
bool SysScaleExact(SGN32 slValue, UNS16 uwKind, SGN32* pslRest, SGN32* pslResult);

}  // namespace sysfw
