/*
 * Serves the master's SoE read and write requests by turning them into database jobs and the
 * database's answers into mailbox responses. One request is in progress at a time, and its state
 * lives in stSSC: a read needs one job, a write first reads the attribute to check the data length
 * and then sends the write job. Incoming write fragments are gathered in the same buffer from
 * which long read answers leave, so starting such an answer gives up a collection. The fragments
 * go out one per call of SSC_SendTxMbxSegment. SoE_ServSetModuleEntry has to find the two modules
 * first, or no job can be posted. The end of the code prepares the configuration lists and the
 * formal IDNs.
 */
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

// Bytes of data per mailbox; while it is 0, SSC_MaxFragment falls back to SOE_MBX_DATA.
UNS32 uwiMaxMbxDataSize;
ST_MODUL_DIRECTORY_ENTRY* pstSscDbEntry;
ST_MODUL_DIRECTORY_ENTRY* pstSscMbxEntry;
ST_SSC stSSC;
TSOEMBX g_stSoeTxMbxBuf;
ST_SOE_SSC_COUNT stSoeSscCount;

namespace {

// SoE element flag (DataState, then bits 9..15) to the DataBase element.
constexpr UNS16 auwDthElemTbl[8] = {7, 2, 3, 8, 5, 6, 7, 7};
// A command's position here is also its index in stSc.stSoeCommands.astCmd, so the order must not
// change on its own.
constexpr UNS16 auwProcCmdIds[SOE_CMDS] = {99, 148, 149, 170, 191, 216, 263, 264, 293, 447};
// Job words, request body and attribute in front of a read answer's data.
constexpr UNS32 DTH_READ_ANSWER_HEAD = 24;
constexpr UNS16 DTH_ELEM_NAME = 2, DTH_ELEM_ATTRIBUTE = 3, DTH_ELEM_MIN = 5, DTH_ELEM_MAX = 6, DTH_ELEM_VALUE = 7,
                DTH_ELEM_UNIT_TEXT = 8;

ST_SSC_BUFFER& Buf() { return stSSC.stIdDataBuf; }
TSOEMBX* Soe(TMBX* pst) { return reinterpret_cast<TSOEMBX*>(pst); }
UNS16 OpcodeOf(UNS16 uwFlags) { return uwFlags & 7; }
UNS16 DriveOf(UNS16 uwFlags) { return (uwFlags >> 5) & 7; }
UNS16 MaxData() { return SSC_MaxFragment(); }
// The low byte of the flags (opcode, fragment, error, drive) changed, the element bits kept.
void SetFlagsLow(TSOEMBX* pst, UNS16 uwLow) {
  pst->stSoeHeader.uwFlags = static_cast<UNS16>((pst->stSoeHeader.uwFlags & 0xFF00) | (uwLow & 0xFF));
}

SGN16 Queue(TSOEMBX* pst) { return SSC_QueueResponse(pst); }

// Keeps a count for up to 16 different codes. A count of 0 marks a free place, and a 17th code
// shows only in the total.
void CountError(UNS16 uwCode) {
  ST_SOE_SSC_COUNT& c = stSoeSscCount;
  c.ulErrResponses++;
  UNS32 ulFree = 16;
  for (UNS32 i = 0; i < 16; i++) {
    if (c.aulErrCount[i] != 0 && c.auwErrCode[i] == uwCode) {
      c.aulErrCount[i]++;
      return;
    }
    if (c.aulErrCount[i] == 0 && ulFree == 16) ulFree = i;
  }
  if (ulFree < 16) {
    c.auwErrCode[ulFree] = uwCode;
    c.aulErrCount[ulFree] = 1;
  }
}

// The write collection is given up.
void DropCollection() {
  Buf().ulDataCnt = 0;
  Buf().uwFragments = 0;
  stSSC.boCollecting = 0;
}

// Gives up the collected data before answering, so the next write cannot be joined to a refused
// one. The 1 means answered; callers at the answer stage return their own 2 instead.
UNS16 WriteRefused(TSOEMBX* pst, UNS16 uwCode) {
  DropCollection();
  SSC_SendErrResp(pst, SOE_OP_WRITE_RES, uwCode);
  return 1;
}

// Drive 0 is served in any case, drive 1 just on a safety product.
BOOLEAN DriveAllowed(UNS16 uwFlags) {
  const UNS16 uwDrive = DriveOf(uwFlags);
  return uwDrive == 0 || (uwDrive == 1 && boFSoE) ? 1 : 0;
}

// A DataBase element job for the request's IDN and set, answered to ETC_MbxM.
// A list's head is raised by 4 in the job: the database's counts its own 4 bytes.
bool PostJob(SGN16 swJob, UNS16 uwElement, const UNS08* pubData, UNS32 ulData, bool boListHead = false) {
  if (pstSscDbEntry == nullptr || pstSscMbxEntry == nullptr) return false;
  // A new tag per job lets SoE_ServiceProcess pass over the answer to an abandoned one; 0 is
  // skipped on the wrap.
  stSSC.uwTag = static_cast<UNS16>(stSSC.uwTag + 1);
  if (stSSC.uwTag == 0) stSSC.uwTag = 1;
  const UNS32 ulBox = QDX_BoxToClient(pstSscMbxEntry->pvMessageBox);
  ST_MESSAGE_DTH* p = EtcNewDthRequest(pstSscDbEntry, ulBox, stSSC.uwTag, swJob, 20 + ulData, ulData);
  if (p == nullptr) return false;
  // The read head is filled in for writes too, so both request layouts must begin with the same
  // fields.
  p->unDth.stReadElement = {0, 0, {stSSC.uwId}, stSSC.uwParSet, uwElement};
  auto* pubDst = reinterpret_cast<UNS08*>(&p->unDth.stWriteElement.unData);
  if (ulData != 0) std::memcpy(pubDst, pubData, ulData);
  // Both length words are raised: a list sent with 6 data bytes of at most 80 reaches the database
  // as 10 and 84.
  if (boListHead && ulData >= 4) {
    WriteWord(pubDst, static_cast<UNS16>(ReadWord(pubDst) + 4));
    WriteWord(pubDst + 2, static_cast<UNS16>(ReadWord(pubDst + 2) + 4));
  }
  return EtcPost(pstSscDbEntry, p);
}

// Returns 0 while the database job is running and 1 when an error was already answered. A read
// carries nothing beyond the 4-byte SoE head, so another length is refused.
UNS16 ReadInd(TSOEMBX* pst) {
  const UNS16 uwFlags = pst->stSoeHeader.uwFlags;
  if (pst->stMbxHeader.usLength != 4) {
    ETC_MbxErrResp(reinterpret_cast<TMBX*>(pst), MBX_ERR_INVALID_SIZE);
    stSoeSscCount.ulMbxErrors++;
    return 1;
  }
  stSSC.uwDriveNo = DriveOf(uwFlags);
  if (!DriveAllowed(uwFlags)) {
    SSC_SendErrResp(pst, SOE_OP_READ_RES, SOE_ERR_GENERAL);
    return 1;
  }
  const UNS16 uwIdn = pst->stSoeHeader.uwIdnFrag;
  // Bits 12 to 14 hold the parameter set and the rest is the IDN: 0xA032 splits into IDN 0x8032
  // and set 2.
  stSSC.uwId = uwIdn & 0x8FFF;
  stSSC.uwParSet = static_cast<UNS16>((uwIdn & 0x7000) >> 12);
  stSSC.uwElement = SoE_FlagsToDthElement(uwFlags);
  if (stSSC.uwElement == 0 || !PostJob(DTH_READ_ELEMENT, stSSC.uwElement, nullptr, 0)) {
    SSC_SendErrResp(pst, SOE_OP_READ_RES, SOE_ERR_GENERAL);
    return 1;
  }
  stSSC.uwSscProcessState = 2;
  return 0;
}

// Takes the request's data into the collection. A fragment continues it
// only when its count is one below the previous fragment's (the last, with
// the IDN, follows a count of 1); any other write starts anew. Nothing is
// copied that would not fit.
bool Collect(const TSOEMBX* pst) {
  ST_SSC_BUFFER& b = Buf();
  const UNS16 uwFlags = pst->stSoeHeader.uwFlags;
  const bool boMore = (uwFlags & SOE_FLAG_INCOMPLETE) != 0;
  const UNS16 uwCount = pst->stSoeHeader.uwIdnFrag;
  // Fragment counts 2 and 1 and then the last part with the IDN form one chain. The first has no
  // predecessor (uwFragments is 0) and therefore empties the buffer.
  const bool boContinues =
      stSSC.boCollecting && b.uwFragments != 0 && (boMore ? uwCount + 1u == b.uwFragments : b.uwFragments == 1);
  if (!boContinues) b.ulDataCnt = 0;
  // WriteInd has made sure of a length of at least 5, so this cannot wrap. Testing n by itself
  // first also keeps the sum below from overflowing.
  const UNS32 n = pst->stMbxHeader.usLength - 4u;
  if (n > SOE_MBX_DATA || b.ulDataCnt + n > SOE_BUFFER_BYTES) return false;
  std::memcpy(&b.ubData[b.ulDataCnt], pst->ubData, n);
  b.ulDataCnt += n;
  stSSC.boCollecting = 1;
  return true;
}

// Returns 0 while a job is running, 1 when answered with an error, and 2 when a fragment was taken
// and more must follow. The write job is not sent yet: the attribute has to tell first how long
// the data may be.
UNS16 WriteInd(TSOEMBX* pst) {
  const UNS16 uwFlags = pst->stSoeHeader.uwFlags;
  if (pst->stMbxHeader.usLength < 5) {
    DropCollection();
    ETC_MbxErrResp(reinterpret_cast<TMBX*>(pst), MBX_ERR_SIZE_TOO_SHORT);
    stSoeSscCount.ulMbxErrors++;
    return 1;
  }
  stSSC.uwDriveNo = DriveOf(uwFlags);
  if (!DriveAllowed(uwFlags)) return WriteRefused(pst, SOE_ERR_GENERAL);
  stSSC.uwElement = SoE_FlagsToDthElement(uwFlags);
  if (stSSC.uwElement == 0) return WriteRefused(pst, SOE_ERR_GENERAL);
  // A request handed in again after a busy answer has its data collected.
  if (!stSSC.boHandedAgain && !Collect(pst)) return WriteRefused(pst, SOE_ERR_GENERAL);
  stSSC.boHandedAgain = 0;
  if (uwFlags & SOE_FLAG_INCOMPLETE) {
    // Remembered as the count that the next fragment is checked against.
    Buf().uwFragments = pst->stSoeHeader.uwIdnFrag;
    stSoeSscCount.ulFragmentsIn++;
    return 2;
  }
  Buf().uwFragments = 0;
  const UNS16 uwIdn = pst->stSoeHeader.uwIdnFrag;
  stSSC.uwId = uwIdn & 0x8FFF;
  stSSC.boWrProcCmd = SoE_IfProcCmdId(stSSC.uwId);
  stSSC.boCmdAnswered = 0;
  stSSC.uwParSet = static_cast<UNS16>((uwIdn & 0x7000) >> 12);
  if (!PostJob(DTH_READ_ELEMENT, DTH_ELEM_ATTRIBUTE, nullptr, 0)) return WriteRefused(pst, SOE_ERR_GENERAL);
  stSSC.uwSscProcessState = 3;
  return 0;
}

// What a read answer sends: a head (a text's two length words) and data.
struct ST_READ_DATA {
  const UNS08* pubSrc;
  UNS32 ulHead;
  UNS32 ulBytes;
  bool boText;
  bool boList;
};

// Finds where the answer's data start and how many bytes to send, without copying. False means
// that they cannot be sent, for instance a list too short for its own head.
bool ReadData(const ST_MESSAGE_DTH* pstAns, ST_READ_DATA* pd) {
  const ST_READ_ELEMENT_RET& r = pstAns->unDth.stReadElementRet;
  const auto* pub = reinterpret_cast<const UNS08*>(&r.unData);
  // The bytes the answer really carries; the comparison keeps a short answer from wrapping to a
  // huge number.
  const UNS32 ulAvail = pstAns->stJob.ulLen > DTH_READ_ANSWER_HEAD ? pstAns->stJob.ulLen - DTH_READ_ANSWER_HEAD : 0;
  *pd = {pub, 0, 0, false, false};
  switch (r.stReq.uwElementNr) {
    case DTH_ELEM_NAME:
    case DTH_ELEM_UNIT_TEXT:
      pd->boText = true;
      pd->ulHead = 4;
      pd->ulBytes = QDX_TextLength(reinterpret_cast<const char*>(pub), ulAvail);
      break;
    case DTH_ELEM_ATTRIBUTE: pd->ulBytes = 4; break;
    case DTH_ELEM_MIN:
    case DTH_ELEM_MAX:
    case DTH_ELEM_VALUE:
      switch (r.unAttribut.b_laenge()) {
        case LAENGE_2: pd->ulBytes = 2; break;
        case LAENGE_4: pd->ulBytes = 4; break;
        case LAENGE_LISTE_1:
        case LAENGE_LISTE_2:
        case LAENGE_LISTE_4: {
          // The database's list counts its own head; what it carries bounds it.
          if (ulAvail < 4) return false;
          // The length is held between 4 and what arrived: with 14 bytes present, a head saying 20
          // gives 14 and one saying 2 gives 4.
          UNS32 ulCur = ReadWord(pub);
          if (ulCur < 4) ulCur = 4;
          if (ulCur > ulAvail) ulCur = ulAvail;
          pd->ulBytes = ulCur;
          pd->boList = true;
          break;
        }
        default: break;
      }
      break;
    default: break;
  }
  return pd->ulBytes <= ulAvail || pd->ulBytes <= 4;
}

// Writes the answer in SoE form. A text gets its length twice, as current and as maximum length,
// while a list brings its own head along, which is then lowered: 10 and 84 become 6 and 80.
void FillRead(const ST_READ_DATA& d, UNS08* pubDst) {
  if (d.boText) {
    WriteWord(pubDst, static_cast<UNS16>(d.ulBytes));
    WriteWord(pubDst + 2, static_cast<UNS16>(d.ulBytes));
  }
  std::memcpy(pubDst + d.ulHead, d.pubSrc, d.ulBytes);
  if (d.boList) {
    // The SoE list head counts the data bytes only.
    const UNS16 uwCur = ReadWord(pubDst), uwMax = ReadWord(pubDst + 2);
    WriteWord(pubDst, static_cast<UNS16>(uwCur >= 4 ? uwCur - 4 : 0));
    WriteWord(pubDst + 2, static_cast<UNS16>(uwMax >= 4 ? uwMax - 4 : 0));
  }
}

// Returns 0 when the answer is on its way, 2 when the request ended with an error, and 3 when the
// database was busy and the request has to be handed in again.
UNS16 ReadAnswer(const ST_MESSAGE_DTH* pstAns, TSOEMBX* pst) {
  const SGN16 sw = pstAns->stJob.swAttribut;
  if (sw == MODUL_BESETZT) return 3;
  if (sw < 0) {
    SSC_SendErrResp(pst, SOE_OP_READ_RES, SSC_IdErrorCode(sw, pstAns->unDth.stReadElementRet.stReq.uwElementNr));
    return 2;
  }
  ST_READ_DATA d{};
  const bool boOk = ReadData(pstAns, &d);
  const UNS32 ulTotal = d.ulHead + d.ulBytes;
  if (!boOk || ulTotal >= SOE_BUFFER_BYTES) {
    SSC_SendErrResp(pst, SOE_OP_READ_RES, SOE_ERR_GENERAL);
    return 2;
  }
  const UNS16 uwLow = pst->stSoeHeader.uwFlags & 0xFF;
  // A short answer is built in the request's own mailbox, which already holds the IDN and the
  // element bits. The mask 0xE0 keeps just the drive number of the low byte.
  if (ulTotal <= MaxData()) {
    FillRead(d, pst->ubData);
    pst->stMbxHeader.usLength = static_cast<UNS16>(4 + ulTotal);
    SetFlagsLow(pst, (uwLow & 0xE0) | SOE_OP_READ_RES);
    return Queue(pst) == 0 ? 0 : 2;
  }
  // In fragments from the 1 ms slot; a write collection is given up.
  DropCollection();
  FillRead(d, Buf().ubData);
  // The null pointer says that the data are already in the buffer.
  SSC_SendInFragments(pst, nullptr, ulTotal);
  return 0;
}

// The unit text is element 8 in the database but has the digit 4 in SoE error codes; other
// elements keep their number.
UNS16 ElementOfCode(UNS16 uwElement) { return uwElement == DTH_ELEM_UNIT_TEXT ? 4 : uwElement; }

// Second stage of a write: the attribute decides whether the collected length fits, and the write
// job follows. Returns 1 because a further answer is awaited.
UNS16 AttributeAnswer(const ST_MESSAGE_DTH* pstAns, TSOEMBX* pst) {
  const SGN16 sw = pstAns->stJob.swAttribut;
  if (sw == MODUL_BESETZT) return 3;
  if (sw < 0) {
    WriteRefused(pst, SSC_IdErrorCode(sw, stSSC.uwElement));
    return 2;
  }
  ATTRIBUT unAttr;
  unAttr.ul = pstAns->unDth.stReadElementRet.unData.ulData;
  UNS32 ulExpected = 0;
  stSSC.boListId = 0;
  switch (unAttr.b_laenge()) {
    case LAENGE_2: ulExpected = 2; break;
    case LAENGE_4: ulExpected = 4; break;
    case LAENGE_LISTE_1:
    case LAENGE_LISTE_2:
    case LAENGE_LISTE_4: stSSC.boListId = 1; break;
    default: break;
  }
  const UNS16 e = stSSC.uwElement;
  const UNS32 ulCnt = Buf().ulDataCnt;
  const UNS16 uwCodeBase = static_cast<UNS16>(ElementOfCode(e) << 12);
  const bool boValueLike = e == DTH_ELEM_MIN || e == DTH_ELEM_MAX || e == DTH_ELEM_VALUE;
  // Fixed-size values must match exactly. For a 2-byte value, 4 bytes give 0x7003 (too long) and 1
  // byte gives 0x7002 (too short).
  if (boValueLike && !stSSC.boListId && ulCnt != ulExpected) {
    WriteRefused(pst, static_cast<UNS16>(uwCodeBase | (ulCnt > ulExpected ? 3 : 2)));
    return 2;
  }
  if (stSSC.boListId && ulCnt < 4) {
    WriteRefused(pst, static_cast<UNS16>(uwCodeBase | 2));
    return 2;
  }
  // A procedure command answers the master itself from the head of this
  // request, and only for a write that came this way.
  const UNS16 uwCmd =
      stSSC.boWrProcCmd && e == DTH_ELEM_VALUE ? SoE_ProcCmdIndex(stSSC.uwId) : static_cast<UNS16>(SOE_CMDS);
  if (uwCmd < SOE_CMDS) {
    ST_SOE_COMMAND_ID& c = stSc.stSoeCommands.astCmd[uwCmd];
    // Stored and marked before the job is posted, because the command may run as soon as the
    // database takes the write. If posting fails, the mark is withdrawn below.
    std::memcpy(&c.stSoeMbx, pst, sizeof c.stSoeMbx);
    c.boSoeWrite = 1;
  }
  // The data go into the job; the collection stays until the write is
  // answered, so that a busy answer can hand the request in again.
  if (!PostJob(DTH_WRITE_ELEMENT, e, Buf().ubData, ulCnt, stSSC.boListId != 0)) {
    if (uwCmd < SOE_CMDS) stSc.stSoeCommands.astCmd[uwCmd].boSoeWrite = 0;
    WriteRefused(pst, SOE_ERR_GENERAL);
    return 2;
  }
  stSSC.uwSscProcessState = 5;
  return 1;
}

UNS16 WriteAnswer(const ST_MESSAGE_DTH* pstAns, TSOEMBX* pst) {
  const SGN16 sw = pstAns->stJob.swAttribut;
  // Busy has to leave before the collection is dropped, since the repeated request takes its data
  // from there.
  if (sw == MODUL_BESETZT) return 3;
  DropCollection();
  // A write the database refused before the command saw it is the channel's to answer.
  const UNS16 uwCmd = stSSC.boWrProcCmd ? SoE_ProcCmdIndex(stSSC.uwId) : static_cast<UNS16>(SOE_CMDS);
  // Withdrawn with either outcome, so a later write from elsewhere is not taken for one by the
  // master.
  if (uwCmd < SOE_CMDS) stSc.stSoeCommands.astCmd[uwCmd].boSoeWrite = 0;
  // The procedure-command module answered the master from its own copy.
  if (stSSC.boWrProcCmd && stSSC.boCmdAnswered) {
    stSSC.boCmdAnswered = 0;
    return 0;
  }
  if (sw < 0) {
    SSC_SendErrResp(pst, SOE_OP_WRITE_RES, SSC_IdErrorCode(sw, pstAns->unDth.stWriteElementRet.uwElementNr));
    return 2;
  }
  pst->stMbxHeader.usLength = 4;
  SetFlagsLow(pst, ((pst->stSoeHeader.uwFlags & 0xFF) & 0xFC) | SOE_OP_WRITE_RES);
  return Queue(pst) == 0 ? 0 : 2;
}

}  // namespace

