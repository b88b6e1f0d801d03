#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth1.h"

namespace sysfw {

namespace {

// Until its jobs are built the module answers its Init job and refuses every
// other job; it already publishes the binary input word P-0-1332 (0 until
// the inputs are read), which SystemCommand binds at its Init.
struct ST_BIN_INPUT {
  ST_MODUL_DATA ModulData;
  UNS16 uwBinInput;  // P-0-1332
};
ST_BIN_INPUT stBinInput;
ST_MODUL_PARA_OUT stBinInputParameter;

void FirstCall(ST_MODUL_DATA* pst) {
  stBinInputParameter.uwCnt = 1;
  stBinInputParameter.stModulPara[0][0] = {{IdP(1332)}, 1, 0, &stBinInput.uwBinInput};
  pst->pstMyEntry->pstParameterOut = &stBinInputParameter;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}};
constexpr ST_MODUL_DEF stDef = {"BinaryInput", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 1, FirstCall, nullptr};

}  // namespace

void QDX_BinInput(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stBinInput.ModulData, stDef); }

}  // namespace sysfw
