#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SharedWords.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Timeout.h"
#include "Global/System/Modules/Utility.h"
#include "common/ErrorSources.h"

namespace sysfw {

ST_FOE_VERW stFoeVerw;
ST_FOE_COUNT stFoeCount;

const TFOE_ERROR_STRUCT stFoeError[FOE_ERRORS] = {
    {0x0000, "No error"},
    {0x8000, "Not defined"},
    {0x8001, "Not found"},
    {0x8002, "Access denied"},
    {0x8003, "Disk full"},
    {0x8004, "Illegal"},
    {0x8005, "Packet number wrong"},
    {0x8006, "Already exists"},
    {0x8007, "No user"},
    {0x8008, "Bootstrap only"},
    {0x8009, "Not Bootstrap"},
    {0x800A, "No rights"},
    {0x800B, "Program Error"},
    {0x800C, "Checksum wrong"},
    {0x800D, "Firmware does not fit for Hardware"},
    {0x800E, "reserved"},
    {0x800F, "No file to read"},
    {0x8010, "File header does not exist"},
    {0x8011, "Flash problem"},
    {0x8012, "File incompatible"},
};

namespace {

// The messages that carry a file or block to the partners.
constexpr UNS32 FOE_MSG_BYTES = 66000;
constexpr UNS32 FOE_DTH_DATA = offsetof(ST_MESSAGE_DTH, unDth.stWriteElement.unData);
constexpr UNS32 FOE_READ_DATA = offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData);
constexpr UNS32 FOE_BT_DATA = offsetof(ST_MESSAGE_BLOCKTRANSFER, ubData);
static_assert(FOE_DTH_DATA == 40 && FOE_READ_DATA == 44 && FOE_BT_DATA == 28);
// A read answer's ulLen counts the request fields and the attribute before its value.
constexpr UNS32 FOE_READ_ANSWER_HEAD = FOE_READ_DATA - sizeof(ST_MESSAGE_KOPF);
// A block for the BlockTransfer module stays below this many data bytes.
constexpr UNS32 FOE_BT_BLOCK = 32768;
// The packet header in front of the data: op code, reserve, packet number.
constexpr UNS16 FOE_HEAD = 6;
constexpr UNS16 FOE_BUSY_DONE_HANDED = 10;  // a block or file has just been handed over
constexpr UNS16 FOE_BUSY_DONE_WAITING = 50;

// Places of the error reports (first info word).
enum EN_FOE_PLACE : UNS32 {
  FOE_PLACE_OPCODE = 100,
  FOE_PLACE_WRITE_REQ = 101,
  FOE_PLACE_DATA = 102,
  FOE_PLACE_READ_REQ = 103,
  FOE_PLACE_ACK = 104,
  FOE_PLACE_MASTER_ERROR = 105,
  FOE_PLACE_PARTNER_FAILED = 106,
};
constexpr UNS32 FOE_ERR_REPORT_CODE = 21;

// The file kinds by extension.
enum EN_FOE_EXT : UNS16 { FOE_EXT_PAR, FOE_EXT_ADB, FOE_EXT_FIRMWARE, FOE_EXT_OTHER };

ST_FOE_VERW& F() { return stFoeVerw; }
UNS32 MbxBox() { return QDX_BoxToClient(F().pstMbxEntry->pvMessageBox); }
UNS08* Bytes(ST_MESSAGE_DEFAULT* pst) { return reinterpret_cast<UNS08*>(pst); }

void Report(UNS32 ulPlace, UNS32 ulInfo) {
  stFoeCount.ulReports++;
  stFoeCount.ulLastPlace = ulPlace;
  stFoeCount.ulLastInfo = ulInfo;
  QDX_SetError(ERR_SRC_OS, FOE_ERR_REPORT_CODE, WARNING_AZ_MODUL, ulPlace, ulInfo, 0, 0);
}

void SetHead(TFOEMBX* p, UNS08 ubOp, UNS16 uwLen) {
  p->stMbxHeader.usLength = uwLen;
  p->stMbxHeader.bTypeCnt = static_cast<UNS08>((p->stMbxHeader.bTypeCnt & 0x70) | MBX_TYPE_FOE);
  p->stFoeHeader.ubOpCode = ubOp;
  p->stFoeHeader.ubReserve = 0;
}

void SendAck(TFOEMBX* p, UNS32 ulPacketNo) {
  SetHead(p, FOE_OP_ACK, FOE_HEAD);
  WriteDblWord(p->ubData, ulPacketNo);
  F().boBusy = 0;
  FoE_Service_SendAnswer(p);
}

void SendBusy(TFOEMBX* p, UNS16 uwDone) {
  SetHead(p, FOE_OP_BUSY, FOE_HEAD + 1);
  WriteWord(p->ubData, uwDone);
  WriteWord(p->ubData + 2, 0);
  p->ubData[4] = 0;
  F().boBusy = 1;
  stFoeCount.ulBusy++;
  FoE_Service_SendAnswer(p);
}

UNS16 Refuse(TFOEMBX* p, UNS16 uwIndex, UNS32 ulPlace) {
  Report(ulPlace, uwIndex);
  FoE_Service_SendError(p, uwIndex);
  return 2;
}

void FreeHeld() {
  if (F().pstMessage != nullptr) QDX_FreeMessage(&F().pstMessage);
}

UNS16 NewTag() {
  F().uwTag = static_cast<UNS16>(F().uwTag + 1);
  if (F().uwTag == 0) F().uwTag = 1;
  return F().uwTag;
}

// A request to a partner, head filled: the module's box answers, the tag
// in the flow-control word names the transfer's request.
void FillRequest(ST_MESSAGE_DEFAULT* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulLen, SGN16 swJob) {
  QDX_FillRequest(pst, pstTo->ulModulNumber, MbxBox(), FOE_MESSAGE_NR, ulLen, swJob, 0);
  pst->stKopf.uwFlowControl = NewTag();
}

bool Post(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) {
  // Noted before the post: a more urgent partner may take it at once.
  F().pstPosted = pst;
  F().ulPostedLen = pst->stJob.ulLen;
  if (QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) != OS_NO_ERR) {
    F().pstPosted = nullptr;
    QDX_FreeMessage(&pst);
    return false;
  }
  stFoeCount.ulBlocks++;
  return true;
}

