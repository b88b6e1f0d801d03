/*
 * Runs request and answer modules: messages are taken from a module's box, admitted or rejected,
 * and handed to a job step that is called until it finishes and its answer is posted.
 * QDX_ModulSkeleton is the loop. In state 0 a request goes through QDX_ModulAdmit and
 * QDX_ModulStartJob; in state 1 the step runs again until EndJob sends the answer and restores
 * state 0. All job state lives in the caller's ST_MODUL_DATA, which QDX_ModulFirstCall must first
 * bind to a directory entry. A message has one owner at a time, and posting or rejecting it gives
 * it up. Directory lookups, event subscriptions and FIFO counters support this.
 */
#include "Global/System/Modules/Modul.h"

#include <cstring>

#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"

namespace sysfw {

// ---- lookups ----

ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry(ST_MODUL_DIRECTORY* pstDir, const char* String) {
  if (pstDir == nullptr || String == nullptr) return nullptr;
  // The second bound keeps the search inside the fixed array even if ulCount is larger than
  // MODUL_DIRECTORY_MAX.
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    // The compare stops at the field size, so a name that fills all 32 bytes without a terminator
    // can still be found. A longer search string matches such an entry on its first 32 characters.
    if (std::strncmp(pstDir->stModulEntry[i].cName, String, sizeof(pstDir->stModulEntry[i].cName)) == 0) {
      return &pstDir->stModulEntry[i];
    }
  }
  return nullptr;
}

ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry_Nr(ST_MODUL_DIRECTORY* pstDir, UNS32 ulModulNumber) {
  if (pstDir == nullptr) return nullptr;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    if (pstDir->stModulEntry[i].ulModulNumber == ulModulNumber) return &pstDir->stModulEntry[i];
  }
  return nullptr;
}

ST_MODUL_DIRECTORY_ENTRY* QDX_GetModulDirEntry_Mb(ST_MODUL_DIRECTORY* pstDir, void* pvMessageBox) {
  if (pstDir == nullptr || pvMessageBox == nullptr) return nullptr;
  for (UNS32 i = 0; i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX; i++) {
    if (pstDir->stModulEntry[i].pvMessageBox == pvMessageBox) return &pstDir->stModulEntry[i];
  }
  return nullptr;
}

// ---- messages ----

UNS08 QDX_PostMessage(UNS32 ulBox, void* pvMessage) {
  // Starts as an error so that a missing box takes the same path as a refused post. Either way the
  // caller must not touch the message after this call.
  UNS08 ubErr = OS_ERR;
  if (ulBox != 0 && ulBox != MODUL_NO_CLIENT) ubErr = OSQPost(QDX_ClientToBox(ulBox), pvMessage);
  if (ubErr != OS_NO_ERR) {
    // Nobody takes it: back to the pool, so a full box cannot drain the pools.
    UNS08 ubFree = 0;
    QDX_MemFree(pvMessage, &ubFree);
  }
  return ubErr;
}

// Writes only the 28 bytes of head and job. The payload is left as it was, so the caller has to
// clear or fill it, and ulLen has to count the 8 job bytes as well.
void QDX_FillRequest(ST_MESSAGE_DEFAULT* pstMsg, UNS32 ulServer, UNS32 ulClient, UNS16 uwMessageNr, UNS32 ulLen,
                     SGN16 swJob, SGN16 swAttribut) {
  pstMsg->stKopf.ulVersion = MESSAGE_VERSION;
  pstMsg->stKopf.ulServerModul = ulServer;
  pstMsg->stKopf.ulClientModul = ulClient;
  pstMsg->stKopf.uwMessageNr = uwMessageNr;
  pstMsg->stKopf.uwFlowControl = 0;
  pstMsg->stKopf.ulTimeout = 0;
  pstMsg->stJob.ulLen = ulLen;
  pstMsg->stJob.swJob = swJob;
  pstMsg->stJob.swAttribut = swAttribut;
}

UNS32 QDX_ElapsedUs(UNS32 ulStart, UNS32 ulNow) {
  // Adding one full wrap before subtracting keeps the difference from going negative. If the wrap
  // were 1000, a start of 990 and a now of 5 would give (5 + 1000 - 990) % 1000 = 15. Spans of a
  // whole wrap period or more cannot be told from shorter ones.
  return (ulNow + QDX_TIME_US_WRAP - ulStart % QDX_TIME_US_WRAP) % QDX_TIME_US_WRAP;
}

