// The command front end: its task loop, the job functions that build and
// forward the command-server request and wait for its answer, the poll that
// takes the requester's follow-ups and the database's Updates meanwhile,
// Init and Update.
#include "Global/Kommando/Command.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"

namespace sysfw {

// Runs one motion job at a time for a client, turning a short request into a command-server
// message filled from stored parameters. QDX_Command receives messages and passes them to Take,
// which starts a job or, while uwZustand0 is 1, feeds the message to the running one. Forward
// sends the request and returns busy, so the loop stays free to receive; iGetCmdMessage then
// decides whether the next message ends, alters or leaves the job. Finish sends the prepared
// answer and makes room for the next request. Init must come first: it looks up the entries that
// sending and polling use.
ST_CMD_MODUL stCmd;

namespace {

// Poll results of the front end.
constexpr SGN16 FE_ANSWER = 0, FE_BREAK = 2, FE_OVR = 3, FE_UPDATE = 5;

// This box number is the client address in requests to the server, so a message carrying it as
// client is an answer to this module.
UNS32 MyBox(const ST_CMD_MODUL& m) { return QDX_BoxToClient(m.ModulData.pstMyEntry->pvMessageBox); }

// ---- tables ----

struct ST_CMD_PARA {
  UNS32 ulId;
  void* pvField;
  // True for a 16-bit target field; a 32-bit store there would overwrite the neighbouring member
  // of stCmdJob.
  bool bo16;
};
// One table serves two ends: QDX_Command publishes its numbers as the module's input parameters,
// and TakeValue searches it to find where a value belongs.
const ST_CMD_PARA astPara[] = {
    {IdS(36), &stCmd.stCmdJob.slSpeedSetPoint, false},
    {IdS(41), &stCmd.stCmdJob.slHomeSpeed, false},
    {IdS(42), &stCmd.stCmdJob.ulHomeAcc, false},
    {IdS(52), &stCmd.stCmdJob.slSetPosition, false},
    {IdS(80), &stCmd.stCmdJob.swTorqueSetPoint, true},
    {IdS(136), &stCmd.stCmdJob.ulAcc, false},
    {IdS(137), &stCmd.stCmdJob.slDec, false},
    {IdS(147), &stCmd.stCmdJob.uwHomeParameter1, true},
    {IdS(150), &stCmd.stCmdJob.slHomeOffset, false},
    {IdS(153), &stCmd.stCmdJob.slEndPosition, false},
    {IdS(180), &stCmd.stCmdJob.slEndPositionAdd, false},
    {IdS(222), &stCmd.stCmdJob.slSpeedPosition, false},
    {IdS(530), &stCmd.stCmdJob.uwClampingTorque, true},
    {IdP(156), &stCmd.stCmdJob.uwModeParameter, true},
    {IdP(158), &stCmd.stCmdJob.uwHomeParameter2, true},
    {IdP(172), &stCmd.stCmdJob.slCamSpeed, false},
    {IdP(173), &stCmd.stCmdJob.ulSercosService, false},
    {IdP(188), &stCmd.stCmdJob.ulJerk, false},
};
static_assert(sizeof astPara / sizeof astPara[0] == 18);
ST_MODUL_PARA_IN stParameterIn;

// Stores an Update's value; false for a parameter not in the list.
bool TakeValue(const ST_MESSAGE_UPDATE* pstUpd) {
  const UN_UPDATE_DATUM v = pstUpd->stUpdate.unData;
  for (const ST_CMD_PARA& p : astPara) {
    if (p.ulId != pstUpd->stUpdate.unParameterNr) continue;
    if (p.bo16) *static_cast<UNS16*>(p.pvField) = v.uwData[0];
    // The jerk time is a 16-bit value.
    else if (p.ulId == IdP(188))
      *static_cast<UNS32*>(p.pvField) = v.uwData[0];
    else
      *static_cast<UNS32*>(p.pvField) = v.ulData;
    return true;
  }
  return false;
}

// ---- the request to the server ----

bool SendToServer(ST_CMD_MODUL& m) {
  ST_CMD_JOB& j = m.stCmdJob;
  UNS08 ubErr = 0;
  auto* pstReq = static_cast<ST_MESSAGE_CMD1*>(QDX_MemAlloc(sizeof(ST_MESSAGE_CMD1), &ubErr));
  if (pstReq == nullptr) return false;
  // Only the members of the chosen layout are filled below, so the rest must already be zero.
  std::memset(pstReq, 0, sizeof(ST_MESSAGE_CMD1));
  // The base length of 8 stands for a job without payload; each layout adds its own bytes, for
  // example 8 + 4 = 12 for one 32-bit speed.
  UNS32 ulLen = 8;
  UN_MESSAGE_CMD1& d = pstReq->unData;
  // The server reads the payload by the code it receives: a follow-up goes
  // out in its own layout. Only an abort of a positioning job keeps that
  // job's form.
  const bool boPositioning = m.swRunJob == CMD_POSITION_ABSOLUT || m.swRunJob == CMD_POSITION_RELATIV;
  // Only the layout is switched here, the code sent stays swNewJob: an abort during
  // CMD_POSITION_RELATIV goes out as CMD_ABORT with the 28-byte position form, an abort of a
  // homing job with 8 bytes.
  const SGN16 swLayout = j.swNewJob == CMD_ABORT && boPositioning ? m.swRunJob : j.swNewJob;
  switch (swLayout) {
    case CMD_CHANGE_OPERATION_MODE:
      ulLen = 16;
      d.stCmdOperationMode = {j.uwOperationMode, 0, 0};
      break;
    case CMD_TORQUE_CONTROL:
    case CMD_TORQUE_CONTROL0:
      ulLen = 12;
      d.stCmdTorque = {j.swActTorqueSetPoint, 0};
      break;
    case CMD_SPEED_CONTROL:
    case CMD_SPEED_CONTROL0:
      ulLen = 12;
      d.stCmdSpeed = {j.slActSpeedSetPoint};
      break;
    case CMD_HOME: {
      // Four 16-bit and eight 32-bit values make 40 bytes, plus the base 8.
      ulLen = 48;
      // With the bit set, one parameter supplies both ramps: ulHomeAcc 500 gives acceleration 500
      // and deceleration -500. Otherwise the general ulAcc and slDec apply.
      const bool boHomeAcc = (j.ulSercosService & 0x20) != 0;
      d.stCmdHome = {j.uwHomeParameter1,
                     j.uwHomeParameter2,
                     j.uwClampingTorque,
                     0,
                     j.slEndPosition,
                     j.slHomeSpeed,
                     j.slCamSpeed,
                     j.slHomeOffset,
                     j.slSetPosition,
                     boHomeAcc ? j.ulHomeAcc : j.ulAcc,
                     boHomeAcc ? -static_cast<SGN32>(j.ulHomeAcc) : j.slDec,
                     j.ulJerk};
      break;
    }
    case CMD_POSITION_ABSOLUT:
    case CMD_POSITION_RELATIV:
      ulLen = 28;
      d.stCmdPosition = {j.slSpeedPosition, swLayout == CMD_POSITION_ABSOLUT ? j.slEndPosition : j.slEndPositionAdd,
                         j.ulAcc, j.slDec, j.ulJerk};
      break;
    default: break;
  }
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstReq), m.pstCmdEntry->ulModulNumber, MyBox(m), 0, ulLen,
                  j.swNewJob, 0);
  // A failed post returns false just like a failed allocation, so Forward reports both as
  // MODUL_ALLOC_FREE.
  return QDX_PostMessage(QDX_BoxToClient(m.pstCmdEntry->pvMessageBox), pstReq) == OS_NO_ERR;
}