// A request the partner refused busy comes back as itself: it goes again
// after a tick (at once, the two tasks would pass it back and forth).
bool Repost(ST_MESSAGE_DEFAULT* pst, ST_MODUL_DIRECTORY_ENTRY* pstTo) {
  stFoeCount.ulPartnerBusy++;
  OSTimeDly(1);
  pst->stJob.swAttribut = 0;
  pst->stJob.ulLen = F().ulPostedLen;
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) == OS_NO_ERR;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters after the first '.', when there are at most three of them
// (a longer or missing extension counts as none), without regard to case.
EN_FOE_EXT Extension(const char* pcName, UNS32 ulLen) {
  UNS32 i = 0;
  while (i < ulLen && pcName[i] != '.') i++;
  if (i == ulLen || ulLen - i - 1 > 3) return FOE_EXT_FIRMWARE;
  char c[4] = {};
  for (UNS32 k = 0; k < ulLen - i - 1; k++) c[k] = Lower(pcName[i + 1 + k]);
  if (std::strcmp(c, "par") == 0) return FOE_EXT_PAR;
  if (std::strcmp(c, "adb") == 0) return FOE_EXT_ADB;
  static constexpr const char* apcFirmware[] = {"", "efw", "b", "bi", "bin"};
  for (const char* pc : apcFirmware) {
    if (std::strcmp(c, pc) == 0) return FOE_EXT_FIRMWARE;
  }
  return FOE_EXT_OTHER;
}

