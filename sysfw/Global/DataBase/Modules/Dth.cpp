// The DataBase module's element checks and result texts.
#include "Global/DataBase/Modules/Dth.h"

#include "Global/DataBase/Modules/DthWichtung.h"

namespace sysfw {

UNS16 DthCheckMinMaxValue(const NORMBLK& nb, SGN32 slValue) {
  if (!nb.st_manag.b_minmax()) return 0;
  const UNS32 typ = nb.sl_attribut.b_typ();
  const bool sgn = typ == TYP_SIGNED;
  if (!sgn && typ != TYP_BINAER && typ != TYP_UNSIGNED && typ != TYP_HEX) return 0;
  const UNS32 len = nb.sl_attribut.b_laenge();
  if (len != LAENGE_2 && len != LAENGE_4) return DTH_ACC_LENGTH;
  SGN64 v, lo, hi;
  if (len == LAENGE_2) {
    v = sgn ? SGN16(slValue) : UNS16(slValue);
    lo = sgn ? SGN16(nb.sl_mini) : UNS16(nb.sl_mini);
    hi = sgn ? SGN16(nb.sl_maxi) : UNS16(nb.sl_maxi);
  } else {
    v = sgn ? SGN64(slValue) : SGN64(UNS32(slValue));
    lo = sgn ? SGN64(nb.sl_mini) : SGN64(UNS32(nb.sl_mini));
    hi = sgn ? SGN64(nb.sl_maxi) : SGN64(UNS32(nb.sl_maxi));
  }
  if (v < lo) return DTH_ACC_TOO_SMALL;
  if (v > hi) return DTH_ACC_TOO_BIG;
  return 0;
}

ST_DTH_WRITE_RESULT DthCheckWrite(const ST_DTH_VARIANT& v, const ST_SCALING* pstRows, ST_DTH_WRITE_CHECK* r) {
  auto refuse = [](UNS16 n) { return ST_DTH_WRITE_RESULT{EnDthWriteStep::Refused, DthAnswerCode(n), DTH_NOT_FOUND, 0}; };
  if (r->uwElementNr != 7) return refuse(DTH_ACC_NOT_ALLOWED);
  if (r->uwParameterTyp != 0) return refuse(DTH_ACC_NOT_ALLOWED);  // CoE objects go to the published tables
  const UNS16 i = DthFindInList(*v.pstParameterListe, r->ulIdNr);
  if (i == DTH_NOT_FOUND) return refuse(DTH_ACC_UNKNOWN);
  const NORMBLK& nb = v.pstNormBlk[i];
  // A drive-global parameter written for another set by a permanent client
  // changes nothing and is answered done.
  if (DthIsDriveGlobal(nb) && r->ulIdNr != IdP(176) && r->uwParSetNr != 0 && !r->boTemporaer) {
    return {EnDthWriteStep::Ignored, 0, i, 0};
  }
  if (r->uwParSetNr > 3) return refuse(DTH_ACC_PARSET);
  if (!nb.st_manag.b_schreiben()) {
    if (!r->boNoWriteProtect) return refuse(DTH_ACC_PROTECTED);
    r->boNoWriteProtect = 0;
  }
  SGN32 value = r->slValue;
  const UNS32 idtyp = nb.st_manag.b_idtyp();
  if (idtyp == IDTYP_RAM || idtyp == IDTYP_FORMAL) {
    SGN32 scaled = value;
    if (r->boScal && DthWichtungRows(pstRows, &scaled, &nb, 7, 0) < 0) return refuse(DTH_ACC_NOT_ALLOWED);
    if (const UNS16 n = DthCheckMinMaxValue(nb, scaled)) return refuse(n);
    // A formal parameter is handed on as sent.
    if (idtyp == IDTYP_RAM) value = scaled;
  }
  return {EnDthWriteStep::Store, 0, i, value};
}

namespace {
struct ST_RESULT_TEXT {
  SGN16 swCode;
  const char* pcText;
};
constexpr ST_RESULT_TEXT stResultText[] = {
    {-15, "Datenbankauftrag falsch  "}, {-17, "ID nicht vorhanden       "}, {-18, "Parametersatz fehlt      "},
    {-20, "Attribut falsch          "}, {-21, "Parameter zu gross       "}, {-22, "Parameter zu klein       "},
    {-23, "Liste nur lesbar         "}, {-24, "Element nicht vorhanden  "}, {-25, "Parameterabgleich        "},
    {-26, "Parametersatz Checksumme "}, {-27, "Parametersatz inkomp.    "},
};
}  // namespace

const char* DthResultText(SGN16 swCode) {
  for (const auto& t : stResultText) {
    if (t.swCode == swCode) return t.pcText;
  }
  return "Systemdiagnose           ";
}

}  // namespace sysfw

// ===========================================================================
// The DataBase module
// ===========================================================================

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Modules/HwAbstraction.h"

