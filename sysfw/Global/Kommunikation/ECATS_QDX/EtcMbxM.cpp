/*
 * Runs the mailbox task, whose one queue carries requests to the module, answers to its own
 * requests and the trigger that a mailbox has arrived. SetMbxStarted must come before
 * Get_RxMailbox, because the task drops a trigger that finds the started flag off.
 * MBX_MailboxWriteInd passes the fixed receive buffer to a service by type, and uwMbxProcessState
 * records which service still waits, so that later answers reach it. Init registers the
 * operation-mode callbacks with the DataBase one after the other, and Update keeps the parameter
 * copies that those callbacks read.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_ETC_MAILBOXM stEtcMailboxM;
// Holds drive codes, not Sercos words; SoE_ReadOpModeId converts on the way out and
// SoE_WriteOpModeId on the way in.
UNS32 ulQdxOpMode[8];
UNS16 uwId76;

namespace {

// Static because the module directory entry keeps a pointer to it after FirstCall has returned.
ST_MODUL_PARA_IN stMbxParameterIn;

constexpr UNS32 ID_STATION_ALIAS = IdP(1255);
constexpr UNS32 ID_BUS_MODE_ATTR = IdP(1258);
constexpr UNS32 ID_BUS_FAIL = IdP(1259);
constexpr UNS32 ID_POS_SCALING = IdS(76);
// The position ties three things together: entry i belongs to ulQdxOpMode[i] and to P-0-(32 + i).
// S-0-0284 at index 4 therefore maps to P-0-0036, and reordering the list would remap the
// parameters.
constexpr UNS16 auwOpModeIds[8] = {32, 33, 34, 35, 284, 285, 286, 287};

ST_ETC_MAILBOXM& M() { return stEtcMailboxM; }
// The box doubles as the client number in requests, so the task recognises an answer to itself by
// comparing ulClientModul with this value.
UNS32 MyBox() { return QDX_BoxToClient(M().stModul.pstMyEntry->pvMessageBox); }

// Lists the twelve parameters that Update has a branch for: eight operation modes, the position
// scaling and three bus parameters. A number handled there belongs in this list too.
void FirstCall() {
  ST_MODUL_DIRECTORY_ENTRY* pst = M().stModul.pstMyEntry;
  UNS16 n = 0;
  for (UNS32 i = 0; i < 8; i++) stMbxParameterIn.ulParameterNr[0][n++] = IdP(32 + i);
  stMbxParameterIn.ulParameterNr[0][n++] = ID_POS_SCALING;
  stMbxParameterIn.ulParameterNr[0][n++] = ID_STATION_ALIAS;
  stMbxParameterIn.ulParameterNr[0][n++] = ID_BUS_MODE_ATTR;
  stMbxParameterIn.ulParameterNr[0][n++] = ID_BUS_FAIL;
  stMbxParameterIn.uwCnt = n;
  pst->pstParameterIn = &stMbxParameterIn;
  pst->uwComInstance = 2;
}

// ---- Init ----
bool SendSetFct() {
  // Each attempt gets a fresh tag, repeats included, so a late answer to an earlier attempt no
  // longer matches. Zero is skipped on wrap (65535 is followed by 1) because requests sent without
  // an answer carry tag 0.
  M().uwTag = static_cast<UNS16>(M().uwTag + 1);
  if (M().uwTag == 0) M().uwTag = 1;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MyBox(), M().uwTag, DTH_SET_FCT_POINTER, 24);
  if (p == nullptr) return false;
  p->unDth.stSetFctPointer = {0, 0, {auwOpModeIds[M().uwIdCnt]}, SoE_WriteOpModeId, SoE_ReadOpModeId};
  return EtcPost(M().pstDbEntry, p);
}

// Ends the Init on success and on failure alike. The held answer is detached first, so it is
// posted once at most; it is null if the requester wanted no answer or none could be created.
// boModulInit is set only for code 0.
void InitEnd(SGN16 swCode) {
  ST_MESSAGE_DEFAULT* pst = M().pstInitAnswer;
  M().pstInitAnswer = nullptr;
  M().uwInitState = 0;
  if (swCode == 0) M().stModul.boModulInit = 1;
  if (pst == nullptr) return;
  pst->stJob.swAttribut = swCode;
  QDX_PostMessage(pst->stKopf.ulClientModul, pst);
}

// The answer is created now but held back, because the Init finishes only after eight DataBase
// round trips. The caller frees the request as soon as this returns, so nothing may keep a pointer
// to it.
void InitStart(ST_MESSAGE_DEFAULT* pstReq) {
  ST_ETC_MAILBOXM& m = M();
  m.pstInitAnswer =
      pstReq->stJob.swAttribut == MODUL_NO_ANSWER ? nullptr : QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_DEFAULT));
  stEtcGlob.uwCheckLostNmb = 2;
  m.pstEtcRxMbxBuf = &g_stRxMbxBuf;
  pvRxMbxBuf = &g_stRxMbxBuf;
  m.uwMbxProcessState = 0;
  m.uwZustand0 = 0;
  m.pstDbEntry = QDX_GetModulDirEntry(m.stModul.pstModulDir, "DataBase");
  m.pstTimeoutEntry = QDX_GetModulDirEntry(m.stModul.pstModulDir, "Timeout");
  // EoE_InitSM runs first and FoE_ServSetModuleEntry last; a failure anywhere in the chain ends
  // the Init before any callback is registered.
  if (!EoE_InitSM() || m.pstDbEntry == nullptr || m.pstTimeoutEntry == nullptr || !FoE_ServSetModuleEntry()) {
    InitEnd(MODUL_NO_ENTRY);
    return;
  }
  m.uwIdCnt = 0;
  m.uwInitState = 1;
  if (!SendSetFct()) InitEnd(MODUL_ALLOC_FREE);
}

void InitAnswer(ST_MESSAGE_DEFAULT* pst) {
  ST_ETC_MAILBOXM& m = M();
  // Only the answer to the request in flight moves the Init on.
  if (EtcTagOf(pst) != m.uwTag || pst->stKopf.ulServerModul != m.pstDbEntry->ulModulNumber) return;
  const SGN16 sw = pst->stJob.swAttribut;
  // Busy is tested before the sign check and leaves uwIdCnt alone, so the same IDN is requested
  // again under a new tag.
  if (sw == MODUL_BESETZT) {
    if (!SendSetFct()) InitEnd(MODUL_ALLOC_FREE);
    return;
  }
  if (sw < 0) {
    InitEnd(MODUL_AUFTRAG_ERR);
    return;
  }
  // Counts only accepted registrations: the answer for index 7 raises the count to 8 and completes
  // the Init, while any lower count sends the next IDN.
  if (++m.uwIdCnt >= 8) {
    InitEnd(MODUL_AUFTRAG_OK);
    return;
  }
  if (!SendSetFct()) InitEnd(MODUL_ALLOC_FREE);
}

// ---- Update ----
void WriteBackAlias(UNS16 uwValue) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MODUL_NO_CLIENT, 0, DTH_WRITE_ELEMENT, 22, 0, MODUL_NO_ANSWER);
  if (p == nullptr) return;
  p->unDth.stWriteElement.stReq = {0, 0, {ID_STATION_ALIAS}, 1, 7};
  p->unDth.stWriteElement.unData.ulData = uwValue;
  EtcPost(M().pstDbEntry, p);
}

// Copies a changed parameter into the globals the bus code works with; numbers without a branch
// are ignored and still answered as OK by the task.
void Update(const ST_MESSAGE_DEFAULT* pstReq) {
  const ST_MODUL_UPDATE& u = reinterpret_cast<const ST_MESSAGE_UPDATE*>(pstReq)->stUpdate;
  const UNS32 ulNr = u.unParameterNr;
  const UNS32 ulValue = u.unData.ulData;
  const UNS16 uwValue = u.unData.uwData[0];
  if (ulNr >= IdP(32) && ulNr <= IdP(39)) {
    ulQdxOpMode[ulNr - IdP(32)] = ulValue;
  } else if (ulNr == ID_POS_SCALING) {
    uwId76 = uwValue;
  } else if (ulNr == ID_BUS_MODE_ATTR) {
    stSc.stSoeDthId.uwBusModeAttr = uwValue;
    stEtcGlob.boCheckLostByRF = (uwValue & 0x0100) ? 1 : 0;
    // The low byte is a tolerated count and the limit is one higher: 0x0103 sets boCheckLostByRF
    // and a limit of 4. Low bytes 0 and 1 leave the limit as it is, which is 2 after Init.
    if ((uwValue & 0xFF) > 1) stEtcGlob.uwCheckLostNmb = static_cast<UNS16>((uwValue & 0xFF) + 1);
  } else if (ulNr == ID_BUS_FAIL) {
    if (eEthType == ETHER_COE) return;
    stSc.stSoeDthId.uwBusFail = uwValue;
    if (uwValue == 0) {
      stEtcGlob.boCheckLost = 0;
    } else {
      stEtcGlob.boCheckLost = 1;
      // Values 1 and 11 monitor without forcing down, and other non-zero values force down. Value
      // 3, for example, sets boCheckLost, boCheckLostForceDown and boBusfailSpec together.
      stEtcGlob.boCheckLostForceDown = (uwValue == 1 || uwValue == 11) ? 0 : 1;
      stEtcGlob.boBusfailSpec = uwValue == 3 ? 1 : 0;
    }
  } else if (ulNr == ID_STATION_ALIAS) {
    stSc.stSoeDthId.uwNodeId = uwValue;
    // A non-zero address switch overrides the stored parameter. With a switch reading of 69 and a
    // stored 7, the mask gives 5, so 5 becomes the node number and is written back to the
    // DataBase. A switch at 0 leaves the parameter in charge.
    if (stApi.uwAddressSwitch != 0) {
      stApi.uwAddressSwitch &= 63;
      if (stApi.uwAddressSwitch != uwValue) {
        stSc.stSoeDthId.uwNodeId = stApi.uwAddressSwitch;
        WriteBackAlias(stApi.uwAddressSwitch);
      }
    }
    // The register needs an EtherCAT bus and an open interface; otherwise only uwNodeId keeps the
    // value. It is written from uwNodeId, after the switch has been applied, so bus and parameter
    // agree.
    if (EthIsEcat() && g_hInterface != nullptr) {
      Esc_WriteRegWord(g_hInterface, netx51::ESC_REG_STATION_ALIAS, stSc.stSoeDthId.uwNodeId);
      g_usDeviceIdentification = stSc.stSoeDthId.uwNodeId;
    }
  }
}

void Answer(ST_MESSAGE_DEFAULT* pstReq, SGN16 swResult) {
  if (pstReq->stJob.swAttribut == MODUL_NO_ANSWER) return;
  ST_MESSAGE_DEFAULT* pstAns = QDX_ModulNewAnswer(pstReq, sizeof(ST_MESSAGE_DEFAULT));
  if (pstAns == nullptr) return;
  pstAns->stJob.swAttribut = swResult;
  QDX_PostMessage(pstAns->stKopf.ulClientModul, pstAns);
}

// A DataBase answer while the SoE service runs; a busy DataBase gets the
// same request again a tick later, handed in anew from the receive buffer.
void SoeAnswer(ST_MESSAGE_DEFAULT* pst) {
  ST_ETC_MAILBOXM& m = M();
  TMBX* pstRx = m.pstEtcRxMbxBuf;
  UNS16 r = SoE_ServiceProcess(reinterpret_cast<ST_MESSAGE_DTH*>(pst), reinterpret_cast<TSOEMBX*>(pstRx));
  // Result 1 means the service goes on waiting, so state 1 and the started flag must survive for
  // the next answer.
  if (r == 1) return;
  if (r == 3) {
    stSoeSscCount.ulBusyRepeats++;
    // A tick for the DataBase to finish what keeps it busy (asked again at
    // once, the two tasks would pass the request back and forth without end).
    OSTimeDly(1);
    // The flag is raised only around this call, so that the service can tell a repeat from a new
    // mailbox. A result of 0 means the job is posted again and the wait continues; anything else
    // falls through and releases the mailbox.
    stSSC.boHandedAgain = 1;
    r = SoE_ServiceInd(pstRx);
    stSSC.boHandedAgain = 0;
    if (r == 0) return;
  }
  stSSC.uwSscProcessState = 0;
  m.uwMbxProcessState = 0;
  ClrMbxStarted();
}

// An answer for the FoE server (its partners' answers, its time-out); the
// service state ends once the server has released the mailbox.
void FoeAnswer(ST_MESSAGE_DEFAULT** ppst) {
  (void)FoE_ServiceProcess(ppst, M().pstEtcRxMbxBuf);
  if (M().uwMbxProcessState == 3 && !stFoeVerw.boMbxBusy) M().uwMbxProcessState = 0;
}

// The services that are not built yet answer with "unsupported protocol".
SGN16 Unsupported(TMBX* pstMbx) {
  ETC_MbxErrResp(pstMbx, MBX_ERR_UNSUPPORTED_PROTOCOL);
  ClrMbxStarted();
  return MODUL_STEP_ERROR;
}

}  // namespace

void SetMbxStarted() {
  stEtcMailboxM.uwMbxStartTime = QDX_GetTime05();
  stEtcMailboxM.boMbxStarted = 1;
}
void ClrMbxStarted() { stEtcMailboxM.boMbxStarted = 0; }
// The subtraction is cut to 16 bits so that it survives a timer wrap: a start at 65000 and a time
// of 500 give 1036 ticks. Past 24000 ticks the service is abandoned and both state machines return
// to idle, which lets a new mailbox in. The result is the flag after this check.
BOOLEAN CheckMbxStarted() {
  ST_ETC_MAILBOXM& m = stEtcMailboxM;
  if (m.boMbxStarted && static_cast<UNS16>(QDX_GetTime05() - m.uwMbxStartTime) > MBX_SERVICE_TIMEOUT_05MS) {
    SoE_ErrReq(256, 13, 15, 0, 0);
    m.uwZustand0 = 0;
    m.uwMbxProcessState = 0;
    stSSC.uwSscProcessState = 0;
    m.boMbxStarted = 0;
  }
  return m.boMbxStarted;
}

// Posts a bare trigger, since the data stays in the fixed receive buffer. Each failure path clears
// the started flag, as no task run would follow to release the mailbox.
void Get_RxMailbox() {
  ST_MODUL_DIRECTORY_ENTRY* pstMe = stEtcMailboxM.stModul.pstMyEntry;
  if (pstMe == nullptr) {
    ClrMbxStarted();
    return;
  }
  UNS08 ubErr = 0;
  auto* p = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (p == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    ClrMbxStarted();
    return;
  }
  QDX_FillRequest(p, pstMe->ulModulNumber, 0, 0, 36, ETC_MBXM_RX_MAILBOX, MODUL_NO_ANSWER);
  if (QDX_PostMessage(QDX_BoxToClient(pstMe->pvMessageBox), p) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    ClrMbxStarted();
  }
}

SGN16 MBX_MailboxWriteInd(TMBX* pstMbx) {
  // A length beyond the mailbox (or than the master can have written into
  // it) would make the services copy past the receive buffer.
  const UNS16 uwSmLen = g_usEXPECTED_RX_MAILBOX_SIZE != 0 ? g_usEXPECTED_RX_MAILBOX_SIZE : MBX_SIZE;
  // The 6 is the mailbox header, which usLength does not count: with an expected size of 128, a
  // length of 122 still passes and 123 is refused.
  if (pstMbx->stHeader.usLength > MBX_DATA_SIZE || pstMbx->stHeader.usLength + 6u > uwSmLen) {
    ETC_MbxErrResp(pstMbx, MBX_ERR_INVALID_SIZE);
    ClrMbxStarted();
    return MODUL_STEP_ERROR;
  }
  const bool boBoot = (g_usAlStatus & AL_STATE_MASK) == AL_STATE_BOOT;
  // Only the low four bits hold the type; the counter above them must be masked off before the
  // comparison.
  switch (pstMbx->stHeader.bTypeCnt & 0x0F) {
    case MBX_TYPE_EOE: {
      if (boBoot) return Unsupported(pstMbx);
      // A complete frame keeps the mailbox until the driver has taken it
      // (the frame's callback ends it), a Set IP Parameter until its answer.
      const UNS16 r = EoE_ServiceInd(pstMbx);
      if (r == 3) {
        stEtcMailboxM.uwMbxProcessState = 4;
        return MODUL_STEP_BUSY;
      }
      if (r != 0) ClrMbxStarted();
      return r == 1 ? MODUL_STEP_ERROR : MODUL_STEP_DONE;
    }
    case MBX_TYPE_COE:
      if (boBoot || eEthType != ETHER_COE) return Unsupported(pstMbx);
      // Zero leaves the started flag set on return; it then stays until ClrMbxStarted is called or
      // the time-out expires.
      if (CoE_ServiceInd(pstMbx) != 0) {
        ClrMbxStarted();
        return MODUL_STEP_ERROR;
      }
      return MODUL_STEP_DONE;
    case MBX_TYPE_FOE:
      // Also in Boot. A DataBase read posted: the mailbox stays reserved.
      if (FoE_ServiceInd(pstMbx) == 0) {
        stEtcMailboxM.uwMbxProcessState = 3;
        return MODUL_STEP_BUSY;
      }
      return MODUL_STEP_DONE;
    case MBX_TYPE_SOE:
      if (boBoot || eEthType == ETHER_COE) return Unsupported(pstMbx);
      // A DataBase job posted: the service waits for its answer.
      if (SoE_ServiceInd(pstMbx) == 0) {
        stEtcMailboxM.uwMbxProcessState = 1;
        return MODUL_STEP_BUSY;
      }
      ClrMbxStarted();
      return MODUL_STEP_DONE;
    default: break;
  }
  return Unsupported(pstMbx);
}

// Builds the code byte by byte, lowest byte b0. Word 0x000B has mode 3 and bit 3 set, giving b0 =
// 4, b1 = 0x06, b2 = 0x43 and the code 0x00430604; scaling bit 0x0080 would make b1 0x26.
UNS32 SoE_OpModeWordToCode(UNS16 w, UNS16 uwScalingType) {
  UNS08 b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  if ((w & 0x00F0) == 0) {
    switch (w & 7) {
      case 1: b0 = 2; break;
      case 3:
      case 5:
        b0 = 4;
        b1 = 0x04;
        break;
      case 4:
        b0 = 4;
        b1 = 0x44;
        break;
      default: b0 = 3; break;
    }
    b2 = 0x43;
  } else {
    const UNS08 nib = static_cast<UNS08>((w >> 4) & 0x0F);
    b3 = nib;
    // With a non-zero high nibble only nibble 1 with mode 3 or 4 has a code: 0x0013 gives
    // 0x013C0404, and any other combination yields 0.
    if (nib != 1 || ((w & 7) != 3 && (w & 7) != 4)) return 0;
    b0 = 4;
    b1 = (w & 7) == 4 ? 0x44 : 0x04;
    b2 = 0x3C;
  }
  if (w & 0x0008) b1 |= 0x02;
  if (uwScalingType & 0x0080) b1 |= 0x20;
  return b0 | static_cast<UNS32>(b1) << 8 | static_cast<UNS32>(b2) << 16 | static_cast<UNS32>(b3) << 24;
}

// Reverses the conversion, though not for every word: 0x00430604 returns 0x000B, but mode 5 shares
// its code with 3 and reads back as 3, and mode 0 reads back as 2.
UNS16 SoE_OpModeCodeToWord(UNS32 ulCode) {
  const UNS08 b0 = static_cast<UNS08>(ulCode), b1 = static_cast<UNS08>(ulCode >> 8);
  const UNS08 nib = static_cast<UNS08>((ulCode >> 24) & 0x0F);
  UNS16 w = 0;
  if (nib != 0) {
    w = static_cast<UNS16>(nib << 4 | (nib == 1 ? ((b1 & 0xC0) ? 4 : 3) : 0));
  } else {
    switch (b0 & 0x0F) {
      case 2: w = 1; break;
      case 3: w = 2; break;
      case 4: w = (b1 & 0xC0) ? 4 : 3; break;
      default: w = 0; break;
    }
  }
  if (b1 & 0x02) w |= 0x0008;
  return w;
}

namespace {
SGN16 OpModeIndex(const UN_PARAMETER_NR* punNr) {
  for (SGN16 i = 0; i < 8; i++) {
    if (punNr->ulIdNr == auwOpModeIds[i]) return i;
  }
  return -1;
}
}  // namespace

// Answers from the copy in memory, so a read needs no DataBase request; 2 reports an IDN outside
// the table.
SGN16 SoE_ReadOpModeId(UN_PARAMETER_NR* punNr, UNS16, void* pvData) {
  const SGN16 i = OpModeIndex(punNr);
  if (i < 0) return 2;
  WriteWord(pvData, SoE_OpModeCodeToWord(ulQdxOpMode[i]));
  return 0;
}

SGN16 SoE_WriteOpModeId(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData) {
  const SGN16 i = OpModeIndex(punNr);
  if (i < 0 || M().pstDbEntry == nullptr) return 2;
  const UNS32 ulCode = SoE_OpModeWordToCode(ReadWord(pvData), uwId76);
  // The copy changes before the write is posted, so a read right afterwards already returns the
  // new mode. The code keeps the scaling bit of uwId76 as it was at this moment.
  ulQdxOpMode[i] = ulCode;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(M().pstDbEntry, MODUL_NO_CLIENT, 0, DTH_WRITE_ELEMENT, 24, 0, MODUL_NO_ANSWER);
  if (p == nullptr) return 2;
  p->unDth.stWriteElement.stReq = {0, 0, {IdP(32 + static_cast<UNS32>(i))}, uwSet, 7};
  p->unDth.stWriteElement.unData.ulData = ulCode;
  return EtcPost(M().pstDbEntry, p) ? 0 : 2;
}

void QDX_ETC_MailboxM(void* pvModulDir) {
  ST_ETC_MAILBOXM& m = stEtcMailboxM;
  if (!m.stModul.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &m.stModul, "ETC_MbxM")) return;
    m.boInit = 1;
    FirstCall();
  }
  auto* pvBox = static_cast<OS_EVENT*>(m.stModul.pstMyEntry->pvMessageBox);
  for (;;) {
    UNS08 ubErr = 0;
    // A time-out of 0 makes OSQPend wait without limit, so the task sleeps until a message
    // arrives.
    auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
    if (pst == nullptr) continue;
    if (pst->stKopf.ulClientModul == MyBox()) {
      // An answer to one of this module's requests.
      if (FoE_IsServiceAnswer(pst)) {
        FoeAnswer(&pst);
      } else if (EoE_IsServiceAnswer(pst)) {
        if (m.uwMbxProcessState == 4) {
          EoE_ServiceProcess(pst, m.pstEtcRxMbxBuf);
          if (stEoeSmInd.ubIpProcessState == 0) m.uwMbxProcessState = 0;
        }
      } else if (m.uwMbxProcessState == 1) {
        SoeAnswer(pst);
      } else if (m.uwInitState != 0) {
        InitAnswer(pst);
      }
      // FoeAnswer gets the address of pst, so the service can keep the message by setting it to
      // null; whatever is left is freed here.
      if (pst != nullptr) QDX_FreeMessage(&pst);
      continue;
    }
    if (pst->stKopf.ulServerModul != m.stModul.pstMyEntry->ulModulNumber) {
      QDX_ModulReject(pst, MODUL_AUFTRAG_ERR);
      continue;
    }
    switch (pst->stJob.swJob) {
      case MODUL_INIT:
        // A second Init during a running one would overwrite the held answer and restart the
        // count, so it is turned away as busy.
        if (m.uwInitState != 0) {
          QDX_ModulReject(pst, MODUL_BESETZT);
          continue;
        }
        InitStart(pst);
        QDX_FreeMessage(&pst);
        break;
      case MODUL_UPDATE:
        Update(pst);
        Answer(pst, MODUL_AUFTRAG_OK);
        QDX_FreeMessage(&pst);
        break;
      case ETC_MBXM_RX_MAILBOX:
        QDX_FreeMessage(&pst);
        // The trigger may be stale: CheckMbxStarted can have timed the mailbox out meanwhile, or a
        // service may still be using the buffer.
        if (m.uwMbxProcessState == 0 && m.boMbxStarted) (void)MBX_MailboxWriteInd(m.pstEtcRxMbxBuf);
        break;
      default: QDX_ModulReject(pst, MODUL_AUFTRAG_ERR); break;
    }
  }
}

}  // namespace sysfw
