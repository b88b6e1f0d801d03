#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stCommandServer;

void QDX_CommandServer(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stCommandServer, "CommandServer"); }

}  // namespace sysfw