// A request the poll does not take goes back busy, unless it wants no answer.
void ReturnBusy(ST_MESSAGE_DEFAULT* pstMsg, const ST_CMD_MODUL& m) {
  // Answers and messages for other modules are not requests to this one; they are freed, never
  // sent back.
  const bool boRequest = pstMsg->stKopf.ulServerModul == CMD_MODUL_NR && pstMsg->stKopf.ulClientModul != MyBox(m);
  if (!boRequest || pstMsg->stJob.swAttribut == MODUL_NO_ANSWER || pstMsg->stKopf.ulClientModul == MODUL_NO_CLIENT) {
    QDX_FreeMessage(&pstMsg);
    return;
  }
  pstMsg->stJob.swAttribut = MODUL_BESETZT;
  pstMsg->stJob.ulLen = MODUL_JOB_LEN;
  pstMsg->stKopf.ulTimeout = 8;
  QDX_PostMessage(pstMsg->stKopf.ulClientModul, pstMsg);
}

// ---- the poll ----

SGN16 iGetCmdMessage(ST_CMD_MODUL& m, ST_MESSAGE_DEFAULT* pstMsg) {
  ST_CMD_JOB& j = m.stCmdJob;
  const ST_MESSAGE_KOPF k = pstMsg->stKopf;
  if (k.ulServerModul == m.pstCmdEntry->ulModulNumber && k.ulClientModul == MyBox(m)) {
    // The server's error reaches the requester unchanged.
    const SGN16 swAttr = pstMsg->stJob.swAttribut;
    // The attribute has to be read before this call, since the message is gone afterwards.
    QDX_FreeMessage(&pstMsg);
    return swAttr < 0 ? swAttr : FE_ANSWER;
  }
  if (k.ulServerModul == CMD_MODUL_NR && pstMsg->stJob.swJob == MODUL_UPDATE &&
      k.ulClientModul == QDX_BoxToClient(m.pstDbEntry->pvMessageBox)) {
    // Changes only the stored parameter. A running speed job keeps its slActSpeedSetPoint until
    // the requester sends CMD_SPEED_CONTROL again, which copies the new slSpeedSetPoint.
    TakeValue(reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstMsg));
    SGN16 swResult = FE_UPDATE;
    if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER) {
      UNS08 ubErr = 0;
      // The Update needs an answer of its own, because pstMessageOut is reserved for the requester
      // of the running job.
      auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
      if (pstAns == nullptr) {
        swResult = MODUL_ALLOC_FREE;
      } else {
        QDX_FillRequest(pstAns, k.ulServerModul, k.ulClientModul, k.uwMessageNr, MODUL_JOB_LEN, MODUL_UPDATE, 0);
        pstAns->stKopf.ulVersion = k.ulVersion;
        QDX_PostMessage(k.ulClientModul, pstAns);
      }
    }
    QDX_FreeMessage(&pstMsg);
    return swResult;
  }
  // Client and message number must both match those Take stored at the start; the same client with
  // another number is treated as a stranger.
  if (k.ulServerModul == CMD_MODUL_NR && k.ulClientModul == j.ulCmdClient && k.uwMessageNr == j.uwCmdClientInstance) {
    SGN16 swResult = FE_OVR;
    switch (pstMsg->stJob.swJob) {
      case CMD_ABORT:
        j.swNewJob = CMD_ABORT;
        swResult = FE_BREAK;
        break;
      case CMD_SPEED_CONTROL:
        j.slActSpeedSetPoint = j.slSpeedSetPoint;
        j.swNewJob = CMD_SPEED_CONTROL;
        break;
      case CMD_SPEED_CONTROL0:
        // Stopping is sent as ordinary speed control with set point 0, as Forward does for a job
        // that starts with this code.
        j.slActSpeedSetPoint = 0;
        j.swNewJob = CMD_SPEED_CONTROL;
        break;
      case CMD_HOME: j.swNewJob = CMD_HOME; break;
      default: ReturnBusy(pstMsg, m); return CMD_ERR_FAULT_JOB;
    }
    QDX_FreeMessage(&pstMsg);
    return swResult;
  }
  // Another client's request comes back busy; the running job ends.
  ReturnBusy(pstMsg, m);
  return MODUL_AUFTRAG_ERR;
}

