// The event history: a ring of 20 records in the parameter EEPROM (through
// module "I2c"), each stamped with the operating-hours counter. A record
// that comes while another is being written waits in a queue of 20 (the
// oldest queued gives way when it is full) and is written after it, in
// order, so a burst of reports keeps its records.
#include <cstring>

#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/BetriebsStdZaehler.h"
#include "Global/System/Modules/DiagIntern.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

namespace {

// Steps one event record into the EEPROM ring by exchanging messages with the operating-hours
// module and the I2C module, and turns the ring back into text lines. A write is a state machine
// in uwZustand2: each call consumes one answer, sends the next request and returns busy until the
// sequence ends. The flag boEventStack acts as the lock, so that the shared write index and time
// stamp belong to one instance at a time. While it is set, other instances leave their records in
// the queue, and the holder writes them before it lets go. Reading fetches the whole area with one
// request and formats it newest first.
struct ST_EVENT_RECORD {
  UNS16 uwTextCode;
  UNS16 uwReserve;
  UNS32 ulBtrStdz;
  UNS32 ulMilliSek;
  ERROR_STRUCT ErrStruct;
};
// The struct is copied byte for byte to and from the EEPROM, so its layout is the storage format;
// a moved field would misread records already stored.
static_assert(sizeof(ST_EVENT_RECORD) == DIAG_HISTORY_RECORD_BYTES);

// Steps of a record's write (the instance's uwZustand2).
enum : UNS16 { HST_START = 0, HST_TIME_WAIT, HST_INDEX_WAIT, HST_RECORD_WAIT, HST_NEXT_WAIT };
// Results of iSetEventStack.
constexpr SGN16 HST_DONE = 0, HST_BUSY = 1, HST_NO_MEMORY = 3, HST_BAD_ANSWER = 4, HST_BAD_STEP = 5;

// Whether P-0-1403 keeps a record of this kind and class out of the ring.
bool Filtered(UNS16 uwFilter, UNS16 uwKind, UNS16 uwClass) {
  if (uwKind == DIAGSTACKTYP_ERR) {
    constexpr UNS16 auwMask[4] = {0xB5, 0x4A, 0xB00, 0x4400};
    // Only the lowest set bit of bits 0-3 counts.
    for (UNS32 b = 0; b < 4; b++) {
      // With filter 0x06, bit 1 decides alone: class 0x02 meets mask 0x4A and is kept out, while
      // class 0x100 is recorded although the mask of bit 2 contains it.
      if (uwFilter & (1u << b)) return (uwClass & auwMask[b]) != 0;
    }
    // With bits 0-3 clear, errors of every class are recorded, whatever bits 4 and 5 say.
    return false;
  }
  if (uwKind == DIAGSTACKTYP_ERR_RESET) return (uwFilter & 0x10) != 0;
  if (uwKind == DIAGSTACKTYP_SHL) return (uwFilter & 0x20) != 0;
  return false;
}

// Appends at the tail. A full queue first gives up its head, so this cannot fail, but an older
// record may be lost, which both drop counters show.
void Push(ST_DIAG_HISTORY_QUEUE& q, UNS16 uwKind, const ERROR_STRUCT& stErr) {
  if (q.uwCnt == DIAG_HISTORY_QUEUE) {
    q.uwFirst = static_cast<UNS16>((q.uwFirst + 1) % DIAG_HISTORY_QUEUE);
    q.uwCnt--;
    q.ulDropped++;
    stDiagnostic.stCounters.ulHistoryDropped++;
  }
  // The tail wraps with the array: uwFirst 18 and uwCnt 5 give 23 % 20 = slot 3.
  const UNS32 i = (q.uwFirst + q.uwCnt) % DIAG_HISTORY_QUEUE;
  q.astRecord[i].uwKind = uwKind;
  q.astRecord[i].stErr = stErr;
  q.uwCnt++;
}

// Moves the oldest record into the instance, overwriting its kind and error data. The queue must
// not be empty, or uwCnt would wrap below zero; one caller tests the count and the other has just
// pushed.
void Pop(ST_DIAG_HISTORY_QUEUE& q, ST_DIAG_INSTANCE* pstInst) {
  pstInst->uwEventCode = q.astRecord[q.uwFirst].uwKind;
  pstInst->stErrStruct = q.astRecord[q.uwFirst].stErr;
  q.uwFirst = static_cast<UNS16>((q.uwFirst + 1) % DIAG_HISTORY_QUEUE);
  q.uwCnt--;
}

// False stands for a failed allocation as well as a refused post; the callers end the write with
// HST_NO_MEMORY in both cases.
bool SendTime(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_BSTD*>(QDX_MemAlloc(sizeof(ST_MESSAGE_BSTD), &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, sizeof(ST_MESSAGE_BSTD));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstBstdEntry->ulModulNumber, DiagMyBox(pst),
                  pstInst->uwIndex, MODUL_JOB_LEN, BSTD_READ_TIME, 0);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstBstdEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// I2c job 1 (read ulDataLen bytes) or 2 (write them from pvData) at ulIndex.
bool SendI2c(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst, SGN16 swJob, UNS32 ulIndex, UNS32 ulDataLen,
             const void* pvData) {
  // A read carries no payload, so pvData may be null for it and ulDataLen only tells how much to
  // fetch.
  const UNS32 ulBytes = swJob == I2C_WRITE ? ulDataLen : 0;
  // The data part is at least 4 bytes long, so the 2-byte index write still allocates 4.
  const UNS32 ulSize = I2C_MESSAGE_HEAD + (ulBytes > 4 ? ulBytes : 4);
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstMsg == nullptr) return false;
  std::memset(pstMsg, 0, ulSize);
  // A write counts its data and the record ahead of it (data + 23), a read the record (20).
  const UNS32 ulLen = swJob == I2C_WRITE ? ulDataLen + 23 : 20;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pst->pstI2cEntry->ulModulNumber, DiagMyBox(pst),
                  pstInst->uwIndex, ulLen, swJob, 0);
  pstMsg->stI2cData.uwTyp = 1;
  pstMsg->stI2cData.uwReserve = 0;
  pstMsg->stI2cData.ulIndex = ulIndex;
  pstMsg->stI2cData.ulDataLen = ulDataLen;
  if (ulBytes != 0) std::memcpy(pstMsg->stI2cData.ubData, pvData, ulBytes);
  return QDX_PostMessage(QDX_BoxToClient(pst->pstI2cEntry->pvMessageBox), pstMsg) == OS_NO_ERR;
}

