/*
 * Counts operating hours in RAM and has each counted hour added to the count in the device EEPROM.
 * The init job finds the partner modules and creates a private answer queue; the start job then
 * restores hours and milliseconds and registers the 100 ms function. That function advances the
 * time and, when an hour is complete, posts a store job to its own module, whose handler asks
 * GeraeteSeep to raise the stored count. Handlers and slot function share the one static record,
 * so the time must be restored before counting begins.
 */
#include "Global/System/Modules/BetriebsStdZaehler.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/GeraeteSeep.h"

namespace sysfw {

ST_BETRIEBS_STD_ZAEHLER stBetriebsStdZaehler;

namespace {

ST_BETRIEBS_STD_ZAEHLER* Bstd(ST_MODUL_DATA* pstModul) { return ModulRecord<ST_BETRIEBS_STD_ZAEHLER>(pstModul); }

// The code reaches the requester only if there is an answer message. The handlers have already
// freed pstMessageIn when they call this, so QDX_FreeMessage must accept the pointer as its first
// call left it.
SGN16 Fail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Sends a request built by fill to the module of pstEntry and waits on the
// private queue for its answer, repeating it while the answer is busy. The
// answer is handed to use; returns 0, or the error of the job.
template <typename F, typename U>
SGN16 Ask(ST_BETRIEBS_STD_ZAEHLER* pst, ST_MODUL_DIRECTORY_ENTRY* pstEntry, UNS32 ulSize, UNS32 ulLen, SGN16 swJob,
          F fill, U use) {
  // Only a busy answer leads to another pass, without a limit on the number, and each pass builds
  // a new message because the earlier one was handed to the server.
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulSize, &ubErr));
    if (pstMsg == nullptr) return MODUL_ALLOC_FREE;
    std::memset(pstMsg, 0, ulSize);
    // Must follow the memset, which would erase the header. Naming pQueue as client keeps the
    // answer apart from jobs arriving in the module's own box.
    QDX_FillRequest(pstMsg, pstEntry->ulModulNumber, QDX_BoxToClient(pst->pQueue), 0, ulLen, swJob, 0);
    fill(pstMsg);
    if (QDX_PostMessage(QDX_BoxToClient(pstEntry->pvMessageBox), pstMsg) != OS_NO_ERR) return MODUL_AUFTRAG_ERR;
    // Timeout 0 waits without limit, so the calling handler stands still until the server answers.
    auto* pstAns = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pst->pQueue, 0, &ubErr));
    if (pstAns == nullptr) return MODUL_AUFTRAG_ERR;
    // Attribute and sender are taken out now because the answer is freed before they are
    // evaluated.
    const SGN16 swAttr = pstAns->stJob.swAttribut;
    const bool boOwn = pstAns->stKopf.ulServerModul == pstEntry->ulModulNumber;
    if (boOwn && swAttr >= 0) use(pstAns);
    QDX_FreeMessage(&pstAns);
    if (!boOwn) return MODUL_AUFTRAG_ERR;
    if (swAttr == MODUL_BESETZT) {
      OSTimeDly(10);  // the server is busy with a long job (the EEPROM at a first start)
      continue;
    }
    // The server's own error code is not passed on; callers see just MODUL_AUFTRAG_ERR.
    return swAttr < 0 ? MODUL_AUFTRAG_ERR : MODUL_AUFTRAG_OK;
  }
}

SGN16 BstdInit(ST_MODUL_DATA* pstModul) {
  ST_BETRIEBS_STD_ZAEHLER* pst = Bstd(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  pst->pstTimeOutEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "Timeout");
  pst->pstGeraeteSeepEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "GeraeteSeep");
  pst->pstI2cEntry = QDX_GetModulDirEntry(pstModul->pstModulDir, "I2c");
  if (pst->pstTimeOutEntry == nullptr || pst->pstGeraeteSeepEntry == nullptr || pst->pstI2cEntry == nullptr)
    return Fail(pstModul, MODUL_NO_ENTRY);
  // A repeated init keeps the existing queue. One entry is enough, as Ask has one request
  // outstanding at a time.
  if (pst->pQueue == nullptr) pst->pQueue = OSQCreate(pst->Queue, 1);
  if (pst->pQueue == nullptr) return Fail(pstModul, MODUL_ERROR);
  // The first count is due after 30 minutes unless the start job restores a later time.
  pst->ulTimeOutSetValue = BSTD_FIRST_HOUR_MS;
  pstModul->boModulInit = 1;
  return MODUL_STEP_DONE;
}