void QDX_FreeMessage(ST_MESSAGE_DEFAULT** ppstMessage) {
  if (*ppstMessage != nullptr) {
    UNS08 ubErr = 0;
    QDX_MemFree(*ppstMessage, &ubErr);
    *ppstMessage = nullptr;
  }
}

// ---- events ----

SGN32 QDX_SetEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 ulEvent, UNS32 ulMaxEvents, UNS32 ulClientModul,
                   UNS16 uwClientInstance) {
  // Returns -1 for an event number outside the table, -2 when all client slots are taken and 0 on
  // success.
  if (ulEvent >= ulMaxEvents) return -1;
  ST_MODUL_EVENT& stEvent = pstModulEvent[ulEvent];
  for (ST_MODUL_EVENT_CLIENT& stClient : stEvent.stModulEventClient) {
    // The first free slot is taken without looking for an existing entry, so a client that
    // subscribes twice holds two slots and gets two messages per event.
    if (stClient.ulClientModul == 0) {
      stClient.ulClientModul = ulClientModul;
      stClient.uwClientInstance = uwClientInstance;
      stEvent.uwCnt++;
      return 0;
    }
  }
  return -2;
}

SGN32 QDX_ClrEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 ulEvent, UNS32 ulMaxEvents, UNS32 ulClientModul,
                   UNS16 uwClientInstance) {
  if (ulEvent >= ulMaxEvents) return -1;
  ST_MODUL_EVENT& stEvent = pstModulEvent[ulEvent];
  for (ST_MODUL_EVENT_CLIENT& stClient : stEvent.stModulEventClient) {
    // Box and instance must both match, and only the first match is released, so a double
    // subscription needs two calls. The test against 0 keeps free slots from matching.
    if (stClient.ulClientModul == ulClientModul && stClient.uwClientInstance == uwClientInstance &&
        ulClientModul != 0) {
      stClient.ulClientModul = 0;
      stClient.uwClientInstance = 0;
      if (stEvent.uwCnt > 0) stEvent.uwCnt--;
      break;
    }
  }
  // The result is 1 whether or not a subscription was found; only a bad event number gives -1.
  return 1;
}

// The directory of the running firmware, for the event sender's lookups.
extern ST_MODUL_DIRECTORY stModulDirectory;

// Sends one message per subscriber for each event whose boEvent is set, then clears the flag. The
// messages are marked MODUL_NO_ANSWER, so a receiver that rejects one frees it instead of sending
// it back.
void QDX_CheckEvent(ST_MODUL_EVENT* pstModulEvent, UNS32 Me, UNS32 ulMaxEvents, UNS16 uwMessageNr) {
  ST_MODUL_DIRECTORY_ENTRY* pstMe = QDX_GetModulDirEntry_Nr(&stModulDirectory, Me);
  const UNS32 ulMyBox = pstMe != nullptr ? QDX_BoxToClient(pstMe->pvMessageBox) : MODUL_NO_CLIENT;
  for (UNS32 e = 0; e < ulMaxEvents; e++) {
    ST_MODUL_EVENT& stEvent = pstModulEvent[e];
    if (!stEvent.boEvent) continue;
    for (const ST_MODUL_EVENT_CLIENT& stClient : stEvent.stModulEventClient) {
      if (stClient.ulClientModul == 0) continue;
      UNS08 ubErr = 0;
      auto* pstMsg = static_cast<ST_MESSAGE_EVENT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_EVENT), &ubErr));
      // Leaving here skips the clearing of boEvent, so the next call starts this event again from
      // its first subscriber, including those already served.
      if (pstMsg == nullptr) return;  // the event stays pending
      ST_MODUL_DIRECTORY_ENTRY* pstSub =
          QDX_GetModulDirEntry_Mb(&stModulDirectory, QDX_ClientToBox(stClient.ulClientModul));
      // Subscribers are stored by box, but the head needs a module number, hence the reverse
      // lookup. A box that is not in the directory gets number 0.
      QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstSub != nullptr ? pstSub->ulModulNumber : 0,
                      ulMyBox, uwMessageNr, 12, MODUL_EVENT, MODUL_NO_ANSWER);
      pstMsg->stEventData.ulEvent = e;
      pstMsg->stEventData.unData.ulData = 0;
      QDX_PostMessage(stClient.ulClientModul, pstMsg);
    }
    // Cleared once after the whole client list; the result of the single posts is not looked at,
    // so a full box does not cause a repeat.
    stEvent.boEvent = 0;
  }
}

// ---- FIFO helpers ----

