#include "NetX/NetX5x/NetX51/Standard/MonitorAsm.h"

#include "platform/netx51/asic.h"

namespace sysfw {

void BranchToFirmware(UNS32 ulEntry) { netx51::NX51_BranchToEntry(ulEntry); }

}  // namespace sysfw
