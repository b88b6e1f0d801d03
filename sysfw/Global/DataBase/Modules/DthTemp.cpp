// Change tracking of the DataBase module: the marks a write sets, the check
// for pending changes, the system update that sends the changes to every
// module that subscribes to them, the parameter-set change, a client's
// temporary mode with its immediate Update, and the saving of temporary values.
#include <cstring>
#include <initializer_list>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"

namespace sysfw {

namespace {

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

constexpr UNS32 UPDATE_BYTES = sizeof(ST_MESSAGE_UPDATE);
// What is left of a large block behind the Update's head. SendUpdate hands it to the list handler
// as ulRoom, the room for the list data.
constexpr UNS32 UPDATE_LIST_ROOM = DTH_BIG_ANSWER_BYTES - offsetof(ST_MESSAGE_UPDATE, stUpdate.unData);

const NORMBLK& NbOf(UNS16 k) { return DthNb(stDthPar.stParBlk[k].uwNormBlkIdx); }
bool IsList(const NORMBLK& nb) {
  const UNS32 t = nb.st_manag.b_idtyp();
  return t == IDTYP_LISTE || t == IDTYP_RAM_LISTE;
}
// The change marks of the four parameter sets as a mask shifted down to bits 0 to 3: a change in
// set 2 alone gives 4.
UNS32 ParSet(const ST_DTH_DATASET& d) { return (d.unControl.ul & DTH_CTRL_PARSET_MASK) >> DTH_CTRL_PARSET_SHIFT; }

// Null for an index at or beyond either limit. DirCount cuts off at the same two limits, so loops
// that run below DirCount use the entry without a null check.
ST_MODUL_DIRECTORY_ENTRY* DirEntry(UNS16 i) {
  ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  return i < pstDir->ulCount && i < MODUL_DIRECTORY_MAX ? &pstDir->stModulEntry[i] : nullptr;
}
UNS16 DirCount() {
  const ST_MODUL_DIRECTORY* pstDir = stDth.stModul.pstModulDir;
  return static_cast<UNS16>(pstDir->ulCount < MODUL_DIRECTORY_MAX ? pstDir->ulCount : MODUL_DIRECTORY_MAX);
}

// An Update for a module, header filled; null without memory.
ST_MESSAGE_UPDATE* NewUpdate(ST_MODUL_DIRECTORY_ENTRY* e, UNS32 ulBytes, UNS32 ulLen) {
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_UPDATE*>(QDX_MemAlloc(ulBytes, &ubErr));
  if (pst == nullptr) return nullptr;
  // A large block is cleared only over the Update's head and the first 8 bytes behind it. The rest
  // of the list area keeps old contents until the list handler fills it.
  std::memset(pst, 0, ulBytes < DTH_BIG_ANSWER_BYTES ? ulBytes : sizeof(ST_MESSAGE_UPDATE) + 8);
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), e->ulModulNumber, DthOwnBox(), Inst().uwIndex, ulLen,
                  MODUL_UPDATE, 0);
  return pst;
}

bool PostUpdate(ST_MODUL_DIRECTORY_ENTRY* e, ST_MESSAGE_UPDATE* pst) {
  // Counted before the post, so the counter holds attempts: repeats after a busy answer and posts
  // that fail are included.
  ++stDth.stCounters.ulUpdatesSent;
  return QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), pst) == OS_NO_ERR;
}

