// The DataBaseServer module: the database jobs that take many messages (the
// default image, its preparation for a migration, the expansion of a stored
// image, the transfer lists) and the relays that turn a parameter write into
// a job of another module (system start, system reset, error reset, drive
// enable). It serves one job at a time; requests that come meanwhile wait
// and run after it in the order they came.
#include <cstring>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2Server.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Service.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

ST_DB_URLADEN stDbUrladen;
BOOLEAN boDbUrladenAtStart;
ST_DTH2 stDth2;

SGN16 iDbPrepareInit(UNS08* pubBuf, UNS16 uwArraySize) {
  if (pstDthActive == nullptr) return -10;
  return iDbPrepareInitFor(*pstDthActive, DthGetSignifikanz(), pubBuf, uwArraySize);
}

// ---------------------------------------------------------------------------
// What the jobs share
// ---------------------------------------------------------------------------

UNS32 Dth2Box() { return QDX_BoxToClient(stDth2.stModul.pstMyEntry->pvMessageBox); }

SGN16 Dth2Fail(SGN16 swCode) {
  ST_MODUL_DATA* m = &stDth2.stModul;
  QDX_FreeMessage(&m->pstMessageIn);
  if (m->pstMessageOut != nullptr) m->pstMessageOut->stJob.swAttribut = swCode;
  m->uwZustand1 = 0;
  return MODUL_STEP_ERROR;
}

ST_MESSAGE_DEFAULT* Dth2Request(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob) {
  if (pstTo == nullptr) return nullptr;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulBytes, &ubErr));
  if (pst == nullptr) return nullptr;
  std::memset(pst, 0, ulBytes < DTH2_CLEAR_MAX ? ulBytes : DTH2_CLEAR_MAX);
  QDX_FillRequest(pst, pstTo->ulModulNumber, Dth2Box(), stDth2.uwIndex, ulLen, swJob, 0);
  return pst;
}

bool Dth2Send(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) {
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) == OS_NO_ERR;
}

bool Dth2AnswerFrom(ST_MODUL_DIRECTORY_ENTRY* pstFrom, SGN16* pswResult) {
  ST_MESSAGE_DEFAULT* pst = stDth2.stModul.pstMessageIn;
  if (pst == nullptr || pstFrom == nullptr || pst->stKopf.ulServerModul != pstFrom->ulModulNumber) {
    QDX_FreeMessage(&stDth2.stModul.pstMessageIn);
    return false;
  }
  *pswResult = pst->stJob.swAttribut;
  return true;
}

bool Dth2WriteI2c(UNS32 ulIndex, const void* pvData, UNS32 ulLen) {
  ST_MESSAGE_DEFAULT* pst =
      Dth2Request(stDth2.pstI2cEntry, I2C_MESSAGE_HEAD + (ulLen < 4 ? 4 : ulLen), ulLen + 23, I2C_WRITE);
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  p->stI2cData.uwTyp = 1;
  p->stI2cData.ulIndex = ulIndex;
  p->stI2cData.ulDataLen = ulLen;
  if (pvData != nullptr) std::memcpy(p->stI2cData.ubData, pvData, ulLen);
  return Dth2Send(stDth2.pstI2cEntry, pst);
}

bool Dth2ReadI2c(UNS32 ulIndex, UNS32 ulLen) {
  ST_MESSAGE_DEFAULT* pst = Dth2Request(stDth2.pstI2cEntry, I2C_MESSAGE_HEAD + (ulLen < 4 ? 4 : ulLen), 12, I2C_READ);
  if (pst == nullptr) return false;
  auto* p = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  p->stI2cData.uwTyp = 1;
  p->stI2cData.ulIndex = ulIndex;
  p->stI2cData.ulDataLen = ulLen;
  return Dth2Send(stDth2.pstI2cEntry, pst);
}

bool Dth2BigAnswer() {
  ST_MODUL_DATA* m = &stDth2.stModul;
  if (m->pstMessageOut == nullptr) return true;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(DTH2_BIG_BYTES, &ubErr));
  if (pst == nullptr) return false;
  std::memset(pst, 0, DTH2_CLEAR_MAX);
  *pst = *m->pstMessageOut;
  QDX_FreeMessage(&m->pstMessageOut);
  m->pstMessageOut = pst;
  return true;
}