// The check common to both requests: 0, or the error row.
UNS16 InitTransfer(TFOEMBX* p, bool boWrite, UNS32* pulNameLen) {
  ST_FOE_VERW& f = F();
  const UNS32 ulNameLen = p->stMbxHeader.usLength - FOE_HEAD;
  if (f.boActiv || ulNameLen < 1 || ulNameLen > FOE_NAME_MAX) return FOE_ERR_ILLEGAL;
  if (eEthType == ETHER_VRN) {
    // The packets fit the way the request came: the service channel's
    // mailboxes less the FoE and mailbox heads, or a UDP frame.
    const VARAN_DATA_T& d = g_tVaranData;
    f.ulDataInLenMax = d.boSrvChOverEmac ? FOE_VRN_UDP_PACKET : d.uiSrvChOutLen - FOE_VRN_HEADS;
    f.ulDataOutLenMax = d.boSrvChOverEmac ? FOE_VRN_UDP_PACKET : d.uiSrvChInLen - FOE_VRN_HEADS;
  }
  std::memcpy(f.cFileName, p->ubData + 4, ulNameLen);
  f.cFileName[ulNameLen] = 0;
  *pulNameLen = ulNameLen;
  // Reads pass with 0 or the key, writes need the key. The key itself is
  // never kept: only whether one was given.
  const UNS32 ulPassword = ReadDblWord(p->ubData);
  f.ulPassword = ulPassword != 0 ? 1 : 0;
  if (ulPassword == 0) return boWrite ? FOE_ERR_ACCESS : 0;
  return AccessCheckFoeKey(ulPassword) ? 0 : FOE_ERR_ACCESS;
}

void Start(UNS16 uwArt, PF_FOE_FILE_CALLBACK pfCallBack) {
  ST_FOE_VERW& f = F();
  f.uwArt = uwArt;
  f.boActiv = 1;
  f.ulPacketNo = 1;
  f.ulDataLen = 0;
  f.pfFileCallBack = pfCallBack;
}

// ---- read ----

bool PostRead() {
  ST_FOE_VERW& f = F();
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &ubErr));
  if (pst == nullptr) return false;
  std::memset(pst, 0, sizeof(ST_MESSAGE_DTH));
  auto* pstDef = reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst);
  FillRequest(pstDef, f.pstDbEntry, 20, DTH_READ_ELEMENT);
  pst->unDth.stReadElement = {0, 0, {f.ulId}, 0, 7};
  return Post(f.pstDbEntry, pstDef);
}

// The next data packet of the file held in the read answer; the last one is
// shorter than the largest, an empty one when the file fills its packets.
void SendNextPacket(TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  const UNS32 ulRest = f.ulFileLen - f.ulDataLen;
  const UNS32 n = ulRest < f.ulDataOutLenMax ? ulRest : f.ulDataOutLenMax;
  SetHead(p, FOE_OP_DATA, static_cast<UNS16>(FOE_HEAD + n));
  WriteDblWord(p->ubData, f.ulPacketNo);
  std::memcpy(p->ubData + 4, Bytes(f.pstMessage) + FOE_READ_DATA + f.ulDataLen, n);
  f.ulDataLen += n;
  f.ulPacketNo++;
  f.boLast = n < f.ulDataOutLenMax ? 1 : 0;
  stFoeCount.ulPacketsOut++;
  FoE_Service_SendAnswer(p);
}