// A module's input list row holds the identifier.
bool Subscribes(const ST_MODUL_DIRECTORY_ENTRY* e, UNS16 uwRow, UNS32 ulIdNr) {
  const ST_MODUL_PARA_IN* p = e->pstParameterIn;
  // Only rows 0 and 1 exist; a module without an input list, or a higher row, subscribes to
  // nothing. The scan stops at 255 columns even if uwCnt is larger.
  if (p == nullptr || uwRow > 1) return false;
  for (UNS32 j = 0; j < p->uwCnt && j < 255; ++j) {
    if (p->ulParameterNr[uwRow][j] == ulIdNr) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Change marks
// ---------------------------------------------------------------------------

void DthMarkChanged(UNS16 k, UNS32 ulSetMask) {
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  // The set bits are added to those already there, so changes to several sets collect until an
  // update clears them. Bits of the mask above the fourth are cut off so that they can't spill
  // into the neighbouring control bits.
  d.unControl.ul |= DTH_CTRL_CHANGED | ((ulSetMask & 0xFu) << DTH_CTRL_PARSET_SHIFT);
  DthTouch(k);
}

// Marks the limits that go with a scaling identifier, since they must be sent again when the
// scaling changes although their own stored value did not. S-121 to S-123 stand in both tables and
// therefore mark all four limits; an identifier in neither table marks nothing and returns 0. A
// limit missing from the RAM table gives DTH_ACC_FAILED, and limits marked before it stay marked.
UNS16 DthMarkDependent(UNS32 ulIdNr, UNS16 uwSet) {
  constexpr UNS32 torqueScale[] = {IdS(86), IdS(93), IdS(94), IdS(121), IdS(122), IdS(123), IdP(3)};
  constexpr UNS32 velocityScale[] = {IdS(44), IdS(45), IdS(46), IdS(121), IdS(122), IdS(123)};
  auto mark = [&](const UNS32* ids, UNS32 n, UNS32 a, UNS32 b) -> bool {
    bool hit = false;
    for (UNS32 i = 0; i < n; ++i) hit |= ids[i] == ulIdNr;
    // True means that nothing failed, so an identifier outside this table counts as success.
    if (!hit) return true;
    for (UNS32 id : {a, b}) {
      const UNS16 k = DthRamIndex(id);
      if (k == DTH_NOT_FOUND) return false;
      // A drive-global limit is marked for all four sets, another one only for the set written:
      // set 2 gives the mask 4.
      DthMarkChanged(k, DthIsDriveGlobal(NbOf(k)) ? 0xFu : (1u << uwSet));
    }
    return true;
  };
  if (!mark(torqueScale, 7, IdS(82), IdS(83))) return DTH_ACC_FAILED;
  if (!mark(velocityScale, 6, IdS(38), IdS(39))) return DTH_ACC_FAILED;
  return 0;
}

// Answers with a bit mask: bit 0 for a change that concerns the active set, bit 1 for a temporary
// value, so 3 means both. A waiting parameter-set change reports 1 without looking at the entries,
// which leaves bit 1 unset even if temporary values exist.
SGN16 CheckUpdate(ST_MODUL_DATA*) {
  DthFreeIn();
  UNS32 ul = 0;
  if (stDth.boChangeParSet) {
    ul = 1;
  } else {
    const UNS32 ulActive = 1u << stDth.uwActParSet;
    for (UNS32 k = 0; k < stDthPar.uwEntryCnt; ++k) {
      const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
      // A change made only in an inactive set is not reported, because the set's bit must match
      // the active one.
      if ((d.unControl.ul & DTH_CTRL_CHANGED) && (ParSet(d) & ulActive)) ul |= 1;
      if (d.unControl.ul & DTH_CTRL_TEMP) ul |= 2;
    }
  }
  // Without an output message the result is dropped and the job still ends as done.
  if (ST_MESSAGE_DTH* pstOut = DthOut()) {
    pstOut->unDth.unCheckUpdateRet.ulData = ul;
    pstOut->stJob.ulLen = MODUL_JOB_LEN + 4;
  }
  return MODUL_STEP_DONE;
}

// Only prepares the change: the entries are marked for the coming set, while uwActParSet stays as
// it is until SystemUpdate starts. Drive-global entries are left out because their value doesn't
// depend on the set.
SGN16 ChangeParSet(ST_MODUL_DATA*) {
  DthFreeIn();
  for (UNS16 k = 0; k < stDthPar.uwEntryCnt; ++k) {
    // The mask with 3 keeps the set within 0 to 3 and must match the one in SystemUpdate, or the
    // marks would belong to a different set than the one activated.
    if (!NbOf(k).st_manag.b_antrglob()) DthMarkChanged(k, 1u << (stDth.uwParSetMirror & 3u));
  }
  stDth.boChangeParSet = 1;
  return MODUL_STEP_DONE;
}

// ---------------------------------------------------------------------------
// System update
// ---------------------------------------------------------------------------

namespace {

// Steps of the system update (uwZustand1).
enum : UNS16 { SU_START = 0, SU_ANSWER = 1, SU_LIST = 2 };

// The change count when the walk began: what changed later keeps its marks.
UNS32 ulWalkSeq[DTH_CLIENTS];

// The next Update the walk must send, from its position; false at the end.
// Sets uwParBlkIdx and uwParSet.
bool NextUpdate() {
  ST_DB_SYSTEMUPDATE& w = Inst().stDbSysUpdate;
  const bool boCoe = stApi.uwBusTyp == BUS_TYP_COE;
  // None of the loops initialises its index: each call resumes at the module and parameter last
  // sent. Stepping to another parameter or module clears uwParSetMask, which holds the sets
  // already sent for the current position.
  for (; w.uwModulDirIdx < DirCount(); ++w.uwModulDirIdx, w.uwParameterIdx = 0, w.uwParSetMask = 0) {
    const ST_MODUL_DIRECTORY_ENTRY* e = DirEntry(w.uwModulDirIdx);
    const ST_MODUL_PARA_IN* pin = e->pstParameterIn;
    if (pin == nullptr) continue;
    for (; w.uwParameterIdx < pin->uwCnt && w.uwParameterIdx < 255; ++w.uwParameterIdx, w.uwParSetMask = 0) {
      const UNS16 k = DthRamIndex(pin->ulParameterNr[0][w.uwParameterIdx]);
      if (k == DTH_NOT_FOUND) continue;
      ST_DTH_DATASET& d = stDthPar.stParBlk[k];
      const NORMBLK& nb = NbOf(k);
      const bool boChanged = (d.unControl.ul & DTH_CTRL_CHANGED) != 0;
      w.uwParBlkIdx = k;
      if (boChanged && nb.st_manag_erw.b_instanz()) {
        // An instance parameter goes out once per set that is changed, listed in the module's
        // uwComInstance and not yet sent. With changes in sets 0 and 1 (3) and uwComInstance 2,
        // only set 1 is sent; after its answer the mask is 2, nothing remains and the walk moves
        // on.
        const UNS32 ulSets = ParSet(d) & e->uwComInstance & ~static_cast<UNS32>(w.uwParSetMask);
        for (UNS16 s = 0; s < 4; ++s) {
          if (ulSets & (1u << s)) {
            w.uwParSet = s;
            return true;
          }
        }
        continue;
      }
      if (w.uwParSetMask != 0) continue;  // sent
      if (boChanged && nb.st_manag.b_antrglob()) {
        // Set 0 holds the value of a drive-global entry; the temporary copy is brought level with
        // it before sending.
        d.slDataTemp = d.slData[0];
        w.uwParSet = 0;
        return true;
      }
      // Two reasons to send the active set: it was changed, or an unchanged entry still carries a
      // temporary value that the modules must replace. With CoE the second reason doesn't apply
      // and the temporary value stays.
      if ((boChanged && (ParSet(d) & (1u << stDth.uwActParSet))) ||
          (!boChanged && (d.unControl.ul & DTH_CTRL_TEMP) && !boCoe)) {
        // The temporary value of a bus other than CoE is dropped: the permanent one is sent.
        d.slDataTemp = d.slData[stDth.uwActParSet];
        w.uwParSet = stDth.uwActParSet;
        return true;
      }
    }
  }
  return false;
}

SGN16 UpdateFailed(SGN16 swCode) {
  ST_DTH_INSTANCE& in = Inst();
  const ST_DB_SYSTEMUPDATE& w = in.stDbSysUpdate;
  // The walk position must be read here, before the reset below: w refers to that same record. The
  // change marks are not touched, so the next system update sends the entries again from the
  // start.
  QDX_SetError(ERR_SRC_DTH, 15, KONFIG_FEHLER, w.uwModulDirIdx, stDthPar.stParBlk[w.uwParBlkIdx].stDbVerw.ulParameterNr,
               0, 0);
  QDX_FreeMessage(reinterpret_cast<ST_MESSAGE_DEFAULT**>(&in.stDbAuftrag.pstMessage));
  in.stDbSysUpdate = ST_DB_SYSTEMUPDATE{};
  in.uwZustand1 = 0;
  return DthJobFail(swCode);
}

// The walk is through: the marks of what it covered are cleared.
SGN16 UpdateDone() {
  ST_DTH_INSTANCE& in = Inst();
  const bool boCoe = stApi.uwBusTyp == BUS_TYP_COE;
  for (UNS16 k = 0; k < stDthPar.uwEntryCnt; ++k) {
    ST_DTH_DATASET& d = stDthPar.stParBlk[k];
    // An equal count belongs to the walk. Without this test a value written after its Update had
    // gone out would lose its mark and never reach the modules.
    if (d.ulChangeSeq > ulWalkSeq[in.uwIndex]) continue;  // changed while the walk waited
    if (!boCoe) d.unControl.ul &= ~DTH_CTRL_TEMP;
    if (d.unControl.ul & DTH_CTRL_CHANGED) {
      const NORMBLK& nb = NbOf(k);
      if (!nb.st_manag.b_antrglob() && !nb.st_manag_erw.b_instanz()) {
        // Only the active set's bit goes: with sets 1 and 2 marked (6) and set 1 active, 4
        // remains.
        d.unControl.ul &= ~(1u << (DTH_CTRL_PARSET_SHIFT + stDth.uwActParSet));
      } else {
        d.unControl.ul &= ~DTH_CTRL_PARSET_MASK;
      }
      d.unControl.ul &= ~DTH_CTRL_CHANGED;
    }
  }
  in.stDbSysUpdate = ST_DB_SYSTEMUPDATE{};
  in.uwZustand1 = 0;
  ++stDth.stCounters.ulSystemUpdates;
  return MODUL_STEP_DONE;
}

// Posts the list Update read into the block; the walk waits for the answer.
SGN16 PostListUpdate() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  auto* pst = reinterpret_cast<ST_MESSAGE_UPDATE*>(a.pstMessage);
  // The block is given up before the post, so that UpdateFailed, which frees what pstMessage
  // holds, can't free a message already handed over.
  a.pstMessage = nullptr;
  if (!PostUpdate(DirEntry(in.stDbSysUpdate.uwModulDirIdx), pst)) return UpdateFailed(MODUL_ALLOC_FREE);
  in.uwZustand1 = SU_ANSWER;
  return MODUL_STEP_BUSY;
}

// Called once by SendUpdate and then for each further message in step SU_LIST, until the handler
// no longer returns 1 for waiting.
SGN16 ReadListForUpdate() {
  const UNS16 n = iReadWriteListe(&stDth);
  if (n == 1) return MODUL_STEP_BUSY;
  if (n != 0) return UpdateFailed(MODUL_AUFTRAG_ERR);
  return PostListUpdate();
}

// Sends the Update the walk stands at.
SGN16 SendUpdate() {
  ST_DTH_INSTANCE& in = Inst();
  const ST_DB_SYSTEMUPDATE& w = in.stDbSysUpdate;
  ST_MODUL_DIRECTORY_ENTRY* e = DirEntry(w.uwModulDirIdx);
  const ST_DTH_DATASET& d = stDthPar.stParBlk[w.uwParBlkIdx];
  const NORMBLK& nb = NbOf(w.uwParBlkIdx);
  // A list whose maximum length is 0 is sent like a scalar, in a small block.
  const bool boList = IsList(nb) && DthListMaxLen(d.stDbVerw.ulParameterNr) != 0;
  ST_MESSAGE_UPDATE* pst = NewUpdate(e, boList ? DTH_BIG_ANSWER_BYTES : UPDATE_BYTES, 48);
  if (pst == nullptr) return UpdateFailed(MODUL_ALLOC_FREE);
  pst->stUpdate.uwParameterTyp = 0;
  pst->stUpdate.uwTemp = 0;
  pst->stUpdate.unParameterNr = d.stDbVerw.ulParameterNr;
  pst->stUpdate.unAttribut = nb.sl_attribut.ul;
  pst->stUpdate.uwParSet = w.uwParSet;
  if (!boList) {
    pst->stUpdate.unData.slData = d.slData[w.uwParSet];
    if (!PostUpdate(e, pst)) return UpdateFailed(MODUL_ALLOC_FREE);
    in.uwZustand1 = SU_ANSWER;
    return MODUL_STEP_BUSY;
  }
  // A list: read by its handler into the Update.
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  a = ST_DB_AUFTRAG{};
  a.unParameterNr.ulIdNr = d.stDbVerw.ulParameterNr;
  a.uwParameterSatz = w.uwParSet;
  a.uwParameterSatzMirror = w.uwParSet;
  a.uwElementNr = 7;
  a.uwNormBlkIdx = d.uwNormBlkIdx;
  a.uwParBlkIdx = w.uwParBlkIdx;
  a.boListe = 1;
  // The handler writes straight into the message, so no copy is needed afterwards; ulRoom tells it
  // where the block ends. Until the post, pstMessage holds the block so that a failure can free
  // it.
  a.punData = reinterpret_cast<UN_DTH_DATUM*>(&pst->stUpdate.unData);
  a.ulRoom = UPDATE_LIST_ROOM;
  a.pstMessage = reinterpret_cast<ST_MESSAGE_DTH*>(pst);
  // The handler's sub-steps are zeroed only here, before its first call. The later calls from
  // SU_LIST must find them as the handler left them.
  in.uwZustand5 = 0;
  in.uwZustand3 = 0;
  in.uwZustand1 = SU_LIST;
  return ReadListForUpdate();
}

SGN16 UpdateAnswer() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_SYSTEMUPDATE& w = in.stDbSysUpdate;
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(DirEntry(w.uwModulDirIdx));
  if (pst == nullptr) return UpdateFailed(MODUL_AUFTRAG_ERR);
  // The result is copied out first because the next call releases the message it stands in.
  const SGN16 r = pst->stJob.swAttribut;
  DthFreeIn();
  // The module was busy: the same Update is sent again, and uwParSetMask stays unchanged because
  // the set has not been delivered.
  if (r == MODUL_BESETZT) {
    ++stDth.stCounters.ulUpdatesRepeated;
    return SendUpdate();
  }
  if (r < 0) return UpdateFailed(MODUL_AUFTRAG_ERR);
  // Must come before NextUpdate, which would otherwise find the same set again and send it without
  // end. Set 2 adds the bit 4.
  w.uwParSetMask = static_cast<UNS16>(w.uwParSetMask | (1u << w.uwParSet));
  if (!NextUpdate()) return UpdateDone();
  return SendUpdate();
}

}  // namespace

