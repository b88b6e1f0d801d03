#include "Data/ModulData.h"

namespace sysfw {

namespace {

// The drive-enable sequences: both jobs are accepted and answered; the
// sequences towards the control processor come with the module itself.
struct ST_RGRAPH {
  ST_MODUL_DATA ModulData;
  UNS16 uwStatus;   // bit 0x100: drive enable on
  UNS16 uwControl;  // bit 0x100: drive enable requested
};
ST_RGRAPH stRGraph;
ST_MODUL_MESSAGE_OUT stRGraphMessage;

void FirstCall(ST_MODUL_DATA* pst) {
  auto* pstG = ModulRecord<ST_RGRAPH>(pst);
  stRGraphMessage.uwCnt = 2;
  stRGraphMessage.stModulMessage[0][0] = {33031, 0x0100, 1, 0, &pstG->uwStatus};
  stRGraphMessage.stModulMessage[0][1] = {33032, 0x0100, 1, 0, &pstG->uwControl};
  stRGraphMessage.stModulMessage[1][0] = stRGraphMessage.stModulMessage[0][0];
  stRGraphMessage.stModulMessage[1][1] = stRGraphMessage.stModulMessage[0][1];
  pst->pstMyEntry->pstMessageOut = &stRGraphMessage;
}

SGN16 Done(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

// An Update (the drive-enable source P-0-0028 from the Setup module) is taken as well.
constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Done}, {MODUL_UPDATE, Done}, {1, Done}, {2, Done}};
constexpr ST_MODUL_DEF stDef = {
    "InverterOnGraph", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 4, FirstCall, nullptr};

}  // namespace

void QDX_InverterOnGraph(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stRGraph.ModulData, stDef); }

}  // namespace sysfw