UNS16 ReadCallBack(ST_MESSAGE_DEFAULT** ppst, TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  ST_MESSAGE_DEFAULT* pst = *ppst;
  // Only a read that waits for its answer (the mailbox still holds its request).
  if (pst->stKopf.ulServerModul != f.pstDbEntry->ulModulNumber || f.uwArt != 0 || !f.boMbxBusy) return 2;
  const SGN16 sw = pst->stJob.swAttribut;
  if (sw == MODUL_BESETZT) {
    if (pst == f.pstPosted) {
      *ppst = nullptr;
      if (Repost(pst, f.pstDbEntry)) return 0;
      QDX_FreeMessage(&pst);
      return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_READ_REQ);
    }
    return PostRead() ? 0 : Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_READ_REQ);
  }
  f.pstPosted = nullptr;
  f.boMbxBusy = 0;
  if (sw < 0) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_READ_REQ);
  // The answer is held while its packets go out.
  f.pstMessage = pst;
  *ppst = nullptr;
  UNS08* pub = Bytes(pst) + FOE_READ_DATA;
  const UNS32 ulAvail = pst->stJob.ulLen > FOE_READ_ANSWER_HEAD ? pst->stJob.ulLen - FOE_READ_ANSWER_HEAD : 0;
  const UNS32 ulLen = ulAvail >= 2 ? ReadWord(pub) : 0;
  // A length word beyond the answer's data, or below its own head, is no file.
  if (ulLen < 4 || ulLen > ulAvail) return Refuse(p, FOE_ERR_NOT_DEFINED, FOE_PLACE_READ_REQ);
  if (stApi.uwBusTyp == BUS_TYP_COE) {
    WriteWord(pub, static_cast<UNS16>(ulLen - 4));
    WriteWord(pub + 2, 0);
  }
  f.ulFileLen = ulLen;
  SendNextPacket(p);
  return 0;
}

UNS16 ReadRequest(TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  UNS32 ulNameLen = 0;
  const UNS16 uwErr = InitTransfer(p, false, &ulNameLen);
  if (uwErr != 0) return Refuse(p, uwErr, FOE_PLACE_READ_REQ);
  const EN_FOE_EXT en = Extension(f.cFileName, ulNameLen);
  if (en == FOE_EXT_PAR)
    f.ulId = FOE_ID_PAR;
  else if (en == FOE_EXT_ADB)
    f.ulId = FOE_ID_ADB;
  else
    return Refuse(p, FOE_ERR_ILLEGAL, FOE_PLACE_READ_REQ);
  Start(0, ReadCallBack);
  if (!PostRead()) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_READ_REQ);
  stFoeCount.ulReads++;
  f.boMbxBusy = 1;
  return 0;
}

UNS16 ReceiveAck(TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  if (!f.boActiv || f.uwArt != 0 || f.pstMessage == nullptr) return Refuse(p, FOE_ERR_ILLEGAL, FOE_PLACE_ACK);
  if (f.ulDataLen >= f.ulFileLen && f.boLast) {
    stFoeCount.ulCompleted++;
    FoE_Service_InitVariables(0);
    return 2;
  }
  SendNextPacket(p);
  return 2;
}

// ---- write ----

// The message a file or block is gathered in (from the first packet on).
bool Gathering() {
  ST_FOE_VERW& f = F();
  if (f.pstMessage != nullptr) return true;
  UNS08 ubErr = 0;
  f.pstMessage = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(FOE_MSG_BYTES, &ubErr));
  if (f.pstMessage == nullptr) return false;
  std::memset(f.pstMessage, 0, FOE_DTH_DATA);
  return true;
}

// A packet's data behind what is gathered (the message's head is ulHead bytes).
void Append(UNS32 ulHead, const UNS08* pubData, UNS32 ulLen) {
  ST_FOE_VERW& f = F();
  std::memcpy(Bytes(f.pstMessage) + ulHead + f.ulDataLen, pubData, ulLen);
  f.ulDataLen += ulLen;
}

// The packet acknowledged: the next one is awaited.
UNS16 AckAndNext(TFOEMBX* p) {
  SendAck(p, F().ulPacketNo);
  F().ulPacketNo++;
  return 1;
}

