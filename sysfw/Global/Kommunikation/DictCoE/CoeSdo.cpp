/*
 * Serves the CoE requests of the mailbox and builds each SDO reply over the request in the same
 * buffer. CoE_ServiceInd splits requests by service; the SDO handlers return an abort code, or 0
 * once the answer is queued or left to a callback. Object access goes to CoeReadDataIF or
 * CoeWriteDataIF, and the callbacks fetch the buffer again through CoE_GetRxMbx. Progress between
 * mailboxes is kept in stCoeTransfer, whose ubData is shared by segmented downloads, segmented
 * uploads and long object lists. ClrMbxStarted marks the end of a request, so for a fragmented
 * list it waits for the last Coe_SendOdListSegment.
 */
#include "Global/Kommunikation/DictCoE/CoeSdo.h"

#include <cstring>

#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

ST_COE_TRANSFER stCoeTransfer;
ST_COE_SDO_COUNT stCoeSdoCount;

namespace {

ESC_MBX_T stEmcyMbx;
// The job records are static because the dictionary module can finish a job in its own task, after
// the function that filled the record has returned.
ST_DICT_READ_JOB stSdoReadJob;
ST_DICT_WRITE_JOB stSdoWriteJob;

// Mailbox bytes counted from the start of the mailbox header.
UNS08* B(TMBX* pstMbx, UNS32 ulOffset) { return reinterpret_cast<UNS08*>(pstMbx) + ulOffset; }
// Index in the low word, sub-index above it: index 0x1018 with sub-index 1 gives 0x00011018.
UNS32 Identifier(TMBX* pstMbx) { return ReadWord(B(pstMbx, 9)) | static_cast<UNS32>(*B(pstMbx, 11)) << 16; }

constexpr UNS16 COE_HDR_SDO_RES = 0x3000;

void Idle() {
  stCoeTransfer.uwSdoStatus = SDO_IDLE;
  stCoeTransfer.uwCoeService = 0;
}

// Queues the answer in the buffer; false when the send queue refused it.
bool Queue(TMBX* pstMbx) {
  OSSchedLock();
  const SGN16 sw = TxMailboxQueuePut(reinterpret_cast<const ESC_MBX_T*>(pstMbx));
  OSSchedUnlock();
  return sw == 0;
}

// An abort sent: counted in all and by its code.
void CountAbort(UNS32 ulCode) {
  ST_COE_SDO_COUNT& c = stCoeSdoCount;
  c.ulAborts++;
  c.ulLastAbort = ulCode;
  for (UNS16 i = 0; i < COE_ABORT_KINDS; ++i) {
    // A count of 0 marks a free slot, which takes the code and is then matched by the next line.
    // Slots fill from the front, so a known code is met before the first free one.
    if (c.aulAbortCount[i] == 0) c.aulAbortCode[i] = ulCode;
    if (c.aulAbortCode[i] == ulCode) {
      c.aulAbortCount[i]++;
      return;
    }
  }
}

// An SDO response of 10 bytes with the command byte; bytes 12-15 zero.
void SdoAnswer10(TMBX* pstMbx, UNS08 ubCmd) {
  WriteWord(B(pstMbx, 6), COE_HDR_SDO_RES);
  *B(pstMbx, 8) = ubCmd;
  WriteDblWord(B(pstMbx, 12), 0);
  pstMbx->stHeader.usLength = 10;
}

// Ends an information request with opcode 7 and the abort code. Unlike COE_SendAbortResp it leaves
// the state at SDO_IDLE.
void InfoError(TMBX* pstMbx, UNS32 ulCode) {
  *B(pstMbx, 8) = 7;
  *B(pstMbx, 9) = 0;
  WriteWord(B(pstMbx, 10), 0);
  WriteDblWord(B(pstMbx, 12), ulCode);
  pstMbx->stHeader.usLength = 10;
  (void)Queue(pstMbx);
  CountAbort(ulCode);
  Idle();
  ClrMbxStarted();
}

// Appends one segment to ubData and acknowledges it. The last segment is not acknowledged here:
// its answer comes from the download callback once the dictionary has taken the whole object.
UNS32 DownloadSegment(TMBX* pstMbx) {
  ST_COE_TRANSFER& t = stCoeTransfer;
  const UNS08 ubCmd = *B(pstMbx, 8);
  const UNS16 uwLen = pstMbx->stHeader.usLength;
  if (uwLen < 10) return 0x06040043;
  // Two CoE header bytes and the command byte precede the data, so length 100 carries 97 bytes.
  // Length 10 is the minimum frame, where command bits 1-3 count the unused bytes: a value of 4
  // there leaves 3 data bytes.
  const UNS32 ulSeg = uwLen > 10 ? uwLen - 3u : 7u - ((ubCmd >> 1) & 7u);
  const UNS08 ubToggle = ubCmd & 0x10;
  // ubToggle holds the bit of the previous segment. The initiate sets it to 0x10, so the first
  // segment must come with 0, the second with 0x10, and so on.
  if (ubToggle == t.ubToggle) return 0x05030000;
  t.ubToggle = ubToggle;
  if (t.ulDataCnt + ulSeg > COE_SDO_DATA_MAX) return 0x06040043;
  std::memcpy(&t.ubData[t.ulDataCnt], B(pstMbx, 9), ulSeg);
  t.ulDataCnt += ulSeg;
  stCoeSdoCount.ulSegments++;
  if ((ubCmd & 1) == 0) {
    SdoAnswer10(pstMbx, static_cast<UNS08>(0x20 | ubToggle));
    std::memset(B(pstMbx, 9), 0, 3);
    if (!Queue(pstMbx)) return 0x08000000;
    ClrMbxStarted();
    return 0;
  }
  // The object is written only if the bytes collected match the size announced in the saved
  // initiate request. Index, sub-index and complete access come from that copy too, since the
  // segments have overwritten the mailbox.
  if (t.ulDataCnt != ReadDblWord(&t.stInitDownldReq[12])) return 0x06040043;
  ST_DICT_WRITE_JOB& j = stSdoWriteJob;
  j = {};
  j.ulIdentifier = ReadWord(&t.stInitDownldReq[9]) | static_cast<UNS32>(t.stInitDownldReq[11]) << 16;
  j.pvSrc = t.ubData;
  j.ulSize = t.ulDataCnt;
  j.boComplAcc = (t.stInitDownldReq[8] & 0x10) ? 1 : 0;
  (void)CoeWriteDataIF(nullptr, &j, CoE_SDORequest_Download_Resp_Callback);
  return 0;
}

// Sends the next part of the object from ubData. A 1000-byte object has 764 bytes in the initiate
// answer, so the first segment carries the other 236 and is also the last.
UNS32 UploadSegment(TMBX* pstMbx) {
  ST_COE_TRANSFER& t = stCoeTransfer;
  const UNS08 ubToggle = *B(pstMbx, 8) & 0x10;
  if (ubToggle == t.ubToggle) return 0x05030000;
  t.ubToggle = ubToggle;
  WriteWord(B(pstMbx, 6), COE_HDR_SDO_RES);
  UNS08 ubCmd = ubToggle;
  const UNS32 r = t.ulComplSize - t.ulDataCnt;
  UNS32 ulCopy = 0;
  // A segment holds up to 771 data bytes: 9 bytes of headers and command plus 771 fill the
  // 780-byte mailbox.
  if (r < 772) {
    ulCopy = r;
    std::memset(B(pstMbx, 9), 0, 7);
    std::memcpy(B(pstMbx, 9), &t.ubData[t.ulDataCnt], r);
    ubCmd |= 1;
    if (r > 7) {
      pstMbx->stHeader.usLength = static_cast<UNS16>(r + 3);
    } else {
      // A short last segment keeps length 10 and reports its unused bytes in bits 1-3: with 3
      // bytes left and toggle 0 the command is 0x01 | 4 << 1 = 0x09.
      ubCmd = static_cast<UNS08>(ubCmd | (7 - r) << 1);
      pstMbx->stHeader.usLength = 10;
    }
    Idle();
  } else {
    ulCopy = 771;
    std::memcpy(B(pstMbx, 9), &t.ubData[t.ulDataCnt], ulCopy);
    pstMbx->stHeader.usLength = 774;
  }
  *B(pstMbx, 8) = ubCmd;
  t.ulDataCnt += ulCopy;
  stCoeSdoCount.ulSegments++;
  if (!Queue(pstMbx)) return 0x08000000;
  ClrMbxStarted();
  return 0;
}

// Service 2: by command specifier.
UNS08 SdoRequest(TMBX* pstMbx) {
  ST_COE_TRANSFER& t = stCoeTransfer;
  t.uwCoeService = 1;
  const UNS16 st = t.uwSdoStatus;
  // An initiate ends an unfinished segmented transfer, of either direction.
  const bool boInitiateAllowed = st == SDO_IDLE || st == SDO_DOWNLOAD_SEG || st == SDO_UPLOAD_SEG || st == SDO_ABORTED;
  UNS32 ulAbort = 0;
  // The command specifier is the top three bits of the command byte. The handlers return their
  // abort code to this switch, and the abort is sent in one place below it.
  switch (*B(pstMbx, 8) >> 5) {
    case 1:
      if (!boInitiateAllowed)
        ulAbort = 0x08000000;
      else
        ulAbort = CoE_SDORequest_InitiateDownload(pstMbx);
      break;
    case 0:
      if (st == SDO_DOWNLOAD_SEG)
        ulAbort = DownloadSegment(pstMbx);
      else
        ulAbort = (st == SDO_IDLE || st == SDO_ABORTED || st == SDO_UPLOAD_SEG) ? 0x05040001 : 0x08000000;
      break;
    case 2:
      if (pstMbx->stHeader.usLength != 10) {
        ETC_MbxErrResp(pstMbx, 8);
        stCoeSdoCount.ulMbxErrors++;
        t.uwCoeService = 0;
        return 1;
      }
      if (!boInitiateAllowed)
        ulAbort = 0x08000000;
      else
        ulAbort = CoE_SDORequest_InitiateUpload(pstMbx);
      break;
    case 3:
      if (st == SDO_UPLOAD_SEG)
        ulAbort = UploadSegment(pstMbx);
      else
        ulAbort = (st == SDO_IDLE || st == SDO_ABORTED || st == SDO_DOWNLOAD_SEG) ? 0x05040001 : 0x08000000;
      break;
    case 4:
      // The master abandons the transfer: it ends here, unanswered.
      if (st == SDO_DOWNLOAD_SEG || st == SDO_UPLOAD_SEG || st == SDO_ABORTED) Idle();
      ClrMbxStarted();
      return 1;
    default: ulAbort = 0x06010000; break;  // block transfers
  }
  if (ulAbort != 0) COE_SendAbortResp(pstMbx, ulAbort);
  return 0;
}

// Service 8: SDO information.
UNS08 SdoInformation(TMBX* pstMbx) {
  ST_COE_TRANSFER& t = stCoeTransfer;
  t.uwCoeService = 2;
  t.uwSdoStatus = SDO_INFO;
  stCoeSdoCount.ulInfo++;
  const UNS16 uwLen = pstMbx->stHeader.usLength;
  UNS32 ulCode = 0;
  switch (*B(pstMbx, 8) & 0x7F) {
    case 1: {
      // Leaving the switch with ulCode still 0 is the sign for a request too short, answered with
      // a mailbox error instead of an SDO information error.
      if (uwLen < 8) break;
      const UNS16* puwList = nullptr;
      UNS16 uwCount = 0;
      if (!GetCoeOdList(ReadWord(B(pstMbx, 12)), &puwList, &uwCount)) {
        ulCode = 0x06010000;
        break;
      }
      const UNS32 ulBytes = 2u * uwCount;
      *B(pstMbx, 9) = 0;
      // The list starts at byte 14, behind the list type, so 766 bytes fit into one mailbox.
      if (ulBytes < 767) {
        *B(pstMbx, 8) = 2;
        WriteWord(B(pstMbx, 10), 0);
        for (UNS16 i = 0; i < uwCount; i++) WriteWord(B(pstMbx, 14 + 2u * i), puwList[i]);
        pstMbx->stHeader.usLength = static_cast<UNS16>(ulBytes + 8);
        if (!Queue(pstMbx)) {
          ulCode = 0x08000000;
          break;
        }
        Idle();
        ClrMbxStarted();
        return 0;
      }
      for (UNS16 i = 0; i < uwCount; i++) WriteWord(&t.ubData[2u * i], puwList[i]);
      t.ulComplSize = ulBytes;
      t.ulDataCnt = 766;
      // Later fragments carry no list type and hold 768 bytes, hence the rounding up. For 1000
      // entries, 2000 bytes, 1234 remain after the first 766: (1234 + 767) / 768 = 2 fragments, of
      // 768 and 466 bytes.
      t.uwOdListFragmentsLeft = static_cast<UNS16>((ulBytes - 766 + 767) / 768);
      *B(pstMbx, 8) = 0x82;
      WriteWord(B(pstMbx, 10), t.uwOdListFragmentsLeft);
      std::memcpy(B(pstMbx, 14), t.ubData, 766);
      pstMbx->stHeader.usLength = 774;
      // The header is kept as the template from which Coe_SendOdListSegment builds the remaining
      // fragments.
      std::memcpy(t.stOdListRes, pstMbx, 14);
      if (!Queue(pstMbx)) {
        ulCode = 0x08000000;
        break;
      }
      // The mailbox stays started here; it is released with the last fragment.
      t.uwSdoStatus = SDO_INFO_FRAGMENTS;
      return 0;
    }
    case 3:
      if (uwLen <= 7) break;
      ulCode = GetCoeObjDescr(pstMbx);
      if (ulCode == 0 && !Queue(pstMbx)) ulCode = 0x08000000;
      if (ulCode == 0) {
        Idle();
        ClrMbxStarted();
        return 0;
      }
      break;
    case 5:
      if (uwLen <= 9) break;
      ulCode = GetCoeEntryDescr(pstMbx);
      if (ulCode == 0 && !Queue(pstMbx)) ulCode = 0x08000000;
      if (ulCode == 0) {
        Idle();
        ClrMbxStarted();
        return 0;
      }
      break;
    default: ulCode = 0x06010000; break;
  }
  if (ulCode == 0) {
    // A request too short for its opcode.
    ETC_MbxErrResp(pstMbx, 6);
    stCoeSdoCount.ulMbxErrors++;
    Idle();
    return 1;
  }
  InfoError(pstMbx, ulCode);
  return 1;
}

}  // namespace