UNS16 SSC_MaxFragment() { return uwiMaxMbxDataSize != 0 ? static_cast<UNS16>(uwiMaxMbxDataSize) : SOE_MBX_DATA; }

// Holds off task switches so that two tasks cannot interleave in the queue. Returns the queue's
// code, where 0 means taken.
SGN16 SSC_QueueResponse(TSOEMBX* pst) {
  OSSchedLock();
  const SGN16 sw = TxMailboxQueuePut(reinterpret_cast<const ESC_MBX_T*>(pst));
  OSSchedUnlock();
  return sw;
}

// Prepares a long answer; the sending itself is left to SSC_SendTxMbxSegment. The caller must have
// checked that ulTotal fits the buffer.
void SSC_SendInFragments(TSOEMBX* pst, const UNS08* pubData, UNS32 ulTotal) {
  ST_SSC_BUFFER& b = Buf();
  if (pubData != nullptr) std::memcpy(b.ubData, pubData, ulTotal);
  const UNS16 uwLow = pst->stSoeHeader.uwFlags & 0xFF;
  std::memcpy(&g_stSoeTxMbxBuf, pst, sizeof(ESC_MBXHEADER_T) + sizeof(TSOEHEADER));
  SetFlagsLow(&g_stSoeTxMbxBuf, (uwLow & 0xE0) | SOE_FLAG_INCOMPLETE | SOE_OP_READ_RES);
  b.ulDataNmb = ulTotal;
  b.ulDataCnt = 0;
  // Rounded up: 2000 bytes at 770 each give 2769 / 770 = 3 fragments.
  b.uwFragments = static_cast<UNS16>((ulTotal + MaxData() - 1) / MaxData());
  // Saved because this header field carries the remaining count in each fragment but the last.
  stSSC.uwFragIdn = pst->stSoeHeader.uwIdnFrag;
  if (eEthType == ETHER_VRN) stVrnMbx.boVrnSegmReq = 1;
  // Set last: from here on the sender may use the buffer, the header and the counters.
  boSegmentSend = 1;
}