// Hands the gathered file or block over and answers busy.
UNS16 HandOver(TFOEMBX* p, ST_MODUL_DIRECTORY_ENTRY* pstTo) {
  ST_FOE_VERW& f = F();
  ST_MESSAGE_DEFAULT* pst = f.pstMessage;
  f.pstMessage = nullptr;
  if (!Post(pstTo, pst)) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_DATA);
  SendBusy(p, FOE_BUSY_DONE_HANDED);
  return 0;
}

// The parameter file, gathered behind the DataBase write's head.
UNS16 DbService(TFOEMBX* p, const UNS08* pubData, UNS32 ulLen) {
  ST_FOE_VERW& f = F();
  if (!Gathering()) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_DATA);
  // Bounded by the room behind the head.
  if (f.ulDataLen + ulLen > FOE_MSG_BYTES - FOE_DTH_DATA) return Refuse(p, FOE_ERR_ILLEGAL, FOE_PLACE_DATA);
  Append(FOE_DTH_DATA, pubData, ulLen);
  if (!f.boLast) return AckAndNext(p);
  UNS08* pubFile = Bytes(f.pstMessage) + FOE_DTH_DATA;
  if (stApi.uwBusTyp == BUS_TYP_COE && f.ulDataLen >= 4) {
    WriteWord(pubFile, static_cast<UNS16>(ReadWord(pubFile) + 4));
    WriteWord(pubFile + 2, 0x4000);
  }
  FillRequest(f.pstMessage, f.pstDbEntry, f.ulDataLen + 20, DTH_WRITE_ELEMENT);
  auto* pstDth = reinterpret_cast<ST_MESSAGE_DTH*>(f.pstMessage);
  pstDth->unDth.stWriteElement.stReq = {0, 0, {f.ulId}, 0, 7};
  return HandOver(p, f.pstDbEntry);
}

// Firmware, in blocks of whole packets below 32 KB behind the block head.
UNS16 BlockService(TFOEMBX* p, const UNS08* pubData, UNS32 ulLen) {
  ST_FOE_VERW& f = F();
  if (!Gathering()) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_DATA);
  Append(FOE_BT_DATA, pubData, ulLen);
  if (f.ulDataLen + f.ulDataInLenMax < FOE_BT_BLOCK && !f.boLast) return AckAndNext(p);
  FillRequest(f.pstMessage, f.pstBtEntry, f.ulDataLen + MODUL_JOB_LEN, BlockWriteData);
  return HandOver(p, f.pstBtEntry);
}

UNS16 WriteCallBack(ST_MESSAGE_DEFAULT** ppst, TFOEMBX*) {
  ST_FOE_VERW& f = F();
  ST_MESSAGE_DEFAULT* pst = *ppst;
  if (!f.boActiv || f.uwArt != 1 || !f.boBusy) return 2;
  ST_MODUL_DIRECTORY_ENTRY* pstFrom =
      pst->stKopf.ulServerModul == f.pstDbEntry->ulModulNumber ? f.pstDbEntry : f.pstBtEntry;
  const SGN16 sw = pst->stJob.swAttribut;
  if (sw == MODUL_BESETZT && pst == f.pstPosted) {
    *ppst = nullptr;
    if (Repost(pst, pstFrom)) return 0;
    QDX_FreeMessage(&pst);
    f.pstPosted = nullptr;
    f.boErr = 1;
    f.uwErr = FOE_ERR_ACCESS;
    return 0;
  }
  f.pstPosted = nullptr;
  if (sw >= 0) {
    f.boBusy = 0;
    f.boSrvDone = 1;
    f.ulDataLen = 0;
    if (pstFrom == f.pstDbEntry) QDX_SetStatusInt(STATUS_INT_FILE_WRITTEN);
    return 0;
  }
  f.boErr = 1;
  f.uwErr = FOE_ERR_PROGRAM;
  if (pstFrom == f.pstDbEntry && sw == -26) f.uwErr = FOE_ERR_CHECKSUM;
  if (pstFrom == f.pstDbEntry && sw == -27) f.uwErr = FOE_ERR_INCOMPATIBLE;
  return 0;
}

