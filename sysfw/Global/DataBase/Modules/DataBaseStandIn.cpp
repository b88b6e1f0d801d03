#include "Data/ModulData.h"

namespace sysfw {

// The four database modules answer their Init job and refuse every other job
// until the database itself is linked in; its definitions replace these.
static ST_MODUL_DATA stDataBaseStandIn[4];

__attribute__((weak)) void QDX_DataBaseServer(void* pvModulDir) {
  QDX_ModulStandIn(pvModulDir, &stDataBaseStandIn[1], "DataBaseServer");
}
__attribute__((weak)) void QDX_DataBase(void* pvModulDir) {
  QDX_ModulStandIn(pvModulDir, &stDataBaseStandIn[2], "DataBase");
}
__attribute__((weak)) void QDX_DataBaseService(void* pvModulDir) {
  QDX_ModulStandIn(pvModulDir, &stDataBaseStandIn[3], "DataBaseService");
}

}  // namespace sysfw