// ---- jobs ----

SGN16 EndWith(ST_CMD_MODUL& m, SGN16 swCode) {
  // Without an answer message, as for MODUL_NO_ANSWER, the code is dropped and Finish records 0 as
  // the last result.
  if (m.ModulData.pstMessageOut != nullptr) m.ModulData.pstMessageOut->stJob.swAttribut = swCode;
  m.ModulData.uwZustand1 = 0;
  return MODUL_STEP_ERROR;
}

// The pattern of every forwarding job: values set, request sent, answer awaited.
SGN16 Forward(ST_CMD_MODUL& m) {
  ST_MODUL_DATA& md = m.ModulData;
  ST_CMD_JOB& j = m.stCmdJob;
  switch (md.uwZustand1) {
    case 0: {
      // The job code and mode number must be taken out here, before the request is freed below.
      const SGN16 swJob = md.pstMessageIn->stJob.swJob;
      j.swNewJob = swJob;
      if (swJob == CMD_TORQUE_CONTROL || swJob == CMD_TORQUE_CONTROL0) {
        j.swActTorqueSetPoint = swJob == CMD_TORQUE_CONTROL ? j.swTorqueSetPoint : static_cast<SGN16>(0);
        j.swNewJob = CMD_TORQUE_CONTROL;
      } else if (swJob == CMD_SPEED_CONTROL || swJob == CMD_SPEED_CONTROL0) {
        j.slActSpeedSetPoint = swJob == CMD_SPEED_CONTROL ? j.slSpeedSetPoint : 0;
        j.swNewJob = CMD_SPEED_CONTROL;
      } else if (swJob == CMD_CHANGE_OPERATION_MODE) {
        j.uwOperationMode = reinterpret_cast<const ST_MESSAGE_CMD*>(md.pstMessageIn)->unData.uwOperationMode;
      }
      QDX_FreeMessage(&md.pstMessageIn);
      [[fallthrough]];
    }
    case 1:
      if (!SendToServer(m)) return EndWith(m, MODUL_ALLOC_FREE);
      md.uwZustand1 = 2;
      return MODUL_STEP_BUSY;
    case 2: {
      ST_MESSAGE_DEFAULT* pstMsg = md.pstMessageIn;
      // The poll disposes of the message, so the module's pointer is cleared first to avoid
      // leaving it dangling.
      md.pstMessageIn = nullptr;
      if (pstMsg == nullptr) return MODUL_STEP_BUSY;
      const SGN16 r = iGetCmdMessage(m, pstMsg);
      if (r < 0) return EndWith(m, r);
      if (r == FE_BREAK || r == FE_OVR) {
        // An abort or changed set point goes out as a further request while the state stays 2, so
        // the job still ends only with a server answer.
        if (!SendToServer(m)) return EndWith(m, MODUL_ALLOC_FREE);
        return MODUL_STEP_BUSY;
      }
      if (r == FE_UPDATE) return MODUL_STEP_BUSY;
      md.uwZustand1 = 0;
      return MODUL_STEP_DONE;
    }
    default: QDX_FreeMessage(&md.pstMessageIn); return EndWith(m, MODUL_DEFAULT);
  }
}

