/*
 * Carries Ethernet frames and IP settings through the EtherCAT mailbox. Received fragments are
 * joined in stEoeSmInd and the finished frame is offered to the driver, whose callback frees the
 * buffer and the mailbox. A set-IP request becomes a job for "ETH_Supp", and EoE_ServiceProcess
 * sends the mailbox answer when the job's reply returns. In the other direction
 * EoE_IpApplication_Req starts a frame in stEoeSmReq, and repeated calls of
 * EoE_IpApplication_ReqProcess cut it into fragments. EoE_InitSM must run first, since it clears
 * both states and looks up the modules addressed here.
 */
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"

#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Optionen/EoE.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

// stEoeSmInd is the receive side and also holds the state of a set-IP request; stEoeSmReq is the
// send side.
TEOESM stEoeSmInd;
TEOESM stEoeSmReq;
UN_EOE_MBX stEoeMbxReq;
ST_EOE_COUNT stEoeCount;

// The columns are parameter number, database write flag, size, offset and flag bit. Offsets count
// from the flags word behind the EoE header. Rows with parameter number 0 have their length
// checked but are not passed on to "ETH_Supp".
const ST_IP_ID stIpId[EOE_IP_IDS] = {
    {1019, 0, 6, 4, 0x01},   // MAC address
    {1020, 1, 4, 10, 0x02},  // IP address
    {1021, 1, 4, 14, 0x04},  // subnet mask
    {1022, 1, 4, 18, 0x08},  // gateway
    {0, 0, 4, 22, 0x10},     // DNS server
    {0, 0, 32, 26, 0x20},    // DNS name
};

