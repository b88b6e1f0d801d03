#include "Global/DataBase/Modules/Parameter.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"

namespace sysfw {

ST_PARAMETER stParameter;
UNS08 ubDbMirror[I2C_MIRROR_BYTES];
ST_I2C_CHECK stI2cCheck;

namespace {

// The journal record as stored, and a recomputed page sum: the driver
// writes from them (they must stay as they are while a write of theirs runs).
ST_I2C_JOURNAL stJournal;
UNS08 ubRepairSum[2];

UNS32 PrivateBox() { return QDX_BoxToClient(stParameter.pQueue); }
UNS32 OwnNumber() { return stParameter.stModul.pstMyEntry->ulModulNumber; }

void* JobTag(UNS16 uwJobNr) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(uwJobNr)); }

// The driver's completion: a short message on the private queue that names
// the driver job it belongs to.
void iAnswer(SGN32 slResult, UNS32, UNS32, void*, void* pvUserData) {
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return;  // the job ends by time-out
  QDX_FillRequest(pstMsg, OwnNumber(), PrivateBox(), static_cast<UNS16>(reinterpret_cast<std::uintptr_t>(pvUserData)),
                  MODUL_JOB_LEN, stParameter.swRunJob, slResult == 0 ? 0 : MODUL_AUFTRAG_ERR);
  QDX_PostMessage(PrivateBox(), pstMsg);
}

bool IsCompletion(const ST_MESSAGE_DEFAULT* pstMsg) {
  return pstMsg->stKopf.ulClientModul == PrivateBox() && pstMsg->stKopf.ulServerModul == OwnNumber();
}

// Before a driver job: completions of earlier jobs that came after their
// time-out are dropped, and a buffer such a job used is freed once the
// driver is idle again.
void Drain() {
  for (;;) {
    void* pv = OSQAccept(stParameter.pQueue);
    if (pv == nullptr) break;
    UNS08 ubErr = 0;
    QDX_MemFree(pv, &ubErr);
  }
  if (stParameter.pstOrphan != nullptr && stDrvI2cVerw.uwZustand0 == 0) QDX_FreeMessage(&stParameter.pstOrphan);
}

// Waits for the completion of the running driver job: 0, its negative
// attribute, -2 when none comes within the ticks, swForeign for a message
// that is no completion of this module.
SGN16 AwaitCompletion(UNS32 ulTicks, SGN16 swForeign) {
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(stParameter.pQueue, ulTicks, &ubErr));
    if (pstMsg == nullptr) return MODUL_TIMEOUT;
    const bool boOwn = IsCompletion(pstMsg);
    const bool boThisJob = boOwn && pstMsg->stKopf.uwMessageNr == stParameter.uwJobNr;
    const SGN16 swAttr = pstMsg->stJob.swAttribut;
    QDX_FreeMessage(&pstMsg);
    if (boThisJob) return swAttr < 0 ? swAttr : SGN16(0);
    if (!boOwn) return swForeign;
    // A late completion of an earlier job: not this job's.
  }
}

// One driver job with its wait: 0 or a negative code.
SGN16 DriverJob(bool boWrite, UNS32 ulAdr, UNS32 ulLen, void* pvData, UNS32 ulTicks, SGN16 swForeign) {
  if (ulLen == 0) return 0;
  Drain();
  ST_HW_IF* pHw = stParameter.pstHwIf;
  const UNS16 uwJobNr = ++stParameter.uwJobNr;
  const SGN32 r = boWrite ? pHw->pfWrFunc(stParameter.uwDevice, ulAdr, ulLen, pvData, JobTag(uwJobNr), iAnswer)
                          : pHw->pfRdFunc(stParameter.uwDevice, ulAdr, ulLen, pvData, JobTag(uwJobNr), iAnswer);
  if (r < 0) return MODUL_AUFTRAG_ERR;
  if (r > 0) return MODUL_BESETZT;
  return AwaitCompletion(ulTicks, swForeign);
}

ST_MESSAGE_I2C* Answer(ST_MODUL_DATA* m) { return reinterpret_cast<ST_MESSAGE_I2C*>(m->pstMessageOut); }