UNS16 WriteRequest(TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  UNS32 ulNameLen = 0;
  const UNS16 uwErr = InitTransfer(p, true, &ulNameLen);
  if (uwErr != 0) return Refuse(p, uwErr, FOE_PLACE_WRITE_REQ);
  const EN_FOE_EXT en = Extension(f.cFileName, ulNameLen);
  if (en == FOE_EXT_FIRMWARE) {
    if ((g_usAlStatus & AL_STATE_MASK) != AL_STATE_BOOT) return Refuse(p, FOE_ERR_NOT_BOOTSTRAP, FOE_PLACE_WRITE_REQ);
    f.pfFileService = BlockService;
    QDX_SetStatusInt(STATUS_INT_FILE_ACCESS);
    stFoeCount.ulFirmwareWrites++;
    // A new file starts a new download: whatever an abandoned transfer left
    // with the BlockTransfer module is dropped.
    UNS08 ubErr = 0;
    auto* pstReset = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_BLOCKTRANSFER), &ubErr));
    if (pstReset != nullptr) {
      std::memset(pstReset, 0, sizeof(ST_MESSAGE_BLOCKTRANSFER));
      QDX_FillRequest(pstReset, f.pstBtEntry->ulModulNumber, MbxBox(), FOE_MESSAGE_NR, MODUL_JOB_LEN, BlockWriteReset,
                      MODUL_NO_ANSWER);
      if (QDX_PostMessage(QDX_BoxToClient(f.pstBtEntry->pvMessageBox), pstReset) != OS_NO_ERR)
        QDX_FreeMessage(&pstReset);
    }
  } else if (en == FOE_EXT_PAR) {
    f.ulId = FOE_ID_PAR;
    f.pfFileService = DbService;
  } else {
    return Refuse(p, FOE_ERR_ILLEGAL, FOE_PLACE_WRITE_REQ);
  }
  Start(1, WriteCallBack);
  stFoeCount.ulWrites++;
  SendAck(p, 0);
  return 2;
}

UNS16 DataPacket(TFOEMBX* p) {
  ST_FOE_VERW& f = F();
  if (!f.boActiv || f.uwArt != 1) return Refuse(p, FOE_ERR_ILLEGAL, FOE_PLACE_DATA);
  if (f.boErr) {
    const UNS16 uwIndex = (f.uwErr >= 1 && f.uwErr < FOE_ERRORS) ? f.uwErr : UNS16{FOE_ERR_ACCESS};
    return Refuse(p, uwIndex, FOE_PLACE_PARTNER_FAILED);
  }
  if (f.boBusy) {
    SendBusy(p, FOE_BUSY_DONE_WAITING);
    return 2;
  }
  if (f.boSrvDone) {
    // The master repeats the packet answered busy: its data are in already.
    SendAck(p, f.ulPacketNo);
    if (f.boLast) {
      stFoeCount.ulCompleted++;
      FoE_Service_InitVariables(0);
    } else {
      f.ulPacketNo++;
      f.boSrvDone = 0;
    }
    return 2;
  }
  if (ReadDblWord(p->ubData) != f.ulPacketNo) return Refuse(p, FOE_ERR_PACKET_NO, FOE_PLACE_DATA);
  const UNS32 ulLen = p->stMbxHeader.usLength - FOE_HEAD;
  if (ulLen > f.ulDataInLenMax) return Refuse(p, FOE_ERR_ACCESS, FOE_PLACE_DATA);
  f.boLast = ulLen < f.ulDataInLenMax ? 1 : 0;
  if (ulLen == 0 && f.ulDataLen == 0) {
    SendAck(p, f.ulPacketNo);
    stFoeCount.ulCompleted++;
    FoE_Service_InitVariables(0);
    return 2;
  }
  f.pfFileService(p, p->ubData + 4, ulLen);
  return 2;
}

}  // namespace

