// The DataBaseService module until its service commands are built: it
// answers its Init job and takes the service commands the DataBase hands
// it, each of which fails at once (the service command's status 15).
#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"

namespace sysfw {

namespace {

ST_MODUL_DATA stDataBaseService;

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 Service(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  stDth.stDthService.uwStatus = 15;
  return MODUL_STEP_DONE;
}

SGN16 Update(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {1, Service}};
constexpr ST_MODUL_DEF stDef = {
    "DataBaseService", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 3, nullptr, nullptr};

}  // namespace

__attribute__((weak)) void QDX_DataBaseService(void* pvModulDir) {
  QDX_ModulSkeleton(pvModulDir, &stDataBaseService, stDef);
}

}  // namespace sysfw