namespace sysfw {

ST_DTH stDth;

namespace {


constexpr UNS32 DTH_ANSWER_BYTES = sizeof(ST_MESSAGE_DTH);
constexpr UNS32 ELEMENT_ANSWER_LEN = 24;  // job words, request body and attribute
constexpr SGN16 GSEEP_HERSTELLER_INFOS = 4;
constexpr UNS32 GSEEP_MESSAGE_BYTES = 156;
constexpr SGN16 SYS_ABS_ENC_INIT = 23;

ST_DTH_INSTANCE& Inst() { return *stDth.pstInstance; }
ST_DB_AUFTRAG& Auftrag() { return stDth.pstInstance->stDbAuftrag; }
UNS32 OwnBox() { return QDX_BoxToClient(stDth.stModul.pstMyEntry->pvMessageBox); }
ST_MESSAGE_DTH* Out() { return reinterpret_cast<ST_MESSAGE_DTH*>(stDth.pstInstance->pstMessageOut); }
ST_MESSAGE_DTH* In() { return reinterpret_cast<ST_MESSAGE_DTH*>(stDth.pstInstance->pstMessageIn); }
void FreeIn() { QDX_FreeMessage(&stDth.pstInstance->pstMessageIn); }

// Ends a job with a negative result in the answer.
SGN16 JobFail(SGN16 swCode) {
  FreeIn();
  if (Out() != nullptr) Out()->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

const NORMBLK& Nb(UNS16 uwIdx) { return stDth.pstNormBlk[uwIdx]; }

// Posts a request of ulBytes to a module, answer to the DataBase box with
// the instance as message number; null when no memory or no module.
ST_MESSAGE_DEFAULT* NewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob) {
  if (pstTo == nullptr) return nullptr;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(ulBytes, &ubErr));
  if (pst == nullptr) return nullptr;
  std::memset(pst, 0, ulBytes);
  QDX_FillRequest(pst, pstTo->ulModulNumber, OwnBox(), Inst().uwIndex, ulLen, swJob, 0);
  return pst;
}
bool Send(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) {
  return QDX_PostMessage(QDX_BoxToClient(pstTo->pvMessageBox), pst) == OS_NO_ERR;
}
// An answer of the module for the running step, or null (freed) when it is
// from another module.
ST_MESSAGE_DEFAULT* AnswerFrom(ST_MODUL_DIRECTORY_ENTRY* pstFrom) {
  ST_MESSAGE_DEFAULT* pst = Inst().pstMessageIn;
  if (pst == nullptr) return nullptr;
  if (pstFrom == nullptr || pst->stKopf.ulServerModul != pstFrom->ulModulNumber) {
    FreeIn();
    return nullptr;
  }
  return pst;
}

// A write of the EEPROM through "I2c" (job 2); false when no memory.
bool SendI2cWrite(UNS32 ulIndex, const void* pvData, UNS32 ulLen) {
  ST_MESSAGE_DEFAULT* pst =
      NewRequest(stDth.pstI2cEntry, I2C_MESSAGE_HEAD + (ulLen < 4 ? 4 : ulLen), ulLen + 23, I2C_WRITE);
  if (pst == nullptr) return false;
  auto* pstI2c = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  pstI2c->stI2cData.uwTyp = 1;
  pstI2c->stI2cData.ulIndex = ulIndex;
  pstI2c->stI2cData.ulDataLen = ulLen;
  std::memcpy(pstI2c->stI2cData.ubData, pvData, ulLen);
  return Send(stDth.pstI2cEntry, pst);
}




// ---------------------------------------------------------------------------
// Element access of RAM scalars
// ---------------------------------------------------------------------------

bool IsUpdateStoreId(UNS32 id) {
  constexpr UNS32 ids[] = {IdS(2), IdP(33), IdP(34), IdP(35), IdP(1255), IdP(1258), IdP(1259), IdP(1462)};
  for (UNS32 i : ids) {
    if (i == id) return true;
  }
  return false;
}

UNS16 iReadData(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS32 id = a.unParameterNr.ulIdNr;
  if (Inst().boTemporaer && id == IdS(36)) {
    a.punData->slData = stApi.stSollIst.slNsetPara;
    return 0;
  }
  if (Inst().boTemporaer && id == IdS(80)) {
    a.punData->ulData = static_cast<UNS16>(stApi.stSollIst.swTorquePara);
    return 0;
  }
  const UNS16 k = DthRamIndex(id);
  if (k == DTH_NOT_FOUND) return DTH_ACC_UNKNOWN;
  const NORMBLK& nb = Nb(a.uwNormBlkIdx);
  const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  SGN32 v;
  if (Inst().boTemporaer && !nb.st_manag.b_offline()) v = d.slDataTemp;
  else v = d.slData[DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz];
  a.punData->ulData = nb.sl_attribut.b_laenge() == LAENGE_2 ? (static_cast<UNS32>(v) & 0xFFFFu) : static_cast<UNS32>(v);
  return 0;
}

void StoreRam(UNS16 k, const NORMBLK& nb, UNS16 uwSet, SGN32 v) {
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  d.unControl.ul |= DTH_CTRL_CHANGED;
  if (DthIsDriveGlobal(nb)) {
    d.slData[0] = v;
    d.unControl.ul |= DTH_CTRL_PARSET_MASK;
  } else {
    d.slData[uwSet] = v;
    d.unControl.ul |= 1u << (DTH_CTRL_PARSET_SHIFT + uwSet);
  }
  if (uwSet == stDth.uwActParSet || DthIsDriveGlobal(nb)) {
    if (d.stDbVerw.ulParameterNr == IdS(36)) stApi.stSollIst.slNsetPara = v;
    if (d.stDbVerw.ulParameterNr == IdS(80)) stApi.stSollIst.swTorquePara = static_cast<SGN16>(v);
  }
}

UNS16 iWriteData(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const NORMBLK& nb = Nb(a.uwNormBlkIdx);
  const UNS16 uwSet = DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz;
  switch (in.uwZustand2) {
    case 0: {
      if (stDth.boDatabaseErr) {
        FreeIn();
        return 0;
      }
      const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
      if (k == DTH_NOT_FOUND) {
        FreeIn();
        return DTH_ACC_UNKNOWN;
      }
      a.uwParBlkIdx = k;
      const SGN32 v = nb.sl_attribut.b_laenge() == LAENGE_2 ? SGN32(SGN16(a.unData.slData & 0xFFFF)) : a.unData.slData;
      // A 2-byte value is kept sign- or zero-extended, as the image holds it.
      const SGN32 w = nb.sl_attribut.b_laenge() == LAENGE_2 && nb.sl_attribut.b_typ() != TYP_SIGNED
                          ? SGN32(a.unData.slData & 0xFFFF)
                          : v;
      FreeIn();
      if (w == stDthPar.stParBlk[k].slData[uwSet]) return 0;
      a.unData.slData = w;
      if (stApi.uwBusTyp == BUS_TYP_COE && in.boTemporaer && !IsUpdateStoreId(a.unParameterNr.ulIdNr)) {
        in.uwZustand2 = 2;
        break;
      }
      [[fallthrough]];
    }
    case 1: {
      if (in.uwZustand2 == 1) {
        ST_MESSAGE_DEFAULT* pst = AnswerFrom(stDth.pstI2cEntry);
        if (pst == nullptr) return DTH_ACC_FAILED;
        const SGN16 r = pst->stJob.swAttribut;
        FreeIn();
        if (r < 0 && r != MODUL_BESETZT) return DTH_ACC_FAILED;
        if (r >= 0) {
          in.uwZustand2 = 2;
          break;
        }
      }
      const ST_DB_VERW& e = stDthPar.stParBlk[a.uwParBlkIdx].stDbVerw;
      if (!SendI2cWrite(e.ulOffset + 4u * uwSet, &a.unData.slData, 4)) return DTH_ACC_FAILED;
      in.uwZustand2 = 1;
      return 1;
    }
    default:
      break;
  }
  // Stored in the EEPROM (or kept in RAM only): now in RAM.
  StoreRam(a.uwParBlkIdx, nb, uwSet, a.unData.slData);
  if (DthMarkDependent(a.unParameterNr.ulIdNr, uwSet) != 0) return DTH_ACC_FAILED;
  if (DthCheckFastIdBlock(a.unParameterNr.ulIdNr, uwSet, a.unData.slData) != 0) return DTH_ACC_FAILED;
  return 0;
}

// ---------------------------------------------------------------------------
// Element jobs
// ---------------------------------------------------------------------------

bool InUrladeListe17(UNS32 id) {
  constexpr UNS32 ids[] = {IdS(1),     IdS(2),     IdS(15),    IdS(16),    IdS(17),    IdS(24),   IdS(30),
                           IdS(95),    IdS(262),   IdS(390),   IdP(72),    IdP(1292),  IdP(1293), IdP(1438),
                           IdP(1378), IdP(1379)};
  for (UNS32 i : ids) {
    if (i == id) return true;
  }
  return false;
}

void ElementBody(ST_READ_ELEMENT* pst) {
  const ST_DB_AUFTRAG& a = Auftrag();
  pst->uwParameterTyp = a.uwParameterTyp;
  pst->uwReserve = 0;
  pst->unParameterNr = a.boAliasIdn ? a.unAliasParameterNr : a.unParameterNr;
  pst->uwParSetNr = a.uwParameterSatzMirror;
  pst->uwElementNr = a.uwElementNr;
}

SGN16 ReadFail(UNS16 n) {
  FreeIn();
  ST_MESSAGE_DTH* pstOut = Out();
  if (pstOut != nullptr) {
    pstOut->stJob.swAttribut = DthAnswerCode(n);
    pstOut->stJob.ulLen = ELEMENT_ANSWER_LEN + 4;
    pstOut->unDth.stReadElementRet.unData.ulData = 0;
    ElementBody(&pstOut->unDth.stReadElementRet.stReq);
    pstOut->unDth.stReadElementRet.unAttribut = Auftrag().unAttribut;
  }
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  return MODUL_STEP_ERROR;
}

UNS32 Text(UN_DTH_DATUM* pun, const char* pc) {
  if (pc == nullptr) pc = "";
  const UNS32 n = static_cast<UNS32>(std::strlen(pc)) + 1;
  std::memcpy(pun, pc, n);
  return n;
}

const char* UnitText(UNS16 uwCode) {
  if (uwCode >= DTH_UNIT_CODES) return "";
  return pcUnitTab[uwCode * DTH_LANGUAGES + (stDth.uwSprache < DTH_LANGUAGES ? stDth.uwSprache : 0)];
}

SGN16 ReadElement(ST_DTH* pstDth) {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = Auftrag();
  ST_MESSAGE_DTH* pstOut = Out();
  if (in.uwZustand1 == 0) {
    const ST_READ_ELEMENT& rq = In()->unDth.stReadElement;
    a = ST_DB_AUFTRAG{};
    a.uwParameterTyp = rq.uwParameterTyp;
    a.unParameterNr = rq.unParameterNr;
    a.uwParameterSatz = rq.uwParSetNr;
    a.uwParameterSatzMirror = rq.uwParSetNr;
    a.uwElementNr = rq.uwElementNr;
    a.boScal = !(in.swJob == DTH_READ_DATA_INT && a.uwElementNr == 7);
    FreeIn();
    // Without an answer nothing is read.
    if (pstOut == nullptr) return MODUL_STEP_DONE;
    a.punData = &pstOut->unDth.stReadElementRet.unData;
    pstOut->stJob.ulLen = ELEMENT_ANSWER_LEN;
    if (a.uwParameterTyp != 0) return ReadFail(DTH_ACC_NOT_ALLOWED);  // no CoE objects are published
    const UNS16 i = DthGetParameterIndex(a.unParameterNr.ulIdNr);
    if (i == DTH_NOT_FOUND) return ReadFail(DTH_ACC_UNKNOWN);
    a.uwNormBlkIdx = i;
    const NORMBLK& nb = Nb(i);
    a.unAttribut = nb.sl_attribut;
    if (!nb.st_manag.b_schreiben()) a.unAttribut.set_b_schreibschutz(7);
    if (a.uwElementNr == 7 && a.uwParameterSatz != 0) {
      if (a.uwParameterSatz > 3) return ReadFail(DTH_ACC_PARSET);
      if (nb.st_manag.b_antrglob() && !nb.st_manag_erw.b_instanz()) {
        if (nb.st_manag.b_idtyp() != IDTYP_FORMAL) return ReadFail(DTH_ACC_PARSET);
        a.uwParameterSatz = 0;
      }
    }
    UN_DTH_DATUM* pd = a.punData;
    UNS32 ulAdd = 0;
    switch (a.uwElementNr) {
      case 1: {
        pd->slData = 0;
        const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
        if (nb.sl_attribut.b_fkt() && k != DTH_NOT_FOUND) {
          ST_DTH_DATASET& d = stDthPar.stParBlk[k];
          if (d.pfRdFunc != nullptr) {
            if (d.pfRdFunc(&a.unParameterNr, 0, pd) != 0) return ReadFail(DTH_ACC_NOT_ALLOWED);
          } else {
            pd->slData = d.slData[0];
          }
        }
        ulAdd = 4;
        break;
      }
      case 2: {
        const UNS32 l = stDth.uwSprache < DTH_LANGUAGES ? stDth.uwSprache : 0;
        ulAdd = Text(pd, pstDthActive->pcDbTxtTab[i * DTH_LANGUAGES + l]);
        break;
      }
      case 3:
        pd->ulData = a.unAttribut.ul;
        DthWichtung(pd, &nb, 3, 1);
        ulAdd = 4;
        break;
      case 4:
      case 8: {
        if (!nb.st_manag.b_einheit()) return ReadFail(DTH_ACC_NO_ELEMENT);
        UNS16 uwUnit = nb.uw_eicode;
        DthWichtung(&uwUnit, &nb, 4, 1);
        pd->ulData = 0;
        if (a.uwElementNr == 4) {
          pd->uwData = uwUnit;
          ulAdd = 2;
        } else {
          ulAdd = Text(pd, UnitText(uwUnit));
        }
        break;
      }
      case 5:
      case 6:
        if (!nb.st_manag.b_minmax()) return ReadFail(DTH_ACC_NO_ELEMENT);
        pd->slData = 0;
        DthWichtung(pd, &nb, a.uwElementNr, 1);
        if (nb.sl_attribut.b_laenge() == LAENGE_2) {
          pd->ulData &= 0xFFFFu;
          ulAdd = 2;
        } else {
          ulAdd = 4;
        }
        break;
      case 7:
        break;
      case 9:
        pd->ulData = nb.st_manag.uw;
        ulAdd = 2;
        break;
      case 10:
        pd->ulData = nb.st_manag_erw.uw;
        ulAdd = 2;
        break;
      default:
        return ReadFail(DTH_ACC_NOT_ALLOWED);
    }
    if (a.uwElementNr != 7) {
      pstOut->stJob.ulLen += ulAdd;
      ElementBody(&pstOut->unDth.stReadElementRet.stReq);
      pstOut->unDth.stReadElementRet.unAttribut = a.unAttribut;
      return MODUL_STEP_DONE;
    }
    if (stDth.boDatabaseErr && !InUrladeListe17(a.unParameterNr.ulIdNr)) return ReadFail(DTH_ACC_NOT_ALLOWED);
    if (stDth.boDatabaseErr && (a.unParameterNr.ulIdNr == IdS(1) || a.unParameterNr.ulIdNr == IdS(2) ||
                                a.unParameterNr.ulIdNr == IdS(15))) {
      pd->ulData = static_cast<UNS16>(nb.u_dat.sl_datum);
      in.uwZustand1 = 2;
    } else if (stDth.boDatabaseErr && a.unParameterNr.ulIdNr == IdS(390)) {
      pd->ulData = 0x050D;
      in.uwZustand1 = 2;
    } else {
      UN_PARAMETER_NR unAlias;
      if (DthGetAliasIdn(&a.unParameterNr, &unAlias, 0)) {
        a.unAliasParameterNr = a.unParameterNr;
        a.unParameterNr = unAlias;
        a.boAliasIdn = 1;
      }
      switch (nb.st_manag.b_idtyp()) {
        case IDTYP_RAM: in.pfFuncInt = iReadData; break;
        case IDTYP_FORMAL: in.pfFuncInt = iReadFormalData; break;
        default:
          in.pfFuncInt = iReadListData;
          a.boListe = 1;
          break;
      }
      a.uwReadWrite = 0;
      in.uwZustand1 = 1;
    }
  }
  if (in.uwZustand1 == 1) {
    const UNS16 n = in.pfFuncInt(pstDth);
    if (n == 1) return MODUL_STEP_BUSY;
    if (n >= 2) return ReadFail(n);
  }
  const NORMBLK& nb = Nb(a.uwNormBlkIdx);
  if (a.boListe) {
    pstOut->stJob.ulLen += a.ulDataLen;
  } else {
    const UNS32 id = a.unParameterNr.ulIdNr;
    const bool boFormalScaled = nb.st_manag.b_idtyp() == IDTYP_FORMAL && !in.boTemporaer && (id == IdS(36) || id == IdS(80));
    if (a.boScal && in.uwZustand1 == 1 && (nb.st_manag.b_idtyp() == IDTYP_RAM || boFormalScaled)) {
      DthWichtung(a.punData, &nb, 7, 1);
    }
    if (nb.sl_attribut.b_laenge() == LAENGE_2) {
      a.punData->ulData &= 0xFFFFu;
      pstOut->stJob.ulLen += 2;
    } else {
      pstOut->stJob.ulLen += 4;
    }
  }
  ElementBody(&pstOut->unDth.stReadElementRet.stReq);
  pstOut->unDth.stReadElementRet.unAttribut = a.unAttribut;
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  return MODUL_STEP_DONE;
}

SGN16 WriteAnswer(SGN16 swCode) {
  FreeIn();
  ST_MESSAGE_DTH* pstOut = Out();
  if (pstOut != nullptr) {
    ElementBody(&pstOut->unDth.stWriteElementRet);
    if (swCode != 0) pstOut->stJob.swAttribut = swCode;
  }
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

SGN16 WriteElement(ST_DTH* pstDth) {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = Auftrag();
  if (in.uwZustand1 == 0) {
    const ST_MESSAGE_DTH* pstReq = In();
    const ST_WRITE_ELEMENT& rq = pstReq->unDth.stWriteElement;
    a = ST_DB_AUFTRAG{};
    a.uwParameterTyp = rq.stReq.uwParameterTyp;
    a.unParameterNr = rq.stReq.unParameterNr;
    a.uwParameterSatz = rq.stReq.uwParSetNr;
    a.uwParameterSatzMirror = rq.stReq.uwParSetNr;
    a.uwElementNr = rq.stReq.uwElementNr;
    a.ulDataLen = pstReq->stJob.ulLen > 20 ? pstReq->stJob.ulLen - 20 : 0;
    a.boScal = !(in.swJob == DTH_WRITE_DATA_INT && a.uwElementNr == 7);
    if (Out() != nullptr) Out()->stJob.ulLen = 20;
    SGN32 v = rq.unData.slData;
    if (a.ulDataLen == 2) v = SGN32(rq.unData.uwData);
    ST_DTH_WRITE_CHECK c = {a.uwParameterTyp, a.uwParameterSatz, a.uwElementNr, a.unParameterNr.ulIdNr, v,
                            a.boScal, in.boTemporaer, in.boNoWriteProtect};
    const ST_DTH_WRITE_RESULT r = DthCheckWrite(*pstDthActive, stApi.stScaling, &c);
    in.boNoWriteProtect = c.boNoWriteProtect;
    if (r.enStep == EnDthWriteStep::Refused) return WriteAnswer(r.swCode);
    if (r.enStep == EnDthWriteStep::Ignored) return WriteAnswer(0);
    a.uwNormBlkIdx = r.uwNormBlkIdx;
    const NORMBLK& nb = Nb(a.uwNormBlkIdx);
    const UNS32 t = nb.st_manag.b_idtyp();
    a.unData.slData = t == IDTYP_FORMAL ? v : r.slInternal;
    a.uwReadWrite = 1;
    if (in.boTemporaer && !nb.st_manag.b_offline()) {
      if (t == IDTYP_RAM) in.pfFuncInt = iWriteTempData;
      else if (t == IDTYP_FORMAL) return WriteAnswer(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
      else in.pfFuncInt = iWriteTempListData;
    } else if (t == IDTYP_RAM) {
      in.pfFuncInt = iWriteData;
    } else if (t == IDTYP_FORMAL) {
      in.pfFuncInt = iWriteFormalData;
    } else {
      in.pfFuncInt = iWriteListData;
      a.boListe = 1;
    }
    in.uwZustand1 = 1;
    in.uwZustand2 = 0;
  }
  const UNS16 n = in.pfFuncInt(pstDth);
  if (n == 1) return MODUL_STEP_BUSY;
  return WriteAnswer(n >= 2 ? DthAnswerCode(n) : 0);
}

// ---------------------------------------------------------------------------
// Small jobs
// ---------------------------------------------------------------------------

SGN16 JobAnswerZero(ST_DTH*) {
  FreeIn();
  return MODUL_STEP_DONE;
}


SGN16 ResetRouting(ST_DTH*) {
  const UNS32 ulClient = In()->stKopf.ulClientModul;
  ST_DTH_ROUTING& r = stDth.stDthRouting;
  for (ST_DTH_ROUTING_CLIENT& c : r.stClient) {
    if (c.pvClientModul != nullptr && QDX_BoxToClient(c.pvClientModul) == ulClient) {
      c = ST_DTH_ROUTING_CLIENT{};
      if (r.uwCnt > 0) --r.uwCnt;
    }
  }
  FreeIn();
  return MODUL_STEP_DONE;
}

// ---------------------------------------------------------------------------
// Start-up restore
// ---------------------------------------------------------------------------

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }

SGN16 InitEnd(SGN16 swCode) {
  stDth.stModul.boModulInit = 1;
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  FreeIn();
  if (swCode == 0) return MODUL_STEP_DONE;
  if (Out() != nullptr) Out()->stJob.swAttribut = swCode;
  return MODUL_STEP_ERROR;
}

// Product code from the manufacturer data of the device EEPROM.
bool ProductCode(const ST_MESSAGE_DEFAULT* pstAns, UNS32* pulCode) {
  UNS32 base;
  switch (stApi.uwHardwareCode) {
    case 0: base = 0x800; break;
    case 1: base = 0x900; break;
    case 3: base = 0xA00; break;
    case 2: base = 0xC00; break;
    default: return false;
  }
  const auto* pub = reinterpret_cast<const UNS08*>(pstAns) + sizeof(ST_MESSAGE_DEFAULT);
  const char c[4] = {static_cast<char>(pub[0]), static_cast<char>(pub[1]), static_cast<char>(pub[2]), 0};
  if (std::strcmp(c, "WYN") == 0) {
    *pulCode = base | 0x4000003u;
    return true;
  }
  UNS32 code = base | (std::strcmp(c, "VJD") == 0 ? 5u : 3u);
  if (stApi.uwBusTyp == BUS_TYP_COE) code |= 0x20000u;
  if (stApi.uwBusTyp == 3) code |= 0x40000u;
  if (HW_IsSafetyCard()) code |= 0x1000000u;
  *pulCode = code;
  return true;
}

// Appends the RAM-only entries and takes the start values of the shared state.
SGN16 InitRamOnly() {
  constexpr UNS32 update[] = {IdP(1292), IdP(1293)};
  constexpr UNS32 special[] = {IdS(270), IdP(1393), IdP(1394)};
  auto add = [](UNS32 id, bool boMarked) {
    const UNS16 i = DthGetParameterIndex(id);
    if (i == DTH_NOT_FOUND || DthRamIndex(id) != DTH_NOT_FOUND || stDthPar.uwEntryCnt >= DTH_PAR_ENTRIES) return;
    ST_DTH_DATASET& d = stDthPar.stParBlk[stDthPar.uwEntryCnt++];
    d = ST_DTH_DATASET{};
    d.stDbVerw.ulParameterNr = id;
    d.uwNormBlkIdx = i;
    if (boMarked) d.unControl.ul = DTH_CTRL_CHANGED | (0x1u << DTH_CTRL_PARSET_SHIFT);
  };
  for (UNS32 id : update) add(id, true);
  for (UNS32 id : special) add(id, false);
  UNS32 found = 0;
  for (UNS32 k = 0; k < stDthPar.uwEntryCnt && found < 5; ++k) {
    const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    const SGN32 v = d.slData[0];
    switch (d.stDbVerw.ulParameterNr) {
      case IdS(2):
        ++found;
        if (v % 250 != 0) {
          QDX_SetError(3, 7, 32, 2, 0, 0, 0);
          return -17;
        }
        stApi.uwPgtCycle = static_cast<UNS16>(v / 250);
        stApi.uwAccCycle = static_cast<UNS16>(v / 250);
        break;
      case IdS(36):
        ++found;
        stApi.stSollIst.slNsetPara = v;
        break;
      case IdS(80):
        ++found;
        stApi.stSollIst.swTorquePara = static_cast<SGN16>(v);
        break;
      case IdS(265):
        ++found;
        stDth.uwSprache = static_cast<UNS16>(v);
        break;
      case IdP(133):
        ++found;
        stApi.ulPgtCompSwitch = static_cast<UNS32>(v);
        break;
      default:
        break;
    }
  }
  return 0;
}

// Writes the defaults through the DataBaseServer (no answer); the RAM table
// takes them at once from buf.
SGN16 LoadDefaults(UNS08* pubBuf) {
  if (iDbPrepareInit(pubBuf, DTH_IMAGE_BYTES) != 0) return -10;
  if (DthLoadImage(*pstDthActive, pubBuf) != 0) return -17;
  std::memcpy(&stDth.stDbDir, pubBuf, sizeof(ST_DB_DIR));
  ST_MESSAGE_DEFAULT* pst = NewRequest(stDth.pstServerEntry, sizeof(ST_MESSAGE_DTH), MODUL_JOB_LEN, DTH2_INIT_DATABASE);
  if (pst != nullptr) {
    pst->stJob.swAttribut = MODUL_NO_ANSWER;
    stDbUrladen.uwZustand = DTH_URLADEN_RUNNING;
    if (!Send(stDth.pstServerEntry, pst)) stDbUrladen.uwZustand = DTH_URLADEN_ERROR;
  }
  return 0;
}

SGN16 RequestImage() {
  ST_MESSAGE_DEFAULT* pst = NewRequest(stDth.pstI2cEntry, sizeof(ST_MESSAGE_I2C), 12, I2C_READ);
  if (pst == nullptr) return InitEnd(MODUL_ALLOC_FREE);
  auto* p = reinterpret_cast<ST_MESSAGE_I2C*>(pst);
  p->stI2cData.uwTyp = 1;
  p->stI2cData.ulIndex = 0;
  p->stI2cData.ulDataLen = DTH_IMAGE_BYTES;
  if (!Send(stDth.pstI2cEntry, pst)) return InitEnd(MODUL_AUFTRAG_ERR);
  Inst().uwZustand1 = 3;
  return MODUL_STEP_BUSY;
}

// The rest of the start-up once the RAM table holds the image.
SGN16 FinishInit() {
  const SGN16 r = InitRamOnly();
  if (r != 0) return InitEnd(r);
  if (DthSetFastIdBlock() != 0) {
    QDX_SetError(3, 9, 32, 34053, 0, 0, 0);
    return InitEnd(-19);
  }
  if (DthSetRemIdBlock() != 0) {
    QDX_SetError(3, 9, 32, 32945, 0, 0, 0);
    return InitEnd(-19);
  }
  return InitEnd(0);
}

// The image could not be migrated or its rewrite failed: database error,
// nothing loaded.
SGN16 MigrationFailed() {
  stDth.boDatabaseErr = 1;
  QDX_SetError(3, 17, 32, 0, 0, 0, 0);
  DthClearRamTable();
  return InitEnd(-12);
}

// Writes the migrated image behind its header, the whole image area (every
// page the next start checks then carries the sum of what it holds). The
// image is built again from the RAM table for each try.
SGN16 SendMigratedBody() {
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + DTH_IMAGE_BYTES, &ubErr));
  if (pst == nullptr) {
    DthClearRamTable();
    return InitEnd(MODUL_ERROR);
  }
  UNS08* pub = pst->stI2cData.ubData;
  if (DthImageFromRam(*pstDthActive, DthGetSignifikanz(), stDth.stDbDir.uwStatus, pub, DTH_IMAGE_BYTES) != 0) {
    QDX_MemFree(pst, &ubErr);
    return MigrationFailed();
  }
  constexpr UNS32 ulBody = DTH_IMAGE_BYTES - sizeof(ST_DB_DIR);
  std::memmove(pub, pub + sizeof(ST_DB_DIR), ulBody);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), stDth.pstI2cEntry->ulModulNumber, OwnBox(),
                  Inst().uwIndex, ulBody + 23, I2C_WRITE, 0);
  pst->stI2cData.uwTyp = 1;
  pst->stI2cData.uwReserve = 0;
  pst->stI2cData.ulIndex = sizeof(ST_DB_DIR);
  pst->stI2cData.ulDataLen = ulBody;
  if (!Send(stDth.pstI2cEntry, reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst))) {
    QDX_MemFree(pst, &ubErr);
    return MigrationFailed();
  }
  Inst().uwZustand1 = 4;
  return MODUL_STEP_BUSY;
}

