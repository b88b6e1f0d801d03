/*
 * Brings up the drive's Ethernet interface, serves the frames arriving on it and changes its
 * network settings while running. Init reads the settings one by one from the DataBase and then
 * starts the driver; after that GetEthFrame turns received frames into jobs for ProcEthFrame,
 * which answers scan, set-IP, update and TCP message requests. A set-IP request is queued as a
 * second job to the module itself, handled by ChangeCommPar. A job that needs the DataBase posts a
 * request, returns busy and goes on from a state number in stEthSupp when the answer arrives. The
 * jobs share stEthSupp, including the row counter, the request tag and the callback that releases
 * the frame source.
 */
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"

#include <cstring>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMsg.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_ETH_SUPP stEthSupp;
ST_ETH_SUPP_COUNT stEthSuppCount;

namespace {

constexpr UNS08 aubDefIpAddr[4] = {192, 168, 0, 1};
constexpr UNS08 aubDefNetMask[4] = {255, 255, 255, 0};
constexpr UNS08 aubDefGW[4] = {255, 255, 255, 255};
constexpr UNS16 cuwDefBusMode = 0;
constexpr char cstrDefDevName[32] = "QDX Device";

constexpr UNS16 ID_SW_VERSION = 30;  // S-0-0030
// A frame job carries its ST_IP_DATA descriptor from byte 28 on. ProcEthFrame accepts a new frame
// job only when its length field equals FRAME_JOB_LEN, so the two places that post such jobs must
// use the same constant.
constexpr UNS32 FRAME_JOB_BYTES = 44;
constexpr UNS32 FRAME_JOB_LEN = 52;
constexpr UNS32 FRAME_JOB_DATA = 28;
constexpr UNS32 CHG_JOB_BYTES = 108;
constexpr UNS32 CHG_JOB_LEN = 88;
constexpr UNS32 CHG_JOB_RECORDS = 28;
// Upper limit for the data length a parameter record may claim. The row length alone would not do
// as a limit, because rows go up to 512 bytes.
constexpr UNS32 PAR_DATA_MAX = 6;
constexpr UNS16 FRAME_MESSAGE_NR = 1;
// Frame jobs posted when a send is done: they take up what the buffer holds.
constexpr UNS16 FRAME_USE_MESSAGE_NR = 2;
// The 4-byte head of a read answer's list and what a read answer's ulLen
// counts before its value.
constexpr UNS32 LIST_HEAD = 4;
constexpr UNS32 READ_ANSWER_HEAD = offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData) - sizeof(ST_MESSAGE_KOPF);
constexpr UNS32 READ_DATA = offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData);
constexpr UNS32 READ_ATTRIBUTE = offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unAttribut);
constexpr UNS32 WRITE_DATA = offsetof(ST_MESSAGE_DTH, unDth.stWriteElement.unData);

ST_ETH_SUPP& E() { return stEthSupp; }

// Rows are read in this order at init and searched by id for changes. After the id come the
// parameter set, the length, the destination, the default and the offset in entry 11 of the
// identification image. A null default leaves the destination as it is when the read fails; offset
// 0 means the value is not written to the image.
const ST_ETH_RD_ID stEthRdId[ETH_RD_IDS] = {
    {ETH_ROW_ECAT, 1019, 0, 6, reinterpret_cast<UNS08*>(stApi.uwMacAddress), nullptr, 2},
    {ETH_ROW_ECAT, 1020, 0, 4, stEthSupp.stIpSettings.byIpAddr, aubDefIpAddr, 8},
    {ETH_ROW_ECAT, 1021, 0, 4, stEthSupp.stIpSettings.byNetMask, aubDefNetMask, 12},
    {ETH_ROW_ECAT, 1022, 0, 4, stEthSupp.stIpSettings.byDefaultGateway, aubDefGW, 16},
    {ETH_ROW_ANY, 34025, 0, 2, reinterpret_cast<UNS08*>(&stEthSupp.stIpSettings.wBusMode), &cuwDefBusMode, 0},
    {ETH_ROW_ANY, 34071, 0, 32, reinterpret_cast<UNS08*>(stEthSupp.strSystemName), cstrDefDevName, 0},
    {ETH_ROW_VARAN, 34230, 0, 512, reinterpret_cast<UNS08*>(g_tVaranData.aulSpiImage), nullptr, 0},
};

UNS32 MyBox() { return QDX_BoxToClient(E().stModul.pstMyEntry->pvMessageBox); }
UNS08* Bytes(ST_MESSAGE_DEFAULT* pst) { return reinterpret_cast<UNS08*>(pst); }
void SetResult(SGN16 sw) {
  if (E().stModul.pstMessageOut != nullptr) E().stModul.pstMessageOut->stJob.swAttribut = sw;
}
// Tag 0 is skipped on wrap: after 65535 comes 1. Each new request replaces the tag, so an answer
// to an earlier request no longer matches.
UNS16 NewTag() {
  E().uwTag = static_cast<UNS16>(E().uwTag + 1);
  if (E().uwTag == 0) E().uwTag = 1;
  return E().uwTag;
}
// An answer of the DataBase to the request in flight.
bool IsDbAnswer(const ST_MESSAGE_DEFAULT* pst) {
  // The client number shows that this module asked, the server number that the DataBase replied,
  // and the tag that it is the latest request and not an earlier one.
  return pst != nullptr && E().pstDbEntry != nullptr && pst->stKopf.ulClientModul == MyBox() &&
         pst->stKopf.ulServerModul == E().pstDbEntry->ulModulNumber && EtcTagOf(pst) == E().uwTag;
}