namespace {

// Requests to "ETH_Supp" carry this message number and a tag in the
// flow-control word; the answer comes back with both.
constexpr UNS16 EOE_MESSAGE_NR = 2;
constexpr UNS16 EOE_HEAD = 4;
// The smallest first fragment: header and 32 data bytes.
constexpr UNS16 EOE_FIRST_MIN = EOE_HEAD + 32;
constexpr UNS16 EOE_UNIT = 32;
constexpr UNS08 EOE_SIZE_MAX_UNITS = EOE_FRAME_MAX / EOE_UNIT;
// Frame types 4, 6 and 8 (address filters, ETG.1000.6) are not served.
constexpr UNS16 MBX_ERR_SERVICE_NOT_SUPPORTED = 0x0004;
constexpr UNS32 ETH_SUPP_JOB_BYTES = 108;
constexpr UNS32 ETH_SUPP_JOB_LEN = 88;
constexpr UNS32 ETH_SUPP_RECORDS_AT = 28;

struct ST_EOE_PEERS {
  ST_MODUL_DIRECTORY_ENTRY* pstMbxEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstEthEntry;
  UNS16 uwTag;
};
ST_EOE_PEERS stEoePeers;

UNS16 Type(const TEOEHEADER& h) { return h.uwWord1 & 0x000F; }
UNS08 Port(const TEOEHEADER& h) { return static_cast<UNS08>((h.uwWord1 >> 4) & 0x0F); }
bool Last(const TEOEHEADER& h) { return (h.uwWord1 & EOE_LAST_FRAGMENT) != 0; }
UNS08 FragmNmb(const TEOEHEADER& h) { return static_cast<UNS08>(h.uwWord2 & 0x3F); }
// In fragment 0 this field is the size of the complete frame, in later fragments the offset of
// their data, both in units of 32 bytes.
UNS08 SizeOffset(const TEOEHEADER& h) { return static_cast<UNS08>((h.uwWord2 >> 6) & 0x3F); }
UNS08 FrameNmb(const TEOEHEADER& h) { return static_cast<UNS08>((h.uwWord2 >> 12) & 0x0F); }

TEOEHEADER Header(const TMBX* pstMbx) { return {ReadWord(pstMbx->abData), ReadWord(pstMbx->abData + 2)}; }

UNS16 Refuse(TMBX* pstMbx, UNS16 uwError) {
  stEoeCount.ulRefused++;
  stEoeCount.uwLastError = uwError;
  ETC_MbxErrResp(pstMbx, uwError);
  return 1;
}

void EndReassembly() {
  stEoeSmInd.boActive = 0;
  stEoeSmInd.boBusy = 0;
  stEoeSmInd.uwDataOffset = 0;
}

// The header test of a received fragment: 0, or the mailbox error.
UNS16 IndicationCheckHeader(const TMBX* pstMbx, const TEOEHEADER& h) {
  const UNS16 uwLen = pstMbx->stHeader.usLength;
  // Cannot wrap, because EoE_ServiceInd has already refused lengths below the 4-byte header.
  const UNS16 uwData = static_cast<UNS16>(uwLen - EOE_HEAD);
  if (Type(h) == EOE_TYPE_SET_IP_REQ) {
    const bool boTime = (h.uwWord1 & (EOE_TIME_APPENDED | EOE_TIME_REQUESTED)) != 0;
    if (stEoeSmInd.boActive || stEoeSmInd.boBusy || boTime || FragmNmb(h) != 0 || SizeOffset(h) != 0)
      return MBX_ERR_INVALID_HEADER;
    return 0;
  }
  if (Type(h) != EOE_TYPE_FRAGMENT) return 0;
  if (stEoeSmInd.boActive) {
    if (FragmNmb(h) == 0) return MBX_ERR_INVALID_SIZE;
    // The offset must be exactly the number of bytes collected so far, which catches lost,
    // repeated and reordered fragments: after 1472 bytes the next one must say 46.
    if (static_cast<UNS32>(SizeOffset(h)) * EOE_UNIT != stEoeSmInd.uwDataOffset) return MBX_ERR_INVALID_SIZE;
    // A fragment with a successor must hold whole 32-byte units, otherwise the next offset could
    // not be expressed.
    if (!Last(h) && uwData % EOE_UNIT != 0) return MBX_ERR_INVALID_SIZE;
    return 0;
  }
  if (uwLen < EOE_FIRST_MIN) return MBX_ERR_INVALID_SIZE;
  if (FragmNmb(h) != 0 || SizeOffset(h) < 2) return MBX_ERR_INVALID_HEADER;
  if (!Last(h) && uwData % EOE_UNIT != 0) return MBX_ERR_INVALID_SIZE;
  return 0;
}

// Adds one fragment to the frame in ubEoeData. It returns 1 after a mailbox error, 2 while more
// fragments are due and 0 when the frame has gone to the driver. An error discards everything
// collected, so the sender has to begin again with fragment 0.
UNS16 DataIndication(TMBX* pstMbx, const TEOEHEADER& h) {
  TEOESM& s = stEoeSmInd;
  stEoeCount.ulFragmentsIn++;
  UNS16 uwErr = IndicationCheckHeader(pstMbx, h);
  if (uwErr == 0 && !s.boActive) {
    if (SizeOffset(h) > EOE_SIZE_MAX_UNITS) {
      uwErr = MBX_ERR_INVALID_HEADER;
    } else {
      // Port and frame number of the first fragment are kept; the later ones must carry the same
      // values to belong to this frame.
      s.boActive = 1;
      s.uwDataOffset = 0;
      s.ubPort = Port(h);
      s.ubFrameNmb = FrameNmb(h);
      s.ubComplsizeOffset = SizeOffset(h);
    }
  } else if (uwErr == 0 && (Port(h) != s.ubPort || FrameNmb(h) != s.ubFrameNmb)) {
    uwErr = MBX_ERR_INVALID_HEADER;
  }
  const UNS16 uwData = static_cast<UNS16>(pstMbx->stHeader.usLength - EOE_HEAD);
  // Checked before the copy, so that the collected data cannot run past EOE_FRAME_MAX.
  if (uwErr == 0 && s.uwDataOffset + uwData > EOE_FRAME_MAX) uwErr = MBX_ERR_INVALID_SIZE;
  if (uwErr != 0) {
    EndReassembly();
    return Refuse(pstMbx, uwErr);
  }
  std::memcpy(s.ubEoeData + s.uwDataOffset, pstMbx->abData + EOE_HEAD, uwData);
  s.uwDataOffset = static_cast<UNS16>(s.uwDataOffset + uwData);
  s.ubFragmNmb = FragmNmb(h);
  if (!Last(h)) return 2;
  // Complete: the buffer holds the frame (its length in uwDataOffset)
  // until the driver has taken it.
  s.boActive = 0;
  // Set before the driver is called, because its callback clears the flag again through
  // EndReassembly. Until then a set-IP request is refused.
  s.boBusy = 1;
  stEoeCount.ulFramesIn++;
  stEoeTunnel.stCount.ulFramesIn++;
  GetEthFrame(EoE_DataIndicationCallback);
  return 0;
}

// Answers a set-IP request in its own buffer, for success and failure alike, then ends the request
// state and releases the mailbox.
void SetIpParamIndicationResp(TMBX* pstMbx, UNS16 uwResult) {
  stEoeCount.uwLastResult = uwResult;
  if (uwResult == EOE_RESULT_SUCCESS)
    stEoeCount.ulSetIpOk++;
  else
    stEoeCount.ulSetIpFailed++;
  ESC_MBX_T& m = *reinterpret_cast<ESC_MBX_T*>(pstMbx);
  m.stHeader.usLength = EOE_HEAD;
  // Bits 4-6 of the request are kept and the low four bits are set to the EoE type.
  m.stHeader.bTypeCnt = static_cast<UNS08>((m.stHeader.bTypeCnt & 0x70) | MBX_TYPE_EOE);
  WriteWord(m.abData, static_cast<UNS16>(EOE_TYPE_SET_IP_RES | EOE_LAST_FRAGMENT));
  WriteWord(m.abData + 2, uwResult);
  OSSchedLock();
  (void)TxMailboxQueuePut(&m);
  OSSchedUnlock();
  stEoeSmInd.ubIpProcessState = 0;
  ClrMbxStarted();
}

// Each field at its place in the largest request, valid when flagged. A
// flagged field beyond the request's end: false.
bool TakeIpFields(const TMBX* pstMbx, UNS32 ulFlags, UNS08 (*paubField)[32]) {
  const UNS16 uwLen = pstMbx->stHeader.usLength;
  for (UNS16 i = 0; i < EOE_IP_IDS; i++) {
    std::memset(paubField[i], 0, sizeof paubField[i]);
    if ((ulFlags & stIpId[i].uwBitsIncl) == 0) continue;
    const UNS32 ulAt = EOE_HEAD + stIpId[i].uwOffset;
    // Positions stay fixed even when earlier fields are not flagged. With the IP address alone,
    // its bytes are at 14 to 17, so the length must be at least 4 + 10 + 4 = 18.
    if (ulAt + stIpId[i].uwSize > uwLen) return false;
    std::memcpy(paubField[i], pstMbx->abData + ulAt, stIpId[i].uwSize);
  }
  return true;
}

// Checks the request, then posts its settings as a job to "ETH_Supp". The return value 3 means the
// mailbox answer is still to come; on the other paths the answer or mailbox error has already been
// issued.
UNS16 SetIpParamIndication(TMBX* pstMbx, const TEOEHEADER& h) {
  const UNS16 uwErr = IndicationCheckHeader(pstMbx, h);
  if (uwErr != 0) return Refuse(pstMbx, uwErr);
  stEoeCount.ulSetIp++;
  if (pstMbx->stHeader.usLength < EOE_HEAD + 4) return Refuse(pstMbx, MBX_ERR_INVALID_SIZE);
  const UNS32 ulFlags = ReadDblWord(pstMbx->abData + EOE_HEAD);
  UNS08 aubField[EOE_IP_IDS][32];
  if (!TakeIpFields(pstMbx, ulFlags, aubField)) return Refuse(pstMbx, MBX_ERR_INVALID_SIZE);
  static constexpr UNS08 aubNone[4] = {};
  // A DNS server together with a zero IP address is answered with EOE_RESULT_NO_DHCP. An address
  // that was not flagged counts as zero too, since TakeIpFields clears its field.
  if ((ulFlags & 0x10) != 0 && std::memcmp(aubField[1], aubNone, 4) == 0) {
    SetIpParamIndicationResp(pstMbx, EOE_RESULT_NO_DHCP);
    return 0;
  }
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ETH_SUPP_JOB_BYTES, &ubErr));
  if (pst == nullptr) {
    SoE_ErrReq(256, 13, 1, 0, 0);
    SetIpParamIndicationResp(pstMbx, EOE_RESULT_UNSPECIFIED);
    return 0;
  }
  std::memset(pst, 0, ETH_SUPP_JOB_BYTES);
  QDX_FillRequest(pst, stEoePeers.pstEthEntry->ulModulNumber, QDX_BoxToClient(stEoePeers.pstMbxEntry->pvMessageBox),
                  EOE_MESSAGE_NR, ETH_SUPP_JOB_LEN, ETH_JOB_CHG_COMM_PAR, 0);
  stEoePeers.uwTag = static_cast<UNS16>(stEoePeers.uwTag + 1 == 0 ? 1 : stEoePeers.uwTag + 1);
  pst->stKopf.uwFlowControl = stEoePeers.uwTag;
  auto* pstRec = reinterpret_cast<ST_PAR_DATA*>(reinterpret_cast<UNS08*>(pst) + ETH_SUPP_RECORDS_AT);
  UNS16 n = 0;
  // Records are packed without gaps: flags 0x0E give three, for 1020, 1021 and 1022. Address bytes
  // 01 00 A8 C0 from the mailbox are stored as C0 A8 00 01, while the six MAC bytes keep their
  // order.
  for (UNS16 i = 0; i < EOE_IP_IDS && n < ETH_PAR_RECORDS; i++) {
    const ST_IP_ID& row = stIpId[i];
    if (row.ulID == 0 || (ulFlags & row.uwBitsIncl) == 0) continue;
    ST_PAR_DATA& r = pstRec[n++];
    r.ulId = row.ulID;
    r.ulIdLen = row.uwSize;
    r.boDthWrite = row.boDthWrite;
    // Short values come as a little-endian number: their bytes turned
    // round give the address in network order.
    for (UNS16 k = 0; k < row.uwSize; k++)
      r.ubIdData[k] = row.uwSize <= 4 ? aubField[i][row.uwSize - 1 - k] : aubField[i][k];
  }
  if (QDX_PostMessage(QDX_BoxToClient(stEoePeers.pstEthEntry->pvMessageBox), pst) != OS_NO_ERR) {
    SoE_ErrReq(256, 13, 10, 0, 0);
    SetIpParamIndicationResp(pstMbx, EOE_RESULT_UNSPECIFIED);
    return 0;
  }
  // State 1 makes EoE_ServiceProcess accept the answer; it is set only once the job has been
  // posted.
  stEoeSmInd.ubIpProcessState = 1;
  return 3;
}