// The step's answer: its message when good, null after a repeat (busy:
// *pboRepeat) or a bad answer.
ST_MESSAGE_DEFAULT* TakeAnswer(ST_DIAG_INSTANCE* pstInst, const ST_MODUL_DIRECTORY_ENTRY* pstFrom, bool* pboRepeat) {
  ST_MESSAGE_DEFAULT* pstIn = pstInst->pstMessageIn;
  // The message leaves the instance here, so whoever gets a non-null result must free it. Rejected
  // messages are freed below.
  pstInst->pstMessageIn = nullptr;
  *pboRepeat = false;
  // Without a message the repeat flag stays false, so the caller treats the step as a bad answer.
  if (pstIn == nullptr) return nullptr;
  if (pstIn->stKopf.ulServerModul == pstFrom->ulModulNumber) {
    if (pstIn->stJob.swAttribut >= 0) return pstIn;
    *pboRepeat = pstIn->stJob.swAttribut == MODUL_BESETZT;
  }
  DiagFreeMessage(pstIn);
  return nullptr;
}

UNS16 uwWriteIndex;  // the slot being written (one writer at a time)

// Releases the lock, so each way out after it was taken, good or bad, has to pass through here.
// Queued records stay where they are after a failure and wait for the next write to pick them up.
SGN16 EndWrite(ST_DIAGNOSTIC* pst, SGN16 swResult) {
  pst->boEventStack = 0;
  if (swResult == HST_BAD_ANSWER) pst->stCounters.ulHistoryFailed++;
  return swResult;
}

