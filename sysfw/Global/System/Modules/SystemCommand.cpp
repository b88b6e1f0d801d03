#include "Global/System/Modules/SystemCommand.h"

namespace sysfw {

// Until its jobs towards the control processor exist the module answers
// its Init job and refuses every other job.
static ST_MODUL_DATA stSystemCommand;

void QDX_SystemCommand(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stSystemCommand, "SystemCommand"); }

}  // namespace sysfw
