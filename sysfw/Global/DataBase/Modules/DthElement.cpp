// The element jobs of the DataBase module (read and write of one element of
// one parameter, scaled or not) and the access of RAM scalars with their
// write-through to the EEPROM.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

namespace {

// Reads or writes one element of one parameter as a job that may span several calls. The first
// call copies the request into the instance's stDbAuftrag, checks it and puts an access function
// into pfFuncInt, which then runs until it stops returning 1. uwZustand1 tells whether the job has
// started and uwZustand2 is the access function's own step, so both return to 0 with the answer. A
// stored RAM scalar goes to the EEPROM first, then into the RAM table, the dependent parameters
// and the ID-transfer block, and last to the registered write function.
constexpr UNS32 ELEMENT_ANSWER_LEN = 24;  // job words, request body and attribute
// Bytes left for a value when the answer lies in one heap-1 block: the block size less the reserve
// and less what precedes unData. ReadTakeRequest puts it into ulRoom, the limit a list's length is
// compared with before it is copied.
constexpr UNS32 SMALL_ANSWER_ROOM =
    QDX_HEAP1_BLOCK_SIZE - QDX_HEAP_RESERVE - offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData);

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

// Parameters that iWriteData still sends to the EEPROM when CoE and the temporary mode together
// would keep a write in RAM only.
bool IsUpdateStoreId(UNS32 id) {
  constexpr UNS32 ids[] = {IdS(2), IdP(33), IdP(34), IdP(35), IdP(1255), IdP(1258), IdP(1259), IdP(1462)};
  for (UNS32 i : ids) {
    if (i == id) return true;
  }
  return false;
}

// Identifiers whose value can still be read while boDatabaseErr is set; ReadValueInError refuses
// the others.
bool InUrladeListe17(UNS32 id) {
  constexpr UNS32 ids[] = {IdS(1),   IdS(2),   IdS(15), IdS(16),   IdS(17),   IdS(24),   IdS(30),   IdS(95),
                           IdS(262), IdS(390), IdP(72), IdP(1292), IdP(1293), IdP(1438), IdP(1378), IdP(1379)};
  for (UNS32 i : ids) {
    if (i == id) return true;
  }
  return false;
}

// Marks the entry as changed and flags the set that now holds a value. Each set has its own bit
// from DTH_CTRL_PARSET_SHIFT on, so set 2 sets bit SHIFT + 2. A drive-global value exists once, in
// slData[0], and therefore flags all bits of the mask.
void StoreRam(UNS16 k, const NORMBLK& nb, UNS16 uwSet, SGN32 v) {
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  d.unControl.ul |= DTH_CTRL_CHANGED;
  DthTouch(k);
  if (DthIsDriveGlobal(nb)) {
    d.slData[0] = v;
    d.unControl.ul |= DTH_CTRL_PARSET_MASK;
  } else {
    d.slData[uwSet] = v;
    d.unControl.ul |= 1u << (DTH_CTRL_PARSET_SHIFT + uwSet);
  }
  // S-0-0036 and S-0-0080 are also kept in stSollIst, where iReadData fetches them in temporary
  // mode. The copy follows only when the stored set is the active one or the value is
  // drive-global; a write to an inactive set must not change the value in force.
  if (uwSet == stDth.uwActParSet || DthIsDriveGlobal(nb)) {
    if (d.stDbVerw.ulParameterNr == IdS(36)) stApi.stSollIst.slNsetPara = v;
    if (d.stDbVerw.ulParameterNr == IdS(80)) stApi.stSollIst.swTorquePara = static_cast<SGN16>(v);
  }
}

// ---- CoE objects: the modules' published values, row 1 ----

// Width of a published value by its uwTyp: 1 16 bits, 2 32 bits, else 8.
UNS32 PublishedBytes(UNS16 uwTyp) { return uwTyp == 1 ? 2u : uwTyp == 2 ? 4u : 1u; }

}  // namespace

