// The command server: its cycle in the 1 ms slot (enable supervision,
// intake, the running job), the message poll of a running job, the
// sub-requests to SystemCommand, the interpolator, the DataBase and Measure,
// and the jobs: abort, operation mode, torque and speed control, absolute and
// relative positioning, measurement, clearing the reference point, the fixed
// stop, Init and Update. Homing and setting the absolute position are in
// CommandHome.cpp.
#include "Global/Kommando/CommandServer.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/CommandServerIntern.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/ErrorSources.h"
#include "common/SpiLink.h"

namespace sysfw {

// The single instance keeps whatever a job needs between two cycles, as a step returns after
// sending a request and goes on when the answer has come.
ST_CMD_SERVER stCmdServer;

namespace cmd {

// ---- tables ----

namespace {

// A code and the place where its address goes. Init walks the table and ends at the entry with
// code 0.
struct ST_CMD1_DATA {
  UNS16 uwCode;
  void** ppvAdresse;
};
constexpr UNS16 CMD_ID_OPERATION_MODE = 40005, CMD_ID_RING = 40002;
// Position reads the operation mode and the position value through these pointers. Init stores an
// address only if it is not null, and fails otherwise.
const ST_CMD1_DATA stCmd1Data[] = {
    {CMD_ID_OPERATION_MODE, reinterpret_cast<void**>(&stCmdServer.puwBa)},
    {CMD_ID_RING, reinterpret_cast<void**>(&stCmdServer.pslSpiControl)},
    {0, nullptr},
};
constexpr UNS32 CMD_CODE_RF_ON = 33031;

// The parameters whose changes reach TakeUpdate. An entry added here needs a case there, or the
// update is answered with MODUL_DEFAULT.
constexpr UNS32 aulParameterIn[] = {IdS(126), IdS(159), IdS(532), IdP(185), IdP(402)};
ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;

// Fills the tables that the directory entry points to. They are static because the entry keeps
// their addresses after this call.
void FirstCall(ST_CMD_SERVER& s) {
  stParameterIn.uwCnt = sizeof aulParameterIn / sizeof aulParameterIn[0];
  for (UNS32 i = 0; i < stParameterIn.uwCnt; i++) stParameterIn.ulParameterNr[0][i] = aulParameterIn[i];
  // The home switch S-0-0400, written by the master through the copy lists.
  stModulParameter.uwCnt = 1;
  stModulParameter.stModulPara[0][0] = {{IdS(400)}, 1, 0, &stApi.stCam.uwCam};
  stModulMessage.uwCnt = 3;
  stModulMessage.stModulMessage[0][0] = {403, STATUS_INT_REFERENCE, 2, 0, &stApi.ulStatusInt};
  stModulMessage.stModulMessage[0][1] = {33034, STATUS_INT_CMD_SERVER, 2, 0, &stApi.ulStatusInt};
  stModulMessage.stModulMessage[0][2] = {33036, STATUS_INT_REFERENCE, 2, 0, &stApi.ulStatusInt};
  s.ModulData.pstMyEntry->pstParameterIn = &stParameterIn;
  s.ModulData.pstMyEntry->pstParameterOut = &stModulParameter;
  s.ModulData.pstMyEntry->pstMessageOut = &stModulMessage;
}

}  // namespace

// ---- small helpers ----

UNS32 MyBox(const ST_CMD_SERVER& s) { return QDX_BoxToClient(s.ModulData.pstMyEntry->pvMessageBox); }
// Read afresh on each call; the homing steps wait for acknowledge bits in it.
UNS32 CtlState() { return stSpiStatus[SPI_CHANNEL_CTL][SPI_BLOCK_RT].unStat.stRt.ulState; }
ST_MESSAGE_CMD1* Out(ST_CMD_SERVER& s) { return reinterpret_cast<ST_MESSAGE_CMD1*>(s.ModulData.pstMessageOut); }
// The pointer is valid until FreeIn or the next awaited answer, which replaces the message.
ST_MESSAGE_CMD1* In(ST_CMD_SERVER& s) { return reinterpret_cast<ST_MESSAGE_CMD1*>(s.ModulData.pstMessageIn); }
void FreeIn(ST_CMD_SERVER& s) { QDX_FreeMessage(&s.ModulData.pstMessageIn); }

// Off as long as Init has not yet stored the address of the enable bit, so jobs that need the
// enable are refused until then.
bool RfOn(const ST_CMD_SERVER& s) { return s.stRfMessage.pvAdresse != nullptr && CheckBitMessage(&s.stRfMessage) != 0; }

// Ends a job with an error code. The code goes into the prepared answer if there is one, both
// states return to 0, and the return value makes Cycle call EndOfJob. A caller must return this
// value at once.
SGN16 End(ST_CMD_SERVER& s, SGN16 swCode) {
  if (ST_MESSAGE_CMD1* o = Out(s)) o->stJob.swAttribut = swCode;
  s.ModulData.uwZustand1 = 0;
  s.stCmdJob.uwZustand = 0;
  return MODUL_STEP_ERROR;
}

SGN16 ToAbort(ST_CMD_SERVER& s) {
  s.stCmdJob.uwZustand = 0;
  // Equals S_STATUS_SEND in XAbort: the request was already freed, so the step that frees it is
  // skipped. Changing that enum means changing this number.
  s.ModulData.uwZustand1 = 1;
  s.pfJob = XAbort;
  s.pfOnError = End;
  // A further break during the abort procedure starts it over instead of calling the handlers of
  // the old job.
  s.pfOnBreak = ToAbort;
  s.stCounters.ulAborted++;
  return MODUL_STEP_BUSY;
}

// ---- sub-requests ----

namespace {

// Builds a request with this server's box as the client, so the answer returns to the box that
// iGetCmdMessage reads. It returns false on a missing directory entry, no memory or a failed post.
// ulLen counts 8 bytes of job part plus payload, for example 12 for two 16-bit words.
bool Post(ST_CMD_SERVER& s, const ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulSize, SGN16 swJob, UNS32 ulLen,
          const void* pvPayload, UNS32 ulPayload, bool boAwaited) {
  if (pstTo == nullptr) return false;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstMsg == nullptr) return false;
  // Clears the part of the message that the payload does not cover.
  std::memset(pstMsg, 0, ulSize);
  QDX_FillRequest(pstMsg, pstTo->ulModulNumber, MyBox(s), 0, ulLen, swJob, 0);
  if (ulPayload != 0) std::memcpy(reinterpret_cast<UNS08*>(pstMsg) + sizeof(ST_MESSAGE_DEFAULT), pvPayload, ulPayload);
  if (boAwaited) {
    // The poll recognises the answer by this module number and job code. A second awaited request
    // would overwrite both, so a step sends one and waits for it.
    s.stCmdJob.ulCheckServer = pstTo->ulModulNumber;
    s.stCmdJob.swCheckJob = swJob;
    // Kept for sending again on a busy answer.
    std::memcpy(s.aubLastRequest, pstMsg, ulSize < sizeof s.aubLastRequest ? ulSize : sizeof s.aubLastRequest);
    s.ulLastRequestSize = ulSize;
    s.ulLastRequestBox = QDX_BoxToClient(pstTo->pvMessageBox);
  }
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pstMsg) == OS_NO_ERR;
}

constexpr UNS32 SYST_SIZE = 60, DTH_SIZE = sizeof(ST_MESSAGE_DTH), IPO_SIZE = sizeof(ST_MESSAGE_IPO);

}  // namespace

// Sends a fresh copy, since the first message now belongs to its receiver. The awaited module and
// job code stay as they were.
bool Resend(ST_CMD_SERVER& s) {
  UNS08 ubErr = 0;
  void* pvMsg = QDX_MemAlloc(s.ulLastRequestSize, &ubErr);
  if (pvMsg == nullptr) return false;
  std::memcpy(pvMsg, s.aubLastRequest, s.ulLastRequestSize);
  return QDX_PostMessage(s.ulLastRequestBox, pvMsg) == OS_NO_ERR;
}