namespace {

ST_MODUL_WAITING stDth2Waiting;

SGN16 Dth2Update(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  return MODUL_STEP_DONE;
}

SGN16 Dth2Init(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  const ST_DTH_VARIANT* v = DthGetDataBase();
  if (v == nullptr) return Dth2Fail(MODUL_ERROR);
  stDth2.pstParameterListe = v->pstParameterListe;
  stDth2.pstNormBlk = v->pstNormBlk;
  ST_MODUL_DIRECTORY* pstDir = m->pstModulDir;
  stDth2.pstI2cEntry = QDX_GetModulDirEntry(pstDir, "I2c");
  stDth2.pstDiagEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
  stDth2.pstSgraphEntry = QDX_GetModulDirEntry(pstDir, "SystemGraph");
  stDth2.pstDbEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
  stDth2.pstAccEntry = QDX_GetModulDirEntry(pstDir, "Acc");
  stDth2.pstRgraphEntry = QDX_GetModulDirEntry(pstDir, "InverterOnGraph");
  m->boModulInit = 1;
  if (!stDth2.pstI2cEntry || !stDth2.pstDiagEntry || !stDth2.pstSgraphEntry || !stDth2.pstDbEntry) {
    return Dth2Fail(MODUL_NO_ENTRY);
  }
  return MODUL_STEP_DONE;
}

// ---- DTH2_PREPARE_DATABASE ----

SGN16 DbPrepareDatabase(ST_MODUL_DATA* m) {
  const auto* pst = reinterpret_cast<const ST_MESSAGE_DTH*>(m->pstMessageIn);
  // The job writes to the address it is given: taken from the DataBase
  // module only, never from a request that came in from outside.
  ST_MODUL_DIRECTORY_ENTRY* pstDb = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
  if (pstDb == nullptr || pst->stKopf.ulClientModul != QDX_BoxToClient(pstDb->pvMessageBox)) {
    return Dth2Fail(MODUL_AUFTRAG_ERR);
  }
  const ST_PREPARE_DATABASE p = pst->unDth.stPrepareDatabase;
  QDX_FreeMessage(&m->pstMessageIn);
  const SGN16 r = iDbPrepareInit(static_cast<UNS08*>(p.pvArray), p.uwArraySize);
  return r == 0 ? MODUL_STEP_DONE : Dth2Fail(r);
}

// ---- DTH2_INIT_DATABASE: the default image ----

// The image goes to the EEPROM in three writes: a header that describes an
// image is first invalidated, then everything behind the header is
// written, the header last, so that an image torn by a reset or power loss
// is never loaded as it stands (the next start finds the invalidated
// header and loads the defaults with a diagnosis; an erased device that
// was being written is still erased at its header).
UNS08 ubHeader[sizeof(ST_DB_DIR)];

enum : UNS16 { INIT_READ_HEADER = 1, INIT_INVALIDATE = 2, INIT_BODY = 3, INIT_HEADER = 4, INIT_ACC = 5 };

bool SendDefaultBody() {
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + DTH_IMAGE_BYTES, &ubErr));
  if (pst == nullptr) return false;
  if (iDbPrepareInit(pst->stI2cData.ubData, DTH_IMAGE_BYTES) != 0) {
    QDX_MemFree(pst, &ubErr);
    return false;
  }
  std::memcpy(ubHeader, pst->stI2cData.ubData, sizeof(ubHeader));
  // The whole image area, also the zeros behind the value area: the page
  // check of the next start reads up to the first page at or above its end,
  // and every page it reads must carry the sum of what it holds.
  constexpr UNS32 ulBody = DTH_IMAGE_BYTES - sizeof(ubHeader);
  std::memmove(pst->stI2cData.ubData, pst->stI2cData.ubData + sizeof(ubHeader), ulBody);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), stDth2.pstI2cEntry->ulModulNumber, Dth2Box(),
                  stDth2.uwIndex, ulBody + 23, I2C_WRITE, 0);
  pst->stI2cData.uwTyp = 1;
  pst->stI2cData.uwReserve = 0;
  pst->stI2cData.ulIndex = sizeof(ubHeader);
  pst->stI2cData.ulDataLen = ulBody;
  return Dth2Send(stDth2.pstI2cEntry, reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst));
}