// ---------------------------------------------------------------------------
// RAM scalars
// ---------------------------------------------------------------------------

UNS16 iReadData(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS32 id = a.unParameterNr.ulIdNr;
  if (Inst().boTemporaer && id == IdS(36)) {
    a.punData->slData = stApi.stSollIst.slNsetPara;
    return 0;
  }
  if (Inst().boTemporaer && id == IdS(80)) {
    // The step through UNS16 keeps the upper half zero: -1 is answered as 0x0000FFFF, not
    // 0xFFFFFFFF.
    a.punData->ulData = static_cast<UNS16>(stApi.stSollIst.swTorquePara);
    return 0;
  }
  const UNS16 k = DthRamIndex(id);
  if (k == DTH_NOT_FOUND) return DTH_ACC_UNKNOWN;
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  SGN32 v = 0;
  const UNS16 uwSet = DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz;
  // The temporary value exists once per entry, without sets. Parameters with b_offline have no
  // temporary value in use and take the stored one of the requested set even in temporary mode.
  if (Inst().boTemporaer && !nb.st_manag.b_offline()) {
    v = d.slDataTemp;
  } else {
    v = d.slData[uwSet];
    // A module that registered a read function holds the value in force.
    UN_DTH_DATUM unV;
    unV.slData = v;
    // The function gets the table value as its starting point. When it returns non-zero, v keeps
    // the table value and the read still succeeds.
    if (d.pfRdFunc != nullptr && d.pfRdFunc(&a.unParameterNr, uwSet, &unV) == 0) v = unV.slData;
  }
  a.punData->ulData = nb.sl_attribut.b_laenge() == LAENGE_2 ? (static_cast<UNS32>(v) & 0xFFFFu) : static_cast<UNS32>(v);
  return 0;
}

// Steps in uwZustand2: 0 sends the EEPROM write, 1 waits for its answer, 2 means stored. A busy
// answer leaves the step at 1, so the same call runs on into the send below and repeats the write.
// RAM is touched only once the EEPROM has confirmed, or at once with boRamOnly.
UNS16 iStoreData(ST_DTH*, bool boRamOnly) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  const UNS16 uwSet = DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz;
  if (!boRamOnly) {
    if (in.uwZustand2 == 1) {
      ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
      if (pst == nullptr) return DTH_ACC_FAILED;
      const SGN16 r = pst->stJob.swAttribut;
      DthFreeIn();
      if (r < 0 && r != MODUL_BESETZT) return DTH_ACC_FAILED;
      if (r >= 0) in.uwZustand2 = 2;
    }
    if (in.uwZustand2 != 2) {
      const ST_DB_VERW& e = stDthPar.stParBlk[a.uwParBlkIdx].stDbVerw;
      // Each set takes four bytes in the EEPROM, also for 2-byte parameters, so set 2 lies at
      // ulOffset + 8.
      if (!DthSendI2cWrite(e.ulOffset + 4u * uwSet, &a.unData.slData, 4)) return DTH_ACC_FAILED;
      in.uwZustand2 = 1;
      return 1;
    }
  }
  // Stored in the EEPROM (or kept in RAM only): now in RAM.
  StoreRam(a.uwParBlkIdx, nb, uwSet, a.unData.slData);
  if (DthMarkDependent(a.unParameterNr.ulIdNr, uwSet) != 0) return DTH_ACC_FAILED;
  // Must come after StoreRam: when the ID block is full it is rebuilt from the RAM table, and the
  // rebuilt block holds the new value only if RAM already does.
  if (DthCheckFastIdBlock(a.unParameterNr.ulIdNr, uwSet, a.unData.slData) != 0) return DTH_ACC_FAILED;
  return 0;
}