bool iSetOperationMode(ST_CMD_SERVER& s, UNS16 uwMode) {
  const UNS16 auw[2] = {uwMode, 0};
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_CHANGE_OPERATION_MODE, 12, auw, sizeof auw, true);
}
// With boTemp the word after the parameter number is 1, otherwise 0. The calls in the jobs pass
// true.
bool iWriteParameter(ST_CMD_SERVER& s, UNS16 uwNr, UNS32 ulData, bool boTemp) {
  struct {
    UNS16 uwNr, uwTemp;
    UNS32 ulData;
  } st{uwNr, static_cast<UNS16>(boTemp ? 1 : 0), ulData};
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_WRITE_PARAMETER, 16, &st, sizeof st, true);
}
bool iReadParameter(ST_CMD_SERVER& s, UNS16 uwNr) {
  const UNS16 auw[2] = {uwNr, 0};
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_READ_PARAMETER, 12, auw, sizeof auw, true);
}
bool iGetStatusBits(ST_CMD_SERVER& s) {
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_GET_STATUS_BITS, 8, nullptr, 0, true);
}
// Latches the sync values; iReadSyncValue fetches them. The trigger's answer has to arrive before
// the read is sent.
bool iTriggerSyncValue(ST_CMD_SERVER& s) {
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_TRIGGER_SYNC_VALUE, 8, nullptr, 0, true);
}
bool iReadSyncValue(ST_CMD_SERVER& s) {
  return Post(s, s.pstSysEntry, SYST_SIZE, CMD_SYS_READ_SYNC_VALUE, 8, nullptr, 0, true);
}
// The length 24 is the 8-byte job part plus 16 bytes of element data, so just the first 16 bytes
// of the struct are sent.
bool iWriteDbParameter(ST_CMD_SERVER& s, UNS32 ulNr, UNS32 ulData) {
  ST_WRITE_ELEMENT st{};
  st.stReq.uwParameterTyp = 0;
  st.stReq.unParameterNr = {ulNr};
  st.stReq.uwParSetNr = 0;
  st.stReq.uwElementNr = 7;
  st.unData.ulData = ulData;
  return Post(s, s.pstDbEntry, DTH_SIZE, DTH_WRITE_ELEMENT, 24, &st, 16, true);
}
bool iReadDbParameter(ST_CMD_SERVER& s, UNS32 ulNr) {
  ST_READ_ELEMENT st{};
  st.unParameterNr = {ulNr};
  st.uwElementNr = 7;
  return Post(s, s.pstDbEntry, DTH_SIZE, DTH_READ_ELEMENT, 20, &st, sizeof st, true);
}
// Interpolator requests are not registered as awaited. Their answers are sorted by job code
// further down in iGetCmdMessage, so they can mix with a pending SystemCommand answer.
bool iIpoSetVariant(ST_CMD_SERVER& s, UNS16 uwVariant) {
  const UNS16 auw[2] = {static_cast<UNS16>(uwVariant & 0xFF), 0};
  return Post(s, s.pstIpoEntry, IPO_SIZE, IPO_SET_VARIANT, 12, auw, sizeof auw, false);
}
// The word 2 switches the status messages on and 4 switches them off.
bool iIpoStatus(ST_CMD_SERVER& s, bool boOn) {
  const UNS16 auw[2] = {static_cast<UNS16>(boOn ? 2 : 4), 0};
  return Post(s, s.pstIpoEntry, IPO_SIZE, IPO_GET_STATUS, 12, auw, sizeof auw, false);
}
// Builds the control from the job's fields, so the caller must have set uwIpoControl, position,
// speed and reference position before. The ramp variant gets jerk 0 and may be told that the
// reference position is not used; the others send the job's jerk.
bool iIpoControl(ST_CMD_SERVER& s, bool boRefPointUnused) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const bool boRamp = j.uwActIpoVariant == EN_IPO_VARIANT_1MS_A;
  ST_IPO_CONTROL c{};
  c.uwControl = j.uwIpoControl;
  c.slEndPosition = j.slIpoPosition;
  c.slSpeed = j.slIpoSpeed;
  c.ulAccel = j.ulAcc;
  c.slDecel = j.slDec;
  c.ulJerk = boRamp ? 0 : j.ulJerk;
  c.slRefPos = j.slXsPositionAlt;
  c.enControl = boRamp && boRefPointUnused ? EN_IPO_CONTROL_EXT_FLAG_REF_UNUSED : EN_IPO_CONTROL_EXT_FLAG_DEFAULT;
  // A start carries the newest values, so a pending override is fulfilled with it.
  if (j.uwIpoControl == IPO_CONTROL_START) j.boOverride = 0;
  return Post(s, s.pstIpoEntry, IPO_SIZE, IPO_SET_CONTROL, 40, &c, sizeof c, false);
}
bool iMeasure(ST_CMD_SERVER& s, SGN16 swJob) { return Post(s, s.pstMessEntry, SYST_SIZE, swJob, 8, nullptr, 0, false); }

// ---- the poll ----

namespace {

// Sends a request the poll does not take back to its sender with busy
// (unless it wants no answer), so that a waiting requester is released.
void ReturnBusy(ST_MESSAGE_DEFAULT* pstMsg, const ST_CMD_SERVER& s) {
  // Requests to this server from another client qualify; an answer or one of the server's own
  // messages is simply freed.
  const bool boRequest =
      pstMsg->stKopf.ulServerModul == CMD_SERVER_MODUL_NR && pstMsg->stKopf.ulClientModul != MyBox(s);
  if (!boRequest || pstMsg->stJob.swAttribut == MODUL_NO_ANSWER || pstMsg->stKopf.ulClientModul == MODUL_NO_CLIENT) {
    QDX_FreeMessage(&pstMsg);
    return;
  }
  // The same message is turned into the answer, shortened to its job part, so no memory is needed
  // to release the sender.
  pstMsg->stJob.swAttribut = MODUL_BESETZT;
  pstMsg->stJob.ulLen = MODUL_JOB_LEN;
  pstMsg->stKopf.ulTimeout = 8;
  QDX_PostMessage(pstMsg->stKopf.ulClientModul, pstMsg);
}

}  // namespace