// One element is served per request: bit 8 comes first, then the lowest set bit from 9 up. Flags
// 0x0C00 have bits 10 and 11 and give element 3. Without an element bit the result is 0, which
// callers refuse.
UNS16 SoE_FlagsToDthElement(UNS16 uwFlags) {
  if (uwFlags & 0x0100) return auwDthElemTbl[0];
  for (UNS16 i = 1; i < 8; i++) {
    if (uwFlags & (1u << (8 + i))) return auwDthElemTbl[i];
  }
  return 0;
}

// Returns SOE_CMDS for an IDN that is no command, so test the result before using it as an index.
UNS16 SoE_ProcCmdIndex(UNS16 uwId) {
  for (UNS16 i = 0; i < SOE_CMDS; i++) {
    if (auwProcCmdIds[i] == uwId) return i;
  }
  return SOE_CMDS;
}
UNS16 SoE_ProcCmdIdn(UNS16 uwIndex) { return uwIndex < SOE_CMDS ? auwProcCmdIds[uwIndex] : 0; }
BOOLEAN SoE_IfProcCmdId(UNS16 uwId) { return SoE_ProcCmdIndex(uwId) < SOE_CMDS ? 1 : 0; }

// The top digit of most codes names the element: a write-protected value gives 0x7004, a protected
// unit text 0x4004. The two limit errors are fixed to the value element.
UNS16 SSC_IdErrorCode(SGN16 swAttr, UNS16 uwElement) {
  const UNS16 e = static_cast<UNS16>(ElementOfCode(uwElement) << 12);
  switch (swAttr) {
    case DthAnswerCode(DTH_ACC_UNKNOWN):
    case DthAnswerCode(DTH_ACC_PARSET): return SOE_ERR_NO_IDN;
    case DthAnswerCode(DTH_ACC_TOO_BIG): return 0x7007;
    case DthAnswerCode(DTH_ACC_TOO_SMALL): return 0x7006;
    case DthAnswerCode(DTH_ACC_PROTECTED): return static_cast<UNS16>(e | 4);
    case DthAnswerCode(DTH_ACC_NO_ELEMENT): return static_cast<UNS16>(e | 1);
    default: return SOE_ERR_GENERAL;
  }
}

