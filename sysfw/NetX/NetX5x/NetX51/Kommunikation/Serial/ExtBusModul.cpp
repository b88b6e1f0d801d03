#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stExtBusModul;

void QDX_ExtBusModul(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stExtBusModul, "ExtBusModul"); }

}  // namespace sysfw
