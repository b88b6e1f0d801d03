// The DataBase module: request intake, client slots, the job table and the
// helpers its jobs share.
#include "Global/DataBase/Modules/Dth.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

ST_DTH stDth;

namespace {

constexpr UNS32 DTH_ANSWER_BYTES = sizeof(ST_MESSAGE_DTH);

ST_DTH_INSTANCE& Inst() { return *stDth.pstInstance; }

SGN16 JobAnswerZero(ST_MODUL_DATA*) {
  DthFreeIn();
  return MODUL_STEP_DONE;
}

// Removes the routing entries of the requesting client.
SGN16 ResetRouting(ST_MODUL_DATA*) {
  const UNS32 ulClient = DthIn()->stKopf.ulClientModul;
  ST_DTH_ROUTING& r = stDth.stDthRouting;
  for (ST_DTH_ROUTING_CLIENT& c : r.stClient) {
    if (c.pvClientModul != nullptr && QDX_BoxToClient(c.pvClientModul) == ulClient) {
      c = ST_DTH_ROUTING_CLIENT{};
      if (r.uwCnt > 0) --r.uwCnt;
    }
  }
  DthFreeIn();
  return MODUL_STEP_DONE;
}

// The jobs of the module; any other job (0, 5, 19 and beyond) is refused -4.
constexpr ST_MODUL_JOB astDthJobs[] = {
    {MODUL_UPDATE, JobAnswerZero},
    {MODUL_INIT, Init},
    {DTH_CHECKSUM, JobAnswerZero},
    {DTH_READ_ELEMENT, ReadElement},
    {DTH_WRITE_ELEMENT, WriteElement},
    {DTH_READ_BLOCK, JobAnswerZero},
    {DTH_CHECK_UPDATE, CheckUpdate},
    {DTH_SYSTEM_UPDATE, SystemUpdate},
    {DTH_GET_ADDRESS, GetAddress},
    {DTH_CLR_ADDRESS, ClrAddress},
    {DTH_SET_FCT_POINTER, SetFctPointer},
    {DTH_CHECK_DATABASE, CheckDatabase},
    {DTH_RESET_ROUTING, ResetRouting},
    {DTH_CHANGE_PARSET, ChangeParSet},
    {DTH_SAVE_TEMP_DATA, SaveTempData},
    {DTH_READ_DATA_INT, ReadElement},
    {DTH_WRITE_DATA_INT, WriteElement},
    {DTH_SAVE_WRITEABLE_DATA, SaveWritableData},
    {DTH_RESTORE_WRITEABLE_DATA, RestoreWritableData},
};
constexpr UNS32 DTH_JOBS = sizeof(astDthJobs) / sizeof(astDthJobs[0]);

void Release(UNS16 uwSlot) {
  stDth.stModulInstance[uwSlot].ulClientModul = 0;
  stDth.stModulInstance[uwSlot].uwClientInstance = 0;
}

// Idle slots whose instance flags are the defaults are released, except
// while a default-value load runs; the slots kept by the load are released
// by the first job that ends after it. The start's own write of the default
// image keeps none: with every slot bound through it the modules' Init
// beyond the tenth client would wait the whole write (seconds).
void ReleaseIdleSlots() {
  if (stDbUrladen.uwZustand == DTH_URLADEN_RUNNING && !boDbUrladenAtStart) return;
  const bool boTempDefault = stApi.uwBusTyp == BUS_TYP_COE;
  for (UNS16 i = 0; i < DTH_CLIENTS; ++i) {
    const ST_DTH_INSTANCE& in = stDth.stInstance[i];
    if (stDth.stModulInstance[i].ulClientModul != 0 && in.uwZustand0 == 0 && !in.boNoWriteProtect &&
        in.boTemporaer == boTempDefault) {
      Release(i);
    }
  }
}

void EndInstance(ST_DTH_INSTANCE& in, SGN16 swResult) {
  if (in.pstMessageOut != nullptr) {
    const UNS32 ulMax = stDth.stModul.ulMaxTime;
    QDX_ModulSendAnswer(in.pstMessageOut, swResult, in.ulStartTime, in.ulTimeout, &stDth.stModul.ulMaxTime);
    if (stDth.stModul.ulMaxTime != ulMax) stDth.stCounters.swLongestJob = in.swJob;
    in.pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&in.pstMessageIn);
  QDX_FreeMessage(&in.stDbAuftrag.pstKept);
  in.uwZustand0 = 0;
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  in.uwZustand3 = 0;
  in.uwZustand4 = 0;
  in.uwZustand5 = 0;
  in.uwZustandService = 0;
}

void RunInstance(ST_DTH_INSTANCE& in) {
  stDth.pstInstance = &in;
  if (in.uwZustand0 != 1) {
    // A step counter out of range: the job is abandoned.
    if (in.pstMessageOut != nullptr) in.pstMessageOut->stJob.swAttribut = MODUL_DEFAULT;
    EndInstance(in, MODUL_STEP_ERROR);
    Release(in.uwIndex);
    return;
  }
  const SGN16 r = in.pfFunc(&stDth.stModul);
  if (r == MODUL_STEP_BUSY) return;
  EndInstance(in, r == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR);
  ReleaseIdleSlots();
}

// The slot of the request's client: the one bound to it, else the first
// free one; DTH_CLIENTS when all are bound to others.
UNS16 BindSlot(const ST_MESSAGE_DEFAULT* pstMsg) {
  for (UNS16 i = 0; i < DTH_CLIENTS; ++i) {
    const ST_MODUL_INSTANCE& s = stDth.stModulInstance[i];
    if (s.ulClientModul != 0 && s.ulClientModul == pstMsg->stKopf.ulClientModul &&
        s.uwClientInstance == pstMsg->stKopf.uwMessageNr) {
      return i;
    }
  }
  for (UNS16 i = 0; i < DTH_CLIENTS; ++i) {
    ST_MODUL_INSTANCE& s = stDth.stModulInstance[i];
    if (s.ulClientModul == 0) {
      s.ulClientModul = pstMsg->stKopf.ulClientModul;
      s.uwClientInstance = pstMsg->stKopf.uwMessageNr;
      return i;
    }
  }
  return DTH_CLIENTS;
}

// A request: bound to its client's slot, checked, given its answer and run.
void TakeRequest(ST_MESSAGE_DEFAULT* pstMsg) {
  if (!stDth.stModul.boModulInit && pstMsg->stJob.swJob != MODUL_INIT) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  ReleaseIdleSlots();
  const UNS16 uwSlot = BindSlot(pstMsg);
  if (uwSlot == DTH_CLIENTS) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  ST_DTH_INSTANCE& in = stDth.stInstance[uwSlot];
  in.uwIndex = uwSlot;
  if (in.uwZustand0 != 0) {
    // The client's previous job still runs.
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  if (pstMsg->stKopf.ulServerModul != DTH_MODUL_NR) {
    QDX_ModulReject(pstMsg, MODUL_AUFTRAG_ERR);
    Release(uwSlot);
    return;
  }
  const PF_MODUL_STEP pf = QDX_ModulFindStep(astDthJobs, DTH_JOBS, pstMsg->stJob.swJob);
  if (pf == nullptr) {
    QDX_ModulReject(pstMsg, MODUL_AUFTRAG_ERR);
    Release(uwSlot);
    return;
  }
  in.swQuit = pstMsg->stJob.swAttribut;
  in.pstMessageOut = nullptr;
  if (in.swQuit != MODUL_NO_ANSWER) {
    in.pstMessageOut = QDX_ModulNewAnswer(pstMsg, DTH_ANSWER_BYTES);
    if (in.pstMessageOut == nullptr) {
      QDX_ModulReject(pstMsg, MODUL_ALLOC_FREE);
      Release(uwSlot);
      return;
    }
    in.pstMessageOut->stKopf.ulServerModul = DTH_MODUL_NR;
  }
  in.swJob = pstMsg->stJob.swJob;
  in.ulClientModul = pstMsg->stKopf.ulClientModul;
  in.pfFunc = pf;
  in.pstMessageIn = pstMsg;
  in.ulStartTime = QDX_GetTimeUs();
  in.ulTimeout = pstMsg->stKopf.ulTimeout;
  in.uwZustand0 = 1;
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  RunInstance(in);
}

// An answer to a request of the database itself: the instance named by its
// message number resumes with it; a late answer is freed.
void TakeAnswer(ST_MESSAGE_DEFAULT* pstMsg) {
  const UNS16 k = pstMsg->stKopf.uwMessageNr;
  if (k < DTH_CLIENTS && stDth.stInstance[k].uwZustand0 == 1) {
    QDX_FreeMessage(&stDth.stInstance[k].pstMessageIn);
    stDth.stInstance[k].pstMessageIn = pstMsg;
    RunInstance(stDth.stInstance[k]);
  } else {
    QDX_FreeMessage(&pstMsg);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// What the jobs share
// ---------------------------------------------------------------------------

ST_DTH_INSTANCE& DthInst() { return Inst(); }
ST_DB_AUFTRAG& DthAuftrag() { return Inst().stDbAuftrag; }
ST_MESSAGE_DTH* DthIn() { return reinterpret_cast<ST_MESSAGE_DTH*>(Inst().pstMessageIn); }
ST_MESSAGE_DTH* DthOut() { return reinterpret_cast<ST_MESSAGE_DTH*>(Inst().pstMessageOut); }
void DthFreeIn() { QDX_FreeMessage(&Inst().pstMessageIn); }
UNS32 DthOwnBox() { return QDX_BoxToClient(stDth.stModul.pstMyEntry->pvMessageBox); }
const NORMBLK& DthNb(UNS16 uwIdx) { return stDth.pstNormBlk[uwIdx]; }

SGN16 DthJobFail(SGN16 swCode) {
  DthFreeIn();
  if (DthOut() != nullptr) DthOut()->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

ST_MESSAGE_DEFAULT* DthNewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob) {
  if (pstTo == nullptr) return nullptr;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulBytes, &ubErr));
  if (pst == nullptr) return nullptr;
  std::memset(pst, 0, ulBytes);
  QDX_FillRequest(pst, pstTo->ulModulNumber, DthOwnBox(), Inst().uwIndex, ulLen, swJob, 0);
  return pst;
}

bool DthSend(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) {
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) == OS_NO_ERR;
}

ST_MESSAGE_DEFAULT* DthAnswerFrom(ST_MODUL_DIRECTORY_ENTRY* pstFrom) {
  ST_MESSAGE_DEFAULT* pst = Inst().pstMessageIn;
  if (pst == nullptr) return nullptr;
  if (pstFrom == nullptr || pst->stKopf.ulServerModul != pstFrom->ulModulNumber) {
    DthFreeIn();
    return nullptr;
  }
  return pst;
}

bool DthSendI2cWrite(UNS32 ulIndex, const void* pvData, UNS32 ulLen) {
  ST_MESSAGE_DEFAULT* pst =
      DthNewRequest(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + (ulLen < 4 ? 4 : ulLen), ulLen + 23, I2C_WRITE);
  if (pst == nullptr) return false;
  auto* pstI2c = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  pstI2c->stI2cData.uwTyp = 1;
  pstI2c->stI2cData.ulIndex = ulIndex;
  pstI2c->stI2cData.ulDataLen = ulLen;
  std::memcpy(pstI2c->stI2cData.ubData, pvData, ulLen);
  return DthSend(stDth.pstI2cEntry, pst);
}

bool DthSendI2cRead(UNS32 ulIndex, UNS32 ulLen) {
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + (ulLen < 4 ? 4 : ulLen), 12, I2C_READ);
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  p->stI2cData.uwTyp = 1;
  p->stI2cData.ulIndex = ulIndex;
  p->stI2cData.ulDataLen = ulLen;
  return DthSend(stDth.pstI2cEntry, pst);
}

