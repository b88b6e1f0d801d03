#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stIpo;

void QDX_Ipo(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stIpo, "Ipo"); }

}  // namespace sysfw