// The next record of the ring: the queued ones first, in order.
SGN16 BeginRecord(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwEventCode != DIAGSTACKTYP_ERR) pstInst->stErrStruct = ERROR_STRUCT{};
  // The step is set before the request goes out, so that the next call takes its message as the
  // time answer.
  pstInst->uwZustand2 = HST_TIME_WAIT;
  if (!SendTime(pst, pstInst)) return EndWrite(pst, HST_NO_MEMORY);
  return HST_BUSY;
}

}  // namespace

// Works on pst->pstInstance, which the caller must set before each call. HST_BUSY means that a
// request is under way and the step has to be called again with its answer.
SGN16 iSetEventStack(ST_DIAGNOSTIC* pst) {
  ST_DIAG_INSTANCE* pstInst = pst->pstInstance;
  ST_DIAG_HISTORY_QUEUE& q = pst->stHistoryQueue;
  bool boRepeat = false;
  switch (pstInst->uwZustand2) {
    case HST_START: {
      const UNS16 uwKind = pstInst->uwEventCode;
      // The filter comes before the lock, so a filtered record neither waits nor occupies the
      // queue, and its job still ends well.
      if (Filtered(pst->uwEventFilter, uwKind, pstInst->stErrStruct.uw_class)) {
        pst->stCounters.ulHistoryFiltered++;
        return HST_DONE;
      }
      if (uwKind != DIAGSTACKTYP_ERR) pstInst->stErrStruct = ERROR_STRUCT{};
      if (pst->boEventStack) {
        // Another instance writes: this record follows it.
        Push(q, uwKind, pstInst->stErrStruct);
        pst->stCounters.ulHistoryQueued++;
        // The job ends as done although its record is only queued; the instance holding the lock
        // stores it in HST_NEXT_WAIT.
        return HST_DONE;
      }
      pst->boEventStack = 1;
      // If A is still queued and B arrives, B goes to the tail and this instance writes A first,
      // then B once the index for A is stored.
      if (q.uwCnt > 0) {
        // Records left waiting by a failed write come first.
        Push(q, uwKind, pstInst->stErrStruct);
        Pop(q, pstInst);
      }
      return BeginRecord(pst, pstInst);
    }
    case HST_TIME_WAIT: {
      ST_MESSAGE_DEFAULT* pstAns = TakeAnswer(pstInst, pst->pstBstdEntry, &boRepeat);
      if (pstAns == nullptr) {
        // A busy answer repeats the same request and leaves the step unchanged; the later steps do
        // likewise.
        if (boRepeat) return SendTime(pst, pstInst) ? HST_BUSY : EndWrite(pst, HST_NO_MEMORY);
        return EndWrite(pst, HST_BAD_ANSWER);
      }
      const ST_BSTD_READ_TIME_RET& t = reinterpret_cast<ST_MESSAGE_BSTD*>(pstAns)->unData.stBstdReadTimeRet;
      // The reference t points into the message, so both values must be copied out before it is
      // freed.
      pst->ulBetrStd = t.ulStunden;
      pst->ulBetrMs = t.ulMillisekunden;
      DiagFreeMessage(pstAns);
      pstInst->uwZustand2 = HST_INDEX_WAIT;
      return SendI2c(pst, pstInst, I2C_READ, DIAG_HISTORY_INDEX, 2, nullptr) ? HST_BUSY : EndWrite(pst, HST_NO_MEMORY);
    }
    case HST_INDEX_WAIT: {
      ST_MESSAGE_DEFAULT* pstAns = TakeAnswer(pstInst, pst->pstI2cEntry, &boRepeat);
      if (pstAns == nullptr) {
        if (boRepeat) {
          return SendI2c(pst, pstInst, I2C_READ, DIAG_HISTORY_INDEX, 2, nullptr) ? HST_BUSY
                                                                                 : EndWrite(pst, HST_NO_MEMORY);
        }
        return EndWrite(pst, HST_BAD_ANSWER);
      }
      UNS16 uwIdx = 0;
      std::memcpy(&uwIdx, reinterpret_cast<ST_MESSAGE_I2C*>(pstAns)->stI2cData.ubData, sizeof uwIdx);
      DiagFreeMessage(pstAns);
      // An index outside the ring, such as 65535, starts again at slot 0 instead of addressing
      // memory behind the last record.
      uwWriteIndex = uwIdx > DIAG_HISTORY_RECORDS - 1 ? 0 : uwIdx;
      pst->uwEventIdx = uwWriteIndex;
      [[fallthrough]];
    }
    case HST_RECORD_WAIT:
      // Coming from HST_INDEX_WAIT the step is not yet HST_RECORD_WAIT, so no further answer is
      // expected and the record is sent at once.
      if (pstInst->uwZustand2 == HST_RECORD_WAIT) {
        ST_MESSAGE_DEFAULT* pstAns = TakeAnswer(pstInst, pst->pstI2cEntry, &boRepeat);
        if (pstAns != nullptr) {
          DiagFreeMessage(pstAns);
          // The index moves on only after the record is acknowledged. If the write fails earlier,
          // it still names this slot and the next record overwrites it. Slot 19 is followed by 20
          // % 20 = 0.
          const UNS16 uwNext = static_cast<UNS16>((uwWriteIndex + 1) % DIAG_HISTORY_RECORDS);
          pstInst->uwZustand2 = HST_NEXT_WAIT;
          return SendI2c(pst, pstInst, I2C_WRITE, DIAG_HISTORY_INDEX, 2, &uwNext) ? HST_BUSY
                                                                                  : EndWrite(pst, HST_NO_MEMORY);
        }
        // A busy answer falls through to the block below, which builds and sends the same record
        // again.
        if (!boRepeat) return EndWrite(pst, HST_BAD_ANSWER);
      }
      {
        ST_EVENT_RECORD st = {};
        st.uwTextCode = pstInst->uwEventCode;
        st.ulBtrStdz = pst->ulBetrStd;
        st.ulMilliSek = pst->ulBetrMs;
        st.ErrStruct = pstInst->stErrStruct;
        pstInst->uwZustand2 = HST_RECORD_WAIT;
        // The index word takes the first 2 bytes of the area, so slot 0 starts at offset 2.
        const UNS32 ulIndex = DIAG_HISTORY_INDEX + 2 + DIAG_HISTORY_RECORD_BYTES * uwWriteIndex;
        return SendI2c(pst, pstInst, I2C_WRITE, ulIndex, sizeof st, &st) ? HST_BUSY : EndWrite(pst, HST_NO_MEMORY);
      }
    case HST_NEXT_WAIT: {
      ST_MESSAGE_DEFAULT* pstAns = TakeAnswer(pstInst, pst->pstI2cEntry, &boRepeat);
      if (pstAns == nullptr) {
        if (boRepeat) {
          const UNS16 uwNext = static_cast<UNS16>((uwWriteIndex + 1) % DIAG_HISTORY_RECORDS);
          return SendI2c(pst, pstInst, I2C_WRITE, DIAG_HISTORY_INDEX, 2, &uwNext) ? HST_BUSY
                                                                                  : EndWrite(pst, HST_NO_MEMORY);
        }
        return EndWrite(pst, HST_BAD_ANSWER);
      }
      DiagFreeMessage(pstAns);
      pst->stCounters.ulHistoryWritten++;
      // The lock is kept between records. Each queued record runs through the whole sequence
      // again, so it is stamped with the time read at its own write, not at its report.
      if (q.uwCnt > 0) {
        // The records that came meanwhile, in order, by the same writer.
        Pop(q, pstInst);
        return BeginRecord(pst, pstInst);
      }
      return EndWrite(pst, HST_DONE);
    }
    default: return EndWrite(pst, HST_BAD_STEP);
  }
}

