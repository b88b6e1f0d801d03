#include "Global/System/Modules/SystemCommand.h"

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"

namespace sysfw {

// Until its jobs towards the control processor exist the module answers
// its Init job, refuses every other job and publishes the values the
// interpolator and the command server bind at their Init: the control word
// of the real-time block (40000), the first entry of the setpoint ring
// (40002) and the current operation-mode number (40005, none yet).
namespace {
ST_MODUL_DATA stSystemCommand;
UNS16 uwOperationMode;
ST_MODUL_PARA_OUT stModulParameter;

void FirstCall(ST_MODUL_DATA* pst) {
  stModulParameter.uwCnt = 3;
  stModulParameter.stModulPara[0][0] = {{40000}, 2, 0, &SpiRtCtrl().ulControl};
  stModulParameter.stModulPara[0][1] = {{40002}, 2, 0, &stApi.stIpoSync.slIpoPosition[0]};
  stModulParameter.stModulPara[0][2] = {{40005}, 1, 0, &uwOperationMode};
  pst->pstMyEntry->pstParameterOut = &stModulParameter;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}};
constexpr ST_MODUL_DEF stDef = {"SystemCommand", sizeof(ST_MESSAGE_SYST), nullptr, 0, astJobs, 1, FirstCall, nullptr};
}  // namespace

void QDX_SystemCommand(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stSystemCommand, stDef); }

}  // namespace sysfw
