#pragma once
#include "common/types.h"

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

}  // namespace demo_netx