void InitFifo(FIFO_KOPF* kopf, UNS08 satz_cnt, UNS08 satz_lng) {
  // Sets only the header; the records themselves are not touched. Equal counters mean an empty
  // FIFO.
  kopf->satz_cnt = satz_cnt;
  kopf->satz_lng = satz_lng;
  kopf->wr_cntr = 0;
  kopf->rd_cntr = 0;
  kopf->wr_index = 0;
  kopf->rd_index = 0;
}

BOOLEAN TestFifoVoll(const FIFO_KOPF* kopf) {
  // The counters run from 0 to satz_cnt, one value more than there are records, which is how full
  // differs from empty. With satz_cnt 4, wr_cntr 4 and rd_cntr 0, the next value 5 becomes 0 and
  // equals rd_cntr: full with 4 records. Adding in 32 bits keeps a count of 255 from wrapping
  // early.
  UNS32 ulNext = kopf->wr_cntr + 1u;
  if (ulNext > kopf->satz_cnt) ulNext = 0;
  return kopf->rd_cntr == ulNext ? 1 : 0;
}

// ---- module skeleton ----

void QDX_ModulReject(ST_MESSAGE_DEFAULT* pstRequest, SGN16 swCode) {
  if (pstRequest->stJob.swAttribut == MODUL_NO_ANSWER) {
    UNS08 ubErr = 0;
    QDX_MemFree(pstRequest, &ubErr);
    return;
  }
  // The request itself becomes the answer, so a rejection needs no memory and still works when the
  // pool is empty.
  pstRequest->stJob.swAttribut = swCode;
  pstRequest->stJob.ulLen = MODUL_JOB_LEN;
  QDX_PostMessage(pstRequest->stKopf.ulClientModul, pstRequest);
}

void QDX_ModulSendAnswer(ST_MESSAGE_DEFAULT* pstAnswer, SGN16 swResult, UNS32 ulStartTime, UNS32 ulTimeout,
                         UNS32* pulMaxTime) {
  const UNS32 ulElapsed = QDX_ElapsedUs(ulStartTime, QDX_GetTimeUs());
  // Only a finished job gets its attribute here. After an error the code the step wrote into the
  // answer is sent unchanged, and the time does not count towards the maximum.
  if (swResult == MODUL_STEP_DONE) {
    // The limit is checked only at the end and does not stop a job: with a timeout of 500 and 620
    // µs used, the work is done but reported as MODUL_TIMEOUT.
    pstAnswer->stJob.swAttribut = (ulTimeout != 0 && ulElapsed > ulTimeout) ? MODUL_TIMEOUT : MODUL_AUFTRAG_OK;
    if (ulElapsed > *pulMaxTime) *pulMaxTime = ulElapsed;
  }
  pstAnswer->stKopf.ulTimeout = ulElapsed;
  QDX_PostMessage(pstAnswer->stKopf.ulClientModul, pstAnswer);
}

PF_MODUL_STEP QDX_ModulFindStep(const ST_MODUL_JOB* pstJobs, UNS32 ulJobs, SGN16 swJob) {
  for (UNS32 i = 0; i < ulJobs; i++) {
    if (pstJobs[i].swJob == swJob) return pstJobs[i].pfStep;
  }
  return nullptr;
}

// ulSize must be at least sizeof(ST_MESSAGE_DEFAULT), since head and job are written whatever the
// size. The copied head carries the client's box and message number, which is how the answer finds
// its way back.
ST_MESSAGE_DEFAULT* QDX_ModulNewAnswer(const ST_MESSAGE_DEFAULT* pstRequest, UNS32 ulSize) {
  UNS08 ubErr = 0;
  auto* pstAnswer = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulSize, &ubErr));
  if (pstAnswer == nullptr) return nullptr;
  std::memset(pstAnswer, 0, ulSize);
  pstAnswer->stKopf = pstRequest->stKopf;
  pstAnswer->stJob.ulLen = MODUL_JOB_LEN;
  pstAnswer->stJob.swJob = pstRequest->stJob.swJob;
  pstAnswer->stJob.swAttribut = 0;
  return pstAnswer;
}

bool QDX_ModulFirstCall(void* pvModulDir, ST_MODUL_DATA* pstModul, const char* cName) {
  auto* pstDir = static_cast<ST_MODUL_DIRECTORY*>(pvModulDir);
  ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, cName);
  // boInit stays 0 here, so the skeleton tries the binding again on its next call.
  if (pstEntry == nullptr) return false;
  pstModul->pstModulDir = pstDir;
  pstModul->pstMyEntry = pstEntry;
  pstEntry->pvModulData = pstModul;
  pstModul->boInit = 1;
  return true;
}