// The milliseconds of the current hour from the newest event record, when it
// was stamped at the hour count restored from the device EEPROM.
void RestoreMilliseconds(ST_BETRIEBS_STD_ZAEHLER* pst, const UNS08* pubStack) {
  SGN16 swWrite = 0;
  std::memcpy(&swWrite, pubStack, 2);
  // The stack begins with a 16-bit write index. Above 19 it is invalid and the milliseconds stay
  // as they are.
  if (swWrite > static_cast<SGN16>(BSTD_EVENT_RECORDS - 1)) return;
  // The newest record lies before the write index: 5 selects record 4 at byte 2 + 4 * 40 = 162,
  // while 0 or a negative index wraps to record 19 at byte 762.
  const UNS32 ulRecord = swWrite <= 0 ? BSTD_EVENT_RECORDS - 1 : static_cast<UNS32>(swWrite - 1);
  ERROR_EVENT_STACK stRec;
  std::memcpy(&stRec, pubStack + 2 + ulRecord * sizeof(ERROR_EVENT_STACK), sizeof stRec);
  // A record from another hour says nothing about the current one. A match at 1200000 ms restores
  // 1260000 ms.
  if (stRec.ulBtrStdz == pst->ulBetriebsStunden) pst->ulMillisekunden = stRec.ulMilliSek + 60000;
}