bool PostRead(UNS16 uwId, UNS16 uwSet) {
  ST_MESSAGE_DTH* p = EtcNewDthRequest(E().pstDbEntry, MyBox(), NewTag(), DTH_READ_ELEMENT, 20);
  if (p == nullptr) return false;
  p->unDth.stReadElement = {0, 0, {uwId}, uwSet, 7};
  return EtcPost(E().pstDbEntry, p);
}

// The value of a read answer: its bytes and length, a list behind its head.
// False when the answer carries no such value.
bool ReadValue(ST_MESSAGE_DEFAULT* pst, const UNS08** ppub, UNS32* pulLen, bool* pboList) {
  // A length that does not reach past the answer's head gives 0 instead of wrapping below zero.
  const UNS32 ulAvail = pst->stJob.ulLen > READ_ANSWER_HEAD ? pst->stJob.ulLen - READ_ANSWER_HEAD : 0;
  const UNS32 ulAttr = ReadDblWord(Bytes(pst) + READ_ATTRIBUTE);
  // Bits 16 to 18 of the attribute tell the kind of value. An attribute of 0x00050000 gives code
  // 5, a list; 0x00010000 gives 1, a plain value.
  const UNS32 ulCode = (ulAttr >> 16) & 7;
  const UNS08* pub = Bytes(pst) + READ_DATA;
  *pboList = ulCode >= 4 && ulCode <= 6;
  if (!*pboList) {
    *ppub = pub;
    *pulLen = ulAvail;
    return true;
  }
  if (ulAvail < 2) return false;
  // The list's first word counts the 4-byte head too: a word of 10 means 6 value bytes starting at
  // offset 4. A word of 4 or less is an empty list, which still counts as a value.
  const UNS32 n = ReadWord(pub);
  // A length word beyond the answer's data is no list.
  if (n > ulAvail) return false;
  *ppub = pub + LIST_HEAD;
  *pulLen = n > LIST_HEAD ? n - LIST_HEAD : 0;
  return true;
}

// ---- Init ----

bool RowForBus(UNS16 uwRow) {
  // EtherCAT rows are left out on VARAN, where SettingsFromImage supplies address, mask and
  // gateway instead.
  const ST_ETH_RD_ID& r = stEthRdId[uwRow];
  if (r.pubIdDest == nullptr) return false;
  if (r.enBusType == ETH_ROW_ECAT) return eEthType == ETHER_SOE || eEthType == ETHER_COE;
  return true;
}

bool SettingsFromImage() {
  SetDefaultSpiFlash();
  const UNS08* p = GetSpiListEntry(SpiImage(), 11);
  if (p == nullptr) return false;
  ST_IP_SETTINGS& st = E().stIpSettings;
  // Offsets 8, 12 and 16 are the same as in rows 1020 to 1022 of stEthRdId, through which
  // ChangeRows writes. Both places must change together.
  std::memcpy(st.byIpAddr, p + SPI_ENTRY_HEAD + 8, 4);
  std::memcpy(st.byNetMask, p + SPI_ENTRY_HEAD + 12, 4);
  std::memcpy(st.byDefaultGateway, p + SPI_ENTRY_HEAD + 16, 4);
  return true;
}

// Serves both the first start and the restart after a change; the driver is given stIpSettings
// each time, so the settings must be complete before the call. The counter counts attempts, failed
// ones included.
bool StartDriver() {
  ST_ETH_SUPP& e = E();
  if (e.pstHwIf == nullptr || e.pstHwIf->pfInit == nullptr) return false;
  stEthSuppCount.ulDriverStarts++;
  return e.pstHwIf->pfInit(e.uwDevice, &e.stIpSettings, nullptr) == 0;
}

// The next row to read, or the driver's start when none is left.
SGN16 InitNextRow() {
  ST_ETH_SUPP& e = E();
  while (e.uwRdIdCnt < ETH_RD_IDS && !RowForBus(e.uwRdIdCnt)) e.uwRdIdCnt++;
  if (e.uwRdIdCnt < ETH_RD_IDS) {
    const ST_ETH_RD_ID& r = stEthRdId[e.uwRdIdCnt];
    if (!PostRead(r.uwId, r.uwIdInst)) {
      e.uwInitState = 0;
      e.uwRdIdCnt = 0;
      SetResult(MODUL_AUFTRAG_OK);
      return MODUL_STEP_ERROR;
    }
    e.uwInitState = 2;
    return MODUL_STEP_BUSY;
  }
  e.uwInitState = 0;
  e.uwRdIdCnt = 0;
  // VARAN: the identification image (as stored, else the default) gives
  // address, mask and gateway.
  if (eEthType == ETHER_VRN && !SettingsFromImage()) {
    SetResult(MODUL_AUFTRAG_ERR);
    return MODUL_STEP_ERROR;
  }
  // The receive buffer and the login are cleared before the driver starts, so that no old bytes or
  // old login meet the first new frames.
  AMsgReset();
  HW_GetMyInterface(HW_IF_ETHERNET, &e.pstHwIf, &e.uwDevice);
  if (!StartDriver()) {
    SetResult(MODUL_AUFTRAG_ERR);
    return MODUL_STEP_ERROR;
  }
  // Set last, because GetEthFrame and ChangeCommPar turn work away until it is set.
  e.stModul.boModulInit = 1;
  return MODUL_STEP_DONE;
}

