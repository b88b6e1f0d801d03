// Hardware and plausibility checks: the check record the slices use, until
// the checks are built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ST_HWCHECK {
  void (*pfHwc1)();
  void (*pfHwc5)();
  UNS16 uwErrorSW5;
  UNS16 uwHwc1;
  UNS16 uwHwc1_2;
  UNS16 uwHwc5;
  UNS16 uwHwc5_2;
  UNS16 uwSwc1;
  UNS16 uwErrorHW;   // encoder and FPGA flags
  UNS16 uwErrorSW1;  // plausibility errors of parameters and limits
  UNS16 uwErrorSW1_250;
  // Speed thresholds of the monitoring (speed >> 14).
  UNS16 uwNmax;
  UNS16 uwNx;
  UNS16 uwFmax;
  UNS16 uwTrpzMerker;  // active calls of the trip-zone input
  UNS16 uwGbWechsel;   // bit 0: the encoder configuration ran
  UNS16 uwGbFehler;    // 1 after an encoder error
};

extern ST_HWCHECK stHwCheck;

// Enable bits of uwHwc5 and uwHwc1: the enable inputs and the link-alive
// check; the slow gate-driver feedback check.
constexpr UNS16 HWC_EF = 0x2000, HWC_HDXSTATE = 0x4000;
// uwHwc5: the power-stage fault inputs; uwHwc5_2: the trip zone and the
// report of the fast gate-driver trip.
constexpr UNS16 HWC_BVS = 0x0001, HWC_BPH = 0x0002, HWC_BZO = 0x0004, HWC_TRPZ = 0x0800, HWC2_HDX = 0x0400;

// Bits of uwErrorSW1.
constexpr UNS16 ERRSW1_KP = 0x0001, ERRSW1_KI = 0x0002, ERRSW1_TORQUE_LIM = 0x0004, ERRSW1_SETVAL_VEL = 0x0008,
                ERRSW1_SETVAL_ACC = 0x0010, ERRSW1_POS_INC = 0x0020, ERRSW1_SPEED_LIM = 0x0040,
                ERRSW1_FRIC_LIM = 0x0080;

// Checks off: both check functions become CallRet.
void RetHwCheck();
void SetHwCheck();
// The 5 ms checks: armed at their first call, each fault reported once until
// the error reset.
void HwCheck5();
// The power-stage fault inputs (PB6 auxiliary supply, PB7 DC-link
// over-voltage, PB8 phase fault, PE15 over-current).
void BvsError();
void BzoError();
void BphError();
void TripzoneError();
// The set-point check's constants from the acceleration and speed limits.
void InitSetValChk();

}  // namespace ctlfw