SGN16 DiagHistoryStep(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  pst->pstInstance = pstInst;
  switch (iSetEventStack(pst)) {
    case HST_DONE: return MODUL_STEP_DONE;
    case HST_BUSY: return MODUL_STEP_BUSY;
    case HST_NO_MEMORY: return DiagFail(pstInst, MODUL_ALLOC_FREE);
    case HST_BAD_ANSWER: return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    default: return DiagFail(pstInst, MODUL_DEFAULT);
  }
}

// Job 6: a record of the kind the request names.
SGN16 WriteEventStack(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  // Only the first call finds the request in pstMessageIn; later calls find the answers to the
  // history steps there.
  if (pstInst->uwZustand1 == 0) {
    const auto* pstReq = reinterpret_cast<const ST_MESSAGE_DIAGNOSTIC*>(pstInst->pstMessageIn);
    pstInst->uwEventCode = pstReq->unData.stErrorEventCode.uwStringCode;
    // The request names just a kind. An error recorded this way has class 0, which none of the
    // error filter masks can match.
    pstInst->stErrStruct = ERROR_STRUCT{};
    QDX_FreeMessage(&pstInst->pstMessageIn);
    pstInst->uwZustand1 = 1;
    pstInst->uwZustand2 = HST_START;
  }
  return DiagHistoryStep(pst, pstInst);
}