namespace {

// A module that registered a write function is told of every write that
// took effect, once the value is stored (the value as kept, the set stored).
UNS16 TellWriteFunction(UNS16 uwResult) {
  // Passes on 1 (still waiting) as well as failure codes, so the module is not told until the
  // store has finished.
  if (uwResult != 0) return uwResult;
  ST_DB_AUFTRAG& a = Auftrag();
  const ST_DTH_DATASET& d = stDthPar.stParBlk[a.uwParBlkIdx];
  if (d.pfWrFunc == nullptr) return 0;
  const UNS16 uwSet = DthIsDriveGlobal(DthNb(a.uwNormBlkIdx)) ? 0 : a.uwParameterSatz;
  UN_DTH_DATUM unV;
  unV.slData = a.unData.slData;
  return d.pfWrFunc(&a.unParameterNr, uwSet, &unV) == 0 ? 0 : DTH_ACC_FAILED;
}

}  // namespace

UNS16 iWriteData(ST_DTH* pstDth) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  // A step other than 0 means an EEPROM write is under way. The RAM-only path ends within one call
  // and cannot come back here, which is why boRamOnly is false.
  if (in.uwZustand2 != 0) return TellWriteFunction(iStoreData(pstDth, false));
  // While the database is in error the value is dropped, and the write still returns 0.
  if (stDth.boDatabaseErr) {
    DthFreeIn();
    return 0;
  }
  const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  if (k == DTH_NOT_FOUND) {
    DthFreeIn();
    return DTH_ACC_UNKNOWN;
  }
  a.uwParBlkIdx = k;
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  const UNS16 uwSet = DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz;
  // A 2-byte value is kept sign- or zero-extended, as the image holds it.
  SGN32 w = a.unData.slData;
  if (nb.sl_attribut.b_laenge() == LAENGE_2) {
    // The extension follows the type, so that the comparison with the table below works on equal
    // forms: 0xFFF6 becomes -10 when signed and 65526 when unsigned.
    w = nb.sl_attribut.b_typ() == TYP_SIGNED ? SGN32(SGN16(w & 0xFFFF)) : SGN32(w & 0xFFFF);
  }
  // Releases the client's request, into which a.punData points since WriteStart. From here on only
  // the copy in a.unData may be used.
  DthFreeIn();
  a.unData.slData = w;
  // An unchanged value costs no EEPROM write and leaves the change marks alone, but the module's
  // write function is still called.
  if (w == stDthPar.stParBlk[k].slData[uwSet]) return TellWriteFunction(0);
  // In temporary mode WriteStart sends only parameters with b_offline here, the others go to
  // iWriteTempData. With CoE such a write stays in RAM unless the identifier is in the list above.
  const bool boRamOnly = stApi.uwBusTyp == BUS_TYP_COE && in.boTemporaer && !IsUpdateStoreId(a.unParameterNr.ulIdNr);
  return TellWriteFunction(iStoreData(pstDth, boRamOnly));
}

// ---------------------------------------------------------------------------
// ReadElement, in named steps
// ---------------------------------------------------------------------------