TMBX* CoE_GetRxMbx() { return static_cast<TMBX*>(pvRxMbxBuf); }

UNS08 CoE_ServiceInd(TMBX* pstMbx) {
  // The service number is in the top four bits of the CoE header.
  const UNS16 uwService = ReadWord(B(pstMbx, 6)) >> 12;
  switch (uwService) {
    case 2: return SdoRequest(pstMbx);
    case 8: return SdoInformation(pstMbx);
    case 4:
    case 5:
    case 6:
    case 7: ETC_MbxErrResp(pstMbx, 4); break;
    default: ETC_MbxErrResp(pstMbx, 5); break;
  }
  stCoeSdoCount.ulMbxErrors++;
  stCoeTransfer.uwCoeService = 0;
  return 1;
}

// Takes one of three ways: data in the command's own four bytes (bit 1 set), data complete in this
// mailbox, or the start of a segmented transfer collected in ubData.
UNS32 CoE_SDORequest_InitiateDownload(TMBX* pstMbx) {
  ST_COE_TRANSFER& t = stCoeTransfer;
  const UNS08 ubCmd = *B(pstMbx, 8);
  ST_DICT_WRITE_JOB& j = stSdoWriteJob;
  j = {};
  j.ulIdentifier = Identifier(pstMbx);
  j.boComplAcc = (ubCmd & 0x10) ? 1 : 0;
  stCoeSdoCount.ulDownloads++;
  if ((ubCmd & 0x02) == 0) {
    // Nothing is taken from a request too short for its own size field.
    if (pstMbx->stHeader.usLength < 10) return 0x06040043;
    const UNS32 ulSize = ReadDblWord(B(pstMbx, 12));
    if (ulSize == 0) return 0x06070013;
    const UNS32 ulHere = pstMbx->stHeader.usLength - 10u;
    // The object is complete in this mailbox, so the dictionary reads straight from the mailbox
    // buffer.
    if (ulSize <= ulHere) {
      j.pvSrc = B(pstMbx, 16);
      j.ulSize = ulSize;
      // The state is set before the call because the callback chooses its answer by it and may run
      // before the call returns.
      t.uwSdoStatus = SDO_DOWNLOAD;
      (void)CoeWriteDataIF(nullptr, &j, CoE_SDORequest_Download_Resp_Callback);
      return 0;
    }
    UNS16 uwRow = 0;
    if (!CoeDictGetOffset(static_cast<UNS16>(j.ulIdentifier), &uwRow)) return 0x06020000;
    if (ulSize > COE_SDO_DATA_MAX) return 0x06070012;
    std::memcpy(t.ubData, B(pstMbx, 16), ulHere);
    t.ulDataCnt = ulHere;
    t.ulComplSize = ulSize;
    t.ubToggle = 0x10;
    // The answer below and the coming segments overwrite the mailbox, so the request's first 16
    // bytes, with command, identifier and size, are saved for the last segment.
    std::memcpy(t.stInitDownldReq, pstMbx, sizeof t.stInitDownldReq);
    t.uwSdoStatus = SDO_DOWNLOAD_SEG;
    SdoAnswer10(pstMbx, static_cast<UNS08>(0x60 | (ubCmd & 0x10)));
    if (!Queue(pstMbx)) return 0x08000000;
    ClrMbxStarted();
    return 0;
  }
  if ((ubCmd & 0x01) == 0) return 0x08000000;
  j.pvSrc = B(pstMbx, 12);
  // Bits 2-3 count the unused bytes: command 0x2B has 2 there, so 2 bytes are written.
  j.ulSize = 4u - ((ubCmd >> 2) & 3u);
  t.uwSdoStatus = SDO_DOWNLOAD;
  (void)CoeWriteDataIF(nullptr, &j, CoE_SDORequest_Download_Resp_Callback);
  return 0;
}