SGN16 BstdStart(ST_MODUL_DATA* pstModul) {
  ST_BETRIEBS_STD_ZAEHLER* pst = Bstd(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  // A second start would register the slot function again and make the time run twice as fast.
  if (!pstModul->boModulInit || pst->boCounting) return Fail(pstModul, MODUL_AUFTRAG_ERR);
  SGN16 sw = Ask(
      pst, pst->pstGeraeteSeepEntry, sizeof(ST_MESSAGE_SEEP), MODUL_JOB_LEN, SEEP_LESE_BETRIEBSSTUNDEN,
      [](ST_MESSAGE_DEFAULT*) {},
      [&](ST_MESSAGE_DEFAULT* pAns) {
        pst->ulBetriebsStunden = reinterpret_cast<ST_MESSAGE_SEEP*>(pAns)->unData.stQuitBetriebsstunden.ulHoursRunMeter;
      });
  if (sw != 0) return Fail(pstModul, sw);
  // Comes after the hours were read, since RestoreMilliseconds compares the record with them.
  sw = Ask(
      pst, pst->pstI2cEntry, I2C_MESSAGE_HEAD + BSTD_EVENT_STACK_BYTES, 20, 1,
      [](ST_MESSAGE_DEFAULT* pReq) {
        ST_I2C_DATA& st = reinterpret_cast<ST_MESSAGE_I2C*>(pReq)->stI2cData;
        st.uwTyp = 1;
        st.ulIndex = BSTD_EVENT_STACK;
        st.ulDataLen = BSTD_EVENT_STACK_BYTES;
      },
      [&](ST_MESSAGE_DEFAULT* pAns) {
        RestoreMilliseconds(pst, reinterpret_cast<ST_MESSAGE_I2C*>(pAns)->stI2cData.ubData);
      });
  if (sw != 0) return Fail(pstModul, sw);
  // With 2000000 ms restored the next count waits for 3600000; with 1260000 it stays at 1800000,
  // 540000 ms away.
  if (pst->ulMillisekunden > BSTD_FIRST_HOUR_MS) pst->ulTimeOutSetValue = BSTD_HOUR_MS;
  // Registered last so that the restore cannot overwrite time already being counted; boCounting
  // follows success, so a failed start can be repeated.
  if (QDX_SetTimeSlotSystem(iBetrStd100ms, pst, TS_100MS) != 0) return Fail(pstModul, MODUL_AUFTRAG_ERR);
  pst->boCounting = 1;
  return MODUL_STEP_DONE;
}

SGN16 BstdReadTime(ST_MODUL_DATA* pstModul) {
  ST_BETRIEBS_STD_ZAEHLER* pst = Bstd(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (auto* pAns = reinterpret_cast<ST_MESSAGE_BSTD*>(pstModul->pstMessageOut)) {
    pAns->unData.stBstdReadTimeRet.ulStunden = pst->ulBetriebsStunden;
    pAns->unData.stBstdReadTimeRet.ulMillisekunden = pst->ulMillisekunden;
    pAns->stJob.ulLen = MODUL_JOB_LEN + sizeof(ST_BSTD_READ_TIME_RET);
  }
  return MODUL_STEP_DONE;
}

// The request carries no hour value: the server adds one to its own count, so the job must run
// once per counted hour.
SGN16 BstdStoreTime(ST_MODUL_DATA* pstModul) {
  ST_BETRIEBS_STD_ZAEHLER* pst = Bstd(pstModul);
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (!pstModul->boModulInit) return Fail(pstModul, MODUL_AUFTRAG_ERR);
  const SGN16 sw = Ask(
      pst, pst->pstGeraeteSeepEntry, sizeof(ST_MESSAGE_DEFAULT), MODUL_JOB_LEN, SEEP_ERHOEHE_BETRIEBSSTUNDEN,
      [](ST_MESSAGE_DEFAULT*) {}, [](ST_MESSAGE_DEFAULT*) {});
  if (sw != 0) {
    pst->ulStoreFailures++;
    return Fail(pstModul, sw);
  }
  pst->ulHoursStored++;
  return MODUL_STEP_DONE;
}

SGN16 BstdUpdate(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astBstdJobs[] = {
    {MODUL_INIT, BstdInit},         {MODUL_UPDATE, BstdUpdate},       {MODUL_BETRIEBSSTUNDENZAEHLER_START, BstdStart},
    {BSTD_READ_TIME, BstdReadTime}, {BSTD_STORE_TIME, BstdStoreTime},
};

constexpr ST_MODUL_DEF stBstdDef = {"BetrStdZaehler", sizeof(ST_MESSAGE_BSTD),
                                    nullptr,          0,
                                    astBstdJobs,      sizeof(astBstdJobs) / sizeof(astBstdJobs[0]),
                                    nullptr,          nullptr};

}  // namespace

// Every 100 ms: the hour is counted once its time is reached or passed (a
// restored time may already lie beyond it); the time past it carries over.
void iBetrStd100ms(void* pvArg) {
  auto* pst = static_cast<ST_BETRIEBS_STD_ZAEHLER*>(pvArg);
  pst->ulMillisekunden += 100;
  if (pst->ulMillisekunden < pst->ulTimeOutSetValue) return;
  // Subtracting keeps the excess: 3660000 ms at a limit of 3600000 leaves 60000 for the next hour.
  pst->ulMillisekunden -= pst->ulTimeOutSetValue;
  // One call counts one hour at most, so a remainder of a full hour or more is dropped.
  if (pst->ulMillisekunden >= BSTD_HOUR_MS) pst->ulMillisekunden = 0;
  pst->ulBetriebsStunden++;
  pst->ulTimeOutSetValue = BSTD_HOUR_MS;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return;
  // The store job waits for the EEPROM, so it is left to the module's handler; no answer is
  // requested because nobody here would take it.
  QDX_FillRequest(pstMsg, pst->stModul.pstMyEntry->ulModulNumber, MODUL_NO_CLIENT, 0, MODUL_JOB_LEN, BSTD_STORE_TIME,
                  MODUL_NO_ANSWER);
  QDX_PostMessage(QDX_BoxToClient(pst->stModul.pstMyEntry->pvMessageBox), pstMsg);
}

void QDX_BetriebsStdZaehler(void* pvModulDir) {
  QDX_ModulSkeleton(pvModulDir, &stBetriebsStdZaehler.stModul, stBstdDef);
}

}  // namespace sysfw