// Takes one message at most and tells the running job what it was. The order of the checks
// matters: awaited answer, parameter update, new request of the same client, interpolator or
// measurement, and last a foreign request. Negative results are failures; MODUL_BESETZT asks for a
// resend.
SGN16 iGetCmdMessage(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  // Stays 1 when the box was empty and drops to 0 when a message was taken. iRfCheck uses this to
  // decide how to abort.
  j.boJobActive = 1;
  auto* pstMsg =
      static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(static_cast<OS_EVENT*>(s.ModulData.pstMyEntry->pvMessageBox)));
  if (pstMsg == nullptr) {
    // A requested abort is reported when the box is empty, so messages already waiting are handled
    // first.
    if (j.boAbort) {
      j.boAbort = 0;
      return CMD_MSG_BREAK;
    }
    return CMD_NO_MSG;
  }
  j.boJobActive = 0;
  const ST_MESSAGE_KOPF& k = pstMsg->stKopf;
  // The awaited module's answer.
  if (j.ulCheckServer != 0 && k.ulServerModul == j.ulCheckServer && k.ulClientModul == MyBox(s)) {
    const SGN16 swAttr = pstMsg->stJob.swAttribut;
    if (swAttr < 0) {
      QDX_FreeMessage(&pstMsg);
      // Busy is kept apart from the other failures because Await repeats the request instead of
      // ending the job.
      return swAttr == MODUL_BESETZT ? MODUL_BESETZT : MODUL_AUFTRAG_ERR;
    }
    if (pstMsg->stJob.swJob == j.swCheckJob) {
      // The answer replaces an older one still held. From here the step owns it and frees it with
      // FreeIn after reading the data.
      QDX_FreeMessage(&s.ModulData.pstMessageIn);
      s.ModulData.pstMessageIn = pstMsg;
      return CMD_MSG_ANSWER;
    }
    QDX_FreeMessage(&pstMsg);
    return MODUL_AUFTRAG_ERR;
  }
  // A parameter written meanwhile: answered and taken, the job goes on.
  if (k.ulServerModul == CMD_SERVER_MODUL_NR && pstMsg->stJob.swJob == MODUL_UPDATE && s.pstDbEntry != nullptr &&
      k.ulClientModul == QDX_BoxToClient(s.pstDbEntry->pvMessageBox)) {
    // The flag true makes TakeUpdate hold back a new interpolator variant until the job has ended.
    const SGN16 swResult = TakeUpdate(s, reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstMsg), true);
    if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER) {
      UNS08 ubErr = 0;
      auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
      if (pstAns != nullptr) {
        QDX_FillRequest(pstAns, k.ulServerModul, k.ulClientModul, k.uwMessageNr, MODUL_JOB_LEN, MODUL_UPDATE, swResult);
        pstAns->stKopf.ulTimeout = 0;
        QDX_PostMessage(k.ulClientModul, pstAns);
      }
    }
    QDX_FreeMessage(&pstMsg);
    return CMD_MSG_UPDATE;
  }
  // A new request of the running job's requester.
  if (k.ulServerModul == CMD_SERVER_MODUL_NR && k.ulClientModul == j.ulCheckClient && k.ulClientModul != MyBox(s)) {
    // Set for requests from the client whose job is running. A following start in iIpoControl
    // clears it again.
    j.boOverride = 1;
    const auto* pstReq = reinterpret_cast<const ST_MESSAGE_CMD1*>(pstMsg);
    const UN_MESSAGE_CMD1& d = pstReq->unData;
    SGN16 swResult = MODUL_AUFTRAG_ERR;
    switch (pstMsg->stJob.swJob) {
      case CMD_ABORT: {
        // The running job's requester gets exactly one answer: the one to the abort.
        QDX_FreeMessage(&s.ModulData.pstMessageOut);
        s.ModulData.swQuit = pstMsg->stJob.swAttribut;
        swResult = CMD_MSG_BREAK;
        // The abort takes over the answer slot: the old answer is dropped and a new one made from
        // the abort request, so the end of the job answers the abort. With no memory for it the
        // job fails instead.
        if (s.ModulData.swQuit != MODUL_NO_ANSWER) {
          s.ModulData.pstMessageOut = QDX_ModulNewAnswer(pstMsg, sizeof(ST_MESSAGE_CMD1));
          if (s.ModulData.pstMessageOut == nullptr) swResult = MODUL_ALLOC_FREE;
        }
        s.ModulData.ulStartTime = QDX_GetTimeUs();
        s.ModulData.ulTimeout = k.ulTimeout;
        break;
      }
      case CMD_SPEED_CONTROL:
        // SpeedControl writes slSpeed when the mode change is answered, so a value that arrives
        // before then is the one used.
        j.slSpeed = d.stCmdSpeed.slSpeedSetPoint;
        swResult = CMD_MSG_OVR;
        break;
      case CMD_HOME:
        j.slEndPosition = d.stCmdHome.slEndPosition;
        j.slSpeed = d.stCmdHome.slHomeSpeed;
        j.slCamSpeed = d.stCmdHome.slCamSpeed;
        j.ulAcc = d.stCmdHome.ulAcc;
        j.slDec = d.stCmdHome.slDec;
        swResult = CMD_MSG_OVR;
        break;
      case CMD_POSITION_ABSOLUT:
      case CMD_POSITION_RELATIV:
        // The new target only lands in the job's fields here. Position sees CMD_MSG_OVR and sends
        // it on with a new start edge.
        j.slEndPosition = d.stCmdPosition.slEndPosition;
        j.slSpeed = d.stCmdPosition.slSpeed;
        j.ulAcc = d.stCmdPosition.ulAcc;
        j.slDec = d.stCmdPosition.slDec;
        swResult = CMD_MSG_OVR;
        break;
      default: ReturnBusy(pstMsg, s); return MODUL_AUFTRAG_ERR;
    }
    QDX_FreeMessage(&pstMsg);
    return swResult;
  }
  SGN16 swResult = MODUL_AUFTRAG_ERR;
  // The interpolator's status is copied into the job, because the message is freed below and steps
  // test uwIpoStatus afterwards.
  if (k.ulServerModul == IPO_MODUL_NR && k.ulClientModul == MyBox(s)) {
    const SGN16 swJob = pstMsg->stJob.swJob;
    if (swJob == IPO_GET_STATUS) {
      j.uwIpoStatus = reinterpret_cast<const ST_MESSAGE_IPO*>(pstMsg)->unData.stIpoStatusRet.uwStatus;
      swResult = CMD_MSG_STATUS;
    } else if (swJob == IPO_SET_VARIANT) {
      swResult = CMD_MSG_ANSWER;
    } else if (swJob == IPO_SET_CONTROL) {
      swResult = CMD_MSG_CTRL;
    }
  } else if (s.pstMessEntry != nullptr && k.ulServerModul == s.pstMessEntry->ulModulNumber &&
             k.ulClientModul == MyBox(s)) {
    if (pstMsg->stJob.swJob == CMD_MEASURE_START)
      swResult = CMD_MESS_START;
    else if (pstMsg->stJob.swJob == CMD_MEASURE_STOP)
      swResult = CMD_MESS_STOP;
  } else {
    // Another client's request: it comes back busy; the running job ends.
    ReturnBusy(pstMsg, s);
    return MODUL_AUFTRAG_ERR;
  }
  QDX_FreeMessage(&pstMsg);
  return swResult;
}

bool Await(ST_CMD_SERVER& s, SGN16* pswRet, SGN16* pswPoll) {
  // Wraps the poll for job steps. On failure or break it calls the installed handler, puts its
  // result into pswRet and returns false, and the step must return that result unchanged.
  // Otherwise pswPoll tells what arrived, possibly nothing.
  SGN16 r = iGetCmdMessage(s);
  if (r == MODUL_BESETZT) {
    // After a resend the step sees an empty poll and keeps waiting in the same state.
    if (!Resend(s))
      r = MODUL_ALLOC_FREE;
    else
      r = CMD_NO_MSG;
  }
  if (r < 0) {
    *pswRet = s.pfOnError(s, r);
    return false;
  }
  if (r == CMD_MSG_BREAK) {
    *pswRet = s.pfOnBreak(s);
    return false;
  }
  *pswPoll = r;
  return true;
}

// ---- Update ----

SGN16 TakeUpdate(ST_CMD_SERVER& s, const ST_MESSAGE_UPDATE* pstUpd, bool boJobRunning) {
  ST_CMD1_JOB& j = s.stCmdJob;
  const UN_UPDATE_DATUM v = pstUpd->stUpdate.unData;
  switch (pstUpd->stUpdate.unParameterNr) {
    case IdS(126): j.uwTorqueLimit = v.uwData[0]; break;
    case IdS(159): j.slExcControl = v.slData; break;
    case IdS(532): j.uwLimitSwitch = v.uwData[0]; break;
    case IdP(402):
      // Steps compare and restore the variant during a job, so a change halfway would mix two
      // generators. EndOfJob applies the stored value.
      if (boJobRunning) {
        s.boVariantPending = 1;
        s.uwPendingVariant = v.uwData[0];
      } else {
        j.uwIpoVariant = j.uwActIpoVariant = v.uwData[0];
      }
      break;
    case IdP(185): {
      j.boMultiTurn = 0;
      j.boNoMove = 0;
      // The top four bits hold the encoder code if they are not 0, otherwise the lowest four do:
      // 0x3005 gives 3 and 0x0008 gives 8.
      const UNS16 uwHigh = static_cast<UNS16>((v.uwData[0] >> 12) & 0xF);
      const UNS16 uwCode = uwHigh != 0 ? uwHigh : static_cast<UNS16>(v.uwData[0] & 0xF);
      if (DthGdbTestAwgTyp(uwCode) != 0) {
        // boMultiTurn opens SetAbsolutePosition and sends Home to iHomeMultiturn; boNoMove lets
        // external homing without cam run without enable supervision.
        j.boMultiTurn = stApi.uwAbsEncoderTyp == 2 || stApi.uwAbsEncoderTyp == 4;
        j.boNoMove = stApi.uwAbsEncoderTyp == 1;
      } else {
        j.boNoMove = uwCode == 8;
      }
      break;
    }
    default: return MODUL_DEFAULT;
  }
  return MODUL_AUFTRAG_OK;
}