UNS32 CoE_SDORequest_InitiateUpload(TMBX* pstMbx) {
  ST_DICT_READ_JOB& j = stSdoReadJob;
  j = {};
  j.ulIdentifier = Identifier(pstMbx);
  // The dictionary writes directly to where the answer carries its data: bytes 16 to 779, which is
  // 764 bytes.
  j.pvDest = B(pstMbx, 16);
  j.ulSize = 764;
  j.boComplAcc = (*B(pstMbx, 8) & 0x10) ? 1 : 0;
  stCoeTransfer.uwSdoStatus = SDO_UPLOAD;
  stCoeSdoCount.ulUploads++;
  (void)CoeReadDataIF(nullptr, &j, CoE_SDORequest_InitiateUpload_Resp_Callback);
  return 0;
}

// Turns the dictionary's result into the initiate answer, in one of three forms chosen by the
// number of bytes read.
SGN08 CoE_SDORequest_InitiateUpload_Resp_Callback(ST_DICT_READ_JOB* pstJob) {
  TMBX* pstMbx = CoE_GetRxMbx();
  ST_COE_TRANSFER& t = stCoeTransfer;
  if (pstJob->slErrorCode != 0) {
    COE_SendAbortResp(pstMbx, static_cast<UNS32>(pstJob->slErrorCode));
    return -1;
  }
  const UNS32 n = pstJob->ulActBytesRead;
  if (n == 0) {
    COE_SendAbortResp(pstMbx, 0x08000000);
    return -1;
  }
  WriteWord(B(pstMbx, 6), COE_HDR_SDO_RES);
  if (n <= 4) {
    // Up to four bytes move into the size field's place, padded with zeros. Two bytes give the
    // command 0x43 | 2 << 2 = 0x4B.
    UNS08 ab[4] = {};
    std::memcpy(ab, B(pstMbx, 16), n);
    *B(pstMbx, 8) = static_cast<UNS08>(0x43 | (4 - n) << 2);
    std::memcpy(B(pstMbx, 12), ab, 4);
    pstMbx->stHeader.usLength = 10;
    Idle();
  } else if (n <= 764) {
    *B(pstMbx, 8) = 0x41;
    WriteDblWord(B(pstMbx, 12), n);
    pstMbx->stHeader.usLength = static_cast<UNS16>(n + 10);
    Idle();
  } else {
    // The dictionary placed the object in the transfer buffer.
    *B(pstMbx, 8) = 0x41;
    WriteDblWord(B(pstMbx, 12), n);
    std::memcpy(B(pstMbx, 16), t.ubData, 764);
    t.ulComplSize = n;
    t.ulDataCnt = 764;
    // Makes the first upload segment request expect toggle 0.
    t.ubToggle = 0x10;
    pstMbx->stHeader.usLength = 774;
    t.uwSdoStatus = SDO_UPLOAD_SEG;
  }
  const bool boQueued = Queue(pstMbx);
  ClrMbxStarted();
  return boQueued ? 0 : -1;
}