bool SendInitStep(UNS16 uwStep) {
  switch (uwStep) {
    case INIT_READ_HEADER: return Dth2ReadI2c(0, sizeof(ST_DB_DIR));
    case INIT_INVALIDATE: {
      const ST_DB_DIR st = DthInvalidatedHeader(DthGetSignifikanz());
      return Dth2WriteI2c(0, &st, sizeof(st));
    }
    case INIT_BODY: return SendDefaultBody();
    case INIT_HEADER: return Dth2WriteI2c(0, ubHeader, sizeof(ubHeader));
    default: {
      const UNS16 uwEmpty[2] = {4, 16384};  // an empty P-0-1268
      return Dth2WriteI2c(DTH_LIST_34036, uwEmpty, 4);
    }
  }
}

// A header that describes nothing to lose: erased, or invalidated already.
bool NothingToInvalidate(const UNS08* pubHeader) {
  ST_DB_DIR st;
  std::memcpy(&st, pubHeader, sizeof(st));
  if (st.uwIdentification == DTH_IMAGE_INVALIDATED) return true;
  for (UNS32 i = 0; i < sizeof(ST_DB_DIR); ++i) {
    if (pubHeader[i] != 0xFF) return false;
  }
  return true;
}

SGN16 DbInit(ST_MODUL_DATA* m) {
  auto fail = [&](SGN16 c) {
    stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
    return Dth2Fail(c);
  };
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    stDbUrladen.uwZustand = DTH_URLADEN_RUNNING;
    if (pstDthActive == nullptr) return fail(MODUL_ERROR);
    if (!SendInitStep(INIT_READ_HEADER)) return fail(MODUL_ERROR);
    m->uwZustand1 = INIT_READ_HEADER;
    return MODUL_STEP_BUSY;
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(stDth2.pstI2cEntry, &r)) return fail(MODUL_AUFTRAG_ERR);
  if (r == MODUL_BESETZT) {
    QDX_FreeMessage(&m->pstMessageIn);
    return SendInitStep(m->uwZustand1) ? MODUL_STEP_BUSY : fail(MODUL_ERROR);
  }
  if (r < 0) return fail(MODUL_AUFTRAG_ERR);
  UNS16 uwNext = static_cast<UNS16>(m->uwZustand1 + 1);
  if (m->uwZustand1 == INIT_READ_HEADER &&
      NothingToInvalidate(reinterpret_cast<ST_MESSAGE_I2C*>(m->pstMessageIn)->stI2cData.ubData)) {
    uwNext = INIT_BODY;
  }
  QDX_FreeMessage(&m->pstMessageIn);
  if (uwNext == INIT_ACC && stDth2.pstAccEntry == nullptr) uwNext = INIT_ACC + 1;
  if (uwNext > INIT_ACC) {
    stDbUrladen.uwZustand = DTH_URLADEN_DONE;
    m->uwZustand1 = 0;
    return MODUL_STEP_DONE;
  }
  if (!SendInitStep(uwNext)) return fail(MODUL_ERROR);
  m->uwZustand1 = uwNext;
  return MODUL_STEP_BUSY;
}

// ---- DTH2_EXPAND_DATABASE: what the stored image lacks appended ----

enum : UNS16 { EXP_HEADER = 1, EXP_DIR = 2, EXP_VALUES = 3, EXP_ENTRY = 4, EXP_NEW_HEADER = 5 };

ST_MESSAGE_DEFAULT* pstExpandDir;  // the stored directory, kept to the end
BOOLEAN boExpand;

SGN16 ExpandEnd(SGN16 swCode) {
  QDX_FreeMessage(&pstExpandDir);
  stDth2.stModul.uwZustand1 = 0;
  if (swCode == 0) return MODUL_STEP_DONE;
  return Dth2Fail(swCode);
}

bool StoredHas(UNS32 ulIdNr) {
  if (pstExpandDir == nullptr) return false;
  const UNS08* pub = reinterpret_cast<ST_MESSAGE_I2C*>(pstExpandDir)->stI2cData.ubData;
  const UNS16 uwCount = stDbUrladen.stDbDir.uwEntryCount;
  for (UNS32 k = 0; k < uwCount; ++k) {
    UNS32 id = 0;
    std::memcpy(&id, pub + 12 * k, 4);
    if (id == ulIdNr) return true;
  }
  return false;
}

