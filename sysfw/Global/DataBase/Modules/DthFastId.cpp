// The ID-transfer block and the parameter-set block of the DataBase module:
// built at start-up, the first kept current by every stored scalar write,
// and the list functions of P-0-1285 and P-0-0177, which hand the client's
// request to the DataBaseServer.
#include <cstring>

#include "Global/DataBase/Modules/DthListe.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"

namespace sysfw {

ST_FASTIDTRANSFER stIdTransfer;
ST_REMIDTRANSFER stRemIdTransfer;

namespace {

UNS08 LengthCode(const NORMBLK& nb) { return static_cast<UNS08>(nb.sl_attribut.b_laenge()); }

bool IsDefault(const NORMBLK& nb, SGN32 slValue) {
  if (nb.sl_attribut.b_laenge() == LAENGE_2) return (slValue & 0xFFFF) == (nb.u_dat.sl_datum & 0xFFFF);
  return slValue == nb.u_dat.sl_datum;
}

UNS16 EntryId(UNS32 ulIdNr, UNS32 ulSet) { return static_cast<UNS16>((ulIdNr & 0x8FFFu) | (ulSet << 12)); }

}  // namespace

bool DthIsTransferable(UNS32 ulIdNr) {
  if (!DthIsFastTransfer(ulIdNr)) return false;
  const UNS16 i = DthGetParameterIndex(ulIdNr);
  return i != DTH_NOT_FOUND && !pstDthActive->pstNormBlk[i].sl_attribut.b_fkt();
}

// The block from the RAM table: placeholders of the parameters that are
// never transferred, every set of the writable values that are no RAM
// scalar, and every set of a writable RAM scalar that differs from its default.
SGN16 DthSetFastIdBlock() {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  const ST_DTH_VARIANT* v = pstDthActive;
  for (ST_IDBLK& e : t.stIdBlk) e.uwParBlkIdx = 0xFFFF;
  t.uwAnzBlk = 0;
  if (v == nullptr) return 2;
  const LISTE_2B& l = *v->pstParameterListe;
  UNS32 n = 0;
  for (UNS32 i = 0; i < DthParameterCount(l) && n < DTH_ID_BLOCK; ++i) {
    const UNS32 id = l.uw_listele[i];
    const NORMBLK& nb = v->pstNormBlk[i];
    if (!DthIsTransferable(id)) {
      t.stIdBlk[n++] = {EntryId(id, 0), 0xFFFF, 0, 0};
      continue;
    }
    // Read-only values would stop every write-back: left out, as lists
    // whose handler takes no writes.
    if (!nb.st_manag.b_schreiben()) continue;
    const UNS32 ulKind = nb.st_manag.b_idtyp();
    if ((ulKind == IDTYP_LISTE || ulKind == IDTYP_RAM_LISTE) && !DthListStoresWrites(id)) continue;
    const UNS32 sets = DthSetCount(nb);
    if (nb.st_manag.b_idtyp() != IDTYP_RAM) {
      for (UNS32 s = 0; s < sets && n < DTH_ID_BLOCK; ++s) t.stIdBlk[n++] = {EntryId(id, s), 0xFFFF, LengthCode(nb), 0};
      continue;
    }
    const UNS16 k = DthRamIndex(id);
    if (k == DTH_NOT_FOUND) {
      t.uwAnzBlk = static_cast<UNS16>(n);
      return 2;
    }
    for (UNS32 s = 0; s < sets && n < DTH_ID_BLOCK; ++s) {
      if (!IsDefault(nb, stDthPar.stParBlk[k].slData[s])) t.stIdBlk[n++] = {EntryId(id, s), k, LengthCode(nb), 0};
    }
  }
  t.uwAnzBlk = static_cast<UNS16>(n);
  return n >= DTH_ID_BLOCK ? 2 : 0;
}

UNS16 DthCheckFastIdBlock(UNS32 ulIdNr, UNS16 uwSet, SGN32 slValue) {
  ST_FASTIDTRANSFER& t = stIdTransfer;
  if (pstDthActive == nullptr || !DthIsTransferable(ulIdNr)) return 0;
  const UNS16 k = DthRamIndex(ulIdNr);
  if (k == DTH_NOT_FOUND) return 2;
  const NORMBLK& nb = DthNb(stDthPar.stParBlk[k].uwNormBlkIdx);
  if (!nb.st_manag.b_schreiben() || nb.st_manag.b_idtyp() != IDTYP_RAM) return 0;
  const UNS16 uwId = EntryId(ulIdNr, uwSet);
  const bool boDefault = IsDefault(nb, slValue);
  for (UNS32 i = 0; i < t.uwAnzBlk; ++i) {
    if (t.stIdBlk[i].uwId == uwId) {
      t.stIdBlk[i].ubAttribut = boDefault ? 255 : LengthCode(nb);
      return 0;
    }
  }
  if (boDefault) return 0;
  if (t.uwAnzBlk >= DTH_ID_BLOCK) {
    DthSetFastIdBlock();
    if (t.uwAnzBlk >= DTH_ID_BLOCK) {
      QDX_SetError(ERR_SRC_DTH, 9, KONFIG_FEHLER, 34053, 1, 0, 0);
      return 2;
    }
    return 0;  // the rebuilt block holds it
  }
  t.stIdBlk[t.uwAnzBlk++] = {uwId, k, LengthCode(nb), 0};
  return 0;
}

// Every stored writable parameter, one entry per set, in list order.
SGN16 DthSetRemIdBlock() {
  ST_REMIDTRANSFER& t = stRemIdTransfer;
  t.uwAnzBlk = 0;
  const ST_DTH_VARIANT* v = pstDthActive;
  if (v == nullptr) return 2;
  const LISTE_2B& l = *v->pstParameterListe;
  UNS32 n = 0;
  for (UNS32 i = 0; i < DthParameterCount(l); ++i) {
    const NORMBLK& nb = v->pstNormBlk[i];
    if (!nb.st_manag.b_schreiben() || !DthIsStored(nb)) continue;
    for (UNS32 s = 0; s < DthSetCount(nb); ++s) {
      if (n >= DTH_REM_BLOCK) return 2;
      t.stExtIdBlk[n++] = {l.uw_listele[i] | (s << 12), LengthCode(nb), 0};
    }
  }
  t.uwAnzBlk = static_cast<UNS16>(n);
  return 0;
}

// ---------------------------------------------------------------------------
// List functions of P-0-1285 and P-0-0177
// ---------------------------------------------------------------------------

namespace {

// The request to the DataBaseServer: the read job, or the write job with
// the client's list.
bool SendTransfer(SGN16 swJob, bool boWrite) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  UNS16 uwLen = 0;
  if (boWrite) {
    uwLen = DthListCur(a.punData);
    if (uwLen > DTH_TRANSFER_MAX) uwLen = DTH_TRANSFER_MAX;
  }
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstServerEntry, DTH_BIG_ANSWER_BYTES, MODUL_JOB_LEN + uwLen, swJob);
  if (pst == nullptr) return false;
  if (boWrite) std::memcpy(DthPayload(pst), a.punData, uwLen);
  return DthSend(stDth.pstServerEntry, pst);
}

