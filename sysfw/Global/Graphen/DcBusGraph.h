// The DC-bus sequence and supervision (module DC_BusGraph).
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr SGN16 DCGRAPH_DC_ON = 1;
constexpr SGN16 DCGRAPH_DC_OFF = 2;

void QDX_DcBusGraph(void* pvModulDir);
// The supervision in the 5 ms slot (argument: the module record).
void iCheckUz(void* pvArg);

// For the report and tests.
struct ST_DC_BUS_STATE {
  UNS16 uwStatus;  // bit 0: DC bus ready (33030)
  UNS16 uwUzMin;
  UNS16 uwUzMax;
  BOOLEAN boErrUz;
  UNS16 uwUz;
  UNS32 ulReadyMs;  // first time ready (GetTimems), 0 = not yet
};
ST_DC_BUS_STATE DcBusState();

}  // namespace sysfw