// Puts the prepared fragment into the send queue. With the queue full, boFragmReadyToSend stays
// set and the same fragment is offered again.
void Queue(bool boLast) {
  TEOESM& s = stEoeSmReq;
  OSSchedLock();
  const SGN16 sw = TxMailboxQueuePut(&stEoeMbxReq.stEsc);
  OSSchedUnlock();
  if (sw == -1) return;  // the queue is full: again in the next millisecond
  s.boFragmReadyToSend = 0;
  if (sw != 0) {
    // For any other refusal the whole frame is given up, because the receiver could not complete
    // it without this fragment.
    stEoeCount.ulFramesDropped++;
    s.boActive = 0;
    return;
  }
  stEoeCount.ulFragmentsOut++;
  if (boLast) {
    stEoeCount.ulFramesOut++;
    stEoeTunnel.stCount.ulFramesOut++;
    s.boActive = 0;
  }
}

}  // namespace

// Clears both directions and finds the partner modules. The mailbox module's directory pointer
// must already be set. The result is 1 only if "DataBase", "ETC_MbxM" and "ETH_Supp" are all
// present.
BOOLEAN EoE_InitSM() {
  std::memset(static_cast<void*>(&stEoeSmInd), 0, sizeof stEoeSmInd);
  std::memset(static_cast<void*>(&stEoeSmReq), 0, sizeof stEoeSmReq);
  std::memset(static_cast<void*>(&stEoeMbxReq), 0, sizeof stEoeMbxReq);
  // The first frame sent has number 0.
  stEoeSmReq.ubFrameNmb = 15;
  stEoeMbxReq.stEoe.stMbxHeader.bTypeCnt = MBX_TYPE_EOE;
  ST_MODUL_DIRECTORY* pstDir = stEtcMailboxM.stModul.pstModulDir;
  stEoePeers.pstMbxEntry = QDX_GetModulDirEntry(pstDir, "ETC_MbxM");
  stEoePeers.pstEthEntry = QDX_GetModulDirEntry(pstDir, "ETH_Supp");
  return QDX_GetModulDirEntry(pstDir, "DataBase") != nullptr && stEoePeers.pstMbxEntry != nullptr &&
                 stEoePeers.pstEthEntry != nullptr
             ? 1
             : 0;
}