SGN16 SystemUpdate(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  switch (in.uwZustand1) {
    case SU_START:
      DthFreeIn();
      // The set change takes effect before the walk, since NextUpdate compares the marks left by
      // ChangeParSet with the active set.
      if (stDth.boChangeParSet) {
        stDth.uwActParSet = stDth.uwParSetMirror & 3u;
        stDth.uwBitMaskParSet = static_cast<UNS16>(1u << stDth.uwActParSet);
        stDth.boChangeParSet = 0;
      }
      in.stDbSysUpdate = ST_DB_SYSTEMUPDATE{};
      // Taken before the first entry is looked at, so that any later change counts as newer than
      // the walk.
      ulWalkSeq[in.uwIndex] = stDth.ulChangeSeq;
      if (!NextUpdate()) return UpdateDone();
      return SendUpdate();
    case SU_ANSWER: return UpdateAnswer();
    case SU_LIST: return ReadListForUpdate();
    default: return UpdateFailed(MODUL_DEFAULT);
  }
}

// ---------------------------------------------------------------------------
// Temporary mode: a scalar written and sent at once
// ---------------------------------------------------------------------------

namespace {

// The next subscriber of the written identifier from a.uwModulIdx; false at the end.
bool NextSubscriber() {
  ST_DB_AUFTRAG& a = Auftrag();
  for (; a.uwModulIdx < DirCount(); ++a.uwModulIdx) {
    if (Subscribes(DirEntry(a.uwModulIdx), a.uwParameterTyp, a.unParameterNr.ulIdNr)) return true;
  }
  return false;
}

// What a temporary write replaced, per client: put back when a subscriber
// refuses the value, so that a failed write leaves the value it found (a
// later save would otherwise make the refused value permanent).
struct ST_TEMP_UNDO {
  SGN32 slOld;
  UNS32 ulOldTemp;  // the entry's temporary mark before the write
  UNS16 uwParBlk;   // the entry, DTH_NOT_FOUND for the two setpoints
};
ST_TEMP_UNDO stTempUndo[DTH_CLIENTS];

// Must run before the new value is stored. For the two setpoints, which are kept in stApi, there
// is no temporary mark to remember and ulOldTemp is not used.
void KeepForUndo(UNS32 id, UNS16 k) {
  ST_TEMP_UNDO& u = stTempUndo[Inst().uwIndex];
  u.uwParBlk = k;
  if (id == IdS(36)) {
    u.slOld = stApi.stSollIst.slNsetPara;
  } else if (id == IdS(80)) {
    u.slOld = stApi.stSollIst.swTorquePara;
  } else {
    u.slOld = stDthPar.stParBlk[k].slDataTemp;
    u.ulOldTemp = stDthPar.stParBlk[k].unControl.ul & DTH_CTRL_TEMP;
  }
}

UNS16 TempWriteFailed() {
  const ST_TEMP_UNDO& u = stTempUndo[Inst().uwIndex];
  const UNS32 id = Auftrag().unParameterNr.ulIdNr;
  if (id == IdS(36)) {
    stApi.stSollIst.slNsetPara = u.slOld;
  } else if (id == IdS(80)) {
    stApi.stSollIst.swTorquePara = static_cast<SGN16>(u.slOld);
  } else if (u.uwParBlk < stDthPar.uwEntryCnt) {
    ST_DTH_DATASET& d = stDthPar.stParBlk[u.uwParBlk];
    d.slDataTemp = u.slOld;
    // An entry that was already temporary before the write keeps its mark; otherwise the mark set
    // by this write goes.
    d.unControl.ul = (d.unControl.ul & ~DTH_CTRL_TEMP) | u.ulOldTemp;
  }
  return DTH_ACC_FAILED;
}

UNS16 SendTempUpdate() {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_MODUL_DIRECTORY_ENTRY* e = DirEntry(a.uwModulIdx);
  ST_MESSAGE_UPDATE* pst = NewUpdate(e, UPDATE_BYTES, 28);
  if (pst == nullptr) return DTH_ACC_FAILED;
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  pst->stUpdate.uwParameterTyp = a.uwParameterTyp;
  pst->stUpdate.uwTemp = 1;
  pst->stUpdate.unParameterNr = a.unParameterNr.ulIdNr;
  pst->stUpdate.unAttribut = nb.sl_attribut.ul;
  // A 2-byte value travels with its upper half zero: -1 is sent as 0x0000FFFF.
  pst->stUpdate.unData.ulData = nb.sl_attribut.b_laenge() == LAENGE_2 ? (a.unData.ulData & 0xFFFFu) : a.unData.ulData;
  if (!PostUpdate(e, pst)) return DTH_ACC_FAILED;
  Inst().uwZustand2 = 1;
  return 1;
}

}  // namespace