SGN16 Init(ST_CMD_MODUL& m) {
  QDX_FreeMessage(&m.ModulData.pstMessageIn);
  m.pstDbEntry = QDX_GetModulDirEntry(m.ModulData.pstModulDir, "DataBase");
  m.pstCmdEntry = QDX_GetModulDirEntry(m.ModulData.pstModulDir, "CommandServer");
  if (m.pstDbEntry == nullptr || m.pstCmdEntry == nullptr) return EndWith(m, MODUL_NO_ENTRY);
  m.ModulData.boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 Update(ST_CMD_MODUL& m) {
  TakeValue(reinterpret_cast<const ST_MESSAGE_UPDATE*>(m.ModulData.pstMessageIn));
  QDX_FreeMessage(&m.ModulData.pstMessageIn);
  return MODUL_STEP_DONE;
}

// ---- the task loop ----

void Refuse(ST_CMD_MODUL& m, ST_MESSAGE_DEFAULT* pstReq, SGN16 swCode) {
  // Take may already have allocated the answer when it finds the job code unknown; the request
  // itself carries the refusal instead.
  QDX_FreeMessage(&m.ModulData.pstMessageOut);
  if (pstReq->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&pstReq);
  } else {
    pstReq->stJob.swAttribut = swCode;
    pstReq->stJob.ulLen = MODUL_JOB_LEN;
    pstReq->stKopf.ulTimeout = 8;
    QDX_PostMessage(pstReq->stKopf.ulClientModul, pstReq);
  }
  m.ModulData.pstMessageIn = nullptr;
  m.ModulData.uwZustand0 = 0;
  m.stCounters.ulRefused++;
}

// MODUL_UPDATE is the lowest code accepted and CMD_POSITION_RELATIV the highest; a new job code
// outside this range is refused until the bounds are moved.
bool Known(SGN16 swJob) { return swJob >= MODUL_UPDATE && swJob != 0 && swJob <= CMD_POSITION_RELATIV; }