BOOLEAN FoE_ServSetModuleEntry() {
  ST_FOE_VERW& f = F();
  f.pstBtEntry = QDX_GetModulDirEntry(&stModulDirectory, "BlockTransfer");
  f.pstDbEntry = QDX_GetModulDirEntry(&stModulDirectory, "DataBase");
  f.pstMbxEntry = QDX_GetModulDirEntry(&stModulDirectory, "ETC_MbxM");
  f.pstTimeoutEntry = QDX_GetModulDirEntry(&stModulDirectory, "Timeout");
  FoE_Service_InitVariables(0);
  return f.pstBtEntry != nullptr && f.pstDbEntry != nullptr && f.pstMbxEntry != nullptr && f.pstTimeoutEntry != nullptr
             ? 1
             : 0;
}

void FoE_Service_InitVariables(UNS16 uwRelease) {
  ST_FOE_VERW& f = F();
  const bool boWasReserved = f.boMbxBusy;
  FreeHeld();
  std::memset(f.cFileName, 0, sizeof(f.cFileName));
  f.ulPassword = 0;
  f.boActiv = f.boBusy = f.boErr = f.boLast = f.boSrvDone = 0;
  f.uwErr = f.uwArt = 0;
  f.ulPacketNo = f.ulDataLen = 0;
  f.pfFileService = nullptr;
  f.pfFileCallBack = nullptr;
  f.pvUserData = nullptr;
  f.ulId = 0;
  f.boMbxBusy = 0;
  // A late answer to the abandoned request is known by its tag.
  f.pstPosted = nullptr;
  NewTag();
  f.ulFileLen = 0;
  f.ulDataInLenMax = FOE_ECAT_PACKET;
  f.ulDataOutLenMax = FOE_ECAT_PACKET;
  if (f.pstMbxEntry != nullptr) QDX_ClrTimeout(f.pstMbxEntry->ulModulNumber, FOE_MESSAGE_NR);
  if (uwRelease != 0 && boWasReserved) ClrMbxStarted();
}

void FoE_Service_SendAnswer(TFOEMBX* p) {
  if (F().boReqOverEmac) {
    (void)VaranSendEthFrame(p, static_cast<UNS16>(p->stMbxHeader.usLength + 6u));
  } else {
    OSSchedLock();
    (void)TxMailboxQueuePut(reinterpret_cast<const ESC_MBX_T*>(p));
    OSSchedUnlock();
  }
  QDX_SetTimeout(F().pstMbxEntry->ulModulNumber, FOE_MESSAGE_NR, TIMEOUT_BASE_100MS, FOE_TIMEOUT_100MS);
}

UNS16 FoE_FillError(TFOEMBX* p, UNS16 uwErrIndex) {
  const UNS16 uwRow = uwErrIndex < FOE_ERRORS ? uwErrIndex : UNS16{FOE_ERR_NOT_DEFINED};
  const TFOE_ERROR_STRUCT& e = stFoeError[uwRow];
  const UNS32 ulText = static_cast<UNS32>(std::strlen(e.cErrText));
  SetHead(p, FOE_OP_ERROR, static_cast<UNS16>(FOE_HEAD + ulText + 1));
  WriteDblWord(p->ubData, e.ulErrCode);
  std::memcpy(p->ubData + 4, e.cErrText, ulText + 1);
  stFoeCount.aulErrors[uwRow]++;
  stFoeCount.ulLastError = e.ulErrCode;
  return static_cast<UNS16>(p->stMbxHeader.usLength + 6u);
}

void FoE_Service_SendError(TFOEMBX* p, UNS16 uwErrIndex) {
  (void)FoE_FillError(p, uwErrIndex);
  FoE_Service_SendAnswer(p);
  FoE_Service_InitVariables(0);
}

