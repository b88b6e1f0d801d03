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
};

extern ST_HWCHECK stHwCheck;

void RetHwCheck();

}  // namespace ctlfw
