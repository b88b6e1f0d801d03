#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stTestGen;

void QDX_TestGen(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stTestGen, "TestGen"); }

}  // namespace sysfw