// A failed read falls back to the row's default. An empty list clears the first two bytes, which
// makes a text empty; a list longer than the row is ignored. A plain value must have at least the
// row's length, otherwise the destination keeps what it held.
void InitTakeAnswer(ST_MESSAGE_DEFAULT* pst) {
  const ST_ETH_RD_ID& r = stEthRdId[E().uwRdIdCnt];
  if (pst->stJob.swAttribut < 0) {
    if (r.pvIdDefVal != nullptr) std::memcpy(r.pubIdDest, r.pvIdDefVal, r.uwIdLen);
    return;
  }
  const UNS08* pub = nullptr;
  UNS32 ulLen = 0;
  bool boList = false;
  if (!ReadValue(pst, &pub, &ulLen, &boList)) return;
  if (boList) {
    if (ulLen == 0) {
      r.pubIdDest[0] = 0;
      r.pubIdDest[1] = 0;
    } else if (ulLen <= r.uwIdLen) {
      std::memcpy(r.pubIdDest, pub, ulLen);
    }
    return;
  }
  if (ulLen >= r.uwIdLen) std::memcpy(r.pubIdDest, pub, r.uwIdLen);
}

// State 0 looks up the partner modules and posts the first read; state 2 takes one answer per call
// and posts the next read. The incoming message is taken out of stModul first, and each path then
// frees or rejects it.
SGN16 Init(ST_MODUL_DATA*) {
  ST_ETH_SUPP& e = E();
  ST_MESSAGE_DEFAULT* pst = e.stModul.pstMessageIn;
  e.stModul.pstMessageIn = nullptr;
  if (e.uwInitState == 0) {
    QDX_FreeMessage(&pst);
    e.pstDbEntry = QDX_GetModulDirEntry(e.stModul.pstModulDir, "DataBase");
    e.pstDiagEntry = QDX_GetModulDirEntry(e.stModul.pstModulDir, "Diagnostic");
    if (e.pstDbEntry == nullptr || e.pstDiagEntry == nullptr) {
      SetResult(MODUL_NO_ENTRY);
      return MODUL_STEP_ERROR;
    }
    e.uwChgComParState = 0;
    e.boCmdReqActive = 0;
    e.boLoggedIn = 0;
    e.pfCallBack = nullptr;
    e.boDisableReception = 0;
    e.uwRdIdCnt = 0;
    e.uwInitState = 1;
    return InitNextRow();
  }
  if (pst == nullptr) return MODUL_STEP_BUSY;
  if (!IsDbAnswer(pst)) {
    // Not the answer awaited: a late answer is dropped, a stranger's message refused.
    if (pst->stKopf.ulClientModul == MyBox()) {
      QDX_FreeMessage(&pst);
      return MODUL_STEP_BUSY;
    }
    QDX_ModulReject(pst, MODUL_AUFTRAG_ERR);
    return MODUL_STEP_BUSY;
  }
  // Noted before the message is freed, since it decides afterwards whether to move on. A busy
  // DataBase is asked for the same row again one tick later; any other answer, even an error,
  // advances to the next row.
  const bool boBusy = pst->stJob.swAttribut == MODUL_BESETZT;
  if (!boBusy) InitTakeAnswer(pst);
  QDX_FreeMessage(&pst);
  if (boBusy) {
    OSTimeDly(1);
  } else {
    e.uwRdIdCnt++;
  }
  return InitNextRow();
}

SGN16 Update(ST_MODUL_DATA*) {
  QDX_FreeMessage(&E().stModul.pstMessageIn);
  return MODUL_STEP_DONE;
}

// ---- change of communication parameters (job 2) ----

ST_PAR_DATA* Records(ST_MESSAGE_DEFAULT* pst) { return reinterpret_cast<ST_PAR_DATA*>(Bytes(pst) + CHG_JOB_RECORDS); }

SGN16 RowOf(UNS32 ulId) {
  for (SGN16 i = 0; i < static_cast<SGN16>(ETH_RD_IDS); i++) {
    if (stEthRdId[i].uwId == ulId) return i;
  }
  return -1;
}

bool GoodAddress(const UNS08* a) {
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return false;
  return a[0] != 127 && a[0] < 224;  // neither loopback nor multicast, reserved or broadcast
}
bool GoodMask(const UNS08* a) {
  const UNS32 ulInv =
      ~(static_cast<UNS32>(a[0]) << 24 | static_cast<UNS32>(a[1]) << 16 | static_cast<UNS32>(a[2]) << 8 | a[3]);
  return (ulInv & (ulInv + 1)) == 0;  // ones, then zeros only
}

