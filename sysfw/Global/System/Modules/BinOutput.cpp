#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stBinOutput;

void QDX_BinOutput(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stBinOutput, "BinaryOutput"); }

}  // namespace sysfw