SGN08 CoE_SDORequest_Download_Resp_Callback(ST_DICT_WRITE_JOB* pstJob) {
  TMBX* pstMbx = CoE_GetRxMbx();
  ST_COE_TRANSFER& t = stCoeTransfer;
  if (pstJob->slErrorCode != 0) {
    COE_SendAbortResp(pstMbx, static_cast<UNS32>(pstJob->slErrorCode));
    return -1;
  }
  // Still SDO_DOWNLOAD_SEG if the write came from DownloadSegment, which needs a segment answer
  // with its toggle. This must be read before Idle() resets the state.
  if (t.uwSdoStatus == SDO_DOWNLOAD_SEG) {
    SdoAnswer10(pstMbx, static_cast<UNS08>(0x20 | t.ubToggle));
    std::memset(B(pstMbx, 9), 0, 3);
  } else {
    SdoAnswer10(pstMbx, static_cast<UNS08>(0x60 | (*B(pstMbx, 8) & 0x10)));
  }
  Idle();
  const bool boQueued = Queue(pstMbx);
  ClrMbxStarted();
  return boQueued ? 0 : -1;
}

// Turns the request in the buffer into an abort. SDO_ABORTED lets a new initiate through just as
// SDO_IDLE does, while further segments are refused.
void COE_SendAbortResp(TMBX* pstMbx, UNS32 ulAbortCode) {
  *B(pstMbx, 8) = static_cast<UNS08>(0x80 | (*B(pstMbx, 8) & 0x1F));
  WriteDblWord(B(pstMbx, 12), ulAbortCode);
  pstMbx->stHeader.usLength = 10;
  (void)Queue(pstMbx);
  CountAbort(ulAbortCode);
  stCoeTransfer.uwSdoStatus = SDO_ABORTED;
  stCoeTransfer.uwCoeService = 0;
  ClrMbxStarted();
}

