#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stOszilloskop;

void QDX_Oszilloskop(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stOszilloskop, "Oszilloskop"); }

}  // namespace sysfw