// Job 5: the ring as lines, newest first.
SGN16 ReadEventStack(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst) {
  if (pstInst->uwZustand1 == 0) {
    QDX_FreeMessage(&pstInst->pstMessageIn);
    pstInst->uwZustand1 = 1;
    return SendI2c(pst, pstInst, I2C_READ, DIAG_HISTORY_INDEX, DIAG_HISTORY_BYTES, nullptr)
               ? MODUL_STEP_BUSY
               : DiagFail(pstInst, MODUL_ALLOC_FREE);
  }
  bool boRepeat = false;
  ST_MESSAGE_DEFAULT* pstAns = TakeAnswer(pstInst, pst->pstI2cEntry, &boRepeat);
  if (pstAns == nullptr) {
    if (!boRepeat) return DiagFail(pstInst, MODUL_AUFTRAG_ERR);
    return SendI2c(pst, pstInst, I2C_READ, DIAG_HISTORY_INDEX, DIAG_HISTORY_BYTES, nullptr)
               ? MODUL_STEP_BUSY
               : DiagFail(pstInst, MODUL_ALLOC_FREE);
  }
  const UNS08* pubArea = reinterpret_cast<ST_MESSAGE_I2C*>(pstAns)->stI2cData.ubData;
  UNS32 n = 0;
  if (ST_MESSAGE_DIAGNOSTIC* pstOut = DiagAnswer(pstInst)) {
    n = DiagFormatHistory(pubArea, pst->uwLanguage, pstOut->unData.stErrorEventString);
    // The length covers the lines actually filled, so an empty ring answers with MODUL_JOB_LEN
    // alone.
    pstOut->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_ERROR_EVENT_STRING) * n;
  }
  DiagFreeMessage(pstAns);
  return MODUL_STEP_DONE;
}

