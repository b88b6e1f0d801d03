// Saving and restoring the writable data of the DataBase module: the active
// set's values written into the stored image, or every stored value loaded
// again from it (changes that were not stored are dropped).
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/DataBase/Modules/DthWichtung.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

namespace {

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

const NORMBLK& NbOf(UNS16 k) { return DthNb(stDthPar.stParBlk[k].uwNormBlkIdx); }
bool IsList(const NORMBLK& nb) { return nb.st_manag.b_idtyp() == IDTYP_RAM_LISTE; }

// The live values copied into the active set before a save with CoE.
struct ST_SAVE_ID {
  UNS32 ulIdNr;
  UNS16 uwTyp;  // 1: 16-bit signed, else 32-bit
  const void* pvAdresse;
};
const ST_SAVE_ID stSaveIds[] = {
    {IdS(82), 1, &stApi.stSollIst.swTorqLimPosMirror},
    {IdS(83), 1, &stApi.stSollIst.swTorqLimNegMirror},
    {IdP(1496), 1, &stApi.stSollIst.uwTorqueMax},
    {0, 0, nullptr},
};

// Steps (uwZustand1).
enum : UNS16 { SV_START = 0, SV_NEXT = 1, SV_LIST_READ = 2, SV_WRITE = 3 };

SGN16 SaveEnd(SGN16 swCode) {
  ST_DTH_INSTANCE& in = Inst();
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  if (swCode == 0) return MODUL_STEP_DONE;
  return DthJobFail(swCode);
}

// The set a value of the entry is written for.
UNS16 SaveSet(UNS16 k) { return DthIsDriveGlobal(NbOf(k)) ? 0 : stDth.uwActParSet; }

SGN16 CopyLiveValues() {
  for (const ST_SAVE_ID* r = stSaveIds; r->ulIdNr != 0; ++r) {
    const UNS16 k = DthRamIndex(r->ulIdNr);
    if (k == DTH_NOT_FOUND) return MODUL_AUFTRAG_ERR;
    const UNS16 s = SaveSet(k);
    SGN32 v =
        r->uwTyp == 1 ? SGN32(*static_cast<const SGN16*>(r->pvAdresse)) : *static_cast<const SGN32*>(r->pvAdresse);
    if (DthWichtung(&v, &NbOf(k), 7, 0) < 0) return MODUL_AUFTRAG_ERR;
    stDthPar.stParBlk[k].slData[s] = v;
    DthMarkChanged(k, 1u << s);
  }
  return 0;
}

// Writes the value or list the working record stands at.
SGN16 SendSaveWrite() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_DATASET& d = stDthPar.stParBlk[a.uwParBlkIdx];
  const UNS16 s = a.uwParameterSatz;
  bool ok = false;
  if (IsList(NbOf(a.uwParBlkIdx))) {
    const UNS16 uwMax = DthListMaxLen(d.stDbVerw.ulParameterNr);
    const UNS16 uwCur = d.pvListe[s] != nullptr ? DthListCurOf(d.pvListe[s], uwMax) : 0;
    ok = uwCur != 0 && DthSendI2cWrite(d.stDbVerw.ulOffset + UNS32(s) * uwMax, d.pvListe[s], uwCur);
  } else {
    // The whole 32-bit slot, also of a 2-byte value.
    ok = DthSendI2cWrite(d.stDbVerw.ulOffset + 4u * s, &a.unData.slData, 4);
  }
  if (!ok) return SaveEnd(MODUL_ALLOC_FREE);
  Inst().uwZustand1 = SV_WRITE;
  return MODUL_STEP_BUSY;
}