// The first call stores the value and sends it to the first subscriber; each later call takes one
// answer and goes on to the next module. Returns 1 while an answer is awaited, 0 when all
// subscribers have accepted or there are none, else an error code.
UNS16 iWriteTempData(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand2 == 0) {
    DthFreeIn();
    const UNS32 id = a.unParameterNr.ulIdNr;
    if (id == IdS(36)) {
      KeepForUndo(id, DTH_NOT_FOUND);
      stApi.stSollIst.slNsetPara = a.unData.slData;
    } else if (id == IdS(80)) {
      KeepForUndo(id, DTH_NOT_FOUND);
      stApi.stSollIst.swTorquePara = static_cast<SGN16>(a.unData.slData);
    } else {
      const UNS16 k = DthRamIndex(id);
      // With a database error an unknown identifier is accepted without effect instead of being
      // refused.
      if (k == DTH_NOT_FOUND) return stDth.boDatabaseErr ? 0 : DTH_ACC_UNKNOWN;
      KeepForUndo(id, k);
      // A 2-byte value is kept sign- or zero-extended, as the permanent ones.
      const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
      SGN32 v = a.unData.slData;
      if (nb.sl_attribut.b_laenge() == LAENGE_2) {
        // The lower half 0xFFFF becomes -1 for a signed type and 65535 for any other.
        v = nb.sl_attribut.b_typ() == TYP_SIGNED ? SGN32(SGN16(v & 0xFFFF)) : SGN32(v & 0xFFFF);
      }
      stDthPar.stParBlk[k].slDataTemp = v;
      stDthPar.stParBlk[k].unControl.ul |= DTH_CTRL_TEMP;
      DthTouch(k);
    }
    a.uwModulIdx = 0;
  } else {
    ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(DirEntry(a.uwModulIdx));
    if (pst == nullptr) return TempWriteFailed();
    const SGN16 r = pst->stJob.swAttribut;
    DthFreeIn();
    if (r == MODUL_BESETZT) {
      ++stDth.stCounters.ulUpdatesRepeated;
      // uwModulIdx is unchanged, so the busy module gets the same value again.
      return SendTempUpdate() == DTH_ACC_FAILED ? TempWriteFailed() : 1;
    }
    if (r < 0) return TempWriteFailed();
    ++a.uwModulIdx;
  }
  if (!NextSubscriber()) return 0;
  return SendTempUpdate() == DTH_ACC_FAILED ? TempWriteFailed() : 1;
}

