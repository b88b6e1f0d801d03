#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stBinInput;

void QDX_BinInput(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stBinInput, "BinaryInput"); }

}  // namespace sysfw