namespace {

// The same update as a job of its own, with the server idle, so a new variant takes effect at
// once.
SGN16 Update(ST_CMD_SERVER& s) {
  const SGN16 swResult = TakeUpdate(s, reinterpret_cast<const ST_MESSAGE_UPDATE*>(s.ModulData.pstMessageIn), false);
  FreeIn(s);
  if (swResult != MODUL_AUFTRAG_OK) return End(s, swResult);
  return MODUL_STEP_DONE;
}

// ---- Init ----

bool SendGetAddress(ST_CMD_SERVER& s, UNS16 uwTyp, UNS32 ulCode) {
  // Not registered as awaited, because Init reads the message box itself.
  ST_GET_ADDRESS st{0, uwTyp, {ulCode}};
  return Post(s, s.pstDbEntry, DTH_SIZE, DTH_GET_ADDRESS, 16, &st, sizeof st, false);
}

// First finds the four partner modules, then asks the DataBase for one address after another:
// state 1 waits for the enable bit, state 2 for the entries of stCmd1Data. The module counts as
// initialised when the last address is stored.
SGN16 Init(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  if (md.uwZustand1 == 0) {
    FreeIn(s);
    s.pstSysEntry = QDX_GetModulDirEntry(md.pstModulDir, "SystemCommand");
    s.pstIpoEntry = QDX_GetModulDirEntry(md.pstModulDir, "Ipo");
    s.pstDbEntry = QDX_GetModulDirEntry(md.pstModulDir, "DataBase");
    s.pstMessEntry = QDX_GetModulDirEntry(md.pstModulDir, "Measure");
    if (s.pstSysEntry == nullptr || s.pstIpoEntry == nullptr || s.pstDbEntry == nullptr || s.pstMessEntry == nullptr)
      return End(s, MODUL_NO_ENTRY);
    if (!SendGetAddress(s, 1, CMD_CODE_RF_ON)) return End(s, MODUL_ALLOC_FREE);
    md.uwZustand1 = 1;
    return MODUL_STEP_BUSY;
  }
  auto* pstAns = static_cast<ST_MESSAGE_DTH*>(OSQAccept(static_cast<OS_EVENT*>(md.pstMyEntry->pvMessageBox)));
  if (pstAns == nullptr) return MODUL_STEP_BUSY;
  const bool boFromDb = pstAns->stKopf.ulServerModul == s.pstDbEntry->ulModulNumber;
  const SGN16 swResult = pstAns->stJob.swAttribut;
  // Copied out before the message is released two lines below.
  const ST_GET_ADDRESS_RET r = pstAns->unDth.stGetAddressRet;
  UNS08 ubErr = 0;
  QDX_MemFree(pstAns, &ubErr);
  if (!boFromDb) return End(s, MODUL_AUFTRAG_ERR);
  const bool boRf = md.uwZustand1 == 1;
  // Busy repeats the same question; state and index stay unchanged.
  if (swResult == MODUL_BESETZT) {
    const bool boSent = boRf ? SendGetAddress(s, 1, CMD_CODE_RF_ON) : SendGetAddress(s, 0, stCmd1Data[s.uwIdx].uwCode);
    return boSent ? MODUL_STEP_BUSY : End(s, MODUL_ALLOC_FREE);
  }
  if (swResult < 0 || r.pvAddress == nullptr) return End(s, MODUL_AUFTRAG_ERR);
  if (boRf) {
    s.stRfMessage = {CMD_CODE_RF_ON, r.ulBitNr, r.uwLen, 0, r.pvAddress};
    // The request for entry 0 is sent by the common return below, which also sends the later ones.
    s.uwIdx = 0;
    md.uwZustand1 = 2;
  } else {
    *stCmd1Data[s.uwIdx].ppvAdresse = r.pvAddress;
    s.uwIdx++;
    if (stCmd1Data[s.uwIdx].uwCode == 0) {
      md.uwZustand1 = 0;
      md.boModulInit = 1;
      return MODUL_STEP_DONE;
    }
  }
  return SendGetAddress(s, 0, stCmd1Data[s.uwIdx].uwCode) ? MODUL_STEP_BUSY : End(s, MODUL_ALLOC_FREE);
}

}  // namespace

// ---- XAbort: the abort procedure ----