// Turns the request's mailbox into the error response, so its original opcode is gone afterwards.
// The length 6 is the 4-byte head plus the code word. A failure to queue is not passed on.
void SSC_SendErrResp(TSOEMBX* pst, UNS16 uwOpcode, UNS16 uwErrInfo) {
  pst->stMbxHeader.usLength = 6;
  SetFlagsLow(pst, (uwOpcode & 7) | (pst->stSoeHeader.uwFlags & 0xF8) | SOE_FLAG_ERROR);
  WriteWord(pst->ubData, uwErrInfo);
  CountError(uwErrInfo);
  (void)Queue(pst);
}

// Entry for a request from the mailbox. Returns 0 when a database answer must be awaited, 1 when
// the request was answered here and 2 when nothing further follows for now. A request handed in
// again is neither counted twice nor offered to the safety part again.
UNS16 SoE_ServiceInd(TMBX* pstMbx) {
  TSOEMBX* pst = Soe(pstMbx);
  const UNS16 uwOp = OpcodeOf(pst->stSoeHeader.uwFlags);
  if (!stSSC.boHandedAgain) stSoeSscCount.aulRequests[uwOp]++;
  // On a safety product the safety part's own IDNs are served beside the database.
  UNS16 uwFsoe = 0;
  if (boFSoE && !stSSC.boHandedAgain && FSoE_ServiceInd(pstMbx, &uwFsoe)) return uwFsoe;
  switch (uwOp) {
    case SOE_OP_READ_REQ: stSSC.boHandedAgain = 0; return ReadInd(pst);
    case SOE_OP_WRITE_REQ: return WriteInd(pst);
    default:
      stSSC.boHandedAgain = 0;
      ETC_MbxErrResp(pstMbx, MBX_ERR_INVALID_HEADER);
      stSoeSscCount.ulMbxErrors++;
      return 1;
  }
}

