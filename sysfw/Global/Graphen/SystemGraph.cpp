#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

namespace {

// The system start sequence: the database's system update brings every
// changed parameter into effect, then the control processor's run-up and
// operation mode 0 through the SystemCommand module, each with a time-out
// of 5 s; at the end the system-ready bit (status code 33029). The checks of
// the parameters and of the hardware come with the sequence's other steps.
struct ST_SGRAPH {
  ST_MODUL_DATA ModulData;
  BOOLEAN boSysInit;
  UNS16 uwStatus;  // bit 0: system ready
  ST_MODUL_DIRECTORY_ENTRY* pstDataBase;
  ST_MODUL_DIRECTORY_ENTRY* pstSysCmd;
};
ST_SGRAPH stSGraph;
ST_MODUL_MESSAGE_OUT stSGraphMessage;

constexpr UNS32 SGRAPH_CODE_SYSTEM_READY = 33029;
constexpr UNS16 STEP_START = 0, STEP_UPDATE = 6, STEP_UPDATE_WAIT = 7, STEP_SYS_START = 9, STEP_SYS_START_WAIT = 10,
                STEP_MODE = 11, STEP_MODE_WAIT = 12;
constexpr UNS32 TIMEOUT_5S = 50;             // units of 100 ms
constexpr UNS32 DTH_SYSTEM_UPDATE_LEN = 28;  // the database's request record, no payload

ST_SGRAPH& G(ST_MODUL_DATA* pst) { return *ModulRecord<ST_SGRAPH>(pst); }
UNS32 MyBox(ST_MODUL_DATA* pst) { return QDX_BoxToClient(pst->pstMyEntry->pvMessageBox); }

void FirstCall(ST_MODUL_DATA* pst) {
  auto* pstG = ModulRecord<ST_SGRAPH>(pst);
  stSGraphMessage.uwCnt = 1;
  stSGraphMessage.stModulMessage[0][0] = {SGRAPH_CODE_SYSTEM_READY, 0x0001, 1, 0, &pstG->uwStatus};
  stSGraphMessage.stModulMessage[1][0] = stSGraphMessage.stModulMessage[0][0];
  pst->pstMyEntry->pstMessageOut = &stSGraphMessage;
}

SGN16 Init(ST_MODUL_DATA* pst) {
  QDX_FreeMessage(&pst->pstMessageIn);
  ST_SGRAPH& g = G(pst);
  g.pstDataBase = QDX_GetModulDirEntry(pst->pstModulDir, "DataBase");
  g.pstSysCmd = QDX_GetModulDirEntry(pst->pstModulDir, "SystemCommand");
  if (g.pstDataBase == nullptr || g.pstSysCmd == nullptr) {
    pst->pstMessageOut->stJob.swAttribut = MODUL_NO_ENTRY;
    return MODUL_STEP_ERROR;
  }
  pst->boModulInit = 1;
  return MODUL_STEP_DONE;
}

// Sends a request of ulLen bytes behind the head to a partner; the answer
// comes to this module's box.
bool Send(ST_MODUL_DATA* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS32 ulLen, UNS16 uwMode) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_SYST*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SYST), &ubErr));
  if (pstMsg == nullptr) return false;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstTo->ulModulNumber, MyBox(pst), 0, ulLen, swJob, 0);
  // ST_OPERATION_MODE: the mode, a reserved word.
  const UNS16 auwMode[2] = {uwMode, 0};
  std::memcpy(pstMsg->unData.ubData, auwMode, sizeof auwMode);
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// The end of a run: the answer carries the result; failures are reported
// with the step they failed at.
SGN16 End(ST_MODUL_DATA* pst, SGN16 swResult, bool boReport = true) {
  ST_SGRAPH& g = G(pst);
  if (swResult < 0 && boReport) {
    QDX_SetError(ERR_SRC_AZ, 39, FATAL_ERROR, static_cast<UNS32>(-swResult), 0, pst->uwZustand1, 0);
  }
  if (swResult == 0) g.uwStatus |= 0x0001;
  g.boSysInit = 0;
  pst->uwZustand1 = STEP_START;
  if (pst->pstMessageOut != nullptr) pst->pstMessageOut->stJob.swAttribut = swResult;
  return swResult == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// The database's Update jobs may come while the system update runs: this
// module stores no parameter, so each is answered at once with -4.
void AnswerUpdate(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT* pstIn) {
  pstIn->stJob.ulLen = MODUL_JOB_LEN;
  pstIn->stJob.swAttribut = MODUL_AUFTRAG_ERR;
  const UNS32 ulBox = QDX_BoxToClient(G(pst).pstDataBase->pvMessageBox);
  QDX_PostMessage(ulBox, pstIn);
}

// A second SystemInit request while a run waits is not served: one that
// wants an answer goes back with -1 (busy), another is freed.
bool BounceSecondRun(ST_MODUL_DATA* pst, ST_MESSAGE_DEFAULT*& pstIn) {
  if (pstIn->stJob.swJob != 1 || pstIn->stKopf.ulServerModul != pst->pstMyEntry->ulModulNumber) return false;
  if (pstIn->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&pstIn);
  } else {
    pstIn->stJob.swAttribut = MODUL_BESETZT;
    QDX_PostMessage(pstIn->stKopf.ulClientModul, pstIn);
    pstIn = nullptr;
  }
  return true;
}