SGN16 Fail(ST_MODUL_DATA* m, SGN16 swCode) {
  if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

bool RangeOk(UNS32 ulIndex, UNS32 ulLen) { return ulIndex <= DRV_I2C_BYTES && ulLen <= DRV_I2C_BYTES - ulIndex; }

UNS32 MirrorPart(UNS32 ulIndex, UNS32 ulLen) {
  if (ulIndex >= I2C_MIRROR_BYTES) return 0;
  return ulLen < I2C_MIRROR_BYTES - ulIndex ? ulLen : I2C_MIRROR_BYTES - ulIndex;
}

// After a time-out the driver may still fill or send the buffer: it is kept
// until the driver is idle, and the client gets a copy of the head.
void KeepAfterTimeout(ST_MODUL_DATA* m, ST_MESSAGE_DEFAULT** ppstBuffer, bool boIsAnswer) {
  if (stDrvI2cVerw.uwZustand0 == 0) return;
  ST_MESSAGE_DEFAULT* pstBuf = *ppstBuffer;
  if (boIsAnswer) {
    UNS08 ubErr = 0;
    auto* pstNew = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_I2C), &ubErr));
    if (pstNew != nullptr) std::memcpy(pstNew, pstBuf, I2C_MESSAGE_HEAD);
    m->pstMessageOut = pstNew;
  }
  QDX_FreeMessage(&stParameter.pstOrphan);
  stParameter.pstOrphan = pstBuf;
  *ppstBuffer = nullptr;
}

SGN16 ReadParameter(ST_MODUL_DATA* m) {
  const auto* pstReq = reinterpret_cast<const ST_MESSAGE_I2C*>(m->pstMessageIn);
  // The skeleton runs the job with its request.
  const UNS32 ulIndex = pstReq->stI2cData.ulIndex,  // NOLINT(clang-analyzer-core.NullDereference)
      ulLen = pstReq->stI2cData.ulDataLen;
  QDX_FreeMessage(&m->pstMessageIn);
  if (m->pstMessageOut == nullptr) return MODUL_STEP_DONE;  // nobody takes the data
  if (ulLen > I2C_READ_MAX || !RangeOk(ulIndex, ulLen)) return Fail(m, MODUL_AUFTRAG_ERR);
  if (I2C_MESSAGE_HEAD + ulLen > sizeof(ST_MESSAGE_I2C)) {
    UNS08 ubErr = 0;
    auto* pstBig = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + ulLen, &ubErr));
    if (pstBig == nullptr) return Fail(m, MODUL_ALLOC_FREE);
    std::memcpy(pstBig, m->pstMessageOut, sizeof(ST_MESSAGE_DEFAULT));
    QDX_FreeMessage(&m->pstMessageOut);
    m->pstMessageOut = pstBig;
  }
  ST_MESSAGE_I2C* pstAns = Answer(m);
  pstAns->stI2cData = {1, 0, ulIndex, ulLen, {}};
  pstAns->stJob.ulLen = MODUL_JOB_LEN + 12 + ulLen;
  const UNS32 ulMirror = MirrorPart(ulIndex, ulLen);
  std::memcpy(pstAns->stI2cData.ubData, ubDbMirror + ulIndex, ulMirror);
  if (ulMirror == ulLen) return MODUL_STEP_DONE;
  const SGN16 r = DriverJob(false, ulIndex + ulMirror, ulLen - ulMirror, pstAns->stI2cData.ubData + ulMirror,
                            I2C_READ_TICKS, MODUL_BESETZT);
  if (r == MODUL_TIMEOUT) KeepAfterTimeout(m, &m->pstMessageOut, true);
  return r == 0 ? MODUL_STEP_DONE : Fail(m, r);
}

UNS16 JournalCheck(UNS16 uwFirst, UNS16 uwLast) { return static_cast<UNS16>(~(uwFirst + uwLast)); }