static UNS32 MyBox(const ST_MODUL_DATA* pstModul) { return QDX_BoxToClient(pstModul->pstMyEntry->pvMessageBox); }

// Ends a job with or without an answer. The pointer is cleared because the post has taken the
// message over. pstMessageIn is not freed here, so disposing of the request is up to the step.
static void EndJob(ST_MODUL_DATA* pstModul, SGN16 swResult) {
  if (pstModul->pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(pstModul->pstMessageOut, swResult, pstModul->ulStartTime, pstModul->ulTimeout,
                        &pstModul->ulMaxTime);
    pstModul->pstMessageOut = nullptr;
  }
  pstModul->uwZustand0 = 0;
  pstModul->pfFunc = nullptr;
}

static void AdmitReject(const ST_MODUL_ADMIT& stAdmit, ST_MESSAGE_DEFAULT* pstMsg, SGN16 swCode) {
  if (stAdmit.pfReject != nullptr) {
    stAdmit.pfReject(pstMsg, swCode);
  } else {
    QDX_ModulReject(pstMsg, swCode);
  }
}

bool QDX_ModulAdmit(ST_MESSAGE_DEFAULT* pstMsg, const ST_MODUL_ADMIT& stAdmit, ST_MESSAGE_DEFAULT** ppstAnswer) {
  *ppstAnswer = nullptr;
  // This test has to come first: the client box of such a message is the module's own, so
  // rejecting it would post it straight back here.
  if (pstMsg->stKopf.ulClientModul == stAdmit.ulMyBox) {
    // Answer to a request sent without waiting.
    UNS08 ubErr = 0;
    QDX_MemFree(pstMsg, &ubErr);
    return false;
  }
  if (pstMsg->stKopf.ulServerModul != stAdmit.ulMyNumber) {
    AdmitReject(stAdmit, pstMsg, MODUL_AUFTRAG_ERR);
    return false;
  }
  // Served ahead of the held-answer and refusal tests, so these requests get through even when a
  // job could not start.
  if (stAdmit.pfServe != nullptr && stAdmit.pfServe(pstMsg)) return false;
  const ST_MESSAGE_DEFAULT* pstHeld = stAdmit.pstHeld;
  // Client box and message number together identify the sender; the same sender passes even while
  // its earlier answer is held.
  if (pstHeld != nullptr && (pstHeld->stKopf.ulClientModul != pstMsg->stKopf.ulClientModul ||
                             pstHeld->stKopf.uwMessageNr != pstMsg->stKopf.uwMessageNr)) {
    AdmitReject(stAdmit, pstMsg, MODUL_BESETZT);
    return false;
  }
  if (stAdmit.swRefuse != 0) {
    AdmitReject(stAdmit, pstMsg, stAdmit.swRefuse);
    return false;
  }
  ST_MESSAGE_DEFAULT* pstAnswer = nullptr;
  // The answer is reserved before the job starts, so a job that owes one cannot end without memory
  // for it. If none is wanted, pstAnswer stays null and the job runs without reporting.
  if (pstMsg->stJob.swAttribut != MODUL_NO_ANSWER || stAdmit.boAlwaysAnswer) {
    pstAnswer = QDX_ModulNewAnswer(pstMsg, stAdmit.ulAnswerSize);
    if (pstAnswer == nullptr) {
      AdmitReject(stAdmit, pstMsg, MODUL_ALLOC_FREE);
      return false;
    }
  }
  if (!stAdmit.boKnownJob) {
    QDX_FreeMessage(&pstAnswer);
    AdmitReject(stAdmit, pstMsg, MODUL_AUFTRAG_ERR);
    return false;
  }
  *ppstAnswer = pstAnswer;
  return true;
}

void QDX_ModulStartJob(ST_MODUL_DATA* pstModul, PF_MODUL_STEP pfStep, ST_MESSAGE_DEFAULT* pstRequest,
                       ST_MESSAGE_DEFAULT* pstAnswer) {
  pstModul->pstMessageIn = pstRequest;
  pstModul->pstMessageOut = pstAnswer;
  pstModul->pfFunc = pfStep;
  pstModul->ulStartTime = QDX_GetTimeUs();
  pstModul->ulTimeout = 0;
  // Without a request, swQuit, ulRunClient and uwRunMessageNr keep the values of the previous job,
  // while the timeout is 0 and so unlimited.
  if (pstRequest != nullptr) {
    pstModul->swQuit = pstRequest->stJob.swAttribut;
    pstModul->ulRunClient = pstRequest->stKopf.ulClientModul;
    pstModul->uwRunMessageNr = pstRequest->stKopf.uwMessageNr;
    pstModul->ulTimeout = pstRequest->stKopf.ulTimeout;
  }
  pstModul->uwZustand1 = 0;
  pstModul->uwZustand0 = 1;
}