// Every record of a request is checked before anything is changed.
bool GoodRecords(ST_MESSAGE_DEFAULT* pst) {
  if (pst->stJob.ulLen < CHG_JOB_LEN) return false;
  const ST_PAR_DATA* pstRec = Records(pst);
  for (UNS16 i = 0; i < ETH_PAR_RECORDS; i++) {
    const ST_PAR_DATA& r = pstRec[i];
    // A record with id 0 is an empty slot. An id without a row passes as well, but has no effect,
    // because ChangeRows goes through the rows and never looks for it.
    if (r.ulId == 0) continue;
    if (r.ulIdLen > PAR_DATA_MAX) return false;
    const SGN16 swRow = RowOf(r.ulId);
    if (swRow < 0) continue;
    // Together with the limit above, this keeps the later copy in ChangeRows inside both the
    // record's data and the row's destination.
    if (r.ulIdLen > stEthRdId[swRow].uwIdLen) return false;
    if (r.ulId == 1020 && (r.ulIdLen != 4 || !GoodAddress(r.ubIdData))) return false;
    if (r.ulId == 1021 && (r.ulIdLen != 4 || !GoodMask(r.ubIdData))) return false;
  }
  return true;
}

// Reads from the request held in pstChgComParMessage, so that must stay allocated until ChangeEnd.
// If an id occurs twice, the first record counts.
const ST_PAR_DATA* RecordFor(UNS16 uwRow) {
  ST_PAR_DATA* pstRec = Records(E().pstChgComParMessage);
  for (UNS16 i = 0; i < ETH_PAR_RECORDS; i++) {
    if (pstRec[i].ulId != 0 && pstRec[i].ulId == stEthRdId[uwRow].uwId) return &pstRec[i];
  }
  return nullptr;
}

bool PostWrite(const ST_PAR_DATA& r) {
  const UNS32 n = r.ulIdLen;
  ST_MESSAGE_DTH* p = EtcNewDthRequest(E().pstDbEntry, MyBox(), NewTag(), DTH_WRITE_ELEMENT, n + 24);
  if (p == nullptr) return false;
  p->unDth.stWriteElement.stReq = {0, 0, {r.ulId}, 0, 7};
  UNS08* pub = reinterpret_cast<UNS08*>(p) + WRITE_DATA;
  // The value goes out as a list, and both head words hold the length including the head. A 4-byte
  // address is sent as 8, 8 and then its 4 bytes.
  WriteWord(pub, static_cast<UNS16>(n + LIST_HEAD));
  WriteWord(pub + 2, static_cast<UNS16>(n + LIST_HEAD));
  std::memcpy(pub + LIST_HEAD, r.ubIdData, n);
  stEthSuppCount.ulDbWrites++;
  return EtcPost(E().pstDbEntry, p);
}

// The common exit of job 2, for refusals too. It frees the held request, resets the states, allows
// reception again after SetIp has blocked it and releases a frame source that was kept waiting
// meanwhile.
SGN16 ChangeEnd(SGN16 swCode) {
  ST_ETH_SUPP& e = E();
  QDX_FreeMessage(&e.pstChgComParMessage);
  e.uwChgComParState = 0;
  e.uwRdIdCnt = 0;
  e.boDisableReception = 0;
  if (swCode == 0)
    stEthSuppCount.ulChanges++;
  else
    stEthSuppCount.ulChangeFailed++;
  const PF_ETH_FRAME_DONE pf = e.pfCallBack;
  // Cleared before the call, because the callback may fetch the next frame through GetEthFrame,
  // which stores a new callback here.
  e.pfCallBack = nullptr;
  if (pf != nullptr) pf();
  if (swCode == 0) return MODUL_STEP_DONE;
  SetResult(swCode);
  return MODUL_STEP_ERROR;
}

// From the current row on: values copied, a store written to the DataBase.
SGN16 ChangeRows() {
  ST_ETH_SUPP& e = E();
  // The loop continues at the stored row. Each value to be stored ends the call with one write
  // under way; ChangeCommPar advances the counter once the answer is in and calls again. The
  // driver is therefore not restarted until the writes have been answered.
  for (; e.uwRdIdCnt < ETH_RD_IDS; e.uwRdIdCnt++) {
    const ST_PAR_DATA* pr = RecordFor(e.uwRdIdCnt);
    const ST_ETH_RD_ID& row = stEthRdId[e.uwRdIdCnt];
    if (pr == nullptr || row.pubIdDest == nullptr) continue;
    std::memcpy(row.pubIdDest, pr->ubIdData, pr->ulIdLen);
    if (pr->boDthWrite == 0) continue;
    // VARAN: the value also into entry 11 of the identification image.
    if (e.pubSpiDataEntry != nullptr && row.ubSpiFlashOffs != 0 &&
        row.ubSpiFlashOffs + pr->ulIdLen <= ReadDblWord(e.pubSpiDataEntry + 8)) {
      // The scheduler is locked so that no other task sees the entry with new data and its old
      // checksum.
      OSSchedLock();
      std::memcpy(e.pubSpiDataEntry + SPI_ENTRY_HEAD + row.ubSpiFlashOffs, pr->ubIdData, pr->ulIdLen);
      SetSpiListChecksum(e.pubSpiDataEntry);
      OSSchedUnlock();
      e.boWriteSpiFlash = 1;
    }
    if (!PostWrite(*pr)) return ChangeEnd(MODUL_AUFTRAG_OK);
    e.uwChgComParState = 2;
    return MODUL_STEP_BUSY;
  }
  // The image goes out once after the last row, not once for each changed value.
  if (e.boWriteSpiFlash) (void)VaranClient_WriteListBus(1);
  if (!StartDriver()) return ChangeEnd(MODUL_AUFTRAG_ERR);
  return ChangeEnd(MODUL_AUFTRAG_OK);
}