SGN16 StartSysCmd(ST_MODUL_DATA* pst, UNS16 uwStep) {
  ST_SGRAPH& g = G(pst);
  const bool boStart = uwStep == STEP_SYS_START;
  const bool boSent = boStart ? Send(pst, g.pstSysCmd, SYS_SYSTEM_START, 8, 0)
                              : Send(pst, g.pstSysCmd, SYS_CHANGE_OPERATION_MODE, 12, 0);
  if (!boSent) return End(pst, MODUL_ALLOC_FREE);
  QDX_SetTimeout(pst->pstMyEntry->ulModulNumber, 0, TIMEOUT_BASE_100MS, TIMEOUT_5S);
  pst->uwZustand1 = static_cast<UNS16>(uwStep + 1);
  return MODUL_STEP_BUSY;
}

// The SystemCommand module's answer, or the time-out's expiry.
SGN16 AwaitSysCmd(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
  pst->pstMessageIn = nullptr;
  if (BounceSecondRun(pst, pstIn)) return MODUL_STEP_BUSY;
  // The answer names the job it answers; the time-out's expiry comes from
  // the Timeout module (its job number 3 is also the operation mode's).
  const UNS16 uwStep = pst->uwZustand1;
  const SGN16 swJob = uwStep == STEP_SYS_START_WAIT ? SYS_SYSTEM_START : SYS_CHANGE_OPERATION_MODE;
  const bool boFromSysCmd = pstIn->stKopf.ulServerModul == g.pstSysCmd->ulModulNumber && pstIn->stJob.swJob == swJob;
  const SGN16 swResult = pstIn->stJob.swAttribut;
  QDX_FreeMessage(&pstIn);
  if (!boFromSysCmd) {
    QDX_SetError(ERR_SRC_AZ, 11, FATAL_ERROR, 0, 0, uwStep, 0);
    return End(pst, MODUL_TIMEOUT, false);
  }
  QDX_ClrTimeout(pst->pstMyEntry->ulModulNumber, 0);
  if (swResult == MODUL_BESETZT) return StartSysCmd(pst, static_cast<UNS16>(uwStep - 1));
  if (swResult < 0) {
    // The run-up's refusal is reported only when it was its time-out; the
    // refusal of the operation mode always.
    const bool boReport = uwStep == STEP_MODE_WAIT || swResult == MODUL_TIMEOUT;
    return End(pst, MODUL_AUFTRAG_ERR, boReport);
  }
  if (uwStep == STEP_SYS_START_WAIT) return StartSysCmd(pst, STEP_MODE);
  return End(pst, MODUL_AUFTRAG_OK);
}

SGN16 SystemInit(ST_MODUL_DATA* pst) {
  ST_SGRAPH& g = G(pst);
  switch (pst->uwZustand1) {
    case STEP_START:
      QDX_FreeMessage(&pst->pstMessageIn);
      g.boSysInit = 1;
      [[fallthrough]];
    case STEP_UPDATE:
      if (!Send(pst, g.pstDataBase, DTH_SYSTEM_UPDATE, DTH_SYSTEM_UPDATE_LEN, 0)) return End(pst, MODUL_ALLOC_FREE);
      pst->uwZustand1 = STEP_UPDATE_WAIT;
      return MODUL_STEP_BUSY;
    case STEP_UPDATE_WAIT: {
      ST_MESSAGE_DEFAULT* pstIn = pst->pstMessageIn;
      pst->pstMessageIn = nullptr;
      if (BounceSecondRun(pst, pstIn)) return MODUL_STEP_BUSY;
      if (pstIn->stJob.swJob == MODUL_UPDATE && pstIn->stKopf.ulServerModul == pst->pstMyEntry->ulModulNumber) {
        AnswerUpdate(pst, pstIn);
        return MODUL_STEP_BUSY;
      }
      const bool boFromDb = pstIn->stKopf.ulServerModul == g.pstDataBase->ulModulNumber;
      const SGN16 swResult = pstIn->stJob.swAttribut;
      QDX_FreeMessage(&pstIn);
      if (boFromDb && swResult == MODUL_BESETZT) {
        pst->uwZustand1 = STEP_UPDATE;
        return SystemInit(pst);
      }
      if (!boFromDb || swResult < 0) return End(pst, MODUL_AUFTRAG_ERR);
      return StartSysCmd(pst, STEP_SYS_START);
    }
    case STEP_SYS_START_WAIT:
    case STEP_MODE_WAIT: return AwaitSysCmd(pst);
    default: QDX_FreeMessage(&pst->pstMessageIn); return End(pst, MODUL_DEFAULT);
  }
}

constexpr ST_MODUL_JOB astJobs[] = {{MODUL_INIT, Init}, {1, SystemInit}};
constexpr ST_MODUL_DEF stDef = {"SystemGraph", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astJobs, 2, FirstCall, nullptr};

}  // namespace

void QDX_SystemGraph(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stSGraph.ModulData, stDef); }

}  // namespace sysfw