// The values of the next missing parameter (or of its next set, for a
// list), or the new header at the end.
SGN16 ExpandSendValues() {
  ST_MODUL_DATA* m = &stDth2.stModul;
  ST_DB_URLADEN& u = stDbUrladen;
  const LISTE_2B& l = *stDth2.pstParameterListe;
  if (u.uwListIdx == 0) {
    // The next parameter to add.
    for (; u.uwParIdx < DthParameterCount(l); ++u.uwParIdx) {
      const NORMBLK& nb = stDth2.pstNormBlk[u.uwParIdx];
      if (DthIsStored(nb) && (u.stDbDir.uwEntryCount == 0 || !StoredHas(l.uw_listele[u.uwParIdx]))) break;
    }
    if (u.uwParIdx >= DthParameterCount(l)) {
      if (!boExpand) return ExpandEnd(0);
      u.stDbDir = {DthGetSignifikanz(), u.uwEntryCnt, u.stDbVerw.ulOffset, 0, 0, {0, 0}};
      if (!Dth2WriteI2c(0, &u.stDbDir, sizeof(ST_DB_DIR))) return ExpandEnd(MODUL_ALLOC_FREE);
      m->uwZustand1 = EXP_NEW_HEADER;
      return MODUL_STEP_BUSY;
    }
  }
  const NORMBLK& nb = stDth2.pstNormBlk[u.uwParIdx];
  const UNS32 id = l.uw_listele[u.uwParIdx];
  const UNS32 sets = DthSetCount(nb);
  if (u.uwListIdx == 0) {
    boExpand = 1;
    u.uwCnt = static_cast<UNS16>(sets);
    u.stDbVerw.ulParameterNr = id;
    u.uwMaxListLen = nb.st_manag.b_idtyp() == IDTYP_RAM ? 4 : DthListMaxLen(id);
    if (u.uwMaxListLen == 0) return ExpandEnd(-17);
    if (u.ulParOffset + 12 > DTH_VALUE_START || u.stDbVerw.ulOffset + u.uwMaxListLen * sets > DTH_IMAGE_BYTES) {
      return ExpandEnd(MODUL_ERROR);
    }
  }
  bool ok = false;
  if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
    for (UNS32 s = 0; s < 4; ++s) u.ulData[s] = static_cast<UNS32>(nb.u_dat.sl_datum);
    ok = Dth2WriteI2c(u.stDbVerw.ulOffset, u.ulData, 4 * sets);
    u.uwListIdx = static_cast<UNS16>(sets);
  } else {
    const UNS16 uwHead[2] = {4, u.uwMaxListLen};
    ok = Dth2WriteI2c(u.stDbVerw.ulOffset + UNS32(u.uwListIdx) * u.uwMaxListLen, uwHead, 4);
    ++u.uwListIdx;
  }
  if (!ok) return ExpandEnd(MODUL_ALLOC_FREE);
  m->uwZustand1 = EXP_VALUES;
  return MODUL_STEP_BUSY;
}