// Notes the pages a write into the image area touches before it is made.
SGN16 NoteJournal(UNS32 ulIndex, UNS32 ulLen) {
  if (ulLen == 0 || ulIndex >= I2C_MIRROR_BYTES) return 0;
  const UNS32 ulEnd = ulIndex + MirrorPart(ulIndex, ulLen) - 1;
  const auto uwFirst = static_cast<UNS16>(ulIndex / DTH_PAGE_BYTES),
             uwLast = static_cast<UNS16>(ulEnd / DTH_PAGE_BYTES);
  if (stJournal.uwFirstPage == uwFirst && stJournal.uwLastPage == uwLast &&
      stJournal.uwCheck == JournalCheck(uwFirst, uwLast)) {
    return 0;  // already noted by the last write
  }
  // A journal write that timed out may still read the record.
  if (stDrvI2cVerw.uwZustand0 != 0) return MODUL_BESETZT;
  stJournal = {uwFirst, uwLast, JournalCheck(uwFirst, uwLast), 0};
  const SGN16 r = DriverJob(true, I2C_JOURNAL, sizeof stJournal, &stJournal, I2C_WRITE_TICKS, MODUL_AUFTRAG_ERR);
  if (r != 0) stJournal = {};
  return r;
}

SGN16 WriteParameter(ST_MODUL_DATA* m) {
  auto* pstReq = reinterpret_cast<ST_MESSAGE_I2C*>(m->pstMessageIn);
  // The skeleton runs the job with its request.
  const UNS32 ulIndex = pstReq->stI2cData.ulIndex,  // NOLINT(clang-analyzer-core.NullDereference)
      ulLen = pstReq->stI2cData.ulDataLen;
  if (ST_MESSAGE_I2C* pstAns = Answer(m)) {
    pstAns->stI2cData = {1, 0, ulIndex, ulLen, {}};
    pstAns->stJob.ulLen = MODUL_JOB_LEN + 12;
  }
  SGN16 r = MODUL_AUFTRAG_ERR;
  // The data must lie inside the request as its sender counted it: requests
  // also come from outside, through the serial gateway.
  if (RangeOk(ulIndex, ulLen) && ulLen <= pstReq->stJob.ulLen && pstReq->stJob.ulLen - ulLen >= I2C_WRITE_HEAD_LEN) {
    r = NoteJournal(ulIndex, ulLen);
    if (r == 0) r = DriverJob(true, ulIndex, ulLen, pstReq->stI2cData.ubData, I2C_WRITE_TICKS, MODUL_AUFTRAG_ERR);
    if (r == 0) std::memcpy(ubDbMirror + ulIndex, pstReq->stI2cData.ubData, MirrorPart(ulIndex, ulLen));
    if (r == MODUL_TIMEOUT) KeepAfterTimeout(m, &m->pstMessageIn, false);
  }
  QDX_FreeMessage(&m->pstMessageIn);
  return r == 0 ? MODUL_STEP_DONE : Fail(m, r);
}