void Coe_SendOdListSegment() {
  ST_COE_TRANSFER& t = stCoeTransfer;
  if (t.uwSdoStatus != SDO_INFO_FRAGMENTS || IsTxMailboxQueueFull()) return;
  auto* pstMbx = reinterpret_cast<TMBX*>(t.stOdListRes);
  UNS32 n = t.ulComplSize - t.ulDataCnt;
  if (n > 768) n = 768;
  // Data starts at byte 12, over the list type of the saved header. The length n + 6 adds the CoE
  // header and the four bytes of the information header.
  std::memcpy(B(pstMbx, 12), &t.ubData[t.ulDataCnt], n);
  pstMbx->stHeader.usLength = static_cast<UNS16>(n + 6);
  const UNS16 uwLeft = static_cast<UNS16>(t.uwOdListFragmentsLeft - 1);
  *B(pstMbx, 8) = uwLeft == 0 ? 2 : 0x82;
  WriteWord(B(pstMbx, 10), uwLeft);
  // The counters move only after a successful put, so a refused fragment is built again from the
  // same offset at the next call.
  if (!Queue(pstMbx)) return;
  t.uwOdListFragmentsLeft = uwLeft;
  t.ulDataCnt += n;
  if (t.uwOdListFragmentsLeft == 0 || t.ulDataCnt >= t.ulComplSize) {
    t.uwOdListFragmentsLeft = 0;
    t.ulComplSize = 0;
    t.ulDataCnt = 0;
    Idle();
    ClrMbxStarted();
  }
}

