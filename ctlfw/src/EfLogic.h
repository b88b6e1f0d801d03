// Power-stage enable logic and link-alive supervision: empty steps until built.
#pragma once

namespace ctlfw {

void EfStateCheckFast();
void EfWdCnt();
// The link-alive mark, set by the link after every block it served.
void EfWdSetVal();
void EfInFilter();
void EfCheckStd();
void EfWatchdog();

}  // namespace ctlfw

#include "common/types.h"

namespace ctlfw {

void EfStateCheck(UNS16* puwEnable, UNS16 uwMask);

}  // namespace ctlfw