bool DthBigAnswer() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  // Already room enough (moved before, or a block of the caller's).
  if (a.ulRoom >= DTH_BIG_ANSWER_BYTES - sizeof(ST_MESSAGE_DTH)) return true;
  if (in.pstMessageOut == nullptr) return false;
  auto* pub = reinterpret_cast<UNS08*>(in.pstMessageOut);
  const auto* pubData = reinterpret_cast<const UNS08*>(a.punData);
  if (pubData < pub || pubData >= pub + sizeof(ST_MESSAGE_DTH)) return false;  // not the answer's
  UNS08 ubErr = 0;
  auto* pstBig = static_cast<UNS08*>(QDX_MemAlloc(DTH_BIG_ANSWER_BYTES, &ubErr));
  if (pstBig == nullptr) return false;
  std::memset(pstBig, 0, DTH_BIG_ANSWER_BYTES);
  std::memcpy(pstBig, pub, sizeof(ST_MESSAGE_DTH));
  const std::ptrdiff_t off = reinterpret_cast<UNS08*>(a.punData) - pub;
  QDX_FreeMessage(&in.pstMessageOut);
  in.pstMessageOut = reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstBig);
  a.punData = reinterpret_cast<UN_DTH_DATUM*>(pstBig + off);
  a.ulRoom = static_cast<UNS32>(DTH_BIG_ANSWER_BYTES - off);
  return true;
}