// ---------------------------------------------------------------------------
// DTH_SAVE_TEMP_DATA: the temporary values made permanent
// ---------------------------------------------------------------------------

namespace {

// Steps (uwZustand1): the next entry, a scalar being stored, a list's
// temporary copy being read, the list being written.
enum : UNS16 { ST_NEXT = 0, ST_SCALAR = 1, ST_LIST_READ = 2, ST_LIST_WRITE = 3 };

// The client's own mode, restored after each list.
bool boSavedMode[DTH_CLIENTS];

SGN16 SaveEnd(SGN16 swCode) {
  ST_DTH_INSTANCE& in = Inst();
  QDX_FreeMessage(reinterpret_cast<ST_MESSAGE_DEFAULT**>(&in.stDbAuftrag.pstMessage));
  // Every end of the job comes through here, so the client gets its own mode back even when a list
  // fails halfway.
  in.boTemporaer = boSavedMode[in.uwIndex];
  in.uwZustand1 = 0;
  in.uwZustand2 = 0;
  if (swCode == 0) return MODUL_STEP_DONE;
  return DthJobFail(swCode);
}

// The entry is saved: its temporary mark goes.
void Saved() {
  ST_DB_AUFTRAG& a = Auftrag();
  stDthPar.stParBlk[a.uwParBlkIdx].unControl.ul &= ~DTH_CTRL_TEMP;
  // Moving past the saved entry keeps the search going forward only, which brings the job to an
  // end.
  a.uwSaveIdx = static_cast<UNS16>(a.uwParBlkIdx + 1);
  Inst().uwZustand1 = ST_NEXT;
  Inst().uwZustand2 = 0;
}

// MODUL_STEP_BUSY here means that an entry is prepared and SaveStep can run at once, not that a
// message is awaited. Other results end the job: done when no temporary entry is left, or an
// error.
SGN16 SaveNext() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  UNS16 k = a.uwSaveIdx;
  while (k < stDthPar.uwEntryCnt && !(stDthPar.stParBlk[k].unControl.ul & DTH_CTRL_TEMP)) ++k;
  if (k >= stDthPar.uwEntryCnt) return SaveEnd(0);
  const ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  const NORMBLK& nb = NbOf(k);
  // The search position lives in the record that is cleared next and has to be carried over.
  const UNS16 uwSave = a.uwSaveIdx;
  a = ST_DB_AUFTRAG{};
  a.uwSaveIdx = uwSave;
  a.unParameterNr.ulIdNr = d.stDbVerw.ulParameterNr;
  a.uwNormBlkIdx = d.uwNormBlkIdx;
  a.uwParBlkIdx = k;
  a.uwParameterSatz = DthIsDriveGlobal(nb) ? 0 : stDth.uwActParSet;
  a.uwParameterSatzMirror = a.uwParameterSatz;
  a.uwElementNr = 7;
  in.uwZustand2 = 0;
  if (!IsList(nb)) {
    a.unData.slData = d.slDataTemp;
    in.uwZustand1 = ST_SCALAR;
    return MODUL_STEP_BUSY;
  }
  // A list: its temporary copy read into a block of the large pool.
  UNS08 ubErr = 0;
  auto* pub = static_cast<UNS08*>(QDX_MemAlloc(DTH_BIG_ANSWER_BYTES, &ubErr));
  if (pub == nullptr) return SaveEnd(DthAnswerCode(DTH_ACC_FAILED));
  // The record owns the block from here on: SaveEnd frees it on an error, the ST_LIST_WRITE step
  // after a successful write.
  a.pstMessage = reinterpret_cast<ST_MESSAGE_DTH*>(pub);
  a.punData = reinterpret_cast<UN_DTH_DATUM*>(pub + offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData));
  a.ulRoom = DTH_BIG_ANSWER_BYTES - offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData);
  a.boListe = 1;
  a.uwReadWrite = 0;
  in.boTemporaer = 1;
  in.uwZustand5 = 0;
  in.uwZustand3 = 0;
  in.uwZustand1 = ST_LIST_READ;
  return MODUL_STEP_BUSY;
}

