/*
 * Runs four switching jobs, inverter on and off and DC on and off, one at a time, by setting or
 * clearing a control bit and then polling status bits. Each call of QDX_SystemIo takes at most one
 * message from the module's box; an accepted job becomes a step function in the shared module
 * data, and RunStep calls it until it reports something other than busy. EndJob then sends the
 * answer and makes the module idle. Messages that come in while a job runs go through
 * TakeWhileRunning, which lets a few of them stop or replace that job.
 */
#include "Global/System/Modules/SystemIo.h"

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"

namespace sysfw {

ST_SYSTEM_IO stSystIo;

SGN16 iSetControlBitsIo(UNS32 ulBits) {
  if (pstRTCtrl == nullptr) return -1;
  QDX_SetRtControl(ulBits);
  return 0;
}

// The argument names the bits to keep, so callers pass the complement of what they want cleared:
// ~CMD_RF is inverted again here and reaches QDX_ClrRtControl as CMD_RF alone.
SGN16 iClrControlBitsIo(UNS32 ulKeepMask) {
  if (pstRTCtrl == nullptr) return -1;
  QDX_ClrRtControl(~ulKeepMask);
  return 0;
}

// True as soon as one of the asked bits is set; without a status block every bit reads as clear.
BOOLEAN iGetStatusBitsIo(UNS32 ulBits) { return pstRTStat != nullptr && (pstRTStat->ulState & ulBits) != 0; }

namespace {

ST_MODUL_DATA& M() { return stSystIo.stModul; }
UNS32 MyBox() { return QDX_BoxToClient(M().pstMyEntry->pvMessageBox); }

SGN16 Result(SGN16 swCode) {
  // Without an answer message the outcome lives only in the returned step value, which RunStep
  // hands to EndJob.
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// The running job ends: its answer goes out (with the overrun check of a good result).
void EndJob(SGN16 swStep) {
  if (M().pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(M().pstMessageOut, swStep, M().ulStartTime, M().ulTimeout, &M().ulMaxTime);
    M().pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&M().pstMessageIn);
  M().uwZustand0 = 0;
  M().pfFunc = nullptr;
}

SGN16 InverterOn(ST_MODUL_DATA*);
SGN16 InverterOff(ST_MODUL_DATA*);
SGN16 DcOn(ST_MODUL_DATA*);
SGN16 DcOff(ST_MODUL_DATA*);

struct ST_IO_JOB {
  SGN16 swJob;
  PF_MODUL_STEP pfStep;
};
constexpr ST_IO_JOB astIoJobs[] = {
    {SYS_INVERTER_ON, InverterOn}, {SYS_INVERTER_OFF, InverterOff}, {SYS_DC_ON, DcOn}, {SYS_DC_OFF, DcOff}};

PF_MODUL_STEP FindJob(SGN16 swJob) {
  for (const ST_IO_JOB& st : astIoJobs)
    if (st.swJob == swJob) return st.pfStep;
  return nullptr;
}

// Init and Update are answered at once with the request itself.
bool ServeAtOnce(ST_MESSAGE_DEFAULT* pstMsg) {
  const SGN16 swJob = pstMsg->stJob.swJob;
  if (swJob != MODUL_INIT && swJob != MODUL_UPDATE) return false;
  if (swJob == MODUL_INIT) M().boModulInit = 1;
  // True tells the caller that the message is used up, so each path must either free it or post it
  // back.
  if (pstMsg->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&pstMsg);
    return true;
  }
  pstMsg->stJob.swAttribut = MODUL_AUFTRAG_OK;
  pstMsg->stJob.ulLen = MODUL_JOB_LEN;
  QDX_PostMessage(pstMsg->stKopf.ulClientModul, pstMsg);
  return true;
}

// Admits a request and starts its job at step 0; false when the message is used up.
bool StartJob(ST_MESSAGE_DEFAULT* pstMsg) {
  const SGN16 swJob = pstMsg->stJob.swJob;
  if (!QDX_ModulTakeRequest(&M(), pstMsg, FindJob(swJob), sizeof(ST_MESSAGE_SYST), ServeAtOnce)) return false;
  stSystIo.swRunJob = swJob;
  return true;
}

// iCheckNewJob: the message taken while a DC job waits. The reverse DC job
// of the same client and message number takes over the running one; any
// other message is refused.
bool iCheckNewJob(ST_MESSAGE_DEFAULT* pstMsg, SGN16 swJob) {
  if (pstMsg == nullptr) return false;
  // Example: DcOn waits for Q_UE and its client sends SYS_DC_OFF under the same message number.
  // The waiting answer message gets the new head and job code, so one answer goes out, for the off
  // job.
  const bool boTakeOver = M().ulRunClient == pstMsg->stKopf.ulClientModul &&
                          M().uwRunMessageNr == pstMsg->stKopf.uwMessageNr && pstMsg->stJob.swJob == swJob;
  if (!boTakeOver) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return false;
  }
  if (pstMsg->stJob.swAttribut == MODUL_NO_ANSWER) {
    M().swQuit = MODUL_NO_ANSWER;
    QDX_FreeMessage(&M().pstMessageOut);
  } else if (M().pstMessageOut != nullptr) {
    M().pstMessageOut->stKopf = pstMsg->stKopf;
    M().pstMessageOut->stJob.swJob = swJob;
  }
  M().ulStartTime = QDX_GetTimeUs();
  M().ulTimeout = pstMsg->stKopf.ulTimeout;
  M().pstMessageIn = pstMsg;
  M().pfFunc = swJob == SYS_DC_ON ? DcOn : DcOff;
  stSystIo.swRunJob = swJob;
  // Back to step 0, so that the RunStep at the end of the same QDX_SystemIo call switches the
  // control bit the other way.
  M().uwZustand1 = 0;
  return true;
}

SGN16 InverterOn(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      iSetControlBitsIo(CMD_RF);
      stSystIo.ulRfStartMs = GetTimems();
      m->uwZustand1 = 1;
      [[fallthrough]];
    case 1:
      // Tested before error and time limit, so an inverter that is already on counts as success
      // even in the call where the limit runs out.
      if (iGetStatusBitsIo(Q_RF)) return Result(0);
      if (iGetStatusBitsIo(Q_ERROR) || GetTimems() - stSystIo.ulRfStartMs > stSystIo.ulRfTimeoutMs) {
        // Withdrawn, so that the control processor cannot enable long after.
        iClrControlBitsIo(~CMD_RF);
        // Counts requests given up on time alone; one ended by Q_ERROR is left out.
        if (!iGetStatusBitsIo(Q_ERROR)) stSystIo.ulOnWithdrawn++;
        return Result(MODUL_ERROR - SYS_ERR_RF);
      }
      return MODUL_STEP_BUSY;
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 InverterOff(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      iClrControlBitsIo(~CMD_RF);
      m->uwZustand1 = 1;
      [[fallthrough]];
    case 1:
      if (!iGetStatusBitsIo(Q_RF)) return Result(0);
      // Reached only while Q_RF is still set: a brake error then ends the wait with an error.
      if (iGetStatusBitsIo(Q_BRAKE_ERR)) return Result(MODUL_DEFAULT);
      return MODUL_STEP_BUSY;
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 DcOn(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      iSetControlBitsIo(CMD_UE);
      m->uwZustand1 = 1;
      // Unlike the inverter jobs, the status is first looked at in the next call.
      return MODUL_STEP_BUSY;
    case 1:
      if (iGetStatusBitsIo(Q_UE)) return Result(0);
      if (iGetStatusBitsIo(Q_ERROR)) {
        iClrControlBitsIo(~CMD_UE);
        return Result(MODUL_ERROR - SYS_ERR_UE);
      }
      return MODUL_STEP_BUSY;
    default: return Result(MODUL_DEFAULT);
  }
}

SGN16 DcOff(ST_MODUL_DATA* m) {
  switch (m->uwZustand1) {
    case 0:
      QDX_FreeMessage(&m->pstMessageIn);
      iClrControlBitsIo(~CMD_UE);
      m->uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    case 1:
      if (!iGetStatusBitsIo(Q_UE)) return Result(0);
      return MODUL_STEP_BUSY;
    default: return Result(MODUL_DEFAULT);
  }
}

void RunStep() {
  const SGN16 sw = M().pfFunc(&M());
  if (sw != MODUL_STEP_BUSY) EndJob(sw);
}

// A message taken while a job runs; the caller then runs the (possibly new) step.
void TakeWhileRunning(ST_MESSAGE_DEFAULT* pstMsg) {
  if (pstMsg->stKopf.ulClientModul == MyBox()) {
    QDX_FreeMessage(&pstMsg);
    return;
  }
  const SGN16 swJob = stSystIo.swRunJob;
  // The order matters: the waiting job must be answered and ended before StartJob, because both
  // use the same module data. The off job's step 0 then runs in this same call.
  if (swJob == SYS_INVERTER_ON && pstMsg->stJob.swJob == SYS_INVERTER_OFF &&
      pstMsg->stKopf.ulServerModul == M().pstMyEntry->ulModulNumber) {
    // An inverter off ends a waiting inverter on: the request is withdrawn.
    iClrControlBitsIo(~CMD_RF);
    stSystIo.ulOnWithdrawn++;
    Result(MODUL_ERROR - SYS_ERR_RF);
    EndJob(MODUL_STEP_ERROR);
    StartJob(pstMsg);
    return;
  }
  // In step 1 the old request has already been freed by step 0, so pstMessageIn can take the new
  // one.
  if (M().uwZustand1 == 1 && (swJob == SYS_DC_ON || swJob == SYS_DC_OFF)) {
    iCheckNewJob(pstMsg, swJob == SYS_DC_ON ? SYS_DC_OFF : SYS_DC_ON);
    return;
  }
  QDX_ModulReject(pstMsg, MODUL_BESETZT);
}

void TakeRequest(ST_MESSAGE_DEFAULT* pstMsg) {
  if (StartJob(pstMsg)) RunStep();
}

}  // namespace

// One call per millisecond in the 1 ms slot: at most one message, then the running step.
void QDX_SystemIo(void* pvModulDir) {
  if (!M().boInit) {
    auto* pstDir = static_cast<ST_MODUL_DIRECTORY*>(pvModulDir);
    ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, "SystemIo");
    // boInit stays 0, so the binding is tried again on the next call and no message is read before
    // it succeeds.
    if (pstEntry == nullptr || pstEntry->pvMessageBox == nullptr) return;
    M().pstModulDir = pstDir;
    M().pstMyEntry = pstEntry;
    pstEntry->pvModulData = &stSystIo;
    stSystIo.ulRfTimeoutMs = SYSIO_RF_TIMEOUT_MS;
    M().boInit = 1;
  }
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(static_cast<OS_EVENT*>(M().pstMyEntry->pvMessageBox)));
  if (M().uwZustand0 == 0) {
    if (pstMsg != nullptr) TakeRequest(pstMsg);
    return;
  }
  if (pstMsg != nullptr) {
    TakeWhileRunning(pstMsg);
    // The old job may have ended without a new one starting; pfFunc is then null and must not be
    // called.
    if (M().uwZustand0 == 0) return;
  }
  RunStep();
}

}  // namespace sysfw