SGN16 ChangeCommPar(ST_MODUL_DATA*) {
  ST_ETH_SUPP& e = E();
  ST_MESSAGE_DEFAULT* pst = e.stModul.pstMessageIn;
  e.stModul.pstMessageIn = nullptr;
  if (e.uwChgComParState == 0) {
    // Kept for the whole job, as RecordFor looks up values in it on later calls, after other
    // messages have come in.
    e.pstChgComParMessage = pst;
    if (!e.stModul.boModulInit || !GoodRecords(pst)) return ChangeEnd(MODUL_AUFTRAG_ERR);
    // Stays null on buses other than VARAN, and ChangeRows then leaves the image alone.
    e.pubSpiDataEntry = nullptr;
    e.boWriteSpiFlash = 0;
    if (eEthType == ETHER_VRN) {
      e.pubSpiDataEntry = GetSpiListEntry(SpiImage(), 11);
      if (e.pubSpiDataEntry == nullptr) return ChangeEnd(MODUL_AUFTRAG_ERR);
    }
    e.uwRdIdCnt = 0;
    e.uwChgComParState = 1;
    return ChangeRows();
  }
  if (pst == nullptr) return MODUL_STEP_BUSY;
  if (!IsDbAnswer(pst)) {
    if (pst->stKopf.ulClientModul == MyBox())
      QDX_FreeMessage(&pst);
    else
      QDX_ModulReject(pst, MODUL_AUFTRAG_ERR);
    return MODUL_STEP_BUSY;
  }
  const SGN16 sw = pst->stJob.swAttribut;
  QDX_FreeMessage(&pst);
  if (sw == MODUL_BESETZT) {
    OSTimeDly(1);
    // The busy DataBase gets the same row again under a new tag. The value was already copied to
    // its destination, so only the write is repeated.
    const ST_PAR_DATA* pr = RecordFor(e.uwRdIdCnt);
    if (pr == nullptr || !PostWrite(*pr)) return ChangeEnd(MODUL_AUFTRAG_OK);
    return MODUL_STEP_BUSY;
  }
  // A refused write ends the job at this row: the rows after it are not touched and the driver is
  // not restarted.
  if (sw < 0) return ChangeEnd(MODUL_AUFTRAG_ERR);
  e.uwRdIdCnt++;
  return ChangeRows();
}

// ---- the frames ----

// The serial number as the scan and the set-IP request carry it: decimal,
// right-aligned, blank-padded to 12 characters.
void SerialText(char* pc) {
  const SGN32 sl = static_cast<SGN32>(stApi.ulSerialNumber);
  QDX_Convert2Ascii(&sl, reinterpret_cast<SGN08*>(pc), 12, 2, 0, 0);
}

void SendUdp(void* pvData, UNS16 uwLen, bool boBroadcast) {
  ST_IP_DATA st{ETH_PROTO_UDP, 0, ETH_UDP_SCAN_PORT, boBroadcast ? 1u : 0u, pvData, uwLen, 0};
  (void)SendEthFrame(&st, UseEthFrame);
}

void SendScanAnswer(ST_MESSAGE_DEFAULT* pstVersion) {
  ST_ETH_SUPP& e = E();
  // The request is read from the copy ScanOrSetIp made, since the answer is usually built in a
  // later call, when the version has arrived.
  const auto* pstReq = reinterpret_cast<const ST_QDXSCAN_REQ*>(e.aubUdpRequest);
  ST_ETH_STAT stStat{};
  if (e.pstHwIf->pfGetStatus(e.uwDevice, sizeof stStat, &stStat) != 0) return;
  ST_QDXSCAN_V2& a = e.stScanAnswer;
  std::memset(&a, 0, sizeof a);
  std::memcpy(a.strCmd, "QDXSCAN", 7);
  if (stStat.uwFlags & 0x1) {
    a.ubState = 1;
    std::memcpy(a.ubIpAddr, stStat.byRemoteAddr, 4);
  } else {
    // With the status bit clear, a scan also ends a login still in force.
    e.boLoggedIn = 0;
  }
  a.ulVersion = QDXSN_VERSION_1;
  std::memcpy(a.ubNetMask, e.stIpSettings.byNetMask, 4);
  std::memcpy(a.ubMacAddr, stApi.uwMacAddress, 6);
  SerialText(a.strSerNum);
  const UNS08* pub = nullptr;
  UNS32 ulLen = 0;
  bool boList = false;
  // Without a usable version answer the field stays zero and the scan is answered all the same. A
  // longer version text is cut to 20 bytes.
  if (pstVersion != nullptr && pstVersion->stJob.swAttribut >= 0 && ReadValue(pstVersion, &pub, &ulLen, &boList)) {
    const UNS32 n = ulLen < 20 ? ulLen : 20;
    std::memcpy(a.strVersion, pub, n);
  }
  std::memcpy(a.strDevName, e.strSystemName, sizeof a.strDevName);
  a.ulGroupType = pstReq->ulGroupType;
  a.ulProductCode = stApi.ulProductCode;
  static constexpr UNS08 aubRevision[4] = {4, 2, 2, 0};
  std::memcpy(a.ubRevisionNumber, aubRevision, 4);
  stEthSuppCount.ulScans++;
  // A zero ulParam in the request asks for the answer as a broadcast.
  SendUdp(&a, sizeof a, pstReq->ulParam == 0);
}