SGN16 XAbort(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  // The first two values are fixed by use: a job started by a request begins at 0, and ToAbort
  // enters at 1.
  enum : UNS16 { S_START, S_STATUS_SEND, S_STATUS, S_QSTOP, S_STOPPED_SEND, S_STOPPED, S_OFF, S_MODE };
  switch (md.uwZustand1) {
    // As a job of its own the abort still holds its request and frees it here. After ToAbort this
    // step is skipped.
    case S_START: FreeIn(s); [[fallthrough]];
    case S_STATUS_SEND:
      if (!iIpoStatus(s, false)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = S_STATUS;
      return MODUL_STEP_BUSY;
    case S_STATUS:
      // Only a status counts here.
      if (iGetCmdMessage(s) != CMD_MSG_STATUS) return MODUL_STEP_BUSY;
      // A moving generator is stopped first, then its control is cleared. If it is not active, the
      // procedure goes directly to the mode change.
      if (j.uwIpoStatus & IPO_STATUS_ACTIVE) {
        j.uwIpoControl = IPO_CONTROL_QUICKSTOP;
        if (!iIpoControl(s, false)) return End(s, MODUL_ALLOC_FREE);
        md.uwZustand1 = S_QSTOP;
        return MODUL_STEP_BUSY;
      }
      break;
    case S_QSTOP:
      if (iGetCmdMessage(s) != CMD_MSG_CTRL) return MODUL_STEP_BUSY;
      [[fallthrough]];
    case S_STOPPED_SEND:
      if (!iIpoStatus(s, false)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = S_STOPPED;
      return MODUL_STEP_BUSY;
    case S_STOPPED:
      if (iGetCmdMessage(s) != CMD_MSG_STATUS) return MODUL_STEP_BUSY;
      // Ready, or a status of 0, means stopped. Otherwise the status is asked for again, one
      // question per answer.
      if ((j.uwIpoStatus & IPO_STATUS_READY) == 0 && j.uwIpoStatus != 0) {
        md.uwZustand1 = S_STOPPED_SEND;
        return MODUL_STEP_BUSY;
      }
      j.uwIpoControl = 0;
      if (!iIpoControl(s, true)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = S_OFF;
      return MODUL_STEP_BUSY;
    case S_OFF:
      if (iGetCmdMessage(s) != CMD_MSG_CTRL) return MODUL_STEP_BUSY;
      break;
    case S_MODE: {
      SGN16 swRet = 0, swPoll = 0;
      // The only step of this procedure that reacts to failures and breaks; the waits before it
      // ignore results other than the expected one so that the stop is carried through.
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      j.swActJob = CMD_ABORT;
      FreeIn(s);
      j.boOverride = 0;
      md.uwZustand1 = 0;
      return MODUL_STEP_DONE;
    }
    default: return End(s, MODUL_DEFAULT);
  }
  // Into operation mode 11.
  if (!iSetOperationMode(s, CMD_BA_ABORT)) return End(s, MODUL_ALLOC_FREE);
  md.uwZustand1 = S_MODE;
  return MODUL_STEP_BUSY;
}

namespace {

// ---- OperationMode (job 2) ----

SGN16 OperationMode(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  // S_START to S_TAKEN are consecutive, and the range check below relies on S_TAKEN being the
  // highest.
  enum : UNS16 { S_START, S_NOT_TAKEN, S_TRIGGER, S_SYNC, S_MODE, S_TAKEN };
  SGN16 swRet = 0, swPoll = 0;
  if (md.uwZustand1 == S_START) {
    const ST_CMD_OPERATION_MODE& d = In(s)->unData.stCmdOperationMode;
    j.uwOperationMode = d.uwOperationMode;
    j.uwModeParameter = d.uwModeParameter;
    j.slMainSetPoint = d.slMainSetPoint;
    FreeIn(s);
    // The setpoint is withdrawn first. The mode is changed after the control processor has
    // confirmed this, so it does not use an old setpoint in the new mode.
    QDX_ClrControlBits(CMD_SWG);
    if (!iGetStatusBits(s)) return End(s, MODUL_ALLOC_FREE);
    md.uwZustand1 = S_NOT_TAKEN;
    return MODUL_STEP_BUSY;
  }
  if (md.uwZustand1 > S_TAKEN) return End(s, MODUL_DEFAULT);
  if (!Await(s, &swRet, &swPoll)) return swRet;
  if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
  // Both views are copied before the message is freed; the state decides which of them has a
  // meaning.
  const UNS32 ulWord = *reinterpret_cast<const UNS32*>(In(s)->unData.ubData);
  const ST_CMD_SYNC sync = *reinterpret_cast<const ST_CMD_SYNC*>(In(s)->unData.ubData);
  FreeIn(s);
  bool boSent = true;
  switch (md.uwZustand1) {
    case S_NOT_TAKEN:
      // The control processor has first to leave the setpoint hand-over.
      if (ulWord & Q_SWG) {
        boSent = iGetStatusBits(s);
        break;
      }
      // The client wants to start from the actual position: it is latched, read, put in place of
      // the main setpoint and returned in the answer.
      if (j.uwModeParameter & 0x10) {
        boSent = iTriggerSyncValue(s);
        md.uwZustand1 = S_TRIGGER;
        break;
      }
      md.uwZustand1 = S_MODE;
      break;
    case S_TRIGGER:
      boSent = iReadSyncValue(s);
      md.uwZustand1 = S_SYNC;
      break;
    case S_SYNC:
      j.slMainSetPoint = sync.slXsReal;
      md.uwZustand1 = S_MODE;
      break;
    case S_MODE:
      j.swActJob = CMD_CHANGE_OPERATION_MODE;
      // The setpoint becomes valid again only after the mode answer, and the job ends once the
      // control processor shows Q_SWG.
      QDX_SetControlBits(CMD_SWG);
      boSent = iGetStatusBits(s);
      md.uwZustand1 = S_TAKEN;
      return boSent ? MODUL_STEP_BUSY : End(s, MODUL_ALLOC_FREE);
    case S_TAKEN:
      if ((ulWord & Q_SWG) == 0) {
        boSent = iGetStatusBits(s);
        break;
      }
      md.uwZustand1 = 0;
      return MODUL_STEP_DONE;
    default: break;
  }
  if (!boSent) return End(s, MODUL_ALLOC_FREE);
  // True only when a case above has just moved on to S_MODE, so the mode request is sent once. The
  // setpoint is written before it, so that it is there when the new mode begins.
  if (md.uwZustand1 == S_MODE) {
    if (j.uwModeParameter & 0x20) stApi.stSollIst.slXset = j.slMainSetPoint;
    if (ST_MESSAGE_CMD1* o = Out(s)) {
      // 8 bytes of job part plus the 4-byte setpoint.
      o->stJob.ulLen = 12;
      o->unData.stCmdOperationModeRet.slMainSetPoint = (j.uwModeParameter & 0x10) ? j.slMainSetPoint : 0;
    }
    if (!iSetOperationMode(s, j.uwOperationMode)) return End(s, MODUL_ALLOC_FREE);
  }
  return MODUL_STEP_BUSY;
}

// ---- TorqueControl (job 3) and SpeedControl (job 5) ----

SGN16 ClearSetpointAndEnd(ST_CMD_SERVER& s, SGN16 swCode) {
  // Both setpoints are cleared, whichever job ran, so a failed job leaves no torque or speed
  // demand behind.
  stApi.stSollIst.swTorqueInt = 0;
  stApi.stSollIst.slNsetInt = 0;
  return End(s, swCode);
}
SGN16 ClearSetpointAndAbort(ST_CMD_SERVER& s) {
  stApi.stSollIst.swTorqueInt = 0;
  stApi.stSollIst.slNsetInt = 0;
  return ToAbort(s);
}

// The two jobs differ in the setpoint field and the mode. The setpoint is kept in the job until
// the mode change is answered.
SGN16 TorqueOrSpeed(ST_CMD_SERVER& s, bool boTorque) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  if (md.uwZustand1 == 0) {
    if (boTorque)
      j.swTorque = In(s)->unData.stCmdTorque.swTorqueSetPoint;
    else
      j.slSpeed = In(s)->unData.stCmdSpeed.slSpeedSetPoint;
    FreeIn(s);
    s.pfOnError = ClearSetpointAndEnd;
    s.pfOnBreak = ClearSetpointAndAbort;
    // Withdrawn before the change and given back after the setpoint is written, so the control
    // processor does not take a half-prepared value.
    QDX_ClrControlBits(CMD_SWG);
    if (!iSetOperationMode(s, boTorque ? CMD_BA_TORQUE : CMD_BA_SPEED)) return End(s, MODUL_ALLOC_FREE);
    md.uwZustand1 = 1;
    return MODUL_STEP_BUSY;
  }
  if (md.uwZustand1 != 1) return End(s, MODUL_DEFAULT);
  SGN16 swRet = 0, swPoll = 0;
  if (!Await(s, &swRet, &swPoll)) return swRet;
  if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
  FreeIn(s);
  // The setpoint only once the control processor is in the new mode; it stays after the job.
  if (boTorque) {
    j.swActJob = CMD_TORQUE_CONTROL;
    stApi.stSollIst.swTorqueInt = j.swTorque;
  } else {
    j.swActJob = CMD_SPEED_CONTROL;
    stApi.stSollIst.slNsetInt = j.slSpeed;
  }
  QDX_SetControlBits(CMD_SWG);
  md.uwZustand1 = 0;
  return MODUL_STEP_DONE;
}
SGN16 TorqueControl(ST_CMD_SERVER& s) { return TorqueOrSpeed(s, true); }
SGN16 SpeedControl(ST_CMD_SERVER& s) { return TorqueOrSpeed(s, false); }

// ---- PositionAbsolut (job 8) and PositionRelativ (job 9) ----

enum : UNS16 {
  P_START,
  P_VARIANT,
  P_STATUS_ON,
  P_MODE,
  P_TRIGGER,
  P_SYNC,
  P_RUN,
  P_TARGET,
  P_END,
};

// Tells the two jobs apart by the running job code, since both use the same step function.
bool Relative(const ST_CMD_SERVER& s) { return s.stCounters.swRunJob == CMD_POSITION_RELATIV; }
// True if the ramp generator is configured and the drive is already in interpolated position mode.
// Absolute moves then skip the variant, mode and sync steps.
bool RampInMode8(const ST_CMD_SERVER& s) {
  return s.stCmdJob.uwIpoVariant == EN_IPO_VARIANT_1MS_A && s.puwBa != nullptr && *s.puwBa == CMD_BA_IPO_POSITION;
}

// The interpolator off, then the error.
SGN16 PositionError(ST_CMD_SERVER& s, SGN16 swCode) {
  // The results are ignored, as the job fails with swCode in either case.
  iIpoStatus(s, false);
  s.stCmdJob.uwIpoControl = 0;
  iIpoControl(s, false);
  s.stCmdJob.boOverride = 0;
  return End(s, swCode);
}

// Fills speed and position for the next control. Call it after slXsPositionAlt is up to date: an
// absolute target of 5000 from 1200 becomes a distance of 3800 for the jerk generator, while the
// ramp gets 5000 itself.
void IpoTarget(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  j.slIpoSpeed = j.slSpeed;
  if (Relative(s)) {
    j.slIpoPosition = j.slEndPosition;
  } else if (j.uwActIpoVariant == EN_IPO_VARIANT_1MS_A) {
    j.slIpoPosition = j.slEndPosition;
  } else {
    // The jerk generator takes a distance.
    j.slIpoPosition = static_cast<SGN32>(static_cast<UNS32>(j.slEndPosition) - static_cast<UNS32>(j.slXsPositionAlt));
  }
}

SGN16 PositionStart(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  // Masks the target bit for the new move; P_RUN lets it in again when the generator has finished.
  stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits & ~RT_BIT_TARGET);
  if (!Relative(s) && RampInMode8(s)) {
    if (!iIpoStatus(s, true)) return PositionError(s, MODUL_ALLOC_FREE);
    md.uwZustand1 = P_STATUS_ON;
    return MODUL_STEP_BUSY;
  }
  if (!iIpoSetVariant(s, s.stCmdJob.uwIpoVariant)) return PositionError(s, MODUL_ALLOC_FREE);
  md.uwZustand1 = P_VARIANT;
  return MODUL_STEP_BUSY;
}

SGN16 Position(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  SGN16 swRet = 0, swPoll = 0;
  switch (md.uwZustand1) {
    case P_START: {
      // A reference into the request, so the fields are copied before FreeIn.
      const ST_CMD_POSITION& d = In(s)->unData.stCmdPosition;
      j.slSpeed = d.slSpeed;
      j.slEndPosition = d.slEndPosition;
      j.ulAcc = d.ulAcc;
      j.slDec = d.slDec;
      j.ulJerk = d.ulJerk;
      FreeIn(s);
      s.pfOnError = PositionError;
      // Already there with the ramp in position mode.
      if (!Relative(s) && RampInMode8(s) && s.pslSpiControl != nullptr && j.slEndPosition == *s.pslSpiControl)
        return MODUL_STEP_DONE;
      return PositionStart(s);
    }
    case P_VARIANT:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      if (!iIpoStatus(s, true)) return PositionError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = P_STATUS_ON;
      return MODUL_STEP_BUSY;
    case P_STATUS_ON:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_STATUS) return MODUL_STEP_BUSY;
      if (!Relative(s) && RampInMode8(s)) {
        j.slIpoSpeed = j.slSpeed;
        j.slIpoPosition = j.slEndPosition;
        // The present position setpoint serves as the start point, so no sync value has to be read
        // on this path.
        j.slXsPositionAlt = *s.pslSpiControl;
        j.uwIpoControl = IPO_CONTROL_START;
        if (!iIpoControl(s, true)) return PositionError(s, MODUL_ALLOC_FREE);
        md.uwZustand1 = P_RUN;
        return MODUL_STEP_BUSY;
      }
      QDX_ClrControlBits(CMD_SWG);
      if (!iSetOperationMode(s, CMD_BA_IPO_POSITION)) return PositionError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = P_MODE;
      return MODUL_STEP_BUSY;
    case P_MODE:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      // A relative move needs no actual position and starts right after the mode change. The
      // absolute one first fetches a sync value as its reference.
      if (Relative(s)) {
        j.swActJob = CMD_POSITION_RELATIV;
        IpoTarget(s);
        j.uwIpoControl = IPO_CONTROL_START;
        if (!iIpoControl(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
        md.uwZustand1 = P_RUN;
        return MODUL_STEP_BUSY;
      }
      j.swActJob = CMD_POSITION_ABSOLUT;
      if (!iTriggerSyncValue(s)) return PositionError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = P_TRIGGER;
      return MODUL_STEP_BUSY;
    case P_TRIGGER:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      if (!iReadSyncValue(s)) return PositionError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = P_SYNC;
      return MODUL_STEP_BUSY;
    case P_SYNC: {
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      j.slXsPositionAlt = reinterpret_cast<const ST_CMD_SYNC*>(In(s)->unData.ubData)->slXsReal;
      FreeIn(s);
      IpoTarget(s);
      j.uwIpoControl = IPO_CONTROL_START;
      if (!iIpoControl(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = P_RUN;
      return MODUL_STEP_BUSY;
    }
    case P_RUN:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll == CMD_MSG_STATUS) {
        // Active (also active and ready, as a start right after a move reports before the
        // generator has taken it up): the start edge ends, the setpoint becomes valid. Ready alone:
        // the generator has finished.
        if (j.uwIpoStatus & IPO_STATUS_ERROR) return PositionError(s, MODUL_AUFTRAG_ERR);
        if (j.uwIpoStatus & IPO_STATUS_ACTIVE) {
          j.uwIpoControl = 0;
          if (!iIpoControl(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
          QDX_SetControlBits(CMD_SWG);
        } else if (j.uwIpoStatus & IPO_STATUS_READY) {
          stApi.uwMaskRealTimeBits = static_cast<UNS16>(stApi.uwMaskRealTimeBits | RT_BIT_TARGET);
          md.uwZustand1 = P_TARGET;
        }
      } else if (swPoll == CMD_MSG_OVR) {
        // For an absolute move with the ramp the reference is renewed from the present setpoint
        // before the target is built.
        if (!Relative(s) && j.uwActIpoVariant == EN_IPO_VARIANT_1MS_A) j.slXsPositionAlt = *s.pslSpiControl;
        IpoTarget(s);
        // A start needs a change of the control word from 0. If the last word was 0 the start goes
        // out at once; if it was a start, 0 is sent first, and the control answer below then finds
        // boOverride set and sends the start.
        j.uwIpoControl = j.uwIpoControl == 0 ? IPO_CONTROL_START : 0;
        if (!iIpoControl(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
      } else if (swPoll == CMD_MSG_CTRL && j.uwIpoControl == 0 && j.boOverride) {
        // A pending override gets a fresh start edge.
        j.uwIpoControl = IPO_CONTROL_START;
        if (!iIpoControl(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
      }
      return MODUL_STEP_BUSY;
    case P_TARGET:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      // The generator has already finished, so a new target runs through the whole start sequence
      // again instead of just a new edge.
      if (swPoll == CMD_MSG_OVR && !Relative(s)) return PositionStart(s);
      if ((stApi.uwRealTimeBits & RT_BIT_TARGET) == 0) return MODUL_STEP_BUSY;
      j.uwIpoControl = 0;
      if (!iIpoControl(s, false) || !iIpoStatus(s, false)) return PositionError(s, MODUL_ALLOC_FREE);
      // The switch-off brings one more status message, and P_END waits for it so that it is not
      // left for the next job.
      md.uwZustand1 = P_END;
      return MODUL_STEP_BUSY;
    case P_END:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll == CMD_MSG_OVR && !Relative(s)) return PositionStart(s);
      if (swPoll != CMD_MSG_STATUS) return MODUL_STEP_BUSY;
      j.boOverride = 0;
      md.uwZustand1 = 0;
      return MODUL_STEP_DONE;
    default: return End(s, MODUL_DEFAULT);
  }
}

// ---- Measure (job 10) ----

SGN16 Measure(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  // Uses the poll directly instead of Await, because a break is the normal way to end this job and
  // must not lead to the abort procedure.
  switch (md.uwZustand1) {
    case 0:
      FreeIn(s);
      if (!iMeasure(s, CMD_MEASURE_START)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    case 1: {
      // The measurement lasts until its requester aborts it.
      const SGN16 r = iGetCmdMessage(s);
      // This includes a request from another client during the measurement, which the poll sends
      // back as busy.
      if (r == MODUL_AUFTRAG_ERR) return End(s, r);
      if (r != CMD_MSG_BREAK) return MODUL_STEP_BUSY;
      if (!iMeasure(s, CMD_MEASURE_STOP)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = 2;
      return MODUL_STEP_BUSY;
    }
    case 2: {
      const SGN16 r = iGetCmdMessage(s);
      if (r == MODUL_AUFTRAG_ERR) return End(s, r);
      if (r != CMD_MESS_STOP) return MODUL_STEP_BUSY;
      md.uwZustand1 = 0;
      // The poll has exchanged the answer for one to the abort request, so this success answers
      // the abort.
      return MODUL_STEP_DONE;
    }
    default: return End(s, MODUL_DEFAULT);
  }
}

// ---- ClearReferencePoint (job 11) ----

SGN16 ClearReferencePoint(ST_CMD_SERVER& s) {
  FreeIn(s);
  QDX_ClrStatusInt(STATUS_INT_REFERENCE);
  return MODUL_STEP_DONE;
}

// ---- FixPoint (job 12) ----

enum : UNS16 { F_START, F_EXC, F_TORQUE, F_WAIT, F_RESTORE_TORQUE, F_RESTORE_EXC };

// While the values go back, an abort changes nothing.
SGN16 KeepWaiting(ST_CMD_SERVER&) { return MODUL_STEP_BUSY; }

// Puts the torque limit back first and S-0-0159 after it. From here a failure ends the job
// directly, and breaks are ignored until both are written.
SGN16 FixPointRestore(ST_CMD_SERVER& s) {
  if (!iWriteParameter(s, 126, s.stCmdJob.uwTorqueLimit, true)) return End(s, MODUL_ALLOC_FREE);
  s.ModulData.uwZustand1 = F_RESTORE_TORQUE;
  s.pfOnError = End;
  s.pfOnBreak = KeepWaiting;
  return MODUL_STEP_BUSY;
}
// A failure or a break after S-0-0159 was opened: both values go back first.
SGN16 FixPointError(ST_CMD_SERVER& s, SGN16 swCode) {
  // Kept for F_RESTORE_EXC, which reports it once both values are back.
  s.stCmdJob.swErr = swCode;
  return FixPointRestore(s);
}
// swErr stays 0, so the job ends as done after the restore and the abort gets a positive answer.
SGN16 FixPointBreak(ST_CMD_SERVER& s) { return FixPointRestore(s); }

SGN16 FixPoint(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  SGN16 swRet = 0, swPoll = 0;
  switch (md.uwZustand1) {
    case F_START:
      j.uwClampingTorque = In(s)->unData.stCmdFixPoint.uwClampingTorque;
      FreeIn(s);
      j.swActJob = CMD_FIXPOINT;
      j.swErr = 0;
      s.pfOnError = FixPointError;
      s.pfOnBreak = FixPointBreak;
      // Nothing has been changed yet if this cannot be sent, so the job ends without a restore.
      if (!iWriteParameter(s, 159, 0x7FFFFFFF, true)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = F_EXC;
      return MODUL_STEP_BUSY;
    case F_EXC:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      // The first parameter is already changed, so from here on a failed send goes through the
      // restore.
      if (!iWriteParameter(s, 126, j.uwClampingTorque, true)) return FixPointError(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = F_TORQUE;
      return MODUL_STEP_BUSY;
    case F_TORQUE:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      j.uwZaehler = 0;
      md.uwZustand1 = F_WAIT;
      return MODUL_STEP_BUSY;
    case F_WAIT:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      // The fifth consecutive cycle above the threshold ends the wait.
      if ((stApi.uwRealTimeBits & RT_BIT_TORQUE_THRESHOLD) == 0) {
        j.uwZaehler = 0;
        return MODUL_STEP_BUSY;
      }
      // Four cycles above the threshold give 1 to 4 and keep waiting; the fifth gives 5 and starts
      // the restore.
      if (++j.uwZaehler <= 4) return MODUL_STEP_BUSY;
      j.uwZaehler = 0;
      return FixPointRestore(s);
    case F_RESTORE_TORQUE:
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      // The values written back are those last received through TakeUpdate, including changes made
      // while this job was running.
      if (!iWriteParameter(s, 159, static_cast<UNS32>(j.slExcControl), true)) return End(s, MODUL_ALLOC_FREE);
      md.uwZustand1 = F_RESTORE_EXC;
      return MODUL_STEP_BUSY;
    case F_RESTORE_EXC: {
      if (!Await(s, &swRet, &swPoll)) return swRet;
      if (swPoll != CMD_MSG_ANSWER) return MODUL_STEP_BUSY;
      FreeIn(s);
      md.uwZustand1 = 0;
      const SGN16 swErr = j.swErr;
      j.swErr = 0;
      return swErr != 0 ? End(s, swErr) : MODUL_STEP_DONE;
    }
    default: return End(s, MODUL_DEFAULT);
  }
}

// ---- job table ----

struct ST_CMD_JOB_ROW {
  // The code of a request, its step function and whether the controller enable is a condition for
  // starting.
  SGN16 swJob;
  PF_CMD_STEP pfStep;
  BOOLEAN boNeedsRf;  // the controller enable must be on at intake
};
SGN16 InitJob(ST_CMD_SERVER& s) { return Init(s); }
SGN16 UpdateJob(ST_CMD_SERVER& s) { return Update(s); }
// Absolute and relative positioning share one function. Home is listed without the enable because
// some of its procedures do without it; it sets boRfFkt itself for the others.
const ST_CMD_JOB_ROW astJobs[] = {
    {MODUL_UPDATE, UpdateJob, 0},
    {MODUL_INIT, InitJob, 0},
    {CMD_ABORT, XAbort, 1},
    {CMD_CHANGE_OPERATION_MODE, OperationMode, 0},
    {CMD_TORQUE_CONTROL, TorqueControl, 1},
    {CMD_SPEED_CONTROL, SpeedControl, 1},
    {CMD_HOME, Home, 0},
    {CMD_POSITION_ABSOLUT, Position, 1},
    {CMD_POSITION_RELATIV, Position, 1},
    {CMD_MEASUREMENT, Measure, 0},
    {CMD_CLR_REFPOINT, ClearReferencePoint, 0},
    {CMD_FIXPOINT, FixPoint, 1},
    {CMD_SETABSPOS, SetAbsolutePosition, 0},
};

// Returns null for an unknown code, which Intake refuses.
const ST_CMD_JOB_ROW* FindJob(SGN16 swJob) {
  for (const ST_CMD_JOB_ROW& r : astJobs)
    if (r.swJob == swJob) return &r;
  return nullptr;
}

// ---- the cycle ----

void Refuse(ST_CMD_SERVER& s, ST_MESSAGE_DEFAULT* pstReq, SGN16 swCode) {
  ST_MODUL_DATA& md = s.ModulData;
  QDX_FreeMessage(&md.pstMessageOut);
  // Sends the request itself back as the refusal, so it works even when no answer could be
  // allocated.
  if (pstReq != nullptr) {
    if (pstReq->stJob.swAttribut == MODUL_NO_ANSWER) {
      QDX_FreeMessage(&pstReq);
    } else {
      pstReq->stJob.swAttribut = swCode;
      pstReq->stJob.ulLen = MODUL_JOB_LEN;
      pstReq->stKopf.ulTimeout = 8;
      QDX_PostMessage(pstReq->stKopf.ulClientModul, pstReq);
    }
  }
  // The message has been freed or handed to its receiver, so the pointer must not be used again.
  md.pstMessageIn = nullptr;
  md.uwZustand0 = 0;
  md.uwZustand1 = 0;
  s.uwZustand2 = 0;
  s.stCounters.ulRefused++;
}

// The controller enable while a job runs; each branch acts once per loss.
void iRfCheck(ST_CMD_SERVER& s) {
  ST_CMD1_JOB& j = s.stCmdJob;
  // Acts only for a running job that set the busy status, which Intake does for positive job
  // codes.
  if ((stApi.ulStatusInt & STATUS_INT_CMD_SERVER) == 0 || s.ModulData.uwZustand0 != 1) return;
  if (j.boRfFkt) {
    if (RfOn(s)) return;
    j.boRfFkt = 0;
    // If the last poll found the box empty, the abort is left to the next poll, and the job's own
    // break handler can put its values back. Otherwise the job is switched to the abort procedure
    // directly.
    if (j.boJobActive)
      j.boAbort = 1;
    else
      ToAbort(s);
    QDX_SetError(ERR_SRC_KMD, CMD_ERR_CODE_RF_LOST, WARNING_AZ_MODUL, 0, 0, 0, 0);
  } else if (j.swActJob == CMD_SETABSPOS && s.stCounters.swRunJob == CMD_SETABSPOS && RfOn(s)) {
    // Setting the absolute position runs with the enable off, so here switching it on is the
    // disturbance. The changed job code keeps this branch from acting again.
    j.swActJob = CMD_ABORT;
    ToAbort(s);
    QDX_SetError(ERR_SRC_KMD, CMD_ERR_CODE_RF_ON, WARNING_AZ_MODUL, 0, 0, 0, 0);
  }
}

// Starts at most one job per cycle: checks the receiver, prepares the answer, checks the enable,
// then sets up the states and default handlers. uwZustand0 becomes 1 only if this succeeds.
void Intake(ST_CMD_SERVER& s) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD1_JOB& j = s.stCmdJob;
  auto* pstReq = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(static_cast<OS_EVENT*>(md.pstMyEntry->pvMessageBox)));
  if (pstReq == nullptr) return;
  // A late answer to one of the server's own requests.
  if (pstReq->stKopf.ulClientModul == MyBox(s)) {
    QDX_FreeMessage(&pstReq);
    return;
  }
  md.pstMessageIn = pstReq;
  if (pstReq->stKopf.ulServerModul != CMD_SERVER_MODUL_NR) return Refuse(s, pstReq, MODUL_AUFTRAG_ERR);
  md.swQuit = pstReq->stJob.swAttribut;
  if (md.swQuit != MODUL_NO_ANSWER) {
    // The answer is made before the job starts, so a lack of memory is noticed while nothing has
    // been moved.
    md.pstMessageOut = QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_CMD1));
    if (md.pstMessageOut == nullptr) return Refuse(s, pstReq, MODUL_ALLOC_FREE);
  }
  const SGN16 swJob = pstReq->stJob.swJob;
  const ST_CMD_JOB_ROW* pstRow = FindJob(swJob);
  if (swJob > 0) {
    // Every positive code but those that need no enable, before the code is looked up.
    j.boRfFkt = 0;
    // An unknown code counts as needing the enable: it is refused with CMD_ERR_NO_RF while the
    // enable is off and with MODUL_AUFTRAG_ERR otherwise.
    const bool boNeedsRf = pstRow != nullptr ? pstRow->boNeedsRf != 0 : true;
    if (boNeedsRf) {
      if (!RfOn(s)) {
        QDX_SetError(ERR_SRC_KMD, CMD_ERR_CODE_RF_LOST, WARNING_AZ_MODUL, 1, 0, 0, 0);
        return Refuse(s, pstReq, CMD_ERR_NO_RF);
      }
      j.boRfFkt = 1;
    }
  }
  if (pstRow == nullptr) return Refuse(s, pstReq, MODUL_AUFTRAG_ERR);
  md.ulStartTime = QDX_GetTimeUs();
  md.ulTimeout = pstReq->stKopf.ulTimeout;
  if (swJob > 0) {
    // Remembered so that the poll can tell a follow-up request of this client from a foreign one.
    j.ulCheckClient = pstReq->stKopf.ulClientModul;
    QDX_SetStatusInt(STATUS_INT_CMD_SERVER);
  }
  j.boAbort = 0;
  j.boJobActive = 0;
  j.uwZustand = 0;
  s.stCounters.swRunJob = swJob;
  // The defaults for jobs that install no handlers of their own: an error ends the job, a break
  // starts the abort procedure.
  s.pfOnError = End;
  s.pfOnBreak = ToAbort;
  s.pfJob = pstRow->pfStep;
  md.uwZustand1 = 0;
  md.uwZustand0 = 1;
}

// Sends the answer if there is one, counts and records the result, and brings the server back to
// idle. Internal codes that are not positive do not enter the served and failed counters.
void EndOfJob(ST_CMD_SERVER& s, SGN16 swStep) {
  ST_MODUL_DATA& md = s.ModulData;
  ST_CMD_COUNTERS& c = s.stCounters;
  SGN16 swResult = 0;
  if (ST_MESSAGE_DEFAULT* o = md.pstMessageOut) {
    QDX_ModulSendAnswer(o, swStep == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR, md.ulStartTime, md.ulTimeout,
                        &md.ulMaxTime);
    swResult = o->stJob.swAttribut;
  } else if (swStep != MODUL_STEP_DONE) {
    swResult = MODUL_AUFTRAG_ERR;
  }
  md.pstMessageOut = nullptr;
  if (c.swRunJob > 0) {
    if (swStep == MODUL_STEP_DONE)
      c.ulServed++;
    else
      c.ulFailed++;
  }
  c.swLastJob = c.swRunJob;
  // An error without a code of its own is recorded as MODUL_AUFTRAG_ERR, so a failed job does not
  // look like a result of 0.
  c.swLastResult = swStep == MODUL_STEP_DONE || swResult != 0 ? swResult : static_cast<SGN16>(MODUL_AUFTRAG_ERR);
  c.swRunJob = 0;
  QDX_ClrStatusInt(STATUS_INT_CMD_SERVER);
  md.uwZustand0 = 0;
  md.uwZustand1 = 0;
  s.stCmdJob.boJobActive = 0;
  s.stCmdJob.boAbort = 0;
  s.stCmdJob.boRfFkt = 0;
  // The variant that TakeUpdate held back is applied now that no step depends on the old one.
  if (s.boVariantPending) {
    s.boVariantPending = 0;
    s.stCmdJob.uwIpoVariant = s.stCmdJob.uwActIpoVariant = s.uwPendingVariant;
  }
}

}  // namespace

// One call per time slot: first call, enable supervision, intake if idle, then one step of the
// job. A job just taken in runs its first step in the same cycle.
void Cycle(void* pvModulDir) {
  ST_CMD_SERVER& s = stCmdServer;
  ST_MODUL_DATA& md = s.ModulData;
  if (!md.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &md, "CommandServer")) return;
    FirstCall(s);
  }
  // Before the step, so that a lost enable changes the job function or sets the abort flag in time
  // for this cycle.
  iRfCheck(s);
  if (md.uwZustand0 == 0) {
    Intake(s);
    if (md.uwZustand0 != 1) return;
  } else if (md.uwZustand0 != 1) {
    // A main state other than 0 or 1 is not valid; the server refuses what it holds and returns to
    // idle.
    Refuse(s, md.pstMessageIn, MODUL_DEFAULT);
    return;
  }
  const SGN16 swStep = s.pfJob(s);
  // An answer no step took (a late answer met while waiting for another) is not kept.
  FreeIn(s);
  if (swStep == MODUL_STEP_BUSY) return;
  EndOfJob(s, swStep);
}

}  // namespace cmd

void QDX_CommandServer(void* pvModulDir) { cmd::Cycle(pvModulDir); }

}  // namespace sysfw