// The rules of a module on the ST_MODUL_DATA head that refuses nothing of its own.
static ST_MODUL_ADMIT AdmitOf(const ST_MODUL_DATA* pstModul, PF_MODUL_STEP pfStep, UNS32 ulAnswerSize) {
  return {.ulMyBox = MyBox(pstModul),
          .ulMyNumber = pstModul->pstMyEntry->ulModulNumber,
          .pstHeld = pstModul->pstMessageOut,
          .swRefuse = MODUL_AUFTRAG_OK,
          .boKnownJob = pfStep != nullptr,
          .boAlwaysAnswer = false,
          .ulAnswerSize = ulAnswerSize};
}

// False means the message is already used up and no job was started, so the caller has nothing
// left to release.
static bool Take(ST_MODUL_DATA* pstModul, ST_MESSAGE_DEFAULT* pstMsg, PF_MODUL_STEP pfStep,
                 const ST_MODUL_ADMIT& stAdmit) {
  ST_MESSAGE_DEFAULT* pstAnswer = nullptr;
  if (!QDX_ModulAdmit(pstMsg, stAdmit, &pstAnswer)) return false;
  QDX_ModulStartJob(pstModul, pfStep, pstMsg, pstAnswer);
  return true;
}

bool QDX_ModulTakeRequest(ST_MODUL_DATA* pstModul, ST_MESSAGE_DEFAULT* pstMsg, PF_MODUL_STEP pfStep, UNS32 ulAnswerSize,
                          bool (*pfServe)(ST_MESSAGE_DEFAULT* pstMsg)) {
  ST_MODUL_ADMIT stAdmit = AdmitOf(pstModul, pfStep, ulAnswerSize);
  stAdmit.pfServe = pfServe;
  return Take(pstModul, pstMsg, pfStep, stAdmit);
}

// One message taken in state 0, with the skeleton's variants.
static void TakeRequest(ST_MODUL_DATA* pstModul, const ST_MODUL_DEF& stDef, ST_MESSAGE_DEFAULT* pstMsg) {
  // Job code and step are read before admission, because admission may free the message or send it
  // away.
  const SGN16 swJob = pstMsg->stJob.swJob;
  const PF_MODUL_STEP pfStep = QDX_ModulFindStep(stDef.pstJobs, stDef.ulJobs, swJob);
  ST_MODUL_ADMIT stAdmit =
      AdmitOf(pstModul, pfStep, stDef.pfAnswerSize != nullptr ? stDef.pfAnswerSize(swJob) : stDef.ulAnswerSize);
  // Until boModulInit is set, every job except MODUL_INIT is refused as busy, which tells the
  // client to expect service later rather than an unknown job.
  if ((stDef.uwOptions & MODUL_OPT_INIT_FIRST) && !pstModul->boModulInit && swJob != MODUL_INIT) {
    stAdmit.swRefuse = MODUL_BESETZT;
  }
  stAdmit.boAlwaysAnswer = (stDef.uwOptions & MODUL_OPT_ALWAYS_ANSWER) != 0;
  Take(pstModul, pstMsg, pfStep, stAdmit);
}

// A message that arrives while a job runs: an answer for the job (or a
// repeat from the same client) goes to the step; another client's request
// is sent back busy. Returns the message for the step, or nullptr.
static ST_MESSAGE_DEFAULT* TakeWhileRunning(ST_MODUL_DATA* pstModul, const ST_MODUL_DEF& stDef,
                                            ST_MESSAGE_DEFAULT* pstMsg) {
  if (pstMsg->stKopf.ulClientModul == MyBox(pstModul)) return pstMsg;
  // With a waiting list, repeats from the running client are queued too instead of reaching the
  // step.
  if (ST_MODUL_WAITING* pstW = stDef.pstWaiting) {
    if (pstW->uwCnt < MODUL_WAITING_MAX) {
      // The list is a ring: with uwFirst 8 and uwCnt 3 the new message goes to (8 + 3) % 10 = 1.
      // An eleventh waiting request is rejected as busy.
      pstW->apstMessage[(pstW->uwFirst + pstW->uwCnt) % MODUL_WAITING_MAX] = pstMsg;
      pstW->uwCnt++;
    } else {
      QDX_ModulReject(pstMsg, MODUL_BESETZT);
    }
    return nullptr;
  }
  if (pstMsg->stKopf.ulClientModul != pstModul->ulRunClient || pstMsg->stKopf.uwMessageNr != pstModul->uwRunMessageNr) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return nullptr;
  }
  return pstMsg;
}