namespace {

// Text into a fixed-width field of the line: no terminator.
void Put(UNS08* pub, const char* pc) {
  // Copies without checking the field width, so the text must fit; blanks already behind it
  // remain.
  std::memcpy(pub, pc, std::strlen(pc));  // NOLINT(bugprone-not-null-terminated-result)
}

void PutNumber(UNS08* pub, SGN32 slValue, UNS16 uwWidth, bool boSigned) {
  if (boSigned) {
    QDX_Convert2Ascii(&slValue, reinterpret_cast<SGN08*>(pub), uwWidth, 2, 0, 0);
  } else {
    // The unsigned form keeps the low 16 bits: 65537 would print as 1.
    const UNS16 uw = static_cast<UNS16>(slValue);
    QDX_Convert2Ascii(&uw, reinterpret_cast<SGN08*>(pub), uwWidth, 0, 0, 0);
  }
}

void FormatLine(const ST_EVENT_RECORD& r, UNS16 uwLanguage, ST_ERROR_EVENT_STRING* pstLine) {
  UNS08* pub1 = pstLine->ubData;       // cSting1, 18 bytes
  UNS08* pub2 = pstLine->ubData + 18;  // cSting2, 46 bytes
  std::memset(pub1, ' ', 18);
  std::memset(pub2, ' ', 46);
  // The two fields lie back to back and only the second one is terminated.
  pub2[45] = 0;
  Put(pub1, "BSTD: ");
  PutNumber(pub1 + 6, static_cast<SGN32>(r.ulBtrStdz), 5, true);
  pub1[11] = ':';
  // 754000 ms gives 12 minutes here, and the remaining 34000 ms give 34 seconds below.
  PutNumber(pub1 + 12, static_cast<SGN32>(r.ulMilliSek / 60000u), 2, false);
  pub1[14] = ':';
  PutNumber(pub1 + 15, static_cast<SGN32>((r.ulMilliSek % 60000u) / 1000u), 2, false);
  const bool boGerman = uwLanguage == 0;
  switch (r.uwTextCode) {
    case DIAGSTACKTYP_SHL: Put(pub2, boGerman ? "Systemhochlauf" : "System booting"); break;
    case DIAGSTACKTYP_ERR_RESET: Put(pub2, boGerman ? "Fehler loeschen" : "Error reset"); break;
    case DIAGSTACKTYP_RESET: Put(pub2, boGerman ? "Softwarereset" : "Software reset"); break;
    // Any other kind is shown as an error. The offsets follow from the widths: the number fills
    // 2-5, the first info 9-18, the second 23-32 and the address 38-41, which leaves blanks before
    // the NUL.
    default: {
      const ERROR_STRUCT& e = r.ErrStruct;
      Put(pub2, "E:");
      PutNumber(pub2 + 2, DiagNumber(e.uw_modul, static_cast<UNS32>(e.sl_code)), 4, false);
      Put(pub2 + 6, " I:");
      PutNumber(pub2 + 9, e.sl_info1, 10, true);
      Put(pub2 + 19, " I2:");
      PutNumber(pub2 + 23, e.sl_info2, 10, true);
      Put(pub2 + 33, " Adr:");
      PutNumber(pub2 + 38, e.uw_adr, 4, false);
      break;
    }
  }
}

}  // namespace

UNS32 DiagFormatHistory(const UNS08* pubArea, UNS16 uwLanguage, ST_ERROR_EVENT_STRING* pstLines) {
  // Signed, so that stepping back from slot 0 gives -1 and can be wrapped to 19.
  SGN16 swIdx = 0;
  std::memcpy(&swIdx, pubArea, sizeof swIdx);
  // An index above 19 yields no lines. A negative one, such as 0xFFFF read as -1, passes and is
  // walked like index 0, from slot 19 down.
  if (swIdx > static_cast<SGN16>(DIAG_HISTORY_RECORDS - 1)) return 0;
  UNS32 n = 0;
  for (UNS32 k = 0; k < DIAG_HISTORY_RECORDS; k++) {
    // The index names the slot to be written next, so the newest record lies one before it: index
    // 3 reads 2, 1, 0, 19 and so on down to 3.
    swIdx = static_cast<SGN16>(swIdx - 1);
    if (swIdx < 0) swIdx = static_cast<SGN16>(DIAG_HISTORY_RECORDS - 1);
    ST_EVENT_RECORD r;
    // Records start 2 bytes into the area and may be misaligned for their 32-bit fields, hence the
    // copy.
    std::memcpy(&r, pubArea + 2 + DIAG_HISTORY_RECORD_BYTES * static_cast<UNS32>(swIdx), sizeof r);
    if (r.uwTextCode > DIAGSTACKTYP_DB) break;  // an empty slot
    FormatLine(r, uwLanguage, &pstLines[n++]);
  }
  return n;
}

}  // namespace sysfw