// A 16-byte mailbox: header (length 10, type CoE), CoE header 0x1000, error
// code, error register, five manufacturer bytes. A refused put is lost.
void CoE_Send_Emergency(ESC_HANDLE, UNS16 usErrorCode, UNS08 bErrorRegister, const UNS08 abDiagData[5]) {
  // The lock covers the filling as well as the put, because stEmcyMbx is shared by every caller.
  OSSchedLock();
  std::memset(&stEmcyMbx, 0, 16);
  stEmcyMbx.stHeader.usLength = 10;
  stEmcyMbx.stHeader.bTypeCnt = MBX_TYPE_COE;
  WriteWord(&stEmcyMbx.abData[0], 0x1000);
  WriteWord(&stEmcyMbx.abData[2], usErrorCode);
  stEmcyMbx.abData[4] = bErrorRegister;
  std::memcpy(&stEmcyMbx.abData[5], abDiagData, 5);
  (void)TxMailboxQueuePut(&stEmcyMbx);
  OSSchedUnlock();
}

void CoE_SendEmergency(const ST_COE_EMCY_DATA* pstEmcy) {
  CoE_Send_Emergency(nullptr, pstEmcy->uwEmcyErrorCode, pstEmcy->ubErrorRegister, pstEmcy->stManSpecError);
}

}  // namespace sysfw