// Leads a database answer to the stage that waits for it. Returns 0 for done, 1 to keep waiting, 2
// for ended without success and 3 for busy.
UNS16 SoE_ServiceProcess(ST_MESSAGE_DTH* pstAns, TSOEMBX* pst) {
  if (pstSscDbEntry == nullptr || pstAns->stKopf.ulServerModul != pstSscDbEntry->ulModulNumber) return 2;
  // An answer to an earlier job (given up) is not this request's.
  if (EtcTagOf(reinterpret_cast<const ST_MESSAGE_DEFAULT*>(pstAns)) != stSSC.uwTag) return 1;
  switch (stSSC.uwSscProcessState) {
    case 2: return ReadAnswer(pstAns, pst);
    case 3: return AttributeAnswer(pstAns, pst);
    case 5: return WriteAnswer(pstAns, pst);
    default: return 2;
  }
}

// May be called repeatedly: what was found is kept and just the missing entry is looked up again.
// Returns 1 once both modules are known.
BOOLEAN SoE_ServSetModuleEntry() {
  if (eEthType == ETHER_SOE || eEthType == ETHER_COE)
    uwiMaxMbxDataSize = 770;
  else if (eEthType == ETHER_VRN)
    uwiMaxMbxDataSize = 64;
  if (pstSscDbEntry == nullptr) pstSscDbEntry = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
  if (pstSscDbEntry == nullptr) return 0;
  if (pstSscMbxEntry != nullptr) return 1;
  pstSscMbxEntry = QDX_GetModulDirEntry(&stModulDirectory, "ETC_MbxM");
  return pstSscMbxEntry != nullptr ? 1 : 0;
}