namespace {

// Repeats the request in the answer as the client sent it. The working record may have changed
// meanwhile: the alias replaced the number, or ReadStart set uwParameterSatz to 0, hence the kept
// original number and the mirror of the set.
void ElementBody(ST_READ_ELEMENT* pst) {
  const ST_DB_AUFTRAG& a = Auftrag();
  pst->uwParameterTyp = a.uwParameterTyp;
  pst->uwReserve = 0;
  pst->unParameterNr = a.boAliasIdn ? a.unAliasParameterNr : a.unParameterNr;
  pst->uwParSetNr = a.uwParameterSatzMirror;
  pst->uwElementNr = a.uwElementNr;
}

// Ends a read with an error answer whose value is 0 and four bytes long, 28 bytes in all.
// Resetting both steps makes the next request begin at ReadStart.
SGN16 ReadFail(UNS16 n) {
  DthFreeIn();
  ST_MESSAGE_DTH* pstOut = DthOut();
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

// Needs an answer message; ReadStart leaves earlier when there is none. The caller must already
// have added the length of the value to ulLen.
SGN16 ReadDone() {
  ST_MESSAGE_DTH* pstOut = DthOut();
  ElementBody(&pstOut->unDth.stReadElementRet.stReq);
  pstOut->unDth.stReadElementRet.unAttribut = Auftrag().unAttribut;
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  return MODUL_STEP_DONE;
}

// Returns the length with the closing zero, so "mm" counts 3; a null pointer is answered as an
// empty text of length 1.
UNS32 Text(UN_DTH_DATUM* pun, const char* pc) {
  if (pc == nullptr) pc = "";
  const UNS32 n = static_cast<UNS32>(std::strlen(pc)) + 1;
  std::memcpy(pun, pc, n);
  return n;
}

const char* UnitText(UNS16 uwCode) {
  if (uwCode >= DTH_UNIT_CODES) return "";
  // The table holds one row per unit code with one text per language, so code 3 in language 1 is
  // entry 3 * DTH_LANGUAGES + 1. An unknown language falls back to language 0.
  return pcUnitTab[uwCode * DTH_LANGUAGES + (stDth.uwSprache < DTH_LANGUAGES ? stDth.uwSprache : 0)];
}

// Step 1: the request into the working record, the answer prepared.
void ReadTakeRequest() {
  ST_DB_AUFTRAG& a = Auftrag();
  const ST_READ_ELEMENT& rq = DthIn()->unDth.stReadElement;
  // Clears what the previous job left, such as boListe and boAliasIdn, which ReadFinish and
  // ElementBody evaluate later. The request fields must all be copied before DthFreeIn, because rq
  // refers into that message.
  a = ST_DB_AUFTRAG{};
  a.uwParameterTyp = rq.uwParameterTyp;
  a.unParameterNr = rq.unParameterNr;
  a.uwParameterSatz = rq.uwParSetNr;
  a.uwParameterSatzMirror = rq.uwParSetNr;
  a.uwElementNr = rq.uwElementNr;
  // Only an internal read of the value itself is unscaled; the same job reading another element
  // keeps boScal set.
  a.boScal = !(Inst().swJob == DTH_READ_DATA_INT && a.uwElementNr == 7);
  DthFreeIn();
  if (ST_MESSAGE_DTH* pstOut = DthOut()) {
    a.punData = &pstOut->unDth.stReadElementRet.unData;
    a.ulRoom = SMALL_ANSWER_ROOM;
    pstOut->stJob.ulLen = ELEMENT_ANSWER_LEN;
  }
}

// A CoE object: element 7 of a module's published value, row 1.
SGN16 ReadCoeObject() {
  ST_DB_AUFTRAG& a = Auftrag();
  if (a.uwElementNr != 7) return ReadFail(DTH_ACC_NOT_ALLOWED);
  const ST_MODUL_PARA* p = DthFindPublished(1, a.unParameterNr);
  if (p == nullptr || p->pvAdresse == nullptr) return ReadFail(DTH_ACC_NOT_ALLOWED);
  // PublishedBytes may copy only one or two bytes, so the rest of the answer's value must be zero
  // beforehand.
  a.punData->ulData = 0;
  std::memcpy(a.punData, p->pvAdresse, PublishedBytes(p->uwTyp));
  a.unAttribut.ul = 0;
  a.unAttribut.set_b_laenge(p->uwTyp);
  return ReadDone();
}

// Elements other than the value.
SGN16 ReadDescription(UNS16 i) {
  ST_DB_AUFTRAG& a = Auftrag();
  const NORMBLK& nb = DthNb(i);
  UN_DTH_DATUM* pd = a.punData;
  UNS32 ulAdd = 0;
  switch (a.uwElementNr) {
    case 1: {
      pd->slData = 0;
      const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
      // Only parameters with b_fkt have a state to report, from their read function or else from
      // the table; the others answer 0.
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
      // Elements 4 and 8 share the unit code after DthWichtung has adapted it: element 4 answers
      // the code in two bytes, element 8 its text.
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
    case 9:
      pd->ulData = nb.st_manag.uw;
      ulAdd = 2;
      break;
    case 10:
      pd->ulData = nb.st_manag_erw.uw;
      ulAdd = 2;
      break;
    default: return ReadFail(DTH_ACC_NOT_ALLOWED);
  }
  // ulLen already counts the 24 bytes ahead of the value, so a 2-byte element ends at 26.
  DthOut()->stJob.ulLen += ulAdd;
  return ReadDone();
}

// The value while the database is in error: a few identifiers have fixed
// answers, the others of stUrladeListe17 are read normally. True when the
// answer is made.
bool ReadValueInError(const NORMBLK& nb, SGN16* pswResult) {
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS32 id = a.unParameterNr.ulIdNr;
  if (!InUrladeListe17(id)) {
    *pswResult = ReadFail(DTH_ACC_NOT_ALLOWED);
    return true;
  }
  if (id == IdS(1) || id == IdS(2) || id == IdS(15)) {
    a.punData->ulData = static_cast<UNS16>(nb.u_dat.sl_datum);
  } else if (id == IdS(390)) {
    a.punData->ulData = 0x050D;
  } else {
    return false;
  }
  // Step 2 stands for a value already in the answer. ReadStart then goes straight to ReadFinish,
  // which scales only in step 1, so the fixed value goes out as it is.
  Inst().uwZustand1 = 2;
  return false;
}

// Element 7: the alias and the access function of the parameter's kind.
void ReadChooseAccess(const NORMBLK& nb) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  UN_PARAMETER_NR unAlias;
  // The access works with the alias while the client's number is kept for the answer. The
  // description stays the one found for the client's number, as uwNormBlkIdx is not looked up
  // again.
  if (DthGetAliasIdn(&a.unParameterNr, &unAlias, 0)) {
    a.unAliasParameterNr = a.unParameterNr;
    a.unParameterNr = unAlias;
    a.boAliasIdn = 1;
  }
  switch (nb.st_manag.b_idtyp()) {
    case IDTYP_RAM: in.pfFuncInt = iReadData; break;
    case IDTYP_FORMAL: in.pfFuncInt = iReadFormalData; break;
    default:
      in.pfFuncInt = in.boTemporaer ? iReadWriteTempListe : iReadWriteListe;
      a.boListe = 1;
      break;
  }
  a.uwReadWrite = 0;
  in.uwZustand1 = 1;
}

// The value read: scaled and counted into the answer.
SGN16 ReadFinish() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  ST_MESSAGE_DTH* pstOut = DthOut();
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  if (a.boListe) {
    pstOut->stJob.ulLen += a.ulDataLen;
    return ReadDone();
  }
  const UNS32 id = a.unParameterNr.ulIdNr;
  // Formal values are answered unscaled, except S-0-0036 and S-0-0080 outside the temporary mode.
  const bool boFormalScaled =
      nb.st_manag.b_idtyp() == IDTYP_FORMAL && !in.boTemporaer && (id == IdS(36) || id == IdS(80));
  if (a.boScal && in.uwZustand1 == 1 && (nb.st_manag.b_idtyp() == IDTYP_RAM || boFormalScaled)) {
    DthWichtung(a.punData, &nb, 7, 1);
  }
  if (nb.sl_attribut.b_laenge() == LAENGE_2) {
    a.punData->ulData &= 0xFFFFu;
    pstOut->stJob.ulLen += 2;
  } else {
    pstOut->stJob.ulLen += 4;
  }
  return ReadDone();
}

// The start of a read: checks, the elements other than the value, and the
// choice of the value's access.
SGN16 ReadStart() {
  ST_DB_AUFTRAG& a = Auftrag();
  ReadTakeRequest();
  // Without an answer nothing is read.
  if (DthOut() == nullptr) return MODUL_STEP_DONE;
  if (a.uwParameterTyp == 1) {
    // An object the map names stands for its parameter, as the address
    // binding takes it; any other is a module's published value.
    UN_PARAMETER_NR unIdn;
    if (!DthGetAliasIdn(&a.unParameterNr, &unIdn, 1)) return ReadCoeObject();
    a.unParameterNr = unIdn;
    a.uwParameterTyp = 0;
  }
  if (a.uwParameterTyp != 0) return ReadFail(DTH_ACC_NOT_ALLOWED);
  const UNS16 i = DthGetParameterIndex(a.unParameterNr.ulIdNr);
  if (i == DTH_NOT_FOUND) return ReadFail(DTH_ACC_UNKNOWN);
  a.uwNormBlkIdx = i;
  const NORMBLK& nb = DthNb(i);
  a.unAttribut = nb.sl_attribut;
  // A parameter that takes no writes is shown to the client with all three write-protection bits
  // set.
  if (!nb.st_manag.b_schreiben()) a.unAttribut.set_b_schreibschutz(7);
  // Set 0 passes unchecked, sets above 3 are refused. For a drive-global parameter without
  // b_instanz a set from 1 to 3 is an error too, unless it is formal: then set 0 is used and the
  // answer still names the client's set.
  if (a.uwElementNr == 7 && a.uwParameterSatz != 0) {
    if (a.uwParameterSatz > 3) return ReadFail(DTH_ACC_PARSET);
    if (nb.st_manag.b_antrglob() && !nb.st_manag_erw.b_instanz()) {
      if (nb.st_manag.b_idtyp() != IDTYP_FORMAL) return ReadFail(DTH_ACC_PARSET);
      a.uwParameterSatz = 0;
    }
  }
  if (a.uwElementNr != 7) return ReadDescription(i);
  SGN16 r = 0;
  if (stDth.boDatabaseErr && ReadValueInError(nb, &r)) return r;
  if (Inst().uwZustand1 == 2) return ReadFinish();
  ReadChooseAccess(nb);
  return MODUL_STEP_BUSY;  // the access runs next
}

}  // namespace