// The next writable stored entry from uwSaveIdx.
SGN16 SaveNext() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  for (UNS16 k = a.uwSaveIdx; k < stDthPar.uwEntryCnt; ++k) {
    const NORMBLK& nb = NbOf(k);
    if (!nb.st_manag.b_schreiben() || !DthIsStored(nb)) continue;
    ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    a.uwParBlkIdx = k;
    a.uwSaveIdx = k;
    a.uwNormBlkIdx = d.uwNormBlkIdx;
    a.unParameterNr.ulIdNr = d.stDbVerw.ulParameterNr;
    a.uwParameterSatz = SaveSet(k);
    a.uwParameterSatzMirror = a.uwParameterSatz;
    a.uwElementNr = 7;
    if (!IsList(nb)) {
      a.unData.slData = (d.unControl.ul & DTH_CTRL_TEMP) ? d.slDataTemp : d.slData[a.uwParameterSatz];
      return SendSaveWrite();
    }
    if (!(d.unControl.ul & DTH_CTRL_TEMP)) return SendSaveWrite();
    // A temporary list: read into the set's copy, then written.
    a.punData = static_cast<UN_DTH_DATUM*>(d.pvListe[a.uwParameterSatz]);
    a.ulRoom = DthListMaxLen(a.unParameterNr.ulIdNr);
    a.uwReadWrite = 0;
    a.boListe = 1;
    if (a.punData == nullptr) return SaveEnd(MODUL_AUFTRAG_ERR);
    in.uwZustand5 = 0;
    in.uwZustand3 = 0;
    in.uwZustand1 = SV_LIST_READ;
    const UNS16 n = iReadWriteTempListe(&stDth);
    if (n == 1) return MODUL_STEP_BUSY;
    if (n != 0) return SaveEnd(MODUL_AUFTRAG_ERR);
    return SendSaveWrite();
  }
  return SaveEnd(0);
}

}  // namespace

UNS16 DthListCurOf(const void* pvList, UNS16 uwMax) {
  UNS16 uwCur = 0;
  std::memcpy(&uwCur, pvList, 2);
  return uwCur < 4 || uwCur > uwMax ? 4 : uwCur;
}