SGN16 DbExpand(ST_MODUL_DATA* m) {
  ST_DB_URLADEN& u = stDbUrladen;
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    const UNS16 uwZustand = u.uwZustand;  // the load-defaults state is not this job's
    u = ST_DB_URLADEN{};
    u.uwZustand = uwZustand;
    boExpand = 0;
    if (!Dth2ReadI2c(0, sizeof(ST_DB_DIR))) return ExpandEnd(MODUL_ALLOC_FREE);
    m->uwZustand1 = EXP_HEADER;
    return MODUL_STEP_BUSY;
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(stDth2.pstI2cEntry, &r)) return ExpandEnd(MODUL_AUFTRAG_ERR);
  if (r < 0 && r != MODUL_BESETZT) return ExpandEnd(MODUL_AUFTRAG_ERR);
  const bool boBusy = r == MODUL_BESETZT;
  switch (m->uwZustand1) {
    case EXP_HEADER:
      if (boBusy) {
        QDX_FreeMessage(&m->pstMessageIn);
        return Dth2ReadI2c(0, sizeof(ST_DB_DIR)) ? MODUL_STEP_BUSY : ExpandEnd(MODUL_ALLOC_FREE);
      }
      std::memcpy(&u.stDbDir, reinterpret_cast<ST_MESSAGE_I2C*>(m->pstMessageIn)->stI2cData.ubData, sizeof(ST_DB_DIR));
      QDX_FreeMessage(&m->pstMessageIn);
      if (u.stDbDir.uwEntryCount > DTH_PAR_ENTRIES || u.stDbDir.ulNextOffset < DTH_VALUE_START ||
          u.stDbDir.ulNextOffset > DTH_IMAGE_BYTES) {
        return ExpandEnd(MODUL_AUFTRAG_ERR);
      }
      u.uwEntryCnt = u.stDbDir.uwEntryCount;
      u.stDbVerw.ulOffset = u.stDbDir.ulNextOffset;
      u.ulParOffset = DTH_DIR_START + 12u * u.uwEntryCnt;
      if (u.uwEntryCnt == 0) return ExpandSendValues();
      if (!Dth2ReadI2c(DTH_DIR_START, 12u * u.uwEntryCnt)) return ExpandEnd(MODUL_ALLOC_FREE);
      m->uwZustand1 = EXP_DIR;
      return MODUL_STEP_BUSY;
    case EXP_DIR:
      if (boBusy) {
        QDX_FreeMessage(&m->pstMessageIn);
        return Dth2ReadI2c(DTH_DIR_START, 12u * u.uwEntryCnt) ? MODUL_STEP_BUSY : ExpandEnd(MODUL_ALLOC_FREE);
      }
      pstExpandDir = m->pstMessageIn;
      m->pstMessageIn = nullptr;
      return ExpandSendValues();
    case EXP_VALUES: {
      QDX_FreeMessage(&m->pstMessageIn);
      if (boBusy) {
        // The same values again.
        if (stDth2.pstNormBlk[u.uwParIdx].st_manag.b_idtyp() == IDTYP_RAM)
          u.uwListIdx = 0;
        else
          --u.uwListIdx;
        return ExpandSendValues();
      }
      if (u.uwListIdx < u.uwCnt) return ExpandSendValues();
      // All sets written: the directory entry.
      const ST_DB_VERW e = {u.stDbVerw.ulParameterNr, 0, 0, u.stDbVerw.ulOffset};
      if (!Dth2WriteI2c(u.ulParOffset, &e, sizeof(e))) return ExpandEnd(MODUL_ALLOC_FREE);
      m->uwZustand1 = EXP_ENTRY;
      return MODUL_STEP_BUSY;
    }
    case EXP_ENTRY: {
      QDX_FreeMessage(&m->pstMessageIn);
      if (boBusy) {
        const ST_DB_VERW e = {u.stDbVerw.ulParameterNr, 0, 0, u.stDbVerw.ulOffset};
        return Dth2WriteI2c(u.ulParOffset, &e, sizeof(e)) ? MODUL_STEP_BUSY : ExpandEnd(MODUL_ALLOC_FREE);
      }
      u.ulParOffset += 12;
      u.stDbVerw.ulOffset += UNS32(u.uwMaxListLen) * u.uwCnt;
      ++u.uwEntryCnt;
      ++u.uwParIdx;
      u.uwListIdx = 0;
      return ExpandSendValues();
    }
    case EXP_NEW_HEADER:
      QDX_FreeMessage(&m->pstMessageIn);
      if (boBusy) return Dth2WriteI2c(0, &u.stDbDir, sizeof(ST_DB_DIR)) ? MODUL_STEP_BUSY : ExpandEnd(MODUL_ALLOC_FREE);
      return ExpandEnd(0);
    default: return ExpandEnd(MODUL_DEFAULT);
  }
}

// ---- relays ----

// Sends a bare job to a module and waits; on its answer the status word
// gets 3 (taken) or 15 (refused). The job's result: 0, -3 or -4.
SGN16 Relay(ST_MODUL_DIRECTORY_ENTRY* pstTo, SGN16 swJob, UNS16* puwStatus, UNS32 ulPayload, bool boPayload) {
  ST_MODUL_DATA* m = &stDth2.stModul;
  auto fail = [&](SGN16 c) {
    *puwStatus = DTH_URLADEN_ERROR;
    return Dth2Fail(c);
  };
  auto send = [&]() -> SGN16 {
    ST_MESSAGE_DEFAULT* pst =
        Dth2Request(pstTo, sizeof(ST_MESSAGE_DEFAULT) + 4, boPayload ? MODUL_JOB_LEN + 4 : MODUL_JOB_LEN, swJob);
    if (pst == nullptr) return fail(MODUL_ALLOC_FREE);
    if (boPayload) std::memcpy(pst + 1, &ulPayload, 4);
    if (!Dth2Send(pstTo, pst)) return fail(MODUL_ALLOC_FREE);
    m->uwZustand1 = 1;
    return MODUL_STEP_BUSY;
  };
  if (m->uwZustand1 == 0) {
    QDX_FreeMessage(&m->pstMessageIn);
    if (pstTo == nullptr) return fail(MODUL_AUFTRAG_ERR);
    return send();
  }
  SGN16 r = 0;
  if (!Dth2AnswerFrom(pstTo, &r)) return fail(MODUL_AUFTRAG_ERR);
  QDX_FreeMessage(&m->pstMessageIn);
  if (r == MODUL_BESETZT) {
    // Asked again a millisecond later: a partner that stays busy (the
    // system start while an error reset's start runs) must not hold the
    // processor.
    OSTimeDly(1);
    return send();
  }
  if (r < 0) return fail(MODUL_AUFTRAG_ERR);
  *puwStatus = DTH_URLADEN_DONE;
  m->uwZustand1 = 0;
  return MODUL_STEP_DONE;
}