SGN16 ReadElement(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand1 == 0) {
    const SGN16 r = ReadStart();
    if (r != MODUL_STEP_BUSY) return r;
  }
  // The access function returns 0 when the value is there, 1 to be called again, and from 2 on a
  // failure code. A fresh read gets here within its first call, because ReadStart reports busy
  // once pfFuncInt is chosen.
  const UNS16 n = in.pfFuncInt(&stDth);
  if (n == 1) return MODUL_STEP_BUSY;
  if (n >= 2) return ReadFail(n);
  return ReadFinish();
}

// ---------------------------------------------------------------------------
// WriteElement
// ---------------------------------------------------------------------------

namespace {

// Takes a finished answer code, not an access result, so callers convert with DthAnswerCode first.
// Code 0 leaves the answer's attribute as it was.
SGN16 WriteAnswer(SGN16 swCode) {
  DthFreeIn();
  ST_MESSAGE_DTH* pstOut = DthOut();
  if (pstOut != nullptr) {
    ElementBody(&pstOut->unDth.stWriteElementRet);
    if (swCode != 0) pstOut->stJob.swAttribut = swCode;
  }
  Inst().uwZustand1 = 0;
  Inst().uwZustand2 = 0;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// A CoE object: the value goes to a module's published variable, row 1.
SGN16 WriteCoeObject() {
  ST_DB_AUFTRAG& a = Auftrag();
  if (a.uwElementNr != 7) return WriteAnswer(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
  ST_MODUL_PARA* p = DthFindPublished(1, a.unParameterNr);
  if (p == nullptr || p->pvAdresse == nullptr) return WriteAnswer(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
  // The copy must precede WriteAnswer, which releases the request holding the value.
  std::memcpy(p->pvAdresse, &DthIn()->unDth.stWriteElement.unData, PublishedBytes(p->uwTyp));
  return WriteAnswer(0);
}

// The checks and the choice of the access function.
SGN16 WriteStart() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = Auftrag();
  const ST_MESSAGE_DTH* pstReq = DthIn();
  const ST_WRITE_ELEMENT& rq = pstReq->unDth.stWriteElement;
  a = ST_DB_AUFTRAG{};
  a.uwParameterTyp = rq.stReq.uwParameterTyp;
  a.unParameterNr = rq.stReq.unParameterNr;
  a.uwParameterSatz = rq.stReq.uwParSetNr;
  a.uwParameterSatzMirror = rq.stReq.uwParSetNr;
  a.uwElementNr = rq.stReq.uwElementNr;
  // The 20 bytes ahead of the value are taken off: a request of 22 bytes carries a 2-byte value,
  // and a shorter one than 20 counts as no data.
  a.ulDataLen = pstReq->stJob.ulLen > 20 ? pstReq->stJob.ulLen - 20 : 0;
  a.boScal = !(in.swJob == DTH_WRITE_DATA_INT && a.uwElementNr == 7);
  a.punData = const_cast<UN_DTH_DATUM*>(&rq.unData);
  if (DthOut() != nullptr) DthOut()->stJob.ulLen = 20;
  if (a.uwParameterTyp == 1) return WriteCoeObject();
  SGN32 v = rq.unData.slData;
  // With two bytes of data only the low half was sent. It is taken without sign here; iWriteData
  // later extends it by the parameter's type.
  if (a.ulDataLen == 2) v = SGN32(rq.unData.uwData);
  ST_DTH_WRITE_CHECK c = {a.uwParameterTyp, a.uwParameterSatz, a.uwElementNr,      a.unParameterNr.ulIdNr, v,
                          a.boScal,         in.boTemporaer,    in.boNoWriteProtect};
  const ST_DTH_WRITE_RESULT r = DthCheckWrite(*pstDthActive, stApi.stScaling, &c);
  // The check gets c by address and may change the flag, so a one-time exception it has used up
  // must be taken back into the instance.
  in.boNoWriteProtect = c.boNoWriteProtect;
  if (r.enStep == EnDthWriteStep::Refused) return WriteAnswer(r.swCode);
  if (r.enStep == EnDthWriteStep::Ignored) return WriteAnswer(0);
  a.uwNormBlkIdx = r.uwNormBlkIdx;
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  const UNS32 t = nb.st_manag.b_idtyp();
  // Formal parameters get the value as the client sent it, the others the internal value the check
  // worked out.
  a.unData.slData = t == IDTYP_FORMAL ? v : r.slInternal;
  a.uwReadWrite = 1;
  // In temporary mode a RAM scalar or list goes to its temporary copy and a formal parameter is
  // refused; b_offline parameters take the normal ways below.
  if (in.boTemporaer && !nb.st_manag.b_offline()) {
    if (t == IDTYP_RAM) {
      in.pfFuncInt = iWriteTempData;
    } else if (t == IDTYP_FORMAL) {
      return WriteAnswer(DthAnswerCode(DTH_ACC_NOT_ALLOWED));
    } else {
      in.pfFuncInt = iReadWriteTempListe;
      a.boListe = 1;
    }
  } else if (t == IDTYP_RAM) {
    in.pfFuncInt = iWriteData;
  } else if (t == IDTYP_FORMAL) {
    in.pfFuncInt = iWriteFormalData;
  } else {
    in.pfFuncInt = iReadWriteListe;
    a.boListe = 1;
  }
  in.uwZustand1 = 1;
  in.uwZustand2 = 0;
  return MODUL_STEP_BUSY;
}

}  // namespace

SGN16 WriteElement(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand1 == 0) {
    const SGN16 r = WriteStart();
    if (r != MODUL_STEP_BUSY) return r;
  }
  const UNS16 n = in.pfFuncInt(&stDth);
  if (n == 1) return MODUL_STEP_BUSY;
  return WriteAnswer(n >= 2 ? DthAnswerCode(n) : SGN16(0));
}

}  // namespace sysfw
