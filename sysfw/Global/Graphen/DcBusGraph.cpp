#include "Data/ModulData.h"

namespace sysfw {

namespace {

// The DC-bus sequence publishes its ready bit; the supervision comes with the module itself.
struct ST_DCGRAPH {
  ST_MODUL_DATA ModulData;
  UNS16 uwStatus;  // bit 0: DC bus ready
};
ST_DCGRAPH stDcGraph;
ST_MODUL_MESSAGE_OUT stDcGraphMessage;

void FirstCall(ST_MODUL_DATA* pst) {
  auto* pstG = ModulRecord<ST_DCGRAPH>(pst);
  stDcGraphMessage.uwCnt = 1;
  stDcGraphMessage.stModulMessage[0][0] = {33030, 0x0001, 1, 0, &pstG->uwStatus};
  stDcGraphMessage.stModulMessage[1][0] = stDcGraphMessage.stModulMessage[0][0];
  pst->pstMyEntry->pstMessageOut = &stDcGraphMessage;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}};
constexpr ST_MODUL_DEF stDef = {"DC_BusGraph", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 1, FirstCall, nullptr};

}  // namespace

void QDX_DcBusGraph(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stDcGraph.ModulData, stDef); }

}  // namespace sysfw
