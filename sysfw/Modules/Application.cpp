#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stApplication;

void QDX_Application(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stApplication, "Application"); }

}  // namespace sysfw
