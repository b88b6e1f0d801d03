#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"

namespace sysfw {

namespace {

// Until its jobs are built the module answers its Init job and refuses every
// other job; it already publishes the binary output word P-0-1352, which the
// Application module binds at its Init and writes.
struct ST_BIN_OUTPUT {
  ST_MODUL_DATA ModulData;
  UNS16 uwBinOutput;  // P-0-1352
};
ST_BIN_OUTPUT stBinOutput;
ST_MODUL_PARA_OUT stBinOutputParameter;

void FirstCall(ST_MODUL_DATA* pst) {
  stBinOutputParameter.uwCnt = 1;
  stBinOutputParameter.stModulPara[0][0] = {{IdP(1352)}, 1, 0, &stBinOutput.uwBinOutput};
  pst->pstMyEntry->pstParameterOut = &stBinOutputParameter;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}};
constexpr ST_MODUL_DEF stDef = {"BinaryOutput", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 1, FirstCall, nullptr};

}  // namespace

void QDX_BinOutput(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stBinOutput.ModulData, stDef); }

}  // namespace sysfw
