#pragma once
#include "common/types.h"
#include "platform/rcx/rX.h"

namespace demo_netx {

struct DemoCounters {
  UNS32 ulIsr;
  UNS32 ulLastIsrCount;
  UNS32 aulRuns[3];
  UNS32 ulStartLoops;
  BOOLEAN boStarted;
};
extern DemoCounters stCounters;
int main();
// The kernel configuration the program enters the kernel with.
extern const RX_ENTERKERNEL_PARAM_T tKernel;

}  // namespace demo_netx
