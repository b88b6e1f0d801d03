// Supply-unit operation (bit 3 of ID 34189): the drive runs a two-pole
// synchronous machine without encoder and holds the DC-link voltage: a PI
// controller turns the voltage error into the torque current, a parameter
// gives an additional d current, and a check keeps the machine near its
// rated speed. The step runs after the sensorless estimator while the
// pulses are on, the check after its inductance adaptation.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_VOS {
  SGN32 slIntLim;        // voltage controller's integrator, 16 fractional bits
  SGN32 slMSollFiltInt;  // ramp of the current limit, 14 fractional bits
  SGN64 sllNFiltInt;     // speed filter of the check, 14 fractional bits
  SGN32 slOpenLoopSpeed;
  UNS16 uwVOSCheckCnt;
  SGN16 swIdMax, swIdMin;
  SGN16 swIdSoll;
  UNS32 ulInvVoltScale;
  UNS16 uwUzSoll;        // DC-link voltage set value
  UNS16 uwUzSollIntern;  // its ramped value the controller uses
  UNS32 ulUmax;          // magnitude of the current controllers' preload
};
extern ST_VOS stVOS;

struct ST_VOS_GL {
  void (*pfVOS)();
  void (*pfVOSCheck)();
  UNS16 uwPwmOnCounter;  // steps since the pulses came on
};
extern ST_VOS_GL stVOSGl;

// stSlsGl.uwErrorStat: a supply-unit error was reported (no further one).
constexpr UNS16 VOS_ERROR = 0x0002;
// ID 34189 bits.
constexpr UNS16 VJ_ALS_VOS = 0x0008, VOS_MPP = 0x0010;

void InitVJasVOS();
void VJasVOS();
void VOSCheck250ms();

}  // namespace ctlfw