// 1 waiting for a message, 0 the entry is saved, 2 the job ended with an error.
SGN16 SaveStep() {
  ST_DTH_INSTANCE& in = Inst();
  ST_DB_AUFTRAG& a = in.stDbAuftrag;
  switch (in.uwZustand1) {
    case ST_SCALAR: {
      const UNS16 n = iStoreData(&stDth, false);
      if (n == 1) return MODUL_STEP_BUSY;
      if (n != 0) return SaveEnd(DthAnswerCode(n));
      Saved();
      return MODUL_STEP_DONE;
    }
    case ST_LIST_READ: {
      const UNS16 n = iReadWriteTempListe(&stDth);
      if (n == 1) return MODUL_STEP_BUSY;
      if (n != 0) return SaveEnd(DthAnswerCode(n));
      // Written permanently with the client's temporary mode off.
      in.boTemporaer = 0;
      a.uwReadWrite = 1;
      UNS16 uwLen = 0;
      // The list's first two bytes hold its current length, which becomes the length to write. The
      // block just filled by the read serves as the source, so punData stays as it is.
      std::memcpy(&uwLen, a.punData, 2);
      a.ulDataLen = uwLen;
      in.uwZustand5 = 0;
      in.uwZustand3 = 0;
      in.uwZustand1 = ST_LIST_WRITE;
      // Starts the write within the same message; the step is already ST_LIST_WRITE, so the call
      // nests only once.
      return SaveStep();
    }
    case ST_LIST_WRITE: {
      const UNS16 n = iReadWriteListe(&stDth);
      if (n == 1) return MODUL_STEP_BUSY;
      if (n != 0) return SaveEnd(DthAnswerCode(n));
      // Freed before the next entry, because SaveNext clears the record and the pointer with it.
      QDX_FreeMessage(reinterpret_cast<ST_MESSAGE_DEFAULT**>(&a.pstMessage));
      in.boTemporaer = boSavedMode[in.uwIndex];
      Saved();
      return MODUL_STEP_DONE;
    }
    default: return SaveEnd(MODUL_DEFAULT);
  }
}

}  // namespace

SGN16 SaveTempData(ST_MODUL_DATA*) {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustandService == 0) {
    DthFreeIn();
    in.stDbAuftrag = ST_DB_AUFTRAG{};
    // Remembered once at the start of the job; later the flag may hold the value set for a list
    // step instead of the client's own.
    boSavedMode[in.uwIndex] = in.boTemporaer != 0;
    in.uwZustandService = 1;
  }
  // Entries that finish without waiting are handled one after another in the same call. A call
  // that resumes after a message finds uwZustand1 on a working step and goes straight to SaveStep.
  for (;;) {
    if (in.uwZustand1 == ST_NEXT) {
      const SGN16 r = SaveNext();
      if (r != MODUL_STEP_BUSY) return r;
    }
    const SGN16 r = SaveStep();
    if (r != MODUL_STEP_DONE) return r;  // waiting, or ended with an error
  }
}

}  // namespace sysfw