SGN16 SystemStart(ST_MODUL_DATA*) { return Relay(stDth2.pstSgraphEntry, 1, &stDb2Verw.uwZustandSysStart, 0, false); }

SGN16 ErrorReset(ST_MODUL_DATA*) {
  return Relay(stDth2.pstDiagEntry, DIAG_ERR_RESET, &stDb2Verw.uwZustandErrReset, 0, false);
}

SGN16 RfOnOff(ST_MODUL_DATA* m) {
  if (m->uwZustand1 == 0) {
    // Only in setup mode, and only with the drive-enable sequence there.
    stDth2.swRfJob = m->pstMessageIn->stJob.swJob;
    if (stDth2.pstRgraphEntry == nullptr || !(stApi.ulStatusInt & STATUS_INT_SETUP)) {
      stDb2Verw.uwZustandRf = DTH_URLADEN_ERROR;
      return Dth2Fail(MODUL_AUFTRAG_ERR);
    }
  }
  return Relay(stDth2.pstRgraphEntry, stDth2.swRfJob == DTH2_RF_ON ? 1 : 2, &stDb2Verw.uwZustandRf, 0, false);
}

// The event into the history, then the restart after the software reset delay.
SGN16 SystemReset(ST_MODUL_DATA* m) {
  const SGN16 r =
      Relay(stDth2.pstDiagEntry, DIAG_WRITE_EVENT_STACK, &stDb2Verw.uwZustandSysReset, DIAGSTACKTYP_RESET, true);
  if (r != MODUL_STEP_DONE) return r;
  stDb2Verw.uwZustandSysReset = DTH_URLADEN_RUNNING;
  const SGN32* pslDelay = DthRamValue(IdP(220), 0);
  if (pslDelay == nullptr) {
    stDb2Verw.uwZustandSysReset = DTH_URLADEN_ERROR;
    return Dth2Fail(MODUL_ERROR);
  }
  if (*pslDelay != 0) sleep(static_cast<UNS32>(*pslDelay));
  QDX_SetControlBits(0x1000);
  sleep(2);
  QDX_StoppSystemAndRestart(0, 0, 0);
  (void)m;
  return MODUL_STEP_DONE;
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_UPDATE, Dth2Update},
    {MODUL_INIT, Dth2Init},
    {DTH2_INIT_DATABASE, DbInit},
    {DTH2_SYSTEM_START, SystemStart},
    {DTH2_SYSTEM_RESET, SystemReset},
    {DTH2_ERROR_RESET, ErrorReset},
    {DTH2_RD_TRANSFERLIST, ReadTransferList},
    {DTH2_WR_TRANSFERLIST, WriteTransferList},
    {DTH2_EXPAND_DATABASE, DbExpand},
    {DTH2_RF_ON, RfOnOff},
    {DTH2_RF_OFF, RfOnOff},
    {DTH2_RD_REMPARAMSLIST, ReadRemParamsList},
    {DTH2_WR_REMPARAMSLIST, WriteRemParamsList},
    {DTH2_PREPARE_DATABASE, DbPrepareDatabase},
};

UNS32 AnswerSize(SGN16) { return sizeof(ST_MESSAGE_DEFAULT); }

constexpr ST_MODUL_DEF stDef = {
    "DataBaseServer", sizeof(ST_MESSAGE_DTH), AnswerSize, 0, astJobs, sizeof(astJobs) / sizeof(astJobs[0]), nullptr,
    nullptr,          &stDth2Waiting};

}  // namespace

void QDX_DataBaseServer(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stDth2.stModul, stDef); }

}  // namespace sysfw
