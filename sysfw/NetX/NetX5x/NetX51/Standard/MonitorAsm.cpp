#include "NetX/NetX5x/NetX51/Standard/MonitorAsm.h"

#include "platform/restart.h"

namespace sysfw {

void BranchToFirmware(UNS32 ulEntry) {
  (void)ulEntry;  // the program has one entry
  Platform_RestartFirmware();
}

}  // namespace sysfw