SGN16 RunJob(ST_CMD_MODUL& m) {
  if (m.swRunJob == MODUL_INIT) return Init(m);
  if (m.swRunJob == MODUL_UPDATE) return Update(m);
  return Forward(m);
}

void Finish(ST_CMD_MODUL& m, SGN16 swStep) {
  ST_MODUL_DATA& md = m.ModulData;
  SGN16 swResult = 0;
  if (md.pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(md.pstMessageOut, swStep, md.ulStartTime, md.ulTimeout, &md.ulMaxTime);
    swResult = md.pstMessageOut->stJob.swAttribut;
    md.pstMessageOut = nullptr;
  }
  // Codes of zero or below leave the served and failed counters alone, but still show up as the
  // last job.
  if (m.swRunJob > 0) {
    if (swStep == MODUL_STEP_DONE)
      m.stCounters.ulServed++;
    else
      m.stCounters.ulFailed++;
  }
  m.stCounters.swLastJob = m.swRunJob;
  m.stCounters.swLastResult = swResult;
  md.uwZustand0 = 0;
}

void Take(ST_CMD_MODUL& m, ST_MESSAGE_DEFAULT* pstMsg) {
  ST_MODUL_DATA& md = m.ModulData;
  // While a job runs, nothing is checked here; sorting the message is left to the job.
  if (md.uwZustand0 == 1) {
    md.pstMessageIn = pstMsg;
    const SGN16 swStep = RunJob(m);
    if (swStep != MODUL_STEP_BUSY) Finish(m, swStep);
    return;
  }
  // A stray answer.
  if (pstMsg->stKopf.ulClientModul == MyBox(m)) {
    QDX_FreeMessage(&pstMsg);
    return;
  }
  if (pstMsg->stKopf.ulServerModul != CMD_MODUL_NR) return Refuse(m, pstMsg, MODUL_AUFTRAG_ERR);
  md.swQuit = pstMsg->stJob.swAttribut;
  if (md.swQuit != MODUL_NO_ANSWER) {
    // The answer is reserved before the job starts, so a lack of memory is reported before
    // anything reaches the server.
    md.pstMessageOut = QDX_ModulNewAnswer(pstMsg, sizeof(ST_MESSAGE_CMD));
    if (md.pstMessageOut == nullptr) return Refuse(m, pstMsg, MODUL_ALLOC_FREE);
  }
  if (!Known(pstMsg->stJob.swJob)) return Refuse(m, pstMsg, MODUL_AUFTRAG_ERR);
  m.swRunJob = pstMsg->stJob.swJob;
  md.ulStartTime = QDX_GetTimeUs();
  md.ulTimeout = pstMsg->stKopf.ulTimeout;
  m.stCmdJob.ulCmdClient = pstMsg->stKopf.ulClientModul;
  m.stCmdJob.uwCmdClientInstance = pstMsg->stKopf.uwMessageNr;
  md.uwZustand1 = 0;
  md.uwZustand0 = 1;
  md.pstMessageIn = pstMsg;
  // The first call carries a forwarding job up to the sent request and returns busy; Init and
  // Update finish within it.
  const SGN16 swStep = RunJob(m);
  if (swStep != MODUL_STEP_BUSY) Finish(m, swStep);
}

}  // namespace

void QDX_Command(void* pvModulDir) {
  ST_CMD_MODUL& m = stCmd;
  ST_MODUL_DATA& md = m.ModulData;
  if (!md.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &md, "Command")) return;
    stParameterIn.uwCnt = sizeof astPara / sizeof astPara[0];
    for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) stParameterIn.ulParameterNr[0][i] = astPara[i].ulId;
    // The entry keeps a pointer, so the list must have static lifetime.
    md.pstMyEntry->pstParameterIn = &stParameterIn;
  }
  auto* pvBox = static_cast<OS_EVENT*>(md.pstMyEntry->pvMessageBox);
  for (;;) {
    UNS08 ubErr = 0;
    // A timeout of 0 makes OSQPend wait without limit, so the task uses no processor time between
    // messages.
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
    if (pstMsg != nullptr) Take(m, pstMsg);
  }
}

}  // namespace sysfw
