#include "Data/ModulData.h"

namespace sysfw {

// Until its jobs are built the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stBetriebsStdZaehler;

void QDX_BetriebsStdZaehler(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stBetriebsStdZaehler, "BetrStdZaehler"); }

}  // namespace sysfw