// A set-IP datagram for this drive: job 2 to the module itself, the answer at once.
void SetIp(const ST_QDXDCF_SETIP_V1& req) {
  ST_ETH_SUPP& e = E();
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(CHG_JOB_BYTES, &ubErr));
  if (pst == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return;
  }
  std::memset(pst, 0, CHG_JOB_BYTES);
  QDX_FillRequest(pst, e.stModul.pstMyEntry->ulModulNumber, MODUL_NO_CLIENT, 0, CHG_JOB_LEN, ETH_JOB_CHG_COMM_PAR,
                  MODUL_NO_ANSWER);
  // Address and mask fill two records; the others stay zero from the memset and are skipped. The
  // gateway has no record and keeps its value.
  ST_PAR_DATA* pr = Records(pst);
  pr[0] = {1020, 4, 1, {}, {}};
  std::memcpy(pr[0].ubIdData, req.pubIpAddr, 4);
  pr[1] = {1021, 4, 1, {}, {}};
  std::memcpy(pr[1].ubIdData, req.pubNetAddr, 4);
  // The change is queued, not made here, so that the answer below is handed to the driver before
  // job 2 restarts it.
  if (QDX_PostMessage(MyBox(), pst) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    return;
  }
  // Keeps FrameEnd from releasing the frame source after this frame; ChangeEnd releases it when
  // the new settings are in force or the change has failed.
  e.boDisableReception = 1;
  stEthSuppCount.ulSetIps++;
  ST_QDXDCF_SETIP_REQ_V1& a = e.stSetIpAnswer;
  std::memset(&a, 0, sizeof a);
  std::memcpy(a.stBase.pcCmd, "QDXDEVCONF", 10);
  a.stBase.ubCmd = QDXDEVCONF_SETIP_ANSWER;
  a.stBase.ulVersion = req.stBase.ulVersion;
  a.stBase.ulLen = sizeof a;
  std::memcpy(a.pubMacAddr, req.pubMacAddr, 6);
  a.ubResult = 1;
  SendUdp(&a, sizeof a, false);
}

// Port 40000: 0 done, 1 waiting for the DataBase.
SGN16 ScanOrSetIp(const ST_IP_DATA& d) {
  ST_ETH_SUPP& e = E();
  const auto* pub = static_cast<const UNS08*>(d.pvData);
  const UNS16 n = d.uwDataLen;
  if (n == 7 && std::memcmp(pub, "QDXSCAN", 7) == 0) return MODUL_STEP_DONE;
  if (n >= sizeof(ST_QDXSCAN_REQ)) {
    ST_QDXSCAN_REQ req;
    std::memcpy(&req, pub, sizeof req);
    // The size stated in the request must equal the datagram's length. Anything that is not a scan
    // request falls through to the set-IP check.
    if (req.ulSize == n && std::strncmp(req.strCmd, "QDXSCAN_REQ", sizeof req.strCmd) == 0) {
      const bool boVaran = eEthType == ETHER_VRN;
      const bool boEcat = eEthType == ETHER_SOE || eEthType == ETHER_COE;
      // A scan for the other bus group is passed over without an answer.
      if (!(boVaran && req.ulGroupType == QDX_GROUP_VARAN) && !(boEcat && req.ulGroupType == QDX_GROUP_ECAT))
        return MODUL_STEP_DONE;
      std::memcpy(e.aubUdpRequest, &req, sizeof req);
      if (!PostRead(ID_SW_VERSION, 0)) {
        SendScanAnswer(nullptr);
        return MODUL_STEP_DONE;
      }
      // Tells ProcEthFrame that the next matching DataBase answer is the version for this scan.
      e.uwFrameState = 1;
      return MODUL_STEP_BUSY;
    }
  }
  if (n < sizeof(ST_QDXDCF_SETIP_V1)) return MODUL_STEP_DONE;
  ST_QDXDCF_SETIP_V1 req;
  std::memcpy(&req, pub, sizeof req);
  char cSerial[12];
  SerialText(cSerial);
  // Serial number and MAC address must both be this drive's. A datagram meant for another drive is
  // dropped silently, with no answer and no count.
  if (std::memcmp(req.stBase.pcCmd, "QDXDEVCONF", 10) != 0 || req.stBase.ulLen != n ||
      req.stBase.ubCmd != QDXDEVCONF_SETIP || std::memcmp(req.pcSerNum, cSerial, 12) != 0 ||
      std::memcmp(req.pubMacAddr, stApi.uwMacAddress, 6) != 0)
    return MODUL_STEP_DONE;
  // The datagram selects this drive: only now does the id count as an attempt.
  if (!AccessCheckSetIp(req.pubAccessId)) {
    stEthSuppCount.ulSetIpRefused++;
    return MODUL_STEP_DONE;
  }
  SetIp(req);
  return MODUL_STEP_DONE;
}

