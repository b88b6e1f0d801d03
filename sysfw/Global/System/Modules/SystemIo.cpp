#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stSystemIo;

void QDX_SystemIo(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stSystemIo, "SystemIo"); }

}  // namespace sysfw