namespace {
// The directory entry whose message box is the client's; null for a box of
// no module (a private queue such as the serial gateway's, a test's client).
const ST_MODUL_DIRECTORY_ENTRY* ClientEntry(UNS32 ulClientModul) {
  const ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  if (pstDir == nullptr) return nullptr;
  for (UNS32 i = 0; i < MODUL_DIRECTORY_MAX && i < pstDir->ulCount; ++i) {
    const ST_MODUL_DIRECTORY_ENTRY& e = pstDir->stModulEntry[i];
    if (e.pvMessageBox != nullptr && QDX_BoxToClient(e.pvMessageBox) == ulClientModul) return &e;
  }
  return nullptr;
}
bool Named(const ST_MODUL_DIRECTORY_ENTRY& e, const char* cName) {
  return std::strncmp(e.cName, cName, sizeof(e.cName)) == 0;
}
}  // namespace

bool DthIsOutsideClient(UNS32 ulClientModul) {
  // Inside: a built-in module other than the serial gateway, and the safety
  // card's module. The modules the bus option appends carry a master's, a
  // TCP or a UDP peer's requests (SoE, CoE, VARAN, the IP services), the
  // gateway a service tool's: they, and a box of no module, are outside.
  const ST_MODUL_DIRECTORY_ENTRY* e = ClientEntry(ulClientModul);
  if (e == nullptr) return true;
  const ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  const bool boBuiltIn = e - pstDir->stModulEntry < static_cast<std::ptrdiff_t>(MODUL_DIRECTORY_BUILT_IN);
  if (boBuiltIn) return Named(*e, "ExtBusModul");
  return !Named(*e, "Safe");
}

