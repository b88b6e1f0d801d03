#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stBlockTransfer;

void QDX_BlockTransfer(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stBlockTransfer, "BlockTransfer"); }

}  // namespace sysfw
