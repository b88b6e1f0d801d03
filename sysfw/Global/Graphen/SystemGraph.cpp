#include "Data/ModulData.h"

namespace sysfw {

namespace {

// The system start sequence answers SystemInit and reports the system
// ready; its parameter and hardware checks come with the sequence itself.
struct ST_SGRAPH {
  ST_MODUL_DATA ModulData;
  UNS16 uwStatus;  // bit 0: system ready
};
ST_SGRAPH stSGraph;
ST_MODUL_MESSAGE_OUT stSGraphMessage;

constexpr UNS32 SGRAPH_CODE_SYSTEM_READY = 33029;

void FirstCall(ST_MODUL_DATA* pst) {
  auto* pstG = ModulRecord<ST_SGRAPH>(pst);
  stSGraphMessage.uwCnt = 1;
  stSGraphMessage.stModulMessage[0][0] = {SGRAPH_CODE_SYSTEM_READY, 0x0001, 1, 0, &pstG->uwStatus};
  stSGraphMessage.stModulMessage[1][0] = stSGraphMessage.stModulMessage[0][0];
  pst->pstMyEntry->pstMessageOut = &stSGraphMessage;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 SystemInit(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  ModulRecord<ST_SGRAPH>(pst)->uwStatus |= 0x0001;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {1, SystemInit}};
constexpr ST_MODUL_DEF stDef = {"SystemGraph", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 2, FirstCall, nullptr};

}  // namespace

void QDX_SystemGraph(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stSGraph.ModulData, stDef); }

}  // namespace sysfw