// Both lists: 0, 1 waiting, else the failure code; fnFail gives the code
// of a refused answer.
UNS16 Transfer(SGN16 swRead, SGN16 swWrite, UNS16 (*pfRefused)(SGN16)) {
  ST_DB_AUFTRAG& a = DthAuftrag();
  ST_DTH_INSTANCE& in = DthInst();
  const bool boWrite = a.uwReadWrite != 0;
  if (in.uwZustand3 == 0) {
    if (!boWrite && !DthBigAnswer()) return DTH_ACC_FAILED;
    if (!SendTransfer(boWrite ? swWrite : swRead, boWrite)) {
      DthFreeIn();
      return boWrite ? DTH_ACC_NOT_ALLOWED : DTH_ACC_FAILED;
    }
    // A write keeps the client's request for a repetition.
    if (boWrite) DthKeepRequest();
    in.uwZustand3 = 1;
    return 1;
  }
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstServerEntry);
  if (pst == nullptr) {
    in.uwZustand3 = 0;
    return DTH_ACC_NOT_ALLOWED;
  }
  const SGN16 r = pst->stJob.swAttribut;
  if (r == MODUL_BESETZT) {
    DthFreeIn();
    if (!SendTransfer(boWrite ? swWrite : swRead, boWrite)) return DTH_ACC_NOT_ALLOWED;
    return 1;
  }
  in.uwZustand3 = 0;
  if (r < 0) {
    DthFreeIn();
    return pfRefused(r);
  }
  if (!boWrite) {
    UNS16 uwLen = DthListCur(DthPayload(pst));
    if (uwLen > a.ulRoom) uwLen = 0;
    std::memcpy(a.punData, DthPayload(pst), uwLen);
    a.ulDataLen = uwLen;
  }
  DthFreeIn();
  return 0;
}

UNS16 Refused1285(SGN16) { return DTH_ACC_NOT_ALLOWED; }
// The DataBaseServer's code reaches the client unchanged (-(10 + n) = e).
UNS16 Refused177(SGN16 e) { return static_cast<UNS16>(-10 - e); }

}  // namespace

UNS16 iDbListe34053(ST_DTH*) { return Transfer(DTH2_RD_TRANSFERLIST, DTH2_WR_TRANSFERLIST, Refused1285); }
UNS16 iDbListe32945(ST_DTH*) { return Transfer(DTH2_RD_REMPARAMSLIST, DTH2_WR_REMPARAMSLIST, Refused177); }

}  // namespace sysfw
