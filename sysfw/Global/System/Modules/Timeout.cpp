/*
 * Keeps a table of one-shot timers and tells a client by message when its time has run out. A
 * start job claims a free slot and notes the current count of the chosen time base; Scan later
 * compares the elapsed count with the duration, posts the expiry message and frees the slot. A
 * stop job frees the slot early. Jobs and Scan share the slots in stTimeout, where a time base of
 * 0 marks a free one.
 */
#include "Global/System/Modules/Timeout.h"

#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"

namespace sysfw {

ST_TIMEOUT stTimeout;

namespace {

// All three bases count in 16-bit counters; differences wrap with them.
UNS32 BaseCount(UNS32 ulTimeBase) {
  switch (ulTimeBase) {
    case TIMEOUT_BASE_05MS: return QDX_GetTime05();
    case TIMEOUT_BASE_1MS: return QDX_GetTimeMs();
    default: return QDX_GetTime100();
  }
}

// The cast to 16 bits keeps the difference right across a counter wrap: start 65530 and count 4
// give 10 units.
UNS32 Elapsed(const ST_TIMEOUT_CLIENT& st) { return static_cast<UNS16>(BaseCount(st.ulTimeBase) - st.ulTimeoutStart); }

void Scan(ST_MODUL_DATA* pstModul) {
  auto* pst = ModulRecord<ST_TIMEOUT>(pstModul);
  for (ST_TIMEOUT_CLIENT& st : pst->stTimeoutClients) {
    // More than the duration must have elapsed, as the first unit may be nearly over at the start:
    // a duration of 10 expires at a difference of 11.
    if (st.ulTimeBase == 0 || Elapsed(st) <= st.ulTimeout) continue;
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_TIMEOUT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_TIMEOUT), &ubErr));
    if (pstMsg == nullptr) continue;  // tried again in the next call
    QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstModul->pstMyEntry->ulModulNumber,
                    st.ulClientModul, 0, 16, TIMEOUT_JOB_EXPIRED, MODUL_NO_ANSWER);
    pstMsg->stTimeoutMode.ulTimeBase = st.ulTimeBase;
    pstMsg->stTimeoutMode.ulTimeout = st.ulTimeout;
    QDX_PostMessage(st.ulClientModul, pstMsg);
    st = ST_TIMEOUT_CLIENT{};
  }
}

SGN16 Fail(ST_MODUL_DATA* pstModul, SGN16 swCode) {
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Init and update touch no slot, so running timers carry on.
SGN16 FreeOnly(ST_MODUL_DATA* pstModul) {
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.ulLen = 16;
  pstModul->boModulInit = 1;
  return MODUL_STEP_DONE;
}

SGN16 Start(ST_MODUL_DATA* pstModul) {
  auto* pst = ModulRecord<ST_TIMEOUT>(pstModul);
  auto* pstReq = reinterpret_cast<ST_MESSAGE_TIMEOUT*>(pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.ulLen = 16;
  ST_TIMEOUT_CLIENT* pstSlot = nullptr;
  for (ST_TIMEOUT_CLIENT& st : pst->stTimeoutClients) {
    if (st.ulTimeBase == 0) {
      pstSlot = &st;
      break;
    }
  }
  // Copied out before QDX_FreeMessage, because pstReq points into that message.
  const UNS32 ulBase = pstReq->stTimeoutMode.ulTimeBase;
  const UNS32 ulDuration = pstReq->stTimeoutMode.ulTimeout;
  const UNS32 ulClient = pstReq->stKopf.ulClientModul;
  const UNS16 uwInstance = pstReq->stKopf.uwMessageNr;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstSlot == nullptr) return Fail(pstModul, TIMEOUT_ERR_NO_SLOT);
  if (ulBase < TIMEOUT_BASE_05MS || ulBase > TIMEOUT_BASE_100MS) return Fail(pstModul, TIMEOUT_ERR_BASE);
  // The elapsed units are a 16-bit difference: a longer timer would never expire.
  if (ulDuration >= 0xFFFFu) return Fail(pstModul, TIMEOUT_ERR_BASE);
  pstSlot->ulTimeBase = ulBase;
  pstSlot->ulTimeout = ulDuration;
  pstSlot->ulClientModul = ulClient;
  pstSlot->uwClientInstance = uwInstance;
  pstSlot->ulTimeoutStart = BaseCount(ulBase);
  return MODUL_STEP_DONE;
}

// Frees the first slot that matches both client and instance. Start does not look for duplicates,
// so a pair started twice holds two slots and needs two stops.
SGN16 Stop(ST_MODUL_DATA* pstModul) {
  auto* pst = ModulRecord<ST_TIMEOUT>(pstModul);
  const UNS32 ulClient = pstModul->pstMessageIn->stKopf.ulClientModul;
  const UNS16 uwInstance = pstModul->pstMessageIn->stKopf.uwMessageNr;
  QDX_FreeMessage(&pstModul->pstMessageIn);
  if (pstModul->pstMessageOut != nullptr) pstModul->pstMessageOut->stJob.ulLen = 16;
  for (ST_TIMEOUT_CLIENT& st : pst->stTimeoutClients) {
    if (st.ulTimeBase != 0 && st.ulClientModul == ulClient && st.uwClientInstance == uwInstance) {
      st = ST_TIMEOUT_CLIENT{};
      return MODUL_STEP_DONE;
    }
  }
  return Fail(pstModul, TIMEOUT_ERR_NOT_FOUND);
}

constexpr ST_MODUL_JOB astTimeoutJobs[] = {
    {MODUL_INIT, FreeOnly},
    {MODUL_UPDATE, FreeOnly},
    {TIMEOUT_JOB_START, Start},
    {TIMEOUT_JOB_STOP, Stop},
};

// The 4 is the row count of astTimeoutJobs and must change with it.
constexpr ST_MODUL_DEF stTimeoutDef = {
    "Timeout", sizeof(ST_MESSAGE_TIMEOUT), nullptr, 0, astTimeoutJobs, 4, nullptr, Scan,
};

}  // namespace

void QDX_Timeout(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stTimeout.ModulData, stTimeoutDef); }

}  // namespace sysfw
