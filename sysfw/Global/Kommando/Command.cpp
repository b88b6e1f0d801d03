#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stCommand;

void QDX_Command(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stCommand, "Command"); }

}  // namespace sysfw
