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
  UNS16 uwErrorHW;       // encoder and FPGA flags
  UNS16 uwErrorSW1;      // plausibility errors of parameters and limits
  UNS16 uwErrorSW1_250;
};

extern ST_HWCHECK stHwCheck;

// Checks off: both check functions become CallRet.
void RetHwCheck();
void SetHwCheck();
// The set-point check's constants from the acceleration and speed limits.
void InitSetValChk();

}  // namespace ctlfw