SGN16 Init(ST_DTH*) {
  ST_DTH_INSTANCE& in = Inst();
  switch (in.uwZustand1) {
    case 0: {
      FreeIn();
      pstDthActive = DthGetDataBase();
      if (pstDthActive == nullptr) return InitEnd(MODUL_ERROR);
      stDth.pstParameterListe = pstDthActive->pstParameterListe;
      stDth.pstNormBlk = pstDthActive->pstNormBlk;
      ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
      stDth.pstI2cEntry = QDX_GetModulDirEntry(pstDir, "I2c");
      stDth.pstSecureEntry = QDX_GetModulDirEntry(pstDir, "Secure");
      stDth.pstServerEntry = QDX_GetModulDirEntry(pstDir, "DataBaseServer");
      stDth.pstServiceEntry = QDX_GetModulDirEntry(pstDir, "DataBaseService");
      stDth.pstSeepEntry = QDX_GetModulDirEntry(pstDir, "GeraeteSeep");
      stDth.pstDiagEntry = QDX_GetModulDirEntry(pstDir, "Diagnostic");
      stDth.pstSysEntry = QDX_GetModulDirEntry(pstDir, "SystemCommand");
      stDth.pstSrvEntry = QDX_GetModulDirEntry(pstDir, "Service");
      if (!stDth.pstI2cEntry || !stDth.pstSecureEntry || !stDth.pstServerEntry || !stDth.pstServiceEntry ||
          !stDth.pstSeepEntry || !stDth.pstDiagEntry || !stDth.pstSysEntry || !stDth.pstSrvEntry) {
        return InitEnd(MODUL_NO_ENTRY);
      }
      stDth.pstCoeEntry = QDX_GetModulDirEntry(pstDir, "DictionaryCoeM");
      stDth.pstSetupEntry = QDX_GetModulDirEntry(pstDir, "DataBaseSetup");
      stDth.pstAccEntry = QDX_GetModulDirEntry(pstDir, "Acc");
      stDth.pstSafeEntry = QDX_GetModulDirEntry(pstDir, "Safe");
      stDth.uwBitMaskParSet = 1;
      if (stApi.uwBusTyp == BUS_TYP_COE) {
        for (ST_DTH_INSTANCE& i : stDth.stInstance) i.boTemporaer = 1;
      }
      ST_MESSAGE_DEFAULT* pst = NewRequest(stDth.pstSeepEntry, GSEEP_MESSAGE_BYTES, 164, GSEEP_HERSTELLER_INFOS);
      if (pst == nullptr || !Send(stDth.pstSeepEntry, pst)) return InitEnd(-15);
      in.uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    }
    case 1: {
      ST_MESSAGE_DEFAULT* pst = AnswerFrom(stDth.pstSeepEntry);
      if (pst == nullptr || pst->stJob.swAttribut < 0 || !ProductCode(pst, &stApi.ulProductCode)) return InitEnd(-15);
      FreeIn();
      return RequestImage();
    }
    case 3: {
      ST_MESSAGE_DEFAULT* pst = AnswerFrom(stDth.pstI2cEntry);
      if (pst == nullptr) return InitEnd(MODUL_AUFTRAG_ERR);
      if (pst->stJob.swAttribut == MODUL_BESETZT) {
        FreeIn();
        return RequestImage();
      }
      if (pst->stJob.swAttribut < 0) return InitEnd(MODUL_AUFTRAG_ERR);
      UNS08* pubImg = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
      std::memcpy(&stDth.stDbDir, pubImg, sizeof(ST_DB_DIR));
      const EnDthImage e = DthCheckImage(*pstDthActive, DthGetSignifikanz(), pubImg);
      SGN16 r = 0;
      switch (e) {
        case EnDthImage::Valid:
          r = DthLoadImage(*pstDthActive, pubImg) == 0 ? 0 : -17;
          break;
        case EnDthImage::Foreign:
          stDth.boDatabaseErr = 1;
          DthClearRamTable();
          QDX_SetError(13, 13, 32, 0, 0, 0, 0);
          return InitEnd(-23);
        case EnDthImage::Damaged:
          QDX_SetError(3, 16, 32, Rd16(pubImg), Rd16(pubImg + 2), 0, 0);
          r = LoadDefaults(pubImg);
          break;
        case EnDthImage::Blank:
          r = LoadDefaults(pubImg);
          break;
        case EnDthImage::Migrate: {
          UNS08 ubErr = 0;
          auto* pstNew = static_cast<ST_MESSAGE_I2C*>(QDX_MemAlloc(I2C_MESSAGE_HEAD + DTH_IMAGE_BYTES, &ubErr));
          if (pstNew == nullptr) return InitEnd(MODUL_ERROR);
          r = iDbPrepareInit(pstNew->stI2cData.ubData, DTH_IMAGE_BYTES);
          if (r == 0 && DthMigrateImage(*pstDthActive, pubImg, pstNew->stI2cData.ubData) != 0) {
            stDth.boDatabaseErr = 1;
            r = -12;
          }
          if (r == 0) {
            // The rebuilt image's values are loaded now; the image goes to the EEPROM next.
            std::memcpy(&stDth.stDbDir, pstNew->stI2cData.ubData, sizeof(ST_DB_DIR));
            r = DthLoadImage(*pstDthActive, pstNew->stI2cData.ubData) == 0 ? 0 : -17;
          }
          UNS08 ubFree = 0;
          QDX_MemFree(pstNew, &ubFree);
          if (r == 0) {
            FreeIn();
            return SendMigratedBody();
          }
          break;
        }
      }
      FreeIn();
      if (r == -12) return MigrationFailed();
      if (r != 0) {
        DthClearRamTable();
        return InitEnd(r);
      }
      return FinishInit();
    }
    case 4:
    case 5: {
      // The migrated image's body (4), then its header (5): the header is
      // written only over a complete body, so that a failed rewrite leaves
      // the old header, and the image is migrated again at the next start.
      ST_MESSAGE_DEFAULT* pst = AnswerFrom(stDth.pstI2cEntry);
      if (pst == nullptr) return MigrationFailed();
      const SGN16 r = pst->stJob.swAttribut;
      FreeIn();
      if (r == MODUL_BESETZT) {
        if (in.uwZustand1 == 4) return SendMigratedBody();
        return SendI2cWrite(0, &stDth.stDbDir, sizeof(ST_DB_DIR)) ? MODUL_STEP_BUSY : MigrationFailed();
      }
      if (r < 0) return MigrationFailed();
      if (in.uwZustand1 == 5) return FinishInit();
      if (!SendI2cWrite(0, &stDth.stDbDir, sizeof(ST_DB_DIR))) return MigrationFailed();
      in.uwZustand1 = 5;
      return MODUL_STEP_BUSY;
    }
    default:
      return InitEnd(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// System start check: scaling and the encoder type
// ---------------------------------------------------------------------------

SGN16 CheckDatabase(ST_DTH*) {
  ST_DTH_INSTANCE& in = Inst();
  switch (in.uwZustand1) {
    case 0: {
      FreeIn();
      if (stDth.boDatabaseErr) return JobFail(-23);
      if (DthCheckScaling(stDth.uwActParSet) == DTH_SCALING_FAILED) return JobFail(MODUL_ERROR);
      if (stApi.uwHardwareCode == 0 || stApi.uwHardwareCode == 3) return MODUL_STEP_DONE;
      // Encoder kind from the encoder type parameter, probed once after a default image.
      const SGN32* pv = DthRamValue(IdP(185), stDth.uwActParSet);
      UNS16 uwConf = 0;
      for (UNS32 nib : {0u, 2u, 3u}) {
        if (uwConf == 0 && pv != nullptr) uwConf = DthGdbTestAwgTyp(static_cast<UNS16>((*pv >> (4 * nib)) & 0xFu));
      }
      const bool boProbe = (stDth.stDbDir.uwStatus & DTH_STATUS_DEFAULTS) != 0;
      if (!boProbe && uwConf == 0) return MODUL_STEP_DONE;
      ST_MESSAGE_DEFAULT* pst = NewRequest(stDth.pstSysEntry, sizeof(ST_MESSAGE_DEFAULT) + 4, MODUL_JOB_LEN + 4,
                                           SYS_ABS_ENC_INIT);
      if (pst == nullptr) return JobFail(MODUL_ERROR);
      reinterpret_cast<UNS16*>(pst + 1)[0] = boProbe ? 2 : uwConf;
      if (!Send(stDth.pstSysEntry, pst)) return JobFail(MODUL_ERROR);
      in.uwZustand1 = 1;
      return MODUL_STEP_BUSY;
    }
    case 1: {
      ST_MESSAGE_DEFAULT* pst = AnswerFrom(stDth.pstSysEntry);
      in.uwZustand1 = 0;
      if (pst == nullptr || pst->stJob.swAttribut < 0 || reinterpret_cast<UNS16*>(pst + 1)[0] != 0) {
        return JobFail(MODUL_ERROR);
      }
      stApi.uwAbsEncoderTyp = reinterpret_cast<UNS16*>(pst + 1)[1];
      if (stApi.uwAbsEncoderTyp == 2 || stApi.uwAbsEncoderTyp == 4) stApi.ulStatusInt |= STATUS_INT_REFERENCE;
      FreeIn();
      if (stDth.stDbDir.uwStatus & DTH_STATUS_DEFAULTS) {
        stDth.stDbDir.uwStatus = static_cast<UNS16>(stDth.stDbDir.uwStatus & ~DTH_STATUS_DEFAULTS);
        SendI2cWrite(0, &stDth.stDbDir, sizeof(ST_DB_DIR));
        in.uwZustand1 = 2;
        return MODUL_STEP_BUSY;
      }
      return MODUL_STEP_DONE;
    }
    case 2:
      in.uwZustand1 = 0;
      FreeIn();
      return MODUL_STEP_DONE;
    default:
      in.uwZustand1 = 0;
      return JobFail(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

// Job table indexed by swJob + 2.
constexpr PF_DTH_JOB apfJobs[21] = {
    JobAnswerZero,        // -2 MODUL_UPDATE
    Init,                 // -1 MODUL_INIT
    nullptr,              //  0
    JobAnswerZero,        //  1 DTH_CHECKSUM
    ReadElement,          //  2
    WriteElement,         //  3
    JobAnswerZero,        //  4 DTH_READ_BLOCK
    nullptr,              //  5 DTH_INIT_DATABASE
    CheckUpdate,          //  6
    SystemUpdate,         //  7
    GetAddress,           //  8
    ClrAddress,           //  9
    SetFctPointer,        // 10
    CheckDatabase,        // 11
    ResetRouting,         // 12
    ChangeParSet,         // 13
    SaveTempData,         // 14
    ReadElement,          // 15 DTH_READ_DATA_INT
    WriteElement,         // 16 DTH_WRITE_DATA_INT
    SaveWritableData,     // 17
    RestoreWritableData,  // 18
};

void Release(UNS16 uwSlot) {
  stDth.stModulInstance[uwSlot].ulClientModul = 0;
  stDth.stModulInstance[uwSlot].uwClientInstance = 0;
}

// Idle slots whose instance flags are the defaults are released, except
// while a default-value load runs; the slots kept by the load are released
// by the first job that ends after it.
void ReleaseIdleSlots() {
  if (stDbUrladen.uwZustand == DTH_URLADEN_RUNNING) return;
  const bool boTempDefault = stApi.uwBusTyp == BUS_TYP_COE;
  for (UNS16 i = 0; i < DTH_CLIENTS; ++i) {
    const ST_DTH_INSTANCE& in = stDth.stInstance[i];
    if (stDth.stModulInstance[i].ulClientModul != 0 && in.uwZustand0 == 0 && !in.boNoWriteProtect &&
        in.boTemporaer == boTempDefault) {
      Release(i);
    }
  }
}

void RunInstance(ST_DTH_INSTANCE& in) {
  stDth.pstInstance = &in;
  if (in.uwZustand0 != 1) {
    // A step counter out of range: the job is abandoned.
    if (in.pstMessageOut != nullptr) {
      in.pstMessageOut->stJob.swAttribut = MODUL_DEFAULT;
      QDX_ModulSendAnswer(in.pstMessageOut, MODUL_STEP_ERROR, in.ulStartTime, in.ulTimeout, &stDth.stModul.ulMaxTime);
      in.pstMessageOut = nullptr;
    }
    QDX_FreeMessage(&in.pstMessageIn);
    in.uwZustand0 = 0;
    Release(in.uwIndex);
    return;
  }
  const SGN16 r = in.pfFunc(&stDth);
  if (r == MODUL_STEP_BUSY) return;
  if (in.pstMessageOut != nullptr) {
    QDX_ModulSendAnswer(in.pstMessageOut, r == MODUL_STEP_DONE ? MODUL_STEP_DONE : MODUL_STEP_ERROR, in.ulStartTime,
                        in.ulTimeout, &stDth.stModul.ulMaxTime);
    in.pstMessageOut = nullptr;
  }
  QDX_FreeMessage(&in.pstMessageIn);
  in.uwZustand0 = 0;
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  ReleaseIdleSlots();
}

void TakeRequest(ST_MESSAGE_DEFAULT* pstMsg) {
  if (!stDth.stModul.boModulInit && pstMsg->stJob.swJob != MODUL_INIT) {
    QDX_ModulReject(pstMsg, MODUL_BESETZT);
    return;
  }
  ReleaseIdleSlots();
  UNS16 uwSlot = DTH_CLIENTS;
  for (UNS16 i = 0; i < DTH_CLIENTS && uwSlot == DTH_CLIENTS; ++i) {
    const ST_MODUL_INSTANCE& s = stDth.stModulInstance[i];
    if (s.ulClientModul == pstMsg->stKopf.ulClientModul && s.uwClientInstance == pstMsg->stKopf.uwMessageNr &&
        s.ulClientModul != 0) {
      uwSlot = i;
    }
  }
  for (UNS16 i = 0; i < DTH_CLIENTS && uwSlot == DTH_CLIENTS; ++i) {
    if (stDth.stModulInstance[i].ulClientModul == 0) {
      uwSlot = i;
      stDth.stModulInstance[i].ulClientModul = pstMsg->stKopf.ulClientModul;
      stDth.stModulInstance[i].uwClientInstance = pstMsg->stKopf.uwMessageNr;
    }
  }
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
  const SGN16 swJob = pstMsg->stJob.swJob;
  const PF_DTH_JOB pf = swJob >= -2 && swJob <= 18 ? apfJobs[swJob + 2] : nullptr;
  if (pf == nullptr) {
    QDX_ModulReject(pstMsg, MODUL_AUFTRAG_ERR);
    Release(uwSlot);
    return;
  }
  in.swQuit = pstMsg->stJob.swAttribut;
  in.pstMessageOut = nullptr;
  if (in.swQuit != MODUL_NO_ANSWER) {
    UNS08 ubErr = 0;
    in.pstMessageOut = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(DTH_ANSWER_BYTES, &ubErr));
    if (in.pstMessageOut == nullptr) {
      QDX_ModulReject(pstMsg, MODUL_ALLOC_FREE);
      Release(uwSlot);
      return;
    }
    std::memset(in.pstMessageOut, 0, DTH_ANSWER_BYTES);
    in.pstMessageOut->stKopf = pstMsg->stKopf;
    in.pstMessageOut->stKopf.ulServerModul = DTH_MODUL_NR;
    in.pstMessageOut->stJob.ulLen = MODUL_JOB_LEN;
    in.pstMessageOut->stJob.swJob = swJob;
  }
  in.swJob = swJob;
  in.pfFunc = pf;
  in.pstMessageIn = pstMsg;
  in.ulStartTime = QDX_GetTimeUs();
  in.ulTimeout = pstMsg->stKopf.ulTimeout;
  in.uwZustand0 = 1;
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  RunInstance(in);
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups of the running variant
// ---------------------------------------------------------------------------

ST_DTH_INSTANCE& DthInst() { return Inst(); }
ST_DB_AUFTRAG& DthAuftrag() { return Auftrag(); }
ST_MESSAGE_DTH* DthIn() { return In(); }
ST_MESSAGE_DTH* DthOut() { return Out(); }
void DthFreeIn() { FreeIn(); }
SGN16 DthJobFail(SGN16 swCode) { return JobFail(swCode); }
ST_MESSAGE_DEFAULT* DthNewRequest(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob) {
  return NewRequest(pstTo, ulBytes, ulLen, swJob);
}
bool DthSend(ST_MODUL_DIRECTORY_ENTRY* pstTo, ST_MESSAGE_DEFAULT* pst) { return Send(pstTo, pst); }

UNS16 DthGetSignifikanz() { return DthSignifikanzOf(stApi.uwHardwareCode); }

const ST_DTH_VARIANT* DthGetDataBase() {
  const EnDthVariant v = DthVariantOf(stApi.uwHardwareCode, HW_IsSafetyCard() != 0);
  return v == EnDthVariant::Count ? nullptr : &stDthVariants[static_cast<UNS32>(v)];
}

UNS16 DthGetParameterIndex(UNS32 ulIdNr) {
  if (pstDthActive == nullptr) return DTH_NOT_FOUND;
  return DthFindInList(*pstDthActive->pstParameterListe, ulIdNr);
}


void QDX_DataBase(void* pvModulDir) {
  ST_MODUL_DATA& m = stDth.stModul;
  if (!m.boInit) {
    auto* pstDir = static_cast<ST_MODUL_DIRECTORY*>(pvModulDir);
    ST_MODUL_DIRECTORY_ENTRY* pstEntry = QDX_GetModulDirEntry(pstDir, "DataBase");
    if (pstEntry == nullptr) return;
    m.pstModulDir = pstDir;
    m.pstMyEntry = pstEntry;
    pstEntry->pvModulData = &stDth;
    m.boInit = 1;
  }
  for (;;) {
    UNS08 ubErr = 0;
    auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(m.pstMyEntry->pvMessageBox, 0, &ubErr));
    if (pstMsg == nullptr) continue;
    if (pstMsg->stKopf.ulClientModul == OwnBox()) {
      // An answer to a request of the database itself.
      const UNS16 k = pstMsg->stKopf.uwMessageNr;
      if (k < DTH_CLIENTS && stDth.stInstance[k].uwZustand0 == 1) {
        QDX_FreeMessage(&stDth.stInstance[k].pstMessageIn);
        stDth.stInstance[k].pstMessageIn = pstMsg;
        RunInstance(stDth.stInstance[k]);
      } else {
        QDX_FreeMessage(&pstMsg);
      }
      continue;
    }
    TakeRequest(pstMsg);
  }
}

}  // namespace sysfw
