#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

ST_EXT_BUS_MODUL stExtBusModul;
UNS08 ubExtraFeld[EXTBUS_TX_FRAME];

namespace {

constexpr UNS16 MESS_WAITING = 0xFFFF;
constexpr UNS16 REC_REJECTED = 1000;
constexpr UNS16 EXTBUS_MODUL_NR = 25;
constexpr UNS16 EXTBUS_TIME_LOOP = 20;
constexpr char cProtErr[] = "PROT_ERR!";

// What the gateway never forwards: code or buffer addresses, raw memory and
// identity writes, programming outside BlockTransfer. Jobs 0 and below (Init,
// Update, events) are refused for every module.
constexpr ST_EXTBUS_REFUSAL astExtBusRefused[] = {
    {1, 5, 8},            // Service: time-slot functions, download, program clear
    {6, 10, 10},          // DataBase: parameter callbacks
    {5, -32768, 32767},   // DataBaseServer: buffer addresses in every job
    {26, -32768, 32767},  // DataBaseService
    {8, 20, 22},          // SystemCommand: monitor read and write, programming
    {31, 4, 4},           // Secure: identity write
    {4, 5, 5},            // GeraeteSeep: manufacturer data
    {4, 10, 10},          // GeraeteSeep: any word
    {4, 13, 13},          // GeraeteSeep: manufacturer data 2
    {3, 2, 2},            // I2c: EEPROM write
};

ST_EXT_BUS& Bus() { return stExtBusModul.st_ext_bus; }

// Usable bytes of the pool block that holds p (0 when none does).
UNS32 BlockUsable(const void* p) {
  const auto* pub = static_cast<const UNS08*>(p);
  for (UNS32 i = 0; i < stQdxHeap.uwHeapCnt && i < QDX_HEAPS; i++) {
    const ST_SYSTEM_HEAP& h = stQdxHeap.stSystemHeap[i];
    if (pub >= h.pvMemStart && pub < h.pvMemEnd) return h.ulBlockSize;
  }
  return 0;
}

// Escapes n bytes into pubOut; returns the bytes written.
UNS32 Escape(const UNS08* pub, UNS32 n, UNS08* pubOut) {
  UNS32 k = 0;
  for (UNS32 i = 0; i < n; i++) {
    if (pub[i] >= EXTBUS_ESCAPE) {
      pubOut[k++] = EXTBUS_ESCAPE;
      pubOut[k++] = static_cast<UNS08>(pub[i] + 5);
    } else {
      pubOut[k++] = pub[i];
    }
  }
  return k;
}

// A whole frame of body into pubOut: start, escaped body and CRC, end.
UNS32 Frame(const UNS08* pubBody, UNS32 ulBody, UNS08* pubOut) {
  UNS16 uwCrc = 0;
  QDX_Checksum(pubBody, ulBody, &uwCrc);
  const UNS08 aubCrc[2] = {static_cast<UNS08>(uwCrc), static_cast<UNS08>(uwCrc >> 8)};
  UNS32 k = 0;
  pubOut[k++] = EXTBUS_START;
  k += Escape(pubBody, ulBody, pubOut + k);
  k += Escape(aubCrc, 2, pubOut + k);
  pubOut[k++] = EXTBUS_END;
  return k;
}

void StartSending(const UNS08* pub, UNS32 ulLen) {
  Bus().pubTx = pub;
  Bus().ulTxLeft = ulLen;
  Bus().uwScanStand = 3;
}

// The error reply to the header pubHead (28 bytes): addressed from the
// gateway, ulLen 17, the error as attribute and "PROT_ERR!".
void SendErrorReply(const UNS08* pubHead, SGN16 swError) {
  UNS08 aubBody[EXTBUS_ERR_BODY];
  std::memcpy(aubBody, pubHead, sizeof(ST_MESSAGE_DEFAULT));
  auto* pstHead = reinterpret_cast<ST_MESSAGE_DEFAULT*>(aubBody);
  pstHead->stKopf.ulServerModul = EXTBUS_MODUL_NR;
  pstHead->stJob.ulLen = 17;
  pstHead->stJob.swAttribut = swError;
  // The protocol's error text fills a field of 9 bytes without a terminator.
  std::memcpy(aubBody + sizeof(ST_MESSAGE_DEFAULT), cProtErr, 9);  // NOLINT(bugprone-not-null-terminated-result)
  stExtBusModul.stCount.ulErrorReplies++;
  if (swError == EXTBUS_ERR_REFUSED) stExtBusModul.stCount.ulRefused++;
  StartSending(Bus().errMessage, Frame(aubBody, sizeof aubBody, Bus().errMessage));
}

// An error reply for the frame in the receive block, which is then freed.
void RejectFrame(SGN16 swError) {
  UNS08 aubHead[sizeof(ST_MESSAGE_DEFAULT)] = {};
  const UNS32 n = Bus().ulCharCounter < sizeof aubHead ? Bus().ulCharCounter : sizeof aubHead;
  if (Bus().pstMessage != nullptr) std::memcpy(aubHead, Bus().pstMessage, n);
  if (Bus().pstMessage != nullptr) {
    UNS08 ubErr = 0;
    QDX_MemFree(Bus().pstMessage, &ubErr);
    Bus().pstMessage = nullptr;
  }
  SendErrorReply(aubHead, swError);
}

void FreeSlot() { Bus().st_BusInstance[Bus().uwInstIndex] = {}; }

// Scan state 0: the frame is checked, recorded in a slot and forwarded.
void ForwardFrame() {
  ST_EXT_BUS& b = Bus();
  const UNS32 n = b.ulCharCounter;
  UNS16 uwCrc = 0;
  QDX_Checksum(b.pstMessage, n - 2, &uwCrc);
  if (uwCrc != static_cast<UNS16>(b.pstMessage[n - 2] | (b.pstMessage[n - 1] << 8))) {
    RejectFrame(EXTBUS_ERR_CRC);
    return;
  }
  auto* pstReq = reinterpret_cast<ST_MESSAGE_DEFAULT*>(b.pstMessage);
  if (ExtBusRefused(pstReq->stKopf.ulServerModul, pstReq->stJob.swJob)) {
    RejectFrame(EXTBUS_ERR_REFUSED);
    return;
  }
  ST_MODUL_DIRECTORY_ENTRY* pstEntry =
      QDX_GetModulDirEntry_Nr(stExtBusModul.stModul.pstModulDir, pstReq->stKopf.ulServerModul);
  if (pstEntry == nullptr || pstEntry->pvMessageBox == nullptr) {
    RejectFrame(EXTBUS_ERR_NO_MODULE);
    return;
  }
  // The next free slot after the last one: an answer that comes late never
  // matches the request now in flight.
  UNS32 ulSlot = EXTBUS_SLOTS;
  for (UNS32 i = 1; i <= EXTBUS_SLOTS; i++) {
    const UNS32 k = (b.uwInstIndex + i) % EXTBUS_SLOTS;
    if (b.st_BusInstance[k].uwTag == 0) {
      ulSlot = k;
      break;
    }
  }
  if (ulSlot == EXTBUS_SLOTS) {
    RejectFrame(EXTBUS_ERR_NO_ANSWER);
    return;
  }
  if (++b.uwTag == 0) b.uwTag = 1;
  b.uwInstIndex = static_cast<UNS16>(ulSlot);
  b.st_BusInstance[ulSlot] = {pstReq->stKopf.ulClientModul, pstReq->stKopf.uwMessageNr, b.uwTag};
  const bool boNoAnswer = pstReq->stJob.swAttribut == MODUL_NO_ANSWER;
  UNS08 aubHead[sizeof(ST_MESSAGE_DEFAULT)];
  std::memcpy(aubHead, pstReq, sizeof aubHead);
  pstReq->stKopf.ulClientModul = QDX_BoxToClient(stExtBusModul.pQueueEBus);
  pstReq->stKopf.uwMessageNr = b.uwTag;
  b.ulServer = pstEntry->ulModulNumber;
  if (OSQPost(pstEntry->pvMessageBox, pstReq) != OS_NO_ERR) {
    std::memcpy(pstReq, aubHead, sizeof aubHead);
    FreeSlot();
    RejectFrame(EXTBUS_ERR_NO_ANSWER);
    return;
  }
  b.pstMessage = nullptr;  // the addressee's now
  stExtBusModul.stCount.ulForwarded++;
  if (boNoAnswer) {
    // Nothing comes back: the next frame is taken at once.
    FreeSlot();
    b.uwScanStand = 0;
    b.uwMessStatus = 0;
    return;
  }
  std::memcpy(ubExtraFeld, aubHead, sizeof aubHead);  // the header for a time-out reply
  b.uwTimeOut1 = QDX_GetTime100();
  b.uwScanStand = 1;
}

// Scan state 1: the answer for the slot in flight from its addressee; others are freed.
ST_MESSAGE_DEFAULT* TakeAnswer() {
  ST_EXT_BUS& b = Bus();
  for (;;) {
    auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(stExtBusModul.pQueueEBus));
    if (pstAns == nullptr) return nullptr;
    if (pstAns->stKopf.uwMessageNr == b.st_BusInstance[b.uwInstIndex].uwTag &&
        pstAns->stKopf.ulServerModul == b.ulServer)
      return pstAns;
    stExtBusModul.stCount.ulLateAnswers++;
    UNS08 ubErr = 0;
    QDX_MemFree(pstAns, &ubErr);
  }
}