SGN16 UpdateParameter(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
UNS32 Rd32(const UNS08* p) { return UNS32(p[0]) | (UNS32(p[1]) << 8) | (UNS32(p[2]) << 16) | (UNS32(p[3]) << 24); }

SGN16 InitParameter(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  if (HW_GetMyInterface(HW_IF_I2C_EEPROM, &stParameter.pstHwIf, &stParameter.uwDevice) != 0 ||
      stParameter.pstHwIf->pfRdFunc == nullptr) {
    return Fail(m, MODUL_ERROR);
  }
  if (stParameter.pstHwIf->pfInit(stParameter.uwDevice, nullptr, nullptr) < 0) return Fail(m, MODUL_AUFTRAG_ERR);
  if (stParameter.pQueue == nullptr) stParameter.pQueue = OSQCreate(stParameter.Queue, 1);
  if (stParameter.pQueue == nullptr) return Fail(m, MODUL_ERROR);
  ST_I2C_CHECK& c = stI2cCheck;
  c = ST_I2C_CHECK{0, static_cast<UNS16>(I2C_PAGE_SUMS), 0, 0, 0, 0, 0};
  // The pages the last write noted: a sum of theirs may lag a cut behind.
  SGN16 rj = DriverJob(false, I2C_JOURNAL, sizeof stJournal, &stJournal, I2C_READ_TICKS, MODUL_BESETZT);
  if (rj != 0) return Fail(m, rj);
  const bool boJournal = stJournal.uwCheck == JournalCheck(stJournal.uwFirstPage, stJournal.uwLastPage);
  if (!boJournal) stJournal = {};
  for (;;) {
    SGN16 r = DriverJob(false, c.uwPageAdr, DTH_PAGE_BYTES, ubDbMirror + c.uwPageAdr, I2C_READ_TICKS, MODUL_BESETZT);
    UNS08 ubSum[2] = {0, 0};
    if (r == 0) r = DriverJob(false, c.uwCheckAdr, 2, ubSum, I2C_READ_TICKS, MODUL_BESETZT);
    if (r != 0) return Fail(m, r);
    c.uwCheckSum = Rd16(ubSum);
    if (c.uwPageAdr == 0) c.uwMaxPaAdr = I2cLastPage(ubDbMirror);
    c.uwCheckSum1 = DthPageSum(ubDbMirror + c.uwPageAdr);
    const UNS32 ulPage = c.uwPageAdr / DTH_PAGE_BYTES;
    if (c.uwCheckSum1 != c.uwCheckSum && boJournal && ulPage >= stJournal.uwFirstPage &&
        ulPage <= stJournal.uwLastPage) {
      // The page is whole; its sum is written as the driver would have.
      ubRepairSum[0] = static_cast<UNS08>(c.uwCheckSum1);
      ubRepairSum[1] = static_cast<UNS08>(c.uwCheckSum1 >> 8);
      r = DriverJob(true, c.uwCheckAdr, 2, ubRepairSum, I2C_WRITE_TICKS, MODUL_AUFTRAG_ERR);
      if (r != 0) return Fail(m, r);
      c.uwCheckSum = c.uwCheckSum1;
      c.uwRepaired++;
    }
    if (c.uwCheckSum1 != c.uwCheckSum && !c.boErrCheckSum) {
      if (Rd16(ubDbMirror + 10) == DTH_IMAGE_IDENTIFICATION) {
        QDX_SetError(ERR_SRC_AZ, 5, FATAL_ERROR, 0, c.uwPageAdr, c.uwCheckSum1, c.uwCheckSum);
      }
      c.boErrCheckSum = 1;
    }
    if (c.uwPageAdr >= c.uwMaxPaAdr) break;
    c.uwPageAdr = static_cast<UNS16>(c.uwPageAdr + DTH_PAGE_BYTES);
    c.uwCheckAdr = static_cast<UNS16>(c.uwCheckAdr + 2);
  }
  m->boModulInit = 1;
  if (c.boErrCheckSum) {
    c.boErrCheckSum = 0;
    return Fail(m, I2C_CHECKSUM_MISMATCH);
  }
  return MODUL_STEP_DONE;
}

SGN16 RunJob(ST_MODUL_DATA* m, PF_MODUL_STEP pf) {
  stParameter.swRunJob = m->pstMessageIn != nullptr ? m->pstMessageIn->stJob.swJob : SGN16(0);
  return pf(m);
}
SGN16 JobInit(ST_MODUL_DATA* m) { return RunJob(m, InitParameter); }
SGN16 JobRead(ST_MODUL_DATA* m) { return RunJob(m, ReadParameter); }
SGN16 JobWrite(ST_MODUL_DATA* m) { return RunJob(m, WriteParameter); }

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, JobInit}, {MODUL_UPDATE, UpdateParameter}, {I2C_READ, JobRead}, {I2C_WRITE, JobWrite}};

UNS32 AnswerSize(SGN16) { return sizeof(ST_MESSAGE_I2C); }

constexpr ST_MODUL_DEF stDef = {
    "I2c", sizeof(ST_MESSAGE_I2C), AnswerSize, 0, astJobs, sizeof(astJobs) / sizeof(astJobs[0]), nullptr, nullptr};

}  // namespace

UNS16 I2cLastPage(const UNS08* pubHeader) {
  const UNS32 ulNext = Rd32(pubHeader + 4);
  if (ulNext < sizeof(ST_DB_DIR) || ulNext > I2C_MIRROR_BYTES) return 0;
  // The pages up to the first page address at or above the end, inside the mirror.
  const UNS32 ulLast = (ulNext + DTH_PAGE_BYTES - 1) / DTH_PAGE_BYTES * DTH_PAGE_BYTES;
  return static_cast<UNS16>(ulLast < I2C_MIRROR_BYTES ? ulLast : I2C_MIRROR_BYTES - DTH_PAGE_BYTES);
}

void QDX_Parameter(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stParameter.stModul, stDef); }

}  // namespace sysfw