namespace {
// Puts uwFirst in front of a list; false when the list already holds 40 IDNs.
bool PutInFront(LIST_ID_W_EXT& l, UNS16 uwFirst) {
  // A length below the head counts as too many (the count wraps).
  if (l.uwActLength < 4) return false;
  const UNS16 uwAct = l.uwActLength;
  const UNS16 n = static_cast<UNS16>((uwAct - 4) / 2);
  if (n > 40) return false;
  // Shifted from the end so that no IDN is overwritten before it has moved. With length 8, n is 2
  // and the new length is 10.
  for (UNS16 i = n; i > 0; i--) l.uwID[i] = l.uwID[i - 1];
  l.uwID[0] = uwFirst;
  l.uwActLength = static_cast<UNS16>(uwAct + 2);
  return true;
}
}  // namespace

// Puts the status word in front of the AT list and the control word in front of the MDT list. Each
// call inserts them anew, so call it once per loaded configuration. The codes returned on failure
// have rows in SoE_ConvertAlStatusCodeToErrReq.
UNS16 SoE_ExpandAtMdt() {
  stSc.stError.uwConfigErr = 0;
  if (!PutInFront(stSc.stSoeDthId.stConfigListAT, 135)) return 0x0024;
  if (!PutInFront(stSc.stSoeDthId.stConfigListMDT, 134)) return 0x0025;
  return 0;
}