// Scan state 2: the answer, back under the tool's header, into ubExtraFeld.
void FrameAnswer(ST_MESSAGE_DEFAULT* pstAns) {
  ST_EXT_BUS& b = Bus();
  const ST_BUSINSTANCE& st = b.st_BusInstance[b.uwInstIndex];
  pstAns->stKopf.ulClientModul = st.QuelleCient;
  pstAns->stKopf.uwMessageNr = st.uwInstance;
  FreeSlot();
  UNS32 ulBody = pstAns->stJob.ulLen + sizeof(ST_MESSAGE_KOPF);
  const UNS32 ulUsable = BlockUsable(pstAns);
  if (pstAns->stJob.ulLen < MODUL_JOB_LEN || ulBody > ulUsable) {
    // An answer whose length does not fit its block is not sent as it stands.
    UNS08 aubHead[sizeof(ST_MESSAGE_DEFAULT)];
    std::memcpy(aubHead, pstAns, sizeof aubHead);
    UNS08 ubErr = 0;
    QDX_MemFree(pstAns, &ubErr);
    SendErrorReply(aubHead, EXTBUS_ERR_LEN);
    return;
  }
  const UNS32 n = Frame(reinterpret_cast<const UNS08*>(pstAns), ulBody, ubExtraFeld);
  UNS08 ubErr = 0;
  QDX_MemFree(pstAns, &ubErr);
  stExtBusModul.stCount.ulAnswers++;
  StartSending(ubExtraFeld, n);
}

