#pragma once
#include <array>

#include "common/types.h"

namespace demo_m4 {

struct DemoCounters {
  UNS32 ulFast;      // 62.5 µs timer interrupt
  UNS32 ulMid;       // software-pended every 2nd fast interrupt
  UNS32 ulSlow;      // software-pended every 8th mid interrupt
  UNS32 ulLoops;     // background-loop passes
  UNS32 ulOverruns;  // fast interrupt found its flag set again after the body
};
extern DemoCounters stCounters;
// Kept over a chip reset, like ctlfw's protected area.
struct DemoKept {
  UNS32 ulMarker;
  UNS32 ulResets;
};
extern DemoKept stKept;
extern const std::array<void (*)(), 98> g_pfnVectors;

}  // namespace demo_m4