UNS16 EoE_ServiceInd(TMBX* pstMbx) {
  // The length is tested first because Header reads four bytes of mailbox data.
  if (pstMbx->stHeader.usLength < EOE_HEAD) return Refuse(pstMbx, MBX_ERR_INVALID_SIZE);
  const TEOEHEADER h = Header(pstMbx);
  switch (Type(h)) {
    case EOE_TYPE_FRAGMENT: return DataIndication(pstMbx, h);
    case EOE_TYPE_SET_IP_REQ: return SetIpParamIndication(pstMbx, h);
    case 4:
    case 6:
    case 8: return Refuse(pstMbx, MBX_ERR_SERVICE_NOT_SUPPORTED);
    default: return Refuse(pstMbx, MBX_ERR_INVALID_HEADER);
  }
}

BOOLEAN EoE_IsServiceAnswer(const ST_MESSAGE_DEFAULT* pst) {
  return stEoePeers.pstEthEntry != nullptr && stEoePeers.pstMbxEntry != nullptr &&
                 pst->stKopf.ulClientModul == QDX_BoxToClient(stEoePeers.pstMbxEntry->pvMessageBox) &&
                 pst->stKopf.ulServerModul == stEoePeers.pstEthEntry->ulModulNumber &&
                 pst->stKopf.uwMessageNr == EOE_MESSAGE_NR
             ? 1
             : 0;
}