// Scan state 3: what the UART takes of the frame being sent.
void SendRest() {
  ST_EXT_BUS& b = Bus();
  UNS32 ulWritten = 0;
  const SGN32 sl = stExtBusModul.pstHwIf->pfWrFunc(stExtBusModul.uwDevice, 0, b.ulTxLeft, const_cast<UNS08*>(b.pubTx),
                                                   &ulWritten, nullptr);
  if (sl != 0) return;  // busy or refused: tried again at the next call
  if (ulWritten > b.ulTxLeft) ulWritten = b.ulTxLeft;
  b.pubTx += ulWritten;
  b.ulTxLeft -= ulWritten;
  if (b.ulTxLeft != 0) return;
  b.uwScanStand = 0;
  b.uwRecStand = 0;
  b.uwMessError = 0;
  b.uwMessStatus = 0;
}

SGN16 ExtBusInit(ST_MODUL_DATA* pstModul) {
  ST_EXT_BUS_MODUL* pst = ModulRecord<ST_EXT_BUS_MODUL>(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  auto fail = [&]() {
    if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = MODUL_AUFTRAG_ERR;
    return MODUL_STEP_ERROR;
  };
  if (HW_GetMyInterface(HW_IF_UART, &pst->pstHwIf, &pst->uwDevice) != 0 || pst->pstHwIf->pfInit == nullptr ||
      pst->pstHwIf->pfInit(pst->uwDevice, nullptr, nullptr) != 0)
    return fail();
  if (pst->pQueueEBus == nullptr) pst->pQueueEBus = OSQCreate(pst->QueuesEBus, EXTBUS_SLOTS);
  if (pst->pQueueEBus == nullptr) return fail();
  if (!pst->boSlots) {
    if (QDX_SetTimeSlotSystem(ExtBusScan, pst, TS_10MS) != 0 || QDX_SetTimeSlotSystem(SeriPolling, pst, TS_5MS) != 0)
      return fail();
    pst->boSlots = 1;
  }
  if (pst->ulAnswerTimeoutMs == 0) pst->ulAnswerTimeoutMs = EXTBUS_ANSWER_TIMEOUT_MS;
  pst->uwTimeLoop = EXTBUS_TIME_LOOP;
  HW_SetPio(PIO_USB_CONNECT, 1);
  pstModul->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 ExtBusUpdate(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astExtBusJobs[] = {{MODUL_INIT, ExtBusInit}, {MODUL_UPDATE, ExtBusUpdate}};
constexpr ST_MODUL_DEF stExtBusDef = {"ExtBusModul", sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, astExtBusJobs, 2, nullptr,
                                      nullptr};

}  // namespace

bool ExtBusRefused(UNS32 ulModul, SGN16 swJob) {
  if (swJob <= 0) return true;
  for (const ST_EXTBUS_REFUSAL& st : astExtBusRefused)
    if (st.ulModul == ulModul && swJob >= st.swJobFirst && swJob <= st.swJobLast) return true;
  return false;
}

void ExtReceive(UNS08 ubByte) {
  ST_EXT_BUS& b = Bus();
  if (b.uwMessStatus == MESS_WAITING) return;
  switch (b.uwRecStand) {
    case 0:
      b.ulCharCounter = 0;
      b.uwMessError = 0;
      if (ubByte == EXTBUS_START) b.uwRecStand = 1;
      return;
    case 1: {
      UNS08 ubErr = 0;
      b.pstMessage = static_cast<UNS08*>(QDX_MemAlloc(EXTBUS_BLOCK, &ubErr));
      if (b.pstMessage == nullptr) {
        stExtBusModul.stCount.ulDropped++;
        b.uwRecStand = 0;
        return;
      }
      b.uwRecStand = 2;
      [[fallthrough]];
    }
    case 2:
      if (ubByte == EXTBUS_END) {
        b.uwMessStatus = MESS_WAITING;
        stExtBusModul.stCount.ulFrames++;
        UNS32 ulLen = 0;
        if (b.ulCharCounter >= 24) std::memcpy(&ulLen, b.pstMessage + 20, 4);
        if (b.ulCharCounter >= sizeof(ST_MESSAGE_DEFAULT) + 2 && ulLen >= MODUL_JOB_LEN &&
            ulLen == b.ulCharCounter - 22) {
          b.uwRecStand = 0;
        } else {
          b.uwMessError = EXTBUS_ERR_LEN;
          b.uwRecStand = REC_REJECTED;
        }
        return;
      }
      if (ubByte == EXTBUS_ESCAPE) {
        b.uwRecStand = 3;
        return;
      }
      break;
    case 3:
      ubByte = static_cast<UNS08>(ubByte - 5);
      b.uwRecStand = 2;
      break;
    default: return;  // rejected: skipped until the error reply is out
  }
  b.pstMessage[b.ulCharCounter++] = ubByte;
  if (b.ulCharCounter >= EXTBUS_BLOCK) {
    b.uwMessError = EXTBUS_ERR_OVERFLOW;
    b.uwMessStatus = MESS_WAITING;
    b.uwRecStand = REC_REJECTED;
  }
}

void SeriPolling(void* pvArg) {
  auto* pst = static_cast<ST_EXT_BUS_MODUL*>(pvArg);
  UNS16 uwCount = 0;
  if (pst->pstHwIf->pfRdFunc(pst->uwDevice, 0, sizeof pst->uaRecSpace, pst->uaRecSpace, &uwCount, nullptr) != 0) return;
  for (UNS16 i = 0; i < uwCount && i < sizeof pst->uaRecSpace; i++) ExtReceive(pst->uaRecSpace[i]);
}

void ExtBusScan(void* pvArg) {
  auto* pst = static_cast<ST_EXT_BUS_MODUL*>(pvArg);
  ST_EXT_BUS& b = pst->st_ext_bus;
  if (pst->uwTimeLoop != 0 && --pst->uwTimeLoop == 0) HW_SetPio(PIO_USB_CONNECT, 0);
  if (b.uwMessStatus != MESS_WAITING) return;
  if (b.uwScanStand == 0 && b.uwMessError != 0) RejectFrame(b.uwMessError);
  if (b.uwScanStand == 0) {
    ForwardFrame();
    if (b.uwMessStatus != MESS_WAITING) return;
  }
  if (b.uwScanStand == 1) {
    ST_MESSAGE_DEFAULT* pstAns = TakeAnswer();
    if (pstAns == nullptr) {
      const UNS32 ulWaitedMs = static_cast<UNS16>(QDX_GetTime100() - b.uwTimeOut1) * 100u;
      if (ulWaitedMs < pst->ulAnswerTimeoutMs) return;
      FreeSlot();
      pst->stCount.ulTimeouts++;
      SendErrorReply(ubExtraFeld, EXTBUS_ERR_NO_ANSWER);
    } else {
      FrameAnswer(pstAns);
    }
  }
  if (b.uwScanStand == 3) SendRest();
}

void QDX_ExtBusModul(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stExtBusModul.stModul, stExtBusDef); }

}  // namespace sysfw