// Appends an IDN to the first fault list. Lengths include the 4-byte head, so length 4 writes
// entry 0; once the maximum is reached, further IDNs are dropped silently.
void SoE_FillListId21(UNS16 uwId) {
  LISTE_2B& l = stSc.stSoeFormalId.st_fehldat_phase2;
  if (l.uw_plistlae >= l.uw_mlistlae) return;
  l.uw_listele[(l.uw_plistlae - 4) / 2] = uwId;
  l.uw_plistlae = static_cast<UNS16>(l.uw_plistlae + 2);
}

// Resetting the length to the bare head empties a list; the old entries stay behind it unused.
void SoE_ClearListId21_23() {
  stSc.stSoeFormalId.st_fehldat_phase2.uw_plistlae = 4;
  stSc.stSoeFormalId.st_fehldat_phase3.uw_plistlae = 4;
  stSc.stSoeFormalId.st_fehldat_phase4.uw_plistlae = 4;
}

void SoE_InitFormalId() {
  ST_SOE_FORMAL_ID& f = stSc.stSoeFormalId;
  f.uwC1D = 0;
  f.uwC2D = 0;
  for (LISTE_2B* pl : {&f.st_fehldat_phase2, &f.st_fehldat_phase3, &f.st_fehldat_phase4}) {
    pl->uw_plistlae = 4;
    // Room for 40 IDNs: 4 bytes of head plus 40 times 2.
    pl->uw_mlistlae = 84;
    for (UNS32 i = 0; i < 40; i++) pl->uw_listele[i] = 0;
  }
  f.uwMstErrCnt = 0;
  f.uwMdtErrCnt = 0;
  f.uwManC1D = 0;
  f.uwMdtControlWord = 0;
  f.uwAtStatusWord = 0;
  f.uwManC2D = 0;
  stEtcGlob.uwId28Cnt = 0;
  stEtcGlob.uwId29Cnt = 0;
}

