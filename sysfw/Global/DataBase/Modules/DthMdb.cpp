// The motor data block read from the encoder memory (the control
// processor's list P-0-0073) into the parameters: every set in RAM and in
// the parameter EEPROM, row by row. Runs in a client instance's sub-step
// uwZustand4 over as many messages as it needs.
#include <cstring>

#include "Global/DataBase/Modules/DthJobs.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"

namespace sysfw {

namespace {

// Sub-steps (uwZustand4).
enum : UNS16 {
  MDB_SEND = 0,
  MDB_LIST = 1,
  MDB_EEPROM = 2,
};

// The list as far as the rows reach (header and block head included).
constexpr UNS32 MDB_LIST_BYTES = 6 + 92;
alignas(4) UNS08 ubMdbList[MDB_LIST_BYTES];
// The row being written to the EEPROM: slot width x sets.
alignas(4) UNS08 ubMdbRow[4 * 14];
UNS32 ulMdbRowBytes;
UNS32 ulMdbRowOffset;

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }

UNS16 End(UNS16 uwCode) {
  DthInst().uwZustand4 = MDB_SEND;
  return uwCode;
}

bool SendList() {
  ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 12, SYS_READ_LIST);
  if (pst == nullptr) return false;
  const UNS32 ulNr = IdP(73);
  std::memcpy(DthPayload(pst), &ulNr, 4);
  if (!DthSend(stDth.pstSysEntry, pst)) return false;
  DthInst().uwZustand4 = MDB_LIST;
  return true;
}

// The answer checked and kept: 0, or the ending code.
UNS16 TakeList() {
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return MDB_BAD_LIST;
  const SGN16 r = pst->stJob.swAttribut;
  if (r == MODUL_BESETZT) {
    DthFreeIn();
    return SendList() ? MDB_BUSY : MDB_BAD_LIST;
  }
  const UNS08* pubList = DthPayload(pst) + 4;
  const UNS16 uwLen = r < 0 ? 0 : Rd16(pubList);
  // The answer carries at most what its job length says.
  // SystemCommand counts the list's bytes in the job length (not the
  // number word in front of it).
  const UNS32 ulCarried = pst->stJob.ulLen > MODUL_JOB_LEN ? pst->stJob.ulLen - MODUL_JOB_LEN : 0;
  if (uwLen < 6 || uwLen - 6u < stDthGdb.uwLenMdb || uwLen > ulCarried) {
    DthFreeIn();
    return MDB_BAD_LIST;
  }
  if (uwLen / 2 > 5) {
    UNS16 uwSum = 0;
    for (UNS32 o = 10; o + 1 < uwLen; o += 2) uwSum = static_cast<UNS16>(uwSum + Rd16(pubList + o));
    if (uwSum != Rd16(pubList + 8)) {
      DthFreeIn();
      QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 14, 0, 0, 0);
      return MDB_BAD_LIST;
    }
  }
  std::memset(ubMdbList, 0, sizeof(ubMdbList));
  std::memcpy(ubMdbList, pubList, 6u + stDthGdb.uwLenMdb);
  DthFreeIn();
  stDthGdb.uwListIdx = 0;
  stDthGdb.uwListLen = 0;
  return 0;
}

bool NotStoredHere(UNS32 ulIdNr) { return ulIdNr == IdP(76) || ulIdNr == IdP(1393) || ulIdNr == IdP(1394); }

