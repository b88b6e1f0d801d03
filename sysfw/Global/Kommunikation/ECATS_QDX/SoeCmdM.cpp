/*
 * Runs the Sercos procedure commands as small state machines fed from one message queue. A write
 * through the database enters SoE_WriteProcCmd, which checks the value, sets the acknowledgement
 * and posts a job; the task then lets Step, SendStep and PartnerAnswer carry the command through
 * its partner jobs until Complete reports the end. The command records in stSc are shared by the
 * write function and the task, and uwHomingIdStarted keeps commands 148 and 149 from using the
 * axis together. Init must run first: it finds the partner modules and registers the read and
 * write functions one IDN at a time.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCtrlM.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/ModulRequest.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_SOE_CMDM stEtcCmdM;

namespace {

// The command table, in the order of EN_SOE_CMD.
struct ST_SOE_CMD_ROW {
  UNS16 uwIdn;
  // Lets a running command accept a write of 0 or 2, that is, one with the set bit dropped. Init
  // copies it into the command record, where the write function tests it.
  BOOLEAN boCancelEn;
  // The same for a write of 1 while the command runs (set kept, enable dropped). No row allows it
  // at present.
  BOOLEAN boIntrEn;
  BOOLEAN boAtCB;  // the change bit follows the command
};
// The row index is also the index of the command record, and the job number is the index plus 1:
// IDN 148 stands in row 1 and is started by job 2.
constexpr ST_SOE_CMD_ROW astCmdTable[SOE_CMDS] = {
    {99, 0, 0, 1},  {148, 1, 0, 1}, {149, 1, 0, 1}, {170, 1, 0, 1}, {191, 0, 0, 0},
    {216, 0, 0, 1}, {263, 0, 0, 0}, {264, 0, 0, 0}, {293, 0, 0, 0}, {447, 0, 0, 0},
};
// Only these three rows are checked against the enumeration; keep the others in its order by hand.
static_assert(astCmdTable[SOE_CMD_HOMING].uwIdn == 148 && astCmdTable[SOE_CMD_POSIT_DRV_STOP].uwIdn == 149 &&
              astCmdTable[SOE_CMD_SET_ABS_POS].uwIdn == 447);

constexpr UNS16 ID_PARSET_PRESELECT = 217;
constexpr UNS16 ID_HOME_REF = 52;
// Sub-steps of a running command.
constexpr UNS16 SUB_FIRST = 1, SUB_SECOND = 2, SUB_ABORT = 3;
// The two low bits of an acknowledgement repeat the value written, these two are added by the
// state machine. A command written with 3 reads 0x0007 while it runs, then 0x0003 when done or
// 0x000B when it failed.
constexpr UNS16 ACK_IN_PROGRESS = 0x0004, ACK_ERROR = 0x0008;

ST_SOE_CMDM& M() { return stEtcCmdM; }
ST_SOE_COMMANDS& Cmds() { return stSc.stSoeCommands; }
ST_SOE_COMMAND_ID& Cmd(UNS16 i) { return Cmds().astCmd[i]; }
// The queue's client number goes into each partner request as the sender; the task loop recognises
// the answers by it.
UNS32 MyBox() { return QDX_BoxToClient(M().stModul.pstMyEntry->pvMessageBox); }
// A missing entry gives a number meant to match no server, so AnswerOwner can compare without null
// checks.
UNS32 NrOf(const ST_MODUL_DIRECTORY_ENTRY* pst) { return pst != nullptr ? pst->ulModulNumber : 0xFFFFFFFFu; }

SGN16 QueueMbx(const TSOEMBX* pst) {
  // With the scheduler locked no other task can run in the middle of the put, since the database's
  // caller and this task both queue mailboxes here.
  OSSchedLock();
  const SGN16 sw = TxMailboxQueuePut(reinterpret_cast<const ESC_MBX_T*>(pst));
  OSSchedUnlock();
  return sw;
}
// A mailbox built from a command's stored request head.
void FromHead(TSOEMBX* pst, const TSOEMBX_CMD& stHead) {
  // Cleared first, so the fields and data behind the stored head go out as zero and not as stack
  // contents.
  std::memset(pst, 0, sizeof *pst);
  std::memcpy(pst, &stHead, sizeof stHead);
}
UNS08 FlagsLow(const TSOEMBX* pst) { return static_cast<UNS08>(pst->stSoeHeader.uwFlags & 0xFF); }
void SetFlagsLow(TSOEMBX* pst, UNS16 uwLow) {
  pst->stSoeHeader.uwFlags = static_cast<UNS16>((pst->stSoeHeader.uwFlags & 0xFF00) | (uwLow & 0xFF));
}

// ---- requests to the partners ----

ST_MESSAGE_CMD1* NewCmd(SGN16 swJob, UNS32 ulLen, SGN16 swAttribut = 0) {
  auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(M().pstCommandServerEntry, MyBox(), ulLen, swJob, swAttribut);
  if (p != nullptr) p->stKopf.uwMessageNr = ETC_MSG_INSTANCE;
  return p;
}
bool PostTo(ST_MODUL_DIRECTORY_ENTRY* pstTo, void* pv) {
  // The builders pass a failed allocation straight on, so this one test reports it for them, and
  // it must come before the message is posted.
  if (pv == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return false;
  }
  if (QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pv) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    return false;
  }
  return true;
}
bool AskDb(SGN16 swJob, UNS32 ulLen, UNS16 uwReadId = 0) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MyBox(), 0, swJob, ulLen);
  if (p == nullptr) return false;
  if (swJob == DTH_READ_ELEMENT) p->unDth.stReadElement = {0, 0, {uwReadId}, 0, 7};
  return EtcPost(M().pstDbEntry, p);
}
bool AskCmd(SGN16 swJob, UNS32 ulLen, const void* pvData, UNS32 ulData, SGN16 swAttribut = 0) {
  ST_MESSAGE_CMD1* p = NewCmd(swJob, ulLen, swAttribut);
  // ulData bytes are copied into the payload, ulLen is the length told to the partner; the data
  // must fit into unData.
  if (p != nullptr && ulData != 0) std::memcpy(&p->unData, pvData, ulData);
  return PostTo(M().pstCommandServerEntry, p);
}
bool AskModeBack() {
  // The mode comes from the control word as it stands when the request is sent, so a mode the
  // master chose during the homing takes effect now.
  const ST_CMD_OPERATION_MODE st = {SoE_OpModeOfControlWord(stSc.stSoeFormalId.uwMdtControlWord), 0, 0};
  return AskCmd(CMD_CHANGE_OPERATION_MODE, 16, &st, sizeof st);
}

// The message of a command's present step.
bool SendStep(UNS16 i) {
  // The message depends on the state and sub-state alone, so a busy partner can be asked again by
  // calling this once more. False means that no request is under way and no answer will come: the
  // caller has to end the command itself.
  ST_SOE_CMDM& m = M();
  const UNS16 uwSub = Cmd(i).uwSubState;
  // The state is tested before the sub-state because SUB_ABORT is still set when the mode change
  // follows an abort; the other way round a second abort would be sent.
  if (Cmd(i).uwState == CMD_CHANGE_OP_MODE) return AskModeBack();
  if (uwSub == SUB_ABORT) return AskCmd(CMD_ABORT, MODUL_JOB_LEN, nullptr, 0);
  switch (i) {
    case SOE_CMD_RESET_C1D: {
      auto* p = QDX_NewRequest<ST_MESSAGE_DEFAULT>(m.pstDiagEntry, MyBox(), MODUL_JOB_LEN, DIAG_ERR_RESET);
      return PostTo(m.pstDiagEntry, p);
    }
    case SOE_CMD_HOMING: {
      // Worked on as a copy, so the accelerations chosen for this start do not alter the values
      // kept by Update.
      ST_CMD_HOME st = m.stSoECmdHome;
      // Bit 5 of P-0-0173: the homing acceleration S-0-0042 both ways.
      if (m.ulSercosService & 0x20) {
        // With S-0-0042 at 1000 the job gets ulAcc 1000 and slDec -1000; without the bit it gets
        // S-0-0136 and S-0-0137 as they were delivered.
        st.ulAcc = m.ulHomingAcc;
        st.slDec = -static_cast<SGN32>(m.ulHomingAcc);
      } else {
        st.ulAcc = m.ulAcc;
        st.slDec = m.slDec;
      }
      return AskCmd(CMD_HOME, 48, &st, sizeof st);
    }
    case SOE_CMD_POSIT_DRV_STOP: return AskCmd(CMD_FIXPOINT, 16, &m.stSoECmdFixPoint, sizeof m.stSoECmdFixPoint);
    case SOE_CMD_PROBING_CYCLE: {
      const ST_CMD_MEASURE st = {m.stSoECmdMeasure.uwMeasureControl, 0};
      return AskCmd(CMD_MEASUREMENT, 12, &st, sizeof st);
    }
    case SOE_CMD_CANCEL_REF_POINT: return AskCmd(CMD_CLR_REFPOINT, 12, nullptr, 0);
    case SOE_CMD_PAR_SET:
      // The preselection is read first and the set changed second. PartnerAnswer does not use the
      // value read, but a failed read stops the change.
      return uwSub == SUB_SECOND ? AskDb(DTH_CHANGE_PARSET, MODUL_JOB_LEN)
                                 : AskDb(DTH_READ_ELEMENT, 20, ID_PARSET_PRESELECT);
    case SOE_CMD_LOAD_WORK_MEM: {
      auto* p = QDX_NewRequest<ST_MESSAGE_CMD1>(m.pstSystemGraphEntry, MyBox(), 12, SGRAPH_SYSTEM_INIT);
      return PostTo(m.pstSystemGraphEntry, p);
    }
    case SOE_CMD_BACKUP_WORK_MEM: return AskDb(DTH_SAVE_TEMP_DATA, 12);
    case SOE_CMD_SELECT_BACKUP: return AskDb(DTH_SELECT_SAVE_DATA, 12);
    case SOE_CMD_SET_ABS_POS:
      return uwSub == SUB_SECOND ? AskCmd(CMD_SETABSPOS, 12, &m.stSoECmdAbsPos, sizeof m.stSoECmdAbsPos)
                                 : AskDb(DTH_READ_ELEMENT, 20, ID_HOME_REF);
    default: return false;
  }
}

// ---- the command state machine ----

void EndCmd(UNS16 i) {
  // Back to the idle state with the axis released. uwStatus is left alone, so an error bit stays
  // readable until the master writes 0.
  Cmd(i).uwState = CMD_NOTSET;
  Cmd(i).uwSubState = 0;
  if (astCmdTable[i].boAtCB) Cmds().boAtCB = 0;
  if (i == SOE_CMD_HOMING || i == SOE_CMD_POSIT_DRV_STOP) Cmds().uwHomingIdStarted = 0;
}

// The partner's final answer: the acknowledgement without "in progress",
// with "error" for a refusal, notified to the master.
void Complete(UNS16 i, bool boError) {
  ST_SOE_COMMAND_ID& c = Cmd(i);
  // The command rests here until the master drops bit 0; for 148 and 149 the axis stays taken
  // until then, because the mode still has to be changed back.
  c.uwState = CMD_SET_ENABLED_RDY;
  c.uwSubState = 0;
  c.uwStatus = static_cast<UNS16>(c.uwStatus & ~ACK_IN_PROGRESS);
  if (boError) c.uwStatus |= ACK_ERROR;
  if (astCmdTable[i].boAtCB) Cmds().boAtCB = 1;
  // Sent last, when status and change bit are already final. boNotify is set only by an enabling
  // write that came over SoE.
  if (c.boNotify) SSC_SendNotifyProcCmd(&c.stSoeMbx, c.uwStatus);
}

// One job message of the write function: the command's next step by the
// value last written.
void Step(UNS16 i) {
  ST_SOE_COMMAND_ID& c = Cmd(i);
  // The job message carries no value, so each job sees the latest write. If 3 and then 0 are
  // written before the task runs, both jobs see 0 and nothing starts.
  const UNS16 uwCtrl = c.uwControl;
  switch (c.uwState) {
    case CMD_NOTSET:
      if (!(uwCtrl & 1)) {
        // Needed although nothing ran: the write function took the axis for 148 or 149 even when
        // the value was 0 or 2, and EndCmd gives it back.
        EndCmd(i);
        return;
      }
      c.uwState = CMD_SET;
      [[fallthrough]];
    case CMD_SET:
      // Tested again because this state is also entered by a later job of its own, for example
      // after 1 and then 0 were written.
      if (!(uwCtrl & 1)) {
        EndCmd(i);
        return;
      }
      if (!(uwCtrl & 2)) return;  // set, not enabled
      // State and sub-state are set before the send, since SendStep picks the message by them.
      c.uwState = CMD_SET_ENABLED;
      c.uwSubState = SUB_FIRST;
      M().ulStarts[i]++;
      if (!SendStep(i)) {
        // Nothing was sent, so the failure is reported like a partner's refusal and the master
        // still gets its notification.
        Complete(i, true);
        return;
      }
      // Setting this after the send is in time: the partner's answer lands in this task's queue
      // and is read only after Step has returned.
      c.uwStatus |= ACK_IN_PROGRESS;
      return;
    case CMD_SET_ENABLED:
      if (uwCtrl & 1) return;
      // Cancelled (only commands that allow it get here).
      if (i == SOE_CMD_PROBING_CYCLE) {
        // The measurement is dropped without waiting for an answer, so the command can end at once
        // and AnswerOwner needs no case for this abort.
        AskCmd(CMD_ABORT, MODUL_JOB_LEN, nullptr, 0, MODUL_NO_ANSWER);
        EndCmd(i);
      } else if (i == SOE_CMD_HOMING || i == SOE_CMD_POSIT_DRV_STOP) {
        // The axis commands wait for the answer to the abort before the operation mode is changed
        // back; the state stays CMD_SET_ENABLED meanwhile.
        c.uwSubState = SUB_ABORT;
        if (!SendStep(i)) {
          c.uwStatus = static_cast<UNS16>((c.uwStatus & ~ACK_IN_PROGRESS) | ACK_ERROR);
          EndCmd(i);
        }
      }
      return;
    case CMD_SET_ENABLED_RDY:
      if (uwCtrl & 1) return;  // writing 3 again does not restart it
      if (i == SOE_CMD_HOMING || i == SOE_CMD_POSIT_DRV_STOP) {
        // A finished 148 or 149 ends only when the partner has answered the mode change, and the
        // axis stays taken until that answer.
        c.uwState = CMD_CHANGE_OP_MODE;
        if (!SendStep(i)) {
          c.uwStatus = ACK_ERROR;
          EndCmd(i);
        }
        return;
      }
      EndCmd(i);
      return;
    default: return;  // the mode change after homing is under way
  }
}

// A partner's answer for command i.
void PartnerAnswer(UNS16 i, const ST_MESSAGE_DEFAULT* pst) {
  ST_SOE_CMDM& m = M();
  ST_SOE_COMMAND_ID& c = Cmd(i);
  const SGN16 sw = pst->stJob.swAttribut;
  if (sw == MODUL_BESETZT && (c.uwState == CMD_SET_ENABLED || c.uwState == CMD_CHANGE_OP_MODE)) {
    // The delay holds up the whole task, so the messages of the other commands wait for this tick
    // too.
    OSTimeDly(1);  // asked again a tick later
    if (!SendStep(i)) {
      if (c.uwState == CMD_SET_ENABLED)
        Complete(i, true);
      else
        EndCmd(i);
    }
    return;
  }
  if (c.uwState == CMD_CHANGE_OP_MODE) {
    // The master has already withdrawn the command here, so the bits of the written value are
    // dropped and only success or error remains.
    c.uwStatus = sw < 0 ? ACK_ERROR : 0;
    EndCmd(i);
    return;
  }
  if (c.uwState != CMD_SET_ENABLED) {
    c.uwStatus = static_cast<UNS16>((c.uwStatus & ~ACK_IN_PROGRESS) | ACK_ERROR);
    EndCmd(i);
    return;
  }
  if (c.uwSubState == SUB_ABORT) {
    // The abort answered: the mode of the control word back.
    c.uwState = CMD_CHANGE_OP_MODE;
    c.uwStatus = static_cast<UNS16>(c.uwStatus & ~ACK_IN_PROGRESS);
    if (!SendStep(i)) {
      c.uwStatus = ACK_ERROR;
      EndCmd(i);
    }
    return;
  }
  // These two commands need a database read before the real job. A good first answer leads to the
  // second request, a refused one falls through to Complete as an error.
  const bool boTwoJobs = i == SOE_CMD_PAR_SET || i == SOE_CMD_SET_ABS_POS;
  if (boTwoJobs && c.uwSubState == SUB_FIRST && sw >= 0) {
    // The position just read replaces the copy from the last Update before the second job sends
    // it.
    if (i == SOE_CMD_SET_ABS_POS)
      m.stSoECmdAbsPos.slSetPosition =
          reinterpret_cast<const ST_MESSAGE_DTH*>(pst)->unDth.stReadElementRet.unData.slData;
    c.uwSubState = SUB_SECOND;
    if (!SendStep(i)) Complete(i, true);
    return;
  }
  Complete(i, sw < 0);
}

// The command a partner's answer belongs to (SOE_CMDS: none); Init's own
// answers give SOE_CMDS with *pboInit.
UNS16 AnswerOwner(const ST_MESSAGE_DEFAULT* pst, bool* pboInit) {
  ST_SOE_CMDM& m = M();
  *pboInit = false;
  // Answers carry no command index, so the owner is found by the answering module together with
  // the job number it repeats.
  const UNS32 ulFrom = pst->stKopf.ulServerModul;
  const SGN16 swJob = pst->stJob.swJob;
  if (ulFrom == NrOf(m.pstDiagEntry) && swJob == DIAG_ERR_RESET) return SOE_CMD_RESET_C1D;
  if (ulFrom == NrOf(m.pstSystemGraphEntry) && swJob == SGRAPH_SYSTEM_INIT) return SOE_CMD_LOAD_WORK_MEM;
  if (ulFrom == NrOf(m.pstCommandServerEntry)) {
    switch (swJob) {
      case CMD_HOME: return SOE_CMD_HOMING;
      case CMD_ABORT:
      case CMD_CHANGE_OPERATION_MODE:
        // Both axis commands use these two jobs, so the owner of the axis decides. EndCmd must
        // therefore not release the axis before the answer is here.
        if (Cmds().uwHomingIdStarted == 148) return SOE_CMD_HOMING;
        if (Cmds().uwHomingIdStarted == 149) return SOE_CMD_POSIT_DRV_STOP;
        return SOE_CMDS;
      case CMD_FIXPOINT: return SOE_CMD_POSIT_DRV_STOP;
      case CMD_MEASUREMENT: return SOE_CMD_PROBING_CYCLE;
      case CMD_CLR_REFPOINT: return SOE_CMD_CANCEL_REF_POINT;
      case CMD_SETABSPOS: return SOE_CMD_SET_ABS_POS;
      default: return SOE_CMDS;
    }
  }
  if (ulFrom == NrOf(m.pstDbEntry)) {
    switch (swJob) {
      case DTH_READ_ELEMENT: {
        // By the parameter the answer repeats: both commands may run at once.
        const UNS32 ulId =
            reinterpret_cast<const ST_MESSAGE_DTH*>(pst)->unDth.stReadElementRet.stReq.unParameterNr.ulIdNr;
        if (ulId == ID_PARSET_PRESELECT) return SOE_CMD_PAR_SET;
        if (ulId == ID_HOME_REF) return SOE_CMD_SET_ABS_POS;
        return SOE_CMDS;
      }
      case DTH_CHANGE_PARSET: return SOE_CMD_PAR_SET;
      case DTH_SAVE_TEMP_DATA: return SOE_CMD_BACKUP_WORK_MEM;
      case DTH_SELECT_SAVE_DATA: return SOE_CMD_SELECT_BACKUP;
      case DTH_SET_FCT_POINTER: *pboInit = true; return SOE_CMDS;
      default: return SOE_CMDS;
    }
  }
  return SOE_CMDS;
}

// ---- Init, Update ----

bool AskFctPointer() {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MyBox(), 0, DTH_SET_FCT_POINTER, 24);
  if (p == nullptr) return false;
  // Registers the functions for the row in uwIdCnt. The counter moves on only with an answer, so a
  // repeat after "busy" asks for the same row.
  p->unDth.stSetFctPointer = {0, 0, {astCmdTable[M().uwIdCnt].uwIdn}, SoE_WriteProcCmd, SoE_ReadProcCmd};
  return EtcPost(M().pstDbEntry, p);
}

void InitAnswer(SGN16 swCode) {
  ST_MODUL_DATA& d = M().stModul;
  // Cleared on failure as well, so that a new Init is accepted afterwards.
  M().uwInitState = 0;
  if (swCode == 0) d.boModulInit = 1;
  // Null when the Init request wanted no answer.
  if (d.pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(d.pstMessageOut, swCode, d.ulStartTime, d.ulTimeout, &d.ulMaxTime);
    d.pstMessageOut = nullptr;
  }
}

void InitStart() {
  ST_SOE_CMDM& m = M();
  ST_MODUL_DIRECTORY* pstDir = m.stModul.pstModulDir;
  m.pstDbEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
  m.pstDiagEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  m.pstCommandServerEntry = QDX_GetModulDirEntry(pstDir, "CommandServer");
  m.pstSystemGraphEntry = QDX_GetModulDirEntry(pstDir, "SystemGraph");
  if (m.pstDbEntry == nullptr || m.pstDiagEntry == nullptr || m.pstCommandServerEntry == nullptr ||
      m.pstSystemGraphEntry == nullptr) {
    InitAnswer(MODUL_NO_ENTRY);
    return;
  }
  for (UNS16 i = 0; i < SOE_CMDS; i++) {
    Cmd(i).boCancelEn = astCmdTable[i].boCancelEn;
    Cmd(i).boIntrEn = astCmdTable[i].boIntrEn;
  }
  Cmds().uwHomingIdStarted = 0;
  m.uwIdCnt = 0;
  // Set before the first request: InitStep ignores answers while this is 0, and Request turns a
  // second Init away as busy while it is not.
  m.uwInitState = 1;
  if (!AskFctPointer()) InitAnswer(MODUL_ALLOC_FREE);
}

void InitStep(SGN16 sw) {
  ST_SOE_CMDM& m = M();
  if (m.uwInitState == 0) return;
  if (sw == MODUL_BESETZT) {
    OSTimeDly(1);
    if (!AskFctPointer()) InitAnswer(MODUL_ALLOC_FREE);
    return;
  }
  // A variant without this command has no IDN for it: the others still work.
  if (sw < 0 && sw != DthAnswerCode(DTH_ACC_UNKNOWN)) {
    InitAnswer(MODUL_AUFTRAG_ERR);
    return;
  }
  // Each answer finishes one row; with ten rows the tenth raises the counter to 10 and Init is
  // answered with 0.
  if (++m.uwIdCnt >= SOE_CMDS) {
    InitAnswer(0);
    return;
  }
  if (!AskFctPointer()) InitAnswer(MODUL_ALLOC_FREE);
}

// Keeps the motion values at hand, so that SendStep can fill a job without first asking the
// database for each of them.
void SoE_CmdM_Update(const ST_MESSAGE_UPDATE* pst) {
  ST_SOE_CMDM& m = M();
  const UNS32 ulNr = pst->stUpdate.unParameterNr;
  const UN_UPDATE_DATUM& v = pst->stUpdate.unData;
  switch (ulNr) {
    case IdS(41): m.stSoECmdHome.slHomeSpeed = v.slData; break;
    case IdS(42): m.ulHomingAcc = v.ulData; break;
    case IdS(52):
      // Also the home position of the S-0-0147 form, as the command front
      // takes it: without it the reference came out at 0 whatever S-0-0052.
      m.stSoECmdHome.slSetPosition = v.slData;
      m.stSoECmdHome.slHomeOffset = v.slData;
      m.stSoECmdFixPoint.slSetPosition = v.slData;
      m.stSoECmdAbsPos.slSetPosition = v.slData;
      break;
    case IdS(136): m.ulAcc = v.ulData; break;
    case IdS(137): m.slDec = v.slData; break;
    case IdS(147): m.stSoECmdHome.uwHomeParameter1 = v.uwData[0]; break;
    case IdS(153): m.stSoECmdHome.slEndPosition = v.slData; break;
    case IdS(169): m.stSoECmdMeasure.uwMeasureControl = v.uwData[0]; break;
    // The clamping torque serves both the fixpoint job and the homing job, so both copies have to
    // follow.
    case IdS(530):
      m.stSoECmdFixPoint.uwClampingTorque = v.uwData[0];
      m.stSoECmdHome.uwClampingTorque = v.uwData[0];
      break;
    case IdP(158): m.stSoECmdHome.uwHomeParameter2 = v.uwData[0]; break;
    case IdP(172): m.stSoECmdHome.slCamSpeed = v.slData; break;
    case IdP(173): m.ulSercosService = v.uwData[0]; break;
    case IdP(188): m.stSoECmdHome.ulJerk = v.uwData[0]; break;
    default: break;
  }
}

ST_MODUL_PARA_IN stParameterIn;
void FirstCall() {
  // Keep this list in step with the cases of SoE_CmdM_Update; a number without a case is ignored
  // there.
  constexpr UNS32 aulIds[] = {IdS(41),  IdS(42),  IdS(52),  IdS(136), IdS(137), IdS(147), IdS(153),
                              IdS(169), IdS(530), IdP(158), IdP(172), IdP(173), IdP(188)};
  static_assert(sizeof aulIds / sizeof aulIds[0] == 13);
  UNS16 n = 0;
  for (UNS32 ul : aulIds) stParameterIn.ulParameterNr[0][n++] = ul;
  stParameterIn.uwCnt = n;
  M().stModul.pstMyEntry->pstParameterIn = &stParameterIn;
}

// A new request: Init, Update or a command job.
void Request(ST_MESSAGE_DEFAULT* pst) {
  ST_MODUL_DATA& d = M().stModul;
  if (pst->stKopf.ulServerModul != d.pstMyEntry->ulModulNumber) {
    QDX_ModulReject(pst, MODUL_AUFTRAG_ERR);
    return;
  }
  // While Init's answer is owed, another client waits.
  if (d.pstMessageOut != nullptr && (d.pstMessageOut->stKopf.ulClientModul != pst->stKopf.ulClientModul ||
                                     d.pstMessageOut->stKopf.uwMessageNr != pst->stKopf.uwMessageNr)) {
    QDX_ModulReject(pst, MODUL_BESETZT);
    return;
  }
  const SGN16 swJob = pst->stJob.swJob;
  if (swJob == MODUL_INIT) {
    if (M().uwInitState != 0) {
      QDX_ModulReject(pst, MODUL_BESETZT);
      return;
    }
    // The answer is built from the request before that is freed. Init spans many messages, so the
    // start time and the timeout are kept in the module data until InitAnswer.
    d.pstMessageOut =
        pst->stJob.swAttribut != MODUL_NO_ANSWER ? QDX_ModulNewAnswer(pst, sizeof(ST_MESSAGE_DEFAULT)) : nullptr;
    d.ulStartTime = QDX_GetTimeUs();
    d.ulTimeout = pst->stKopf.ulTimeout;
    QDX_FreeMessage(&pst);
    InitStart();
    return;
  }
  SGN16 swResult = 0;
  if (swJob == MODUL_UPDATE) {
    SoE_CmdM_Update(reinterpret_cast<const ST_MESSAGE_UPDATE*>(pst));
  } else if (swJob >= 1 && swJob <= SOE_CMDS) {
    Step(static_cast<UNS16>(swJob - 1));
    Cmds().uwIdStarted = 0;
  } else {
    swResult = MODUL_AUFTRAG_ERR;
  }
  if (pst->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&pst);
    return;
  }
  ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pst, sizeof(ST_MESSAGE_DEFAULT));
  const UNS32 ulStart = QDX_GetTimeUs();
  const UNS32 ulTimeout = pst->stKopf.ulTimeout;
  QDX_FreeMessage(&pst);
  if (pstAns != nullptr) QDX_ModulSendAnswer(pstAns, swResult, ulStart, ulTimeout, &d.ulMaxTime);
}

}  // namespace

void QDX_SoE_CmdM(void* pvModulDir) {
  ST_MODUL_DATA& d = M().stModul;
  if (!d.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &d, "SoE_CmdM")) return;
    FirstCall();
  }
  auto* pvBox = static_cast<OS_EVENT*>(d.pstMyEntry->pvMessageBox);
  for (;;) {
    UNS08 ubErr = 0;
    // A timeout of 0 waits without limit, so the task runs only when a message arrives.
    auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
    if (pst == nullptr) continue;
    // A partner's answer repeats this queue as its client; anything else is a new request, which
    // Request frees itself.
    if (pst->stKopf.ulClientModul != MyBox()) {
      Request(pst);
      continue;
    }
    // An answer of a partner job, handed to the command that waits for it.
    bool boInit = false;
    const UNS16 i = AnswerOwner(pst, &boInit);
    if (boInit)
      InitStep(pst->stJob.swAttribut);
    else if (i < SOE_CMDS)
      PartnerAnswer(i, pst);
    // Answers are freed here, including those that no command claims.
    QDX_FreeMessage(&pst);
  }
}

SGN16 SoE_WriteProcCmd(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  // The upper limit guards the cast below: 65684 (0x10094) would otherwise be cut to 148 and start
  // the homing.
  if (punNr == nullptr || pvData == nullptr || punNr->ulIdNr > 0xFFFF) return 2;
  const UNS16 i = SoE_ProcCmdIndex(static_cast<UNS16>(punNr->ulIdNr));
  if (i >= SOE_CMDS) return 2;
  ST_SOE_COMMANDS& k = Cmds();
  ST_SOE_COMMAND_ID& c = k.astCmd[i];
  // Responses go only to a write that came over SoE.
  const bool boSoe = c.boSoeWrite != 0 && EthIsEcat();
  // The mark counts for one write only; left set, a later write by another route would send a
  // mailbox response.
  c.boSoeWrite = 0;
  const UNS16 uwValue = static_cast<const UN_DTH_DATUM*>(pvData)->uwData;
  const bool boAxis = i == SOE_CMD_HOMING || i == SOE_CMD_POSIT_DRV_STOP;
  UNS16 uwCode = 0;
  // Refused before anything in the record changes, so the axis command that is running is not
  // disturbed.
  if ((i == SOE_CMD_HOMING && k.uwHomingIdStarted == 149) ||
      (i == SOE_CMD_POSIT_DRV_STOP && k.uwHomingIdStarted == 148)) {
    uwCode = SOE_ERR_CMD_NOT_NOW;
  } else {
    k.uwIdStarted = astCmdTable[i].uwIdn;
    c.uwControl = uwValue;
    if (uwValue & ~3u) {
      c.uwStatus = 0x0108;
      // Contains ACK_ERROR, so further values other than 0 and invalid ones are refused as "in
      // error" until 0 is written.
      k.boAtCB = 1;
      uwCode = SOE_ERR_CMD_INVALID;
    } else if ((c.uwStatus & ACK_ERROR) && uwValue != 0) {
      uwCode = SOE_ERR_CMD_IN_ERROR;
    } else if (i == SOE_CMD_HOMING && c.uwState < CMD_SET_ENABLED && uwValue == 3 && !SoE_GetSbm()) {
      uwCode = SOE_ERR_CMD_NOT_NOW;
    } else if (c.uwState == CMD_SET_ENABLED) {
      if (uwValue == 3)
        uwCode = SOE_ERR_CMD_IN_ERROR;
      else if ((uwValue == 1 && !c.boIntrEn) || ((uwValue == 0 || uwValue == 2) && !c.boCancelEn))
        uwCode = SOE_ERR_CMD_NOT_INTERRUPTIBLE;
    }
  }
  // Kept so that a job that cannot be posted can be undone below.
  const UNS16 uwStatusBefore = c.uwStatus;
  const UNS16 uwAxisBefore = k.uwHomingIdStarted;
  if (uwCode == 0) {
    // The acknowledgement and the axis are set before the job is posted (the
    // command's task may run it at once); the axis is taken only now, so a
    // refused write leaves it free.
    if (boAxis) k.uwHomingIdStarted = astCmdTable[i].uwIdn;
    // Writing 0 clears the whole acknowledgement, including an error. Other values replace the two
    // low bits: 0x0007 becomes 0x0006 when 2 is written.
    c.uwStatus = uwValue == 0 ? 0 : static_cast<UNS16>((c.uwStatus & 0xFFFC) | uwValue);
    if (uwValue & 2) c.boNotify = boSoe ? 1 : 0;
    UNS08 ubErr = 0;
    auto* p = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
    const ST_MODUL_DIRECTORY_ENTRY* pstMe = stEtcCmdM.stModul.pstMyEntry;
    if (p == nullptr || pstMe == nullptr) {
      if (p == nullptr) SoE_ErrReq(256, 13, 1, 0, 0);
      if (p != nullptr) QDX_MemFree(p, &ubErr);
      uwCode = SOE_ERR_GENERAL;
    } else {
      QDX_FillRequest(p, pstMe->ulModulNumber, 0, 1, 36, static_cast<SGN16>(i + 1), MODUL_NO_ANSWER);
      if (QDX_PostMessage(QDX_BoxToClient(pstMe->pvMessageBox), p) != OS_NO_ERR) {
        SoE_ErrReq(256, 13, 10, 0, 0);
        uwCode = SOE_ERR_GENERAL;
      }
    }
    if (uwCode != 0) {
      // No job will run, so the axis goes back to its former owner and the status shows the error
      // instead of the new value.
      c.uwStatus = uwStatusBefore | ACK_ERROR;
      k.uwHomingIdStarted = uwAxisBefore;
      k.boAtCB = 1;
    }
  }
  TSOEMBX st;
  if (uwCode != 0) {
    if (boSoe) {
      FromHead(&st, c.stSoeMbx);
      SSC_SendErrResp(&st, SOE_OP_WRITE_RES, uwCode);
      stSSC.boCmdAnswered = 1;
    }
    return 2;
  }
  if (!boSoe) return 0;
  FromHead(&st, c.stSoeMbx);
  st.stMbxHeader.usLength = 4;
  // Clears the two low opcode bits before the new opcode is put in, so a write request (3) becomes
  // a write response (4) and the drive bits stay.
  SetFlagsLow(&st, (FlagsLow(&st) & 0xFC) | SOE_OP_WRITE_RES);
  stSSC.boCmdAnswered = 1;
  return QueueMbx(&st) == 0 ? 0 : 2;
}

SGN16 SoE_ReadProcCmd(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  if (punNr == nullptr || pvData == nullptr || punNr->ulIdNr > 0xFFFF) return 2;
  const UNS16 i = SoE_ProcCmdIndex(static_cast<UNS16>(punNr->ulIdNr));
  if (i >= SOE_CMDS) return 2;
  // A read gives the acknowledgement, not the value last written.
  static_cast<UN_DTH_DATUM*>(pvData)->ulData = Cmds().astCmd[i].uwStatus;
  return 0;
}

void SSC_SendNotifyProcCmd(const TSOEMBX_CMD* pstHead, UNS16 uwAck) {
  if (!EthIsEcat()) return;
  TSOEMBX st;
  FromHead(&st, *pstHead);
  st.stMbxHeader.usLength = 6;
  const UNS08 ub = FlagsLow(&st);
  // Makes the opcode 5 (notification) and sets or clears the error bit, 0x10. From a stored write
  // request 0x03 this gives 0x05 for success and 0x15 for an error.
  const UNS16 uwLow = (uwAck & ACK_ERROR) ? ((ub & 0xFD) | 0x15) : ((ub & 0xED) | 0x05);
  // Element DataState, the acknowledgement as data.
  st.stSoeHeader.uwFlags = static_cast<UNS16>(0x0100 | (uwLow & 0xFF));
  WriteWord(st.ubData, uwAck);
  ST_SOE_CMDM& m = stEtcCmdM;
  m.ulNotifications++;
  // The mask removes the parameter-set bits 12 to 14, so 0x1094 is found as 148.
  const UNS16 i = SoE_ProcCmdIndex(static_cast<UNS16>(pstHead->stSoeHeader.uwIdnFrag & 0x8FFF));
  if (i < SOE_CMDS) m.auwLastAck[i] = uwAck;
  (void)QueueMbx(&st);
}

}  // namespace sysfw