// The common end of a frame job, reached directly or after a DataBase answer. It returns to state
// 0, so the next message is taken as a new frame.
SGN16 FrameEnd(ST_MESSAGE_DEFAULT** ppst) {
  ST_ETH_SUPP& e = E();
  QDX_FreeMessage(ppst);
  e.uwFrameState = 0;
  // While a CoE request is still open the command stays active, which keeps UseEthFrame from
  // posting a job for the next buffered frame.
  if (!e.boCoeWaiting) e.boCmdReqActive = 0;
  // Only the job of a frame source's frame releases the source.
  if (!e.boDisableReception && e.stModul.uwRunMessageNr == FRAME_MESSAGE_NR) {
    const PF_ETH_FRAME_DONE pf = e.pfCallBack;
    e.pfCallBack = nullptr;
    if (pf != nullptr) pf();
  }
  return MODUL_STEP_DONE;
}

// Port 2000: the VARAN client's commands and FoE frames. An FoE error
// goes back as a UDP frame; on another bus the port is not served.
void BootstrapCommand() {
  static UNS08 aubAnswer[64];
  ST_IP_DATA& d = E().stFrame;
  UNS16 uwLen = 0;
  BOOLEAN boAnswered = 0;
  const UNS16 r = EthFwUpdate(&d, aubAnswer, &uwLen, &boAnswered);
  // Result 3 ends without any reply; other nonzero results are sent back as an FoE error frame.
  if (r == 3) return;
  if (r != 0) {
    static TFOEMBX stErr;
    std::memset(&stErr, 0, sizeof stErr);
    (void)VaranSendEthFrame(&stErr, FoE_FillError(&stErr, r));
    return;
  }
  if (boAnswered) (void)SendEthFrame(&d, UseEthFrame);
}

// State 0 takes a new frame, state 1 waits for the version of a scan, and state 2 waits for the
// DataBase on behalf of a TCP command. In the waiting states, messages other than the awaited
// answer are freed and ignored.
SGN16 ProcEthFrame(ST_MODUL_DATA*) {
  ST_ETH_SUPP& e = E();
  ST_MESSAGE_DEFAULT* pst = e.stModul.pstMessageIn;
  e.stModul.pstMessageIn = nullptr;
  if (pst == nullptr) return MODUL_STEP_BUSY;
  if (e.uwFrameState == 2) {
    if (!IsDbAnswer(pst)) {
      QDX_FreeMessage(&pst);
      return MODUL_STEP_BUSY;
    }
    const SGN16 sw = AMsgDbAnswer(pst);
    QDX_FreeMessage(&pst);
    if (sw == 1) return MODUL_STEP_BUSY;
    return FrameEnd(&pst);
  }
  if (e.uwFrameState == 1) {
    if (!IsDbAnswer(pst)) {
      QDX_FreeMessage(&pst);
      return MODUL_STEP_BUSY;
    }
    if (pst->stJob.swAttribut == MODUL_BESETZT) {
      QDX_FreeMessage(&pst);
      OSTimeDly(1);
      if (PostRead(ID_SW_VERSION, 0)) return MODUL_STEP_BUSY;
      SendScanAnswer(nullptr);
      return FrameEnd(&pst);
    }
    SendScanAnswer(pst);
    return FrameEnd(&pst);
  }
  stEthSuppCount.ulFrames++;
  // New frame jobs are posted without a client, so a message bearing this module's own number is a
  // late answer and not a frame. FrameEnd still runs, so that the source is released.
  if (pst->stJob.ulLen != FRAME_JOB_LEN || pst->stKopf.ulClientModul == MyBox()) {
    FrameEnd(&pst);
    return MODUL_STEP_ERROR;
  }
  // The descriptor is copied because the message is freed as soon as the job has to wait.
  std::memcpy(&e.stFrame, Bytes(pst) + FRAME_JOB_DATA, sizeof e.stFrame);
  const ST_IP_DATA& d = e.stFrame;
  SGN16 sw = MODUL_STEP_DONE;
  // Both UDP ports need data. The TCP branch also accepts a null pointer, since a job from
  // UseEthFrame brings no new bytes and works on what the buffer holds.
  if (d.pvData != nullptr && d.ubIpProto == ETH_PROTO_UDP && d.uwPort == ETH_UDP_SCAN_PORT) sw = ScanOrSetIp(d);
  if (d.pvData != nullptr && d.ubIpProto == ETH_PROTO_UDP && d.uwPort == ETH_UDP_CMD_PORT) BootstrapCommand();
  if (d.ubIpProto == ETH_PROTO_TCP && d.uwPort == ETH_TCP_PORT && AMsgTcpFrame(&d) == 1) {
    e.uwFrameState = 2;
    sw = MODUL_STEP_BUSY;
  }
  if (sw == MODUL_STEP_BUSY) {
    QDX_FreeMessage(&pst);
    return MODUL_STEP_BUSY;
  }
  return FrameEnd(&pst);
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init},
    {MODUL_UPDATE, Update},
    {ETH_JOB_FRAME, ProcEthFrame},
    {ETH_JOB_CHG_COMM_PAR, ChangeCommPar},
};
ST_MODUL_WAITING stWaiting;

}  // namespace