bool DthIsOwnModule(UNS32 ulClientModul) {
  // The firmware's modules, the bus option's among them; not the gateway.
  const ST_MODUL_DIRECTORY_ENTRY* e = ClientEntry(ulClientModul);
  return e != nullptr && !Named(*e, "ExtBusModul");
}

// ---------------------------------------------------------------------------
// Lookups of the running variant
// ---------------------------------------------------------------------------

UNS16 DthGetSignifikanz() { return DthSignifikanzOf(stApi.uwHardwareCode); }

const ST_DTH_VARIANT* DthGetDataBase() {
  const EnDthVariant v = DthVariantOf(stApi.uwHardwareCode, HW_IsSafetyCard() != 0);
  return v == EnDthVariant::Count ? nullptr : &stDthVariants[static_cast<UNS32>(v)];
}

UNS16 DthGetParameterIndex(UNS32 ulIdNr) {
  if (pstDthActive == nullptr) return DTH_NOT_FOUND;
  return DthFindInList(*pstDthActive->pstParameterListe, ulIdNr);
}

// ---------------------------------------------------------------------------
// The module's task
// ---------------------------------------------------------------------------

void QDX_DataBase(void* pvModulDir) {
  ST_MODUL_DATA& m = stDth.stModul;
  if (!m.boInit) {
    if (!QDX_ModulFirstCall(pvModulDir, &m, "DataBase")) return;
    DthPublishTables(m.pstMyEntry);
  }
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(m.pstMyEntry->pvMessageBox, 0, &ubErr));
    if (pstMsg == nullptr) continue;
    if (pstMsg->stKopf.ulClientModul == DthOwnBox()) {
      TakeAnswer(pstMsg);
    } else {
      TakeRequest(pstMsg);
    }
  }
}

}  // namespace sysfw
