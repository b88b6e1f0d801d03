#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stSetup;

void QDX_Setup(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stSetup, "Setup"); }

}  // namespace sysfw