void QDX_ETH_Supp(void* pvModulDir) {
  static const ST_MODUL_DEF stDef = {"ETH_Supp", sizeof(ST_MESSAGE_DEFAULT),         nullptr, 0,
                                     astJobs,    sizeof astJobs / sizeof astJobs[0], nullptr, nullptr,
                                     &stWaiting};
  QDX_ModulSkeleton(pvModulDir, &stEthSupp.stModul, stDef);
}

// Hands at most one frame to the module. Once the job is posted, pfCallBack stays stored until
// FrameEnd or ChangeEnd calls it; before init, or when nothing was queued, it is normally called
// at once.
void GetEthFrame(PF_ETH_FRAME_DONE pfCallBack) {
  ST_ETH_SUPP& e = E();
  if (!e.stModul.boModulInit || e.pstHwIf == nullptr) {
    if (pfCallBack != nullptr) pfCallBack();
    return;
  }
  e.pfCallBack = pfCallBack;
  ST_IP_DATA st{};
  if (e.pstHwIf->pfRdFunc(e.uwDevice, 0, sizeof st, &st, nullptr, nullptr) == 0 && st.ubIpProto != 0) {
    UNS08 ubErr = 0;
    auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(FRAME_JOB_BYTES, &ubErr));
    if (pst != nullptr) {
      std::memset(pst, 0, FRAME_JOB_BYTES);
      QDX_FillRequest(pst, e.stModul.pstMyEntry->ulModulNumber, MODUL_NO_CLIENT, FRAME_MESSAGE_NR, FRAME_JOB_LEN,
                      ETH_JOB_FRAME, MODUL_NO_ANSWER);
      std::memcpy(Bytes(pst) + FRAME_JOB_DATA, &st, sizeof st);
      if (QDX_PostMessage(MyBox(), pst) == OS_NO_ERR) return;
    }
  }
  // During an address change the callback stays stored, and ChangeEnd calls it when the change is
  // over.
  if (e.boDisableReception) return;
  e.pfCallBack = nullptr;
  if (pfCallBack != nullptr) pfCallBack();
}

namespace {
// The driver calls it when the peer has acknowledged a TCP answer.
void TcpSent(SGN32, UNS32, UNS32, void*, void*) { UseEthFrame(); }
}  // namespace

// Returns 1 when the driver has taken the frame and 0 otherwise; pfDone is not called on failure.
// For TCP with pfDone set, the buffered request is used up first, so that pfDone already finds the
// next frame at the front.
UNS16 SendEthFrame(ST_IP_DATA* pstIpData, PF_ETH_FRAME_DONE pfDone) {
  ST_ETH_SUPP& e = E();
  if (e.pstHwIf == nullptr || e.pstHwIf->pfWrFunc == nullptr) return 0;
  const bool boTcp = pstIpData->ubIpProto == ETH_PROTO_TCP;
  // UseEthFrame thus runs again on acknowledgement, in addition to the direct pfDone call below.
  const PF_HW_CALLBACK pfSent = boTcp && pfDone != nullptr ? TcpSent : nullptr;
  if (e.pstHwIf->pfWrFunc(e.uwDevice, 0, sizeof *pstIpData, pstIpData, nullptr, pfSent) != 0) return 0;
  // A TCP answer uses up the request frame it answers.
  if (boTcp && pfDone != nullptr) (void)AMsgRecvUsed(&e.stIpStreamSplit);
  if (pfDone != nullptr) pfDone();
  return 1;
}

void UseEthFrame() {
  ST_ETH_SUPP& e = E();
  // Nothing is posted while a command is active, which keeps commands served one at a time;
  // FrameEnd or a later send opens the way again.
  if (e.boCmdReqActive || e.stIpStreamSplit.ulTotalLength == 0 || e.stModul.pstMyEntry == nullptr) return;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(FRAME_JOB_BYTES, &ubErr));
  if (pst == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    return;
  }
  std::memset(pst, 0, FRAME_JOB_BYTES);
  // The separate message number keeps FrameEnd from calling a callback that belongs to a frame of
  // the source.
  QDX_FillRequest(pst, e.stModul.pstMyEntry->ulModulNumber, MODUL_NO_CLIENT, FRAME_USE_MESSAGE_NR, FRAME_JOB_LEN,
                  ETH_JOB_FRAME, MODUL_NO_ANSWER);
  const ST_IP_DATA st{ETH_PROTO_TCP, 0, ETH_TCP_PORT, 0, nullptr, 0, 0};
  std::memcpy(Bytes(pst) + FRAME_JOB_DATA, &st, sizeof st);
  if (QDX_PostMessage(MyBox(), pst) != OS_NO_ERR) SoE_ErrReq(256, 13, 10, 0, 0);
}

}  // namespace sysfw