void EoE_ServiceProcess(ST_MESSAGE_DEFAULT* pst, TMBX* pstMbx) {
  // Only the answer to the request in flight ends it; a late one is dropped.
  if (stEoeSmInd.ubIpProcessState != 1 || pst->stKopf.uwFlowControl != stEoePeers.uwTag) return;
  // A negative swAttribut in the answer means the settings were not taken.
  SetIpParamIndicationResp(pstMbx, pst->stJob.swAttribut >= 0 ? EOE_RESULT_SUCCESS : EOE_RESULT_UNSPECIFIED);
}

// Called when the driver has taken the frame. The buffer is given free before the mailbox, so the
// next fragment meets a cleared state.
void EoE_DataIndicationCallback() {
  EndReassembly();
  ClrMbxStarted();
}

// Hands out the addresses of the buffers and length fields themselves, not copies. The driver
// reads the received length from uwDataOffset and places a frame to send directly in the send
// buffer.
void EoE_GetAccessPointers(void** ppvRdData, UNS16** ppuwRdDataLen, void** ppvWrData, UNS16** ppuwWrDataLen) {
  *ppvRdData = stEoeSmInd.ubEoeData;
  *ppuwRdDataLen = &stEoeSmInd.uwDataOffset;
  *ppvWrData = stEoeSmReq.ubEoeData;
  *ppuwWrDataLen = &stEoeSmReq.uwEoeDataSize;
}