SGN16 SaveWritableData(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  switch (in.uwZustand1) {
    case SV_START: {
      DthFreeIn();
      a = ST_DB_AUFTRAG{};
      if (stApi.uwBusTyp == BUS_TYP_COE && CopyLiveValues() != 0) return SaveEnd(MODUL_AUFTRAG_ERR);
      in.uwZustand1 = SV_NEXT;
      return SaveNext();
    }
    case SV_LIST_READ: {
      const UNS16 n = iReadWriteTempListe(&stDth);
      if (n == 1) return MODUL_STEP_BUSY;
      if (n != 0) return SaveEnd(MODUL_AUFTRAG_ERR);
      return SendSaveWrite();
    }
    case SV_WRITE: {
      ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
      if (pst == nullptr) return SaveEnd(MODUL_AUFTRAG_ERR);
      const SGN16 r = pst->stJob.swAttribut;
      DthFreeIn();
      if (r == MODUL_BESETZT) return SendSaveWrite();
      if (r < 0) return SaveEnd(MODUL_AUFTRAG_ERR);
      // Stored: a temporary value is now the set's value too, marked changed.
      ST_DTH_DATASET& d = stDthPar.stParBlk[a.uwParBlkIdx];
      if (d.unControl.ul & DTH_CTRL_TEMP) {
        if (!IsList(NbOf(a.uwParBlkIdx))) {
          d.slData[a.uwParameterSatz] = a.unData.slData;
          DthCheckFastIdBlock(a.unParameterNr.ulIdNr, a.uwParameterSatz, a.unData.slData);
        }
        d.unControl.ul &= ~DTH_CTRL_TEMP;
        DthMarkChanged(a.uwParBlkIdx, DthIsDriveGlobal(NbOf(a.uwParBlkIdx)) ? 0xFu : (1u << a.uwParameterSatz));
      }
      a.uwSaveIdx = static_cast<UNS16>(a.uwParBlkIdx + 1);
      in.uwZustand1 = SV_NEXT;
      return SaveNext();
    }
    default: return SaveEnd(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// DTH_RESTORE_WRITEABLE_DATA
// ---------------------------------------------------------------------------

namespace {

UNS32 Rd32(const UNS08* p) { return UNS32(p[0]) | (UNS32(p[1]) << 8) | (UNS32(p[2]) << 16) | (UNS32(p[3]) << 24); }

// The stored image's directory against the RAM table: every image entry has
// the RAM entry of the same place with the same number and kind.
bool Matches(const UNS08* pubImg) {
  UNS16 uwCount = 0;
  std::memcpy(&uwCount, pubImg + 2, 2);
  if (uwCount > stDthPar.uwEntryCnt) return false;
  for (UNS16 k = 0; k < uwCount; ++k) {
    const UNS08* e = pubImg + DTH_DIR_START + 12 * k;
    const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    if (Rd32(e) != d.stDbVerw.ulParameterNr || Rd32(e + 8) != d.stDbVerw.ulOffset) return false;
    if (!DthIsStored(NbOf(k))) return false;
  }
  return true;
}

void Reload(const UNS08* pubImg) {
  UNS16 uwCount = 0;
  std::memcpy(&uwCount, pubImg + 2, 2);
  for (UNS16 k = 0; k < uwCount; ++k) {
    ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    const NORMBLK& nb = NbOf(k);
    const UNS32 sets = DthSetCount(nb);
    const UNS32 off = d.stDbVerw.ulOffset;
    if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
      for (UNS32 s = 0; s < sets; ++s) {
        UNS32 raw = Rd32(pubImg + off + 4 * s);
        if (nb.sl_attribut.b_laenge() == LAENGE_2) {
          raw = nb.sl_attribut.b_typ() == TYP_SIGNED ? UNS32(SGN32(SGN16(raw & 0xFFFF))) : (raw & 0xFFFFu);
        }
        d.slData[s] = static_cast<SGN32>(raw);
      }
      // No temporary value survives; the temporary copy follows the active set.
      d.slDataTemp = d.slData[sets == 1 ? 0 : stDth.uwActParSet];
    } else {
      const UNS16 mx = DthListMaxLen(d.stDbVerw.ulParameterNr);
      for (UNS32 s = 0; s < sets; ++s) {
        if (d.pvListe[s] == nullptr) continue;
        std::memset(d.pvListe[s], 0, mx);
        std::memcpy(d.pvListe[s], pubImg + off + s * mx, mx);
      }
    }
    const UNS32 parSet = nb.st_manag_erw.b_instanz() ? 0x3u : nb.st_manag.b_antrglob() ? 0x1u : 0xFu;
    d.unControl.ul &= ~(DTH_CTRL_TEMP | DTH_CTRL_PARSET_MASK);
    DthMarkChanged(k, parSet);
  }
  DthSetFastIdBlock();
}

}  // namespace

SGN16 RestoreWritableData(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  auto end = [&](SGN16 c) {
    in.uwZustand1 = 0;
    if (c == 0) return MODUL_STEP_DONE;
    return DthJobFail(c);
  };
  if (in.uwZustand1 == 0) {
    DthFreeIn();
    if (!DthSendI2cRead(0, DTH_IMAGE_BYTES)) return end(MODUL_ALLOC_FREE);
    in.uwZustand1 = 1;
    return MODUL_STEP_BUSY;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  if (pst == nullptr) return end(MODUL_AUFTRAG_ERR);
  const SGN16 r = pst->stJob.swAttribut;
  if (r == MODUL_BESETZT) {
    DthFreeIn();
    return DthSendI2cRead(0, DTH_IMAGE_BYTES) ? MODUL_STEP_BUSY : end(MODUL_ALLOC_FREE);
  }
  if (r < 0) return end(MODUL_AUFTRAG_ERR);
  const UNS08* pubImg = reinterpret_cast<ST_MESSAGE_I2C*>(pst)->stI2cData.ubData;
  UNS16 uwCount = 0;
  std::memcpy(&uwCount, pubImg + 2, 2);
  // The image must pass the start-up's check and match the RAM table;
  // otherwise nothing is reloaded.
  const bool ok = stDth.boDatabaseErr == 0 && pstDthActive != nullptr &&
                  DthCheckImage(*pstDthActive, DthGetSignifikanz(), pubImg) == EnDthImage::Valid && Matches(pubImg);
  if (ok && uwCount > 0) Reload(pubImg);
  DthFreeIn();
  return end(ok ? 0 : DthAnswerCode(DTH_ACC_UNKNOWN));
}

}  // namespace sysfw