// Sizes are in bytes, and 0 stands for an unknown type. The two numberings differ: type 1 is one
// byte here but two bytes in the CoE version.
UNS16 ConvSercosTypeToSize(UNS16 uwSizeType) { return uwSizeType == 1 ? 1 : uwSizeType == 2 ? 2 : 0; }
UNS16 ConvCoeTypeToSize(UNS16 uwSizeType) {
  switch (uwSizeType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
  }
}

// Overwrites the request with a mailbox error. Clearing the low nibble sets the error type 0 and
// keeps the upper nibble, and the two words written make up the length of 4.
void ETC_MbxErrResp(TMBX* pstMbx, UNS16 uwErrInfo) {
  ESC_MBX_T& m = *reinterpret_cast<ESC_MBX_T*>(pstMbx);
  m.stHeader.bTypeCnt &= 0xF0;
  m.stHeader.usLength = 4;
  WriteWord(&m.abData[0], 1);
  WriteWord(&m.abData[2], uwErrInfo);
  OSSchedLock();
  TxMailboxQueuePut(&m);
  OSSchedUnlock();
}

// Sends at most one fragment per call. The counters move on after the queue has taken it, so a
// full queue leads to the same fragment being built again next time.
void SSC_SendTxMbxSegment() {
  if (!boSegmentSend) return;
  ST_SSC_BUFFER& b = Buf();
  TSOEMBX& m = g_stSoeTxMbxBuf;
  const UNS32 ulLeft = b.ulDataNmb > b.ulDataCnt ? b.ulDataNmb - b.ulDataCnt : 0;
  const UNS32 n = ulLeft < MaxData() ? ulLeft : MaxData();
  std::memcpy(m.ubData, &b.ubData[b.ulDataCnt], n);
  m.stMbxHeader.usLength = static_cast<UNS16>(n + 4);
  const bool boLast = b.ulDataCnt + n >= b.ulDataNmb;
  if (boLast) {
    m.stSoeHeader.uwFlags &= static_cast<UNS16>(~SOE_FLAG_INCOMPLETE);
    // The IDN of the request itself (the receive buffer may hold the next one).
    m.stSoeHeader.uwIdnFrag = stSSC.uwFragIdn;
  } else {
    m.stSoeHeader.uwFlags |= SOE_FLAG_INCOMPLETE;
    // Counts the fragments still to come: 2000 bytes at 770 go out as 770 with count 2, 770 with
    // count 1 and 460 with the IDN.
    m.stSoeHeader.uwIdnFrag = static_cast<UNS16>(b.uwFragments - 1);
  }
  const SGN16 sw = Queue(&m);
  if (sw == 0) {
    stSoeSscCount.ulFragmentsOut++;
    b.uwFragments = static_cast<UNS16>(b.uwFragments - 1);
    b.ulDataCnt += n;
    if (boLast) {
      b.ulDataCnt = 0;
      b.uwFragments = 0;
      boSegmentSend = 0;
    }
  } else if (sw == -2) {
    // On -2 the rest of the answer is given up; on other failures the fragment stays pending.
    b.ulDataCnt = 0;
    b.uwFragments = 0;
    boSegmentSend = 0;
  }
}

}  // namespace sysfw
