// Speed-controller adaptation: the output record and the step slot the
// 5 ms slice uses, until the system is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct _ASys_SysDzAdp {
  struct {
    UNS16 ErrorStat;
  } Out;
};

extern _ASys_SysDzAdp SysDzAdp[1];
extern void (*pfSysDzAdpDoStep[1])();

}  // namespace ctlfw