// Starts sending the frame already standing in the send buffer. It returns 1 and changes nothing
// but the counter if a frame is still on its way or the size is zero or too large.
UNS16 EoE_IpApplication_Req(void* pvEoeData, UNS16 uwEoeDataSize) {
  (void)pvEoeData;  // the frame stands in the send buffer
  TEOESM& s = stEoeSmReq;
  if (s.boActive || uwEoeDataSize == 0 || uwEoeDataSize > EOE_FRAME_MAX) {
    stEoeTunnel.stCount.ulSendRefused++;
    return 1;
  }
  s.uwEoeDataSize = uwEoeDataSize;
  s.uwDataOffset = 0;
  s.ubFragmNmb = 0;
  s.boFragmReadyToSend = 0;
  s.ubFrameNmb = static_cast<UNS08>((s.ubFrameNmb + 1) & 0x0F);
  // Rounded up to whole units: a 100-byte frame is announced as 4, which is 128 bytes.
  s.ubComplsizeOffset = static_cast<UNS08>((uwEoeDataSize + EOE_UNIT - 1) / EOE_UNIT);
  // Set last, because EoE_IpApplication_ReqProcess starts work as soon as it sees this flag.
  s.boActive = 1;
  return 0;
}

// 3 while a frame is being sent, 0 when the next one can be started.
UNS16 EoE_IpApplication_SendState() { return stEoeSmReq.boActive ? 3 : 0; }

// Builds and queues at most one fragment per call, so a long frame needs several calls.
void EoE_IpApplication_ReqProcess() {
  TEOESM& s = stEoeSmReq;
  if (!s.boActive) return;
  TEOEMBX& m = stEoeMbxReq.stEoe;
  // Offset and fragment number advance when a fragment is built, not when it is queued. Without
  // this test a full queue would make the next call skip data.
  if (!s.boFragmReadyToSend) {
    const UNS16 uwLeft = static_cast<UNS16>(s.uwEoeDataSize - s.uwDataOffset);
    const UNS16 n = uwLeft > EOE_FRAGMENT_MAX ? EOE_FRAGMENT_MAX : uwLeft;
    s.ubLastFragm = n == uwLeft ? 1 : 0;
    // The division is exact only while EOE_FRAGMENT_MAX is a multiple of 32; a remainder would be
    // lost and the receiver would refuse the offset.
    const UNS16 uwSizeOffset = s.ubFragmNmb == 0 ? s.ubComplsizeOffset : static_cast<UNS16>(s.uwDataOffset / EOE_UNIT);
    m.stMbxHeader.usLength = static_cast<UNS16>(EOE_HEAD + n);
    m.stMbxHeader.usAddress = 0;
    m.stMbxHeader.bChannelPrio = 0;
    m.stMbxHeader.bTypeCnt = MBX_TYPE_EOE;
    WriteWord(&m.stEoeHeader.uwWord1, static_cast<UNS16>(EOE_TYPE_FRAGMENT | (s.ubLastFragm ? EOE_LAST_FRAGMENT : 0)));
    // Example: fragment 1 of frame 3, starting at byte 1440, has offset 45 and gives 0x0001 |
    // 0x0B40 | 0x3000 = 0x3B41.
    WriteWord(&m.stEoeHeader.uwWord2,
              static_cast<UNS16>((s.ubFragmNmb & 0x3F) | (uwSizeOffset & 0x3F) << 6 | (s.ubFrameNmb & 0x0F) << 12));
    std::memcpy(m.ubEoeData, s.ubEoeData + s.uwDataOffset, n);
    s.uwDataOffset = static_cast<UNS16>(s.uwDataOffset + n);
    s.ubFragmNmb = static_cast<UNS08>(s.ubFragmNmb + 1);
    s.boFragmReadyToSend = 1;
  }
  Queue(s.ubLastFragm != 0);
}

}  // namespace sysfw