void FoE_Service_Timeout() {
  if (F().boActiv) stFoeCount.ulTimeouts++;
  FoE_Service_InitVariables(1);
}

BOOLEAN FoE_IsServiceAnswer(const ST_MESSAGE_DEFAULT* pst) {
  const ST_FOE_VERW& f = stFoeVerw;
  if (f.pstMbxEntry == nullptr || f.pstDbEntry == nullptr || f.pstBtEntry == nullptr || f.pstTimeoutEntry == nullptr ||
      pst->stKopf.ulClientModul != MbxBox() || pst->stKopf.uwMessageNr != FOE_MESSAGE_NR)
    return 0;
  const UNS32 ulFrom = pst->stKopf.ulServerModul;
  if (ulFrom == f.pstTimeoutEntry->ulModulNumber) return pst->stJob.swJob == TIMEOUT_JOB_EXPIRED ? 1 : 0;
  return ulFrom == f.pstDbEntry->ulModulNumber || ulFrom == f.pstBtEntry->ulModulNumber ? 1 : 0;
}

UNS16 FoE_ServiceProcess(ST_MESSAGE_DEFAULT** ppst, TMBX* pstMbx) {
  ST_FOE_VERW& f = F();
  ST_MESSAGE_DEFAULT* pst = *ppst;
  if (pst->stKopf.ulServerModul == f.pstTimeoutEntry->ulModulNumber) {
    FoE_Service_Timeout();
    return 0;
  }
  // An answer to a request the transfer no longer waits for.
  if (pst->stKopf.uwFlowControl != f.uwTag || f.pfFileCallBack == nullptr) return 2;
  const bool boWasReserved = f.boMbxBusy;
  const UNS16 r = f.pfFileCallBack(ppst, reinterpret_cast<TFOEMBX*>(pstMbx));
  if (boWasReserved && !f.boMbxBusy) ClrMbxStarted();
  return r;
}

UNS16 FoE_ServiceInd(TMBX* pstMbx) {
  ST_FOE_VERW& f = F();
  auto* p = reinterpret_cast<TFOEMBX*>(pstMbx);
  if (f.pstMbxEntry == nullptr) {
    ETC_MbxErrResp(pstMbx, MBX_ERR_UNSUPPORTED_PROTOCOL);
    ClrMbxStarted();
    return 2;
  }
  QDX_ClrTimeout(f.pstMbxEntry->ulModulNumber, FOE_MESSAGE_NR);
  // Answers go back the way this mailbox came (VARAN: service channel or UDP).
  f.boReqOverEmac = eEthType == ETHER_VRN ? g_tVaranData.boSrvChOverEmac : 0;
  const UNS08 ubOp = p->stFoeHeader.ubOpCode;
  stFoeCount.ulRequests[ubOp < 7 ? ubOp : 7]++;
  // Every FoE packet carries at least its op code and one 32-bit word.
  if (p->stMbxHeader.usLength < FOE_HEAD) {
    ETC_MbxErrResp(pstMbx, MBX_ERR_SIZE_TOO_SHORT);
    ClrMbxStarted();
    return 2;
  }
  switch (ubOp) {
    case FOE_OP_READ_REQ: ReadRequest(p); break;
    case FOE_OP_WRITE_REQ: WriteRequest(p); break;
    case FOE_OP_DATA: DataPacket(p); break;
    case FOE_OP_ACK: ReceiveAck(p); break;
    case FOE_OP_ERROR:
      // The master ends the transfer; no answer.
      stFoeCount.ulMasterErrors++;
      Report(FOE_PLACE_MASTER_ERROR, ReadDblWord(p->ubData));
      FoE_Service_InitVariables(0);
      break;
    default: Refuse(p, FOE_ERR_NOT_DEFINED, FOE_PLACE_OPCODE); break;
  }
  if (f.boMbxBusy) return 0;
  ClrMbxStarted();
  return 2;
}

}  // namespace sysfw