static void RunStep(ST_MODUL_DATA* pstModul) {
  const SGN16 swResult = pstModul->pfFunc(pstModul);
  // Busy leaves state and answer alone, so the same step is called again later. Any result other
  // than done or busy is treated as an error.
  if (swResult == MODUL_STEP_BUSY) return;
  EndJob(pstModul, swResult == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR);
}

void QDX_ModulSkeleton(void* pvModulDir, ST_MODUL_DATA* pstModul, const ST_MODUL_DEF& stDef) {
  if (!pstModul->boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, pstModul, stDef.cName)) return;
    if (stDef.pfFirstCall != nullptr) stDef.pfFirstCall(pstModul);
  }
  auto* pvBox = static_cast<OS_EVENT*>(pstModul->pstMyEntry->pvMessageBox);
  // The sign of slModulTyp selects the mode: a task waits on its box and loops forever, while a
  // time-slot module polls and returns after one pass.
  const bool boTask = pstModul->pstMyEntry->slModulTyp < 0;
  for (;;) {
    // Runs once per pass, so on each call in a time slot, but in a task only between messages,
    // because the task then blocks on its box.
    if (stDef.pfCyclic != nullptr) stDef.pfCyclic(pstModul);
    if (pstModul->uwZustand0 == 0) {
      ST_MESSAGE_DEFAULT* pstMsg = nullptr;
      ST_MODUL_WAITING* pstW = stDef.pstWaiting;
      // Waiting requests go ahead of the box, which keeps the order of arrival. They pass the full
      // admission like new ones.
      if (pstW != nullptr && pstW->uwCnt > 0) {
        // A request that came during the last job.
        pstMsg = pstW->apstMessage[pstW->uwFirst];
        pstW->apstMessage[pstW->uwFirst] = nullptr;
        pstW->uwFirst = static_cast<UNS16>((pstW->uwFirst + 1) % MODUL_WAITING_MAX);
        pstW->uwCnt--;
      } else if (boTask) {
        UNS08 ubErr = 0;
        pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
        if (pstMsg == nullptr) continue;
      } else {
        pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pvBox));
        if (pstMsg == nullptr) return;
      }
      TakeRequest(pstModul, stDef, pstMsg);
      // The first step runs in the same pass as the admission. A rejected or directly served
      // request leaves state 0 and nothing is run.
      if (pstModul->uwZustand0 == 1) RunStep(pstModul);
    } else if (pstModul->uwZustand0 == 1) {
      ST_MESSAGE_DEFAULT* pstMsg = nullptr;
      // A task's running step is called only when a message for it arrives, so a step that returns
      // busy in a task depends on a further message. In a time slot it is called on each pass,
      // with or without one.
      if (boTask) {
        UNS08 ubErr = 0;
        pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(pvBox, 0, &ubErr));
        if (pstMsg == nullptr) continue;
        pstMsg = TakeWhileRunning(pstModul, stDef, pstMsg);
        if (pstMsg == nullptr) continue;
      } else {
        pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(pvBox));
        if (pstMsg != nullptr) pstMsg = TakeWhileRunning(pstModul, stDef, pstMsg);
      }
      // Replaces the previous pointer without freeing it and may be null in a time slot. A step
      // must therefore have released or kept the earlier message itself, and must test this one.
      pstModul->pstMessageIn = pstMsg;
      RunStep(pstModul);
    } else {
      // A state fault: the running job is abandoned.
      if (pstModul->pstMessageOut != nullptr) {
        // Written before EndJob, which is given an error result so that this code reaches the
        // client unchanged.
        pstModul->pstMessageOut->stJob.swAttribut = MODUL_DEFAULT;
        EndJob(pstModul, MODUL_STEP_ERROR);
      }
      // Also covers a job without an answer, for which EndJob was not called.
      pstModul->uwZustand0 = 0;
    }
    if (!boTask) return;
  }
}

}  // namespace sysfw
