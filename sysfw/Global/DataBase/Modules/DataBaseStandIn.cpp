#include "Data/ModulData.h"

namespace sysfw {

// The DataBaseService module answers its Init job and refuses every other
// job until its service commands are built.
static ST_MODUL_DATA stDataBaseStandIn[1];

__attribute__((weak)) void QDX_DataBaseService(void* pvModulDir) {
  QDX_ModulStandIn(pvModulDir, &stDataBaseStandIn[0], "DataBaseService");
}

}  // namespace sysfw