// The next row into RAM and its EEPROM write sent: MDB_BUSY, 0 when all
// rows are taken, else the ending code.
UNS16 NextRow() {
  ST_DTH_GDB& g = stDthGdb;
  for (;;) {
    const LIST_DTH_MDB& row = stListMdb[g.uwListIdx];
    if (g.uwListLen >= g.uwLenMdb || row.uwIdNr == 0xFFFF) break;
    if (!NotStoredHere(row.uwIdNr)) break;
    g.uwListLen = static_cast<UNS16>(g.uwListLen + row.uwDataLen);
    ++g.uwListIdx;
  }
  const LIST_DTH_MDB& row = stListMdb[g.uwListIdx];
  if (g.uwListLen >= g.uwLenMdb || row.uwIdNr == 0xFFFF) {
    if (DthSetFastIdBlock() != 0) return MDB_MISSING;
    return 0;
  }
  const UNS16 i = DthGetParameterIndex(row.uwIdNr);
  if (i == DTH_NOT_FOUND) {
    QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 32, 11, 0, 0);
    return MDB_MISSING;
  }
  const UNS16 k = DthRamIndex(row.uwIdNr);
  if (k == DTH_NOT_FOUND) {
    QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 32, 12, 0, 0);
    return MDB_MISSING;
  }
  const NORMBLK& nb = DthNb(i);
  const UNS32 ulSets = DthSetCount(nb);
  const UNS32 ulSlot = row.uwDataLen < 4 ? 4u : row.uwDataLen;
  const UNS08* pub = ubMdbList + 6 + g.uwListLen;
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  if (nb.st_manag.b_idtyp() == IDTYP_RAM_LISTE) {
    // A list as it stands in the block, its maximum the list's own (a later
    // migration compares it) and its current length kept within it.
    UNS08 ub[14] = {};
    std::memcpy(ub, pub, row.uwDataLen);
    const UNS16 uwMax = row.uwDataLen;
    const UNS16 uwCur = DthListCurOf(ub, uwMax);
    ub[0] = static_cast<UNS08>(uwCur);
    ub[1] = static_cast<UNS08>(uwCur >> 8);
    ub[2] = static_cast<UNS08>(uwMax);
    ub[3] = static_cast<UNS08>(uwMax >> 8);
    for (UNS32 s = 0; s < ulSets; ++s) {
      if (d.pvListe[s] != nullptr) std::memcpy(d.pvListe[s], ub, uwMax);
      std::memcpy(ubMdbRow + ulSlot * s, ub, uwMax);
    }
  } else {
    UNS32 v = row.uwDataLen == 2 ? Rd16(pub) : (Rd16(pub) | (static_cast<UNS32>(Rd16(pub + 2)) << 16));
    if (row.uwTyp == 1) v = DthExpandMdbData(static_cast<UNS16>(v));
    for (UNS32 s = 0; s < ulSets; ++s) {
      d.slData[s] = static_cast<SGN32>(v);
      std::memcpy(ubMdbRow + 4 * s, &v, 4);
    }
    d.slDataTemp = d.slData[0];
  }
  // Every set was written: each must reach the control processor when it
  // becomes the active one.
  DthMarkChanged(k, 0xF);
  for (UNS16 s = 0; s < ulSets; ++s) DthMarkDependent(row.uwIdNr, s);
  ulMdbRowBytes = ulSlot * ulSets;
  ulMdbRowOffset = d.stDbVerw.ulOffset;
  if (!DthSendI2cWrite(ulMdbRowOffset, ubMdbRow, ulMdbRowBytes)) return MDB_BAD_LIST;
  DthInst().uwZustand4 = MDB_EEPROM;
  return MDB_BUSY;
}

UNS16 TakeEepromAnswer() {
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
  const SGN16 r = pst != nullptr ? pst->stJob.swAttribut : SGN16(MODUL_AUFTRAG_ERR);
  DthFreeIn();
  if (r == MODUL_BESETZT) return DthSendI2cWrite(ulMdbRowOffset, ubMdbRow, ulMdbRowBytes) ? MDB_BUSY : MDB_BAD_LIST;
  if (r < 0) {
    QDX_SetError(ERR_SRC_AW, 6, FATAL_ERROR, 31, 10, 0, 0);
    return MDB_BAD_LIST;
  }
  ST_DTH_GDB& g = stDthGdb;
  g.uwListLen = static_cast<UNS16>(g.uwListLen + stListMdb[g.uwListIdx].uwDataLen);
  ++g.uwListIdx;
  return 0;
}

}  // namespace

UNS16 iReadMdb(ST_DTH*) {
  ST_DTH_INSTANCE& in = DthInst();
  UNS16 r = 0;
  switch (in.uwZustand4) {
    case MDB_SEND:
      if (stDthGdb.uwEncoder == 0 || stDthGdb.uwLenMdb == 0) return MDB_NO_MEMORY;
      if (stDthGdb.uwLenMdb > MDB_LIST_BYTES - 6) return MDB_BAD_LIST;
      return SendList() ? MDB_BUSY : End(MDB_BAD_LIST);
    case MDB_LIST: r = TakeList(); break;
    case MDB_EEPROM: r = TakeEepromAnswer(); break;
    default: return End(MDB_WRONG_STEP);
  }
  if (r == MDB_BUSY) return r;
  if (r == 0) r = NextRow();
  return r == MDB_BUSY ? r : End(r);
}

}  // namespace sysfw
