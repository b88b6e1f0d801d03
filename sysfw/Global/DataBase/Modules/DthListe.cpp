// List parameters of the DataBase module: the list table, the two
// dispatchers the element jobs call, and the generic handlers (lists kept in
// RAM and the EEPROM, lists served by a module's callbacks, constant and
// empty lists, lists kept in the control processor).
#include "Global/DataBase/Modules/DthListe.h"

#include <cstring>

#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

// Rows hold the list's number, its maximum length in bytes with the 4 header bytes included, and
// its handler. Dispatch searches from the top, so the first match wins and the 0xFFFF row must
// stay last. For iDbListe the maximum is also the distance between two sets in the EEPROM:
// changing 84 to 100 would move the stored lists of sets 1 to 3.
const LIST_TABX stListTab[] = {
    {IdS(16), 84, iDbListe},           {IdS(17), 4, iDbListeConst},       {IdS(18), 4, iDbListeFct},
    {IdS(19), 4, iDbListeFct},         {IdS(20), 4, iDbListeLeer},        {IdS(21), 4, iDbListeFct},
    {IdS(22), 4, iDbListeFct},         {IdS(23), 4, iDbListeFct},         {IdS(24), 84, iDbListe},
    {IdS(25), 4, iDbListeFct},         {IdS(26), 36, iDbListe},           {IdS(30), 24, iDbListe30},
    {IdS(95), 1284, iDbListe95},       {IdS(140), 4, iDbListe140},        {IdS(141), 24, iDbListe},
    {IdS(142), 20, iDbListe},          {IdS(143), 4, iDbListeFct},        {IdS(187), 4, iDbListe187},
    {IdS(188), 4, iDbListe188},        {IdS(192), 4, iDbListe192},        {IdS(219), 4, iDbListe219},
    {IdS(270), 4, iDbListe270},        {IdS(398), 4, iDbListe398},        {IdS(1019), 10, iDbListe1019},
    {IdS(1020), 8, iDbListe},          {IdS(1021), 8, iDbListe},          {IdS(1022), 8, iDbListe},
    {IdP(30), 512, iDbListe},          {IdP(72), 1124, iDbListe32840},    {IdP(73), 4, iDbListe32841},
    {IdP(74), 132, iDbListe},          {IdP(148), 36, iDbListe},          {IdP(151), 84, iDbListeP2},
    {IdP(177), 16384, iDbListe32945},  {IdP(178), 65534, iDbListe32946},  {IdP(377), 65534, iDbListeFct},
    {IdP(378), 65534, iDbListeFct},    {IdP(379), 65534, iDbListeFct},    {IdP(380), 65534, iDbListeFct},
    {IdP(407), 52, iDbListe},          {IdP(425), 32768, iDbListe33193},  {IdP(434), 508, iDbListe33202},
    {IdP(436), 28, iDbListe33204},     {IdP(1268), 16384, iDbListe34036}, {IdP(1272), 92, iDbListeFct},
    {IdP(1273), 38, iDbListeFct},      {IdP(1274), 32606, iDbListeFct},   {IdP(1276), 40, iDbListeFct},
    {IdP(1285), 16384, iDbListe34053}, {IdP(1292), 82, iDbListe34060},    {IdP(1293), 28, iDbListe34061},
    {IdP(1294), 20, iDbListe34062},    {IdP(1303), 20, iDbListe},         {IdP(1304), 100, iDbListe},
    {IdP(1305), 4, iDbListeConst},     {IdP(1320), 1284, iDbListe34088},  {IdP(1322), 68, iDbListe},
    {IdP(1323), 2052, iDbListe},       {IdP(1349), 176, iDbListeFct},     {IdP(1374), 132, iDbListeFct},
    {IdP(1392), 14, iDbListe},         {IdP(1406), 40, iDbListe},         {IdP(1458), 260, iDbListeP2},
    {IdP(1462), 304, iDbListe},        {IdP(1470), 84, iDbListe},         {IdP(1472), 260, iDbListeFct},
    {IdP(1473), 260, iDbListeFct},     {IdP(1494), 4, iDbListe34262},     {IdP(1517), 518, iDbListe},
    {0xFFFF, 0, iDbListeLeer},
};
// The count includes the closing 0xFFFF row, so it is the number of lists plus one and has to
// change with each row added or removed.
static_assert(sizeof(stListTab) / sizeof(stListTab[0]) == 70);

// In temporary mode these two lists go to iDbListeP2 instead of iDbListe, so a write reaches the
// control processor and leaves the RAM copy and the EEPROM as they were.
const LIST_TABX stListTabTemp[] = {
    {IdP(148), 36, iDbListeP2},
    {IdP(1517), 518, iDbListeP2},
    {0xFFFF, 0, nullptr},
};

// Returns 0 for a number without a row; a listed number gives at least 4, the size of an empty
// list.
UNS16 DthListMaxLen(UNS32 ulIdNr) {
  for (const LIST_TABX* r = stListTab; r->uwIdNr != 0xFFFF; ++r) {
    if (r->uwIdNr == ulIdNr) return r->uwMaxLen;
  }
  return 0;
}

// The storing handlers are named one by one, so a new handler that keeps its writes must be added
// here. IdS(17) gives false because iDbListeConst refuses writes, IdS(20) because iDbListeLeer
// drops them.
bool DthListStoresWrites(UNS32 ulIdNr) {
  for (const LIST_TABX* r = stListTab; r->uwIdNr != 0xFFFF; ++r) {
    if (r->uwIdNr != ulIdNr) continue;
    const PF_DTH_ACCESS_FN pf = r->pfListe;
    return pf == iDbListe || pf == iDbListeFct || pf == iDbListeP2 || pf == iDbListe270 || pf == iDbListe33202 ||
           pf == iDbListe33204 || pf == iDbListe34036;
  }
  return false;
}

namespace {

ST_DTH_INSTANCE& Inst() { return DthInst(); }
ST_DB_AUFTRAG& Auftrag() { return DthInst().stDbAuftrag; }

// The length words are read and written byte by byte, low byte first, so a list may start at any
// address.
UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
void Wr16(UNS08* p, UNS16 v) {
  p[0] = UNS08(v);
  p[1] = UNS08(v >> 8);
}

// Lists whose change is never marked.
bool NeverMarked(UNS32 id) {
  return id == IdP(1272) || id == IdP(1276) || id == IdP(1349) || id == IdS(1020) || id == IdS(1021) || id == IdS(1022);
}

// Passes n through so that a caller can clean up and return in one step. The sub-steps go back to
// 0 because the next list's handler starts from them.
UNS16 EndList(UNS16 n) {
  Inst().uwZustand3 = 0;
  Inst().uwZustand4 = 0;
  DthDropKept();
  return n;
}

// uwZustand5 is 0 until the row is found and 1 while its handler works. Row, maximum and handler
// are kept in the job, so a call repeated after a 1 goes straight to the handler and neither
// searches nor checks the length again.
UNS16 Dispatch(const LIST_TABX* pstTab) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand5 == 0) {
    const LIST_TABX* r = pstTab;
    while (r->uwIdNr != 0xFFFF && r->uwIdNr != a.unParameterNr.ulIdNr) ++r;
    if (r->uwIdNr == 0xFFFF || r->pfListe == nullptr) {
      DthFreeIn();
      return DTH_ACC_UNKNOWN;
    }
    a.uwListIdx = static_cast<UNS16>(r - pstTab);
    a.uwMaxLen = r->uwMaxLen;
    a.pfListe = r->pfListe;
    // A list written must lie inside its request: its current length may
    // not run past the data that came.
    if (a.uwReadWrite != 0 && (a.ulDataLen < 2 || DthListCur(a.punData) > a.ulDataLen)) {
      DthFreeIn();
      return DTH_ACC_LENGTH;
    }
    in.uwZustand5 = 1;
    in.uwZustand3 = 0;
    in.uwZustand4 = 0;
  }
  const UNS16 n = a.pfListe(&stDth);
  // A 1 must leave the sub-steps and the kept request untouched, since the handler goes on from
  // them at the next call. Any other result, good or bad, ends the list.
  if (n == 1) return 1;
  in.uwZustand5 = 0;
  return EndList(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatchers
// ---------------------------------------------------------------------------

UNS16 iReadWriteListe(ST_DTH*) { return Dispatch(stListTab); }

// The choice of table is made at the first call and held in uwListIdx1 for the calls that follow.
// A list without a temporary row is served from stListTab as in normal mode.
UNS16 iReadWriteTempListe(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  if (Inst().uwZustand5 == 0) {
    const LIST_TABX* r = stListTabTemp;
    while (r->uwIdNr != 0xFFFF && r->uwIdNr != a.unParameterNr.ulIdNr) ++r;
    a.uwListIdx1 = r->uwIdNr != 0xFFFF ? 1 : 0;
    const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
    // Outside CoE, a write to a parameter that is neither in the temporary table nor of list type
    // is refused here. Reads go on to stListTab.
    if (!a.uwListIdx1 && stApi.uwBusTyp != BUS_TYP_COE && a.uwReadWrite != 0 && nb.st_manag.b_idtyp() != IDTYP_LISTE) {
      DthFreeIn();
      return DTH_ACC_UNKNOWN;
    }
  }
  return Dispatch(a.uwListIdx1 ? stListTabTemp : stListTab);
}

// ---------------------------------------------------------------------------
// What the handlers share
// ---------------------------------------------------------------------------

UNS16 DthListMax() { return Auftrag().uwMaxLen; }

UNS16 DthListCur(const void* pv) { return Rd16(static_cast<const UNS08*>(pv)); }

// Sets the two header words and the answer's length, but no elements: those from byte 4 on must be
// put there by the caller. DthListHead(4, uwMax) therefore makes an empty list.
void DthListHead(UNS16 uwCur, UNS16 uwMax) {
  ST_DB_AUFTRAG& a = Auftrag();
  auto* pub = reinterpret_cast<UNS08*>(a.punData);
  Wr16(pub, uwCur);
  Wr16(pub + 2, uwMax);
  a.ulDataLen = uwCur;
}

void DthIdList(const UNS16* puwIds, UNS32 ulCount) {
  ST_DB_AUFTRAG& a = Auftrag();
  auto* pub = reinterpret_cast<UNS08*>(a.punData);
  // A room of 24 bytes leaves (24 - 4) / 2 = 10 identifiers; what does not fit is cut off before
  // sorting.
  const UNS32 ulFit = a.ulRoom >= 4 ? (a.ulRoom - 4) / 2 : 0;
  if (ulCount > ulFit) ulCount = ulFit;
  // 4 + 2 x 32765 = 65534 is the largest even length a 16-bit word holds; one identifier more
  // would wrap it to 0.
  if (ulCount > 32765) ulCount = 32765;
  auto* puw = reinterpret_cast<UNS16*>(pub + 4);
  if (puw != puwIds) std::memmove(puw, puwIds, 2 * ulCount);
  QDX_Sort16(puw, ulCount);
  const UNS16 uwLen = static_cast<UNS16>(4 + 2 * ulCount);
  DthListHead(uwLen, uwLen);
}

// Works in two calls: the first sends and returns 1, the next takes the answer. The caller passes
// the 1 on and calls again with the same arguments. After a 0 the answer in *ppst is still the
// instance's message, and the caller frees it with DthFreeIn once it has read it. uwForeign also
// stands for a request that could not be built or sent.
UNS16 DthAsk(ST_MODUL_DIRECTORY_ENTRY* pstTo, UNS32 ulBytes, UNS32 ulLen, SGN16 swJob, const void* pvPayload,
             UNS32 ulPayload, UNS16 uwRefused, UNS16 uwForeign, ST_MESSAGE_DEFAULT** ppst) {
  ST_DTH_INSTANCE& in = Inst();
  if (in.uwZustand3 == 0) {
    ST_MESSAGE_DEFAULT* pst = DthNewRequest(pstTo, ulBytes, ulLen, swJob);
    if (pst == nullptr) return uwForeign;
    if (pvPayload != nullptr) std::memcpy(DthPayload(pst), pvPayload, ulPayload);
    if (!DthSend(pstTo, pst)) return uwForeign;
    in.uwZustand3 = 1;
    return 1;
  }
  in.uwZustand3 = 0;
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(pstTo);
  if (pst == nullptr) return uwForeign;
  const SGN16 r = pst->stJob.swAttribut;
  // The receiver was busy, so the request is built and sent again. uwZustand3 is already 0, which
  // takes the inner call into the sending branch; it returns from there, so the recursion goes one
  // level deep.
  if (r == MODUL_BESETZT) {
    DthFreeIn();
    return DthAsk(pstTo, ulBytes, ulLen, swJob, pvPayload, ulPayload, uwRefused, uwForeign, ppst);
  }
  if (r < 0) {
    DthFreeIn();
    return uwRefused;
  }
  *ppst = pst;
  return 0;
}

// Moves the request out of pstMessageIn, which the awaited answer will need, while a.punData goes
// on pointing at the written list. When a request is already kept, the message that has come in is
// freed instead.
void DthKeepRequest() {
  ST_DTH_INSTANCE& in = Inst();
  if (in.stDbAuftrag.pstKept == nullptr && in.pstMessageIn != nullptr) {
    in.stDbAuftrag.pstKept = in.pstMessageIn;
    in.pstMessageIn = nullptr;
  } else {
    DthFreeIn();
  }
}

// EndList calls this for lists that kept nothing as well, so pstKept may be null here.
void DthDropKept() { QDX_FreeMessage(&Auftrag().pstKept); }

void* DthListCopy(UNS16 uwRamIdx, UNS16 uwSet) {
  if (uwRamIdx >= stDthPar.uwEntryCnt || uwSet > 3) return nullptr;
  return stDthPar.stParBlk[uwRamIdx].pvListe[uwSet];
}

// ---------------------------------------------------------------------------
// Generic handlers
// ---------------------------------------------------------------------------

// A list kept in RAM (pvListe of its set) and in the EEPROM at its entry's
// ulOffset + set x maximum length.
UNS16 iDbListe(ST_DTH*) {
  // A read is done in one call. A write takes at least two, unless it is temporary under CoE:
  // uwZustand3 0 checks the list and sends it to the EEPROM, 1 evaluates the answer.
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const UNS16 uwMax = DthListMax();
  const UNS16 k = DthRamIndex(a.unParameterNr.ulIdNr);
  const NORMBLK& nb = DthNb(a.uwNormBlkIdx);
  // A drive-global list has a single copy, in set 0, whichever set the client names.
  const UNS16 uwSet = DthIsDriveGlobal(nb) ? 0 : a.uwParameterSatz;
  void* pvList = k != DTH_NOT_FOUND ? stDthPar.stParBlk[k].pvListe[uwSet] : nullptr;
  if (pvList == nullptr) {
    if (a.uwReadWrite != 0) {
      DthFreeIn();
      // With a database error the write is dropped and reported as done.
      return stDth.boDatabaseErr ? 0 : DTH_ACC_UNKNOWN;
    }
    // An entry that exists but has no copy for this set reads as an empty list; an unknown number
    // does so only while the database error is set.
    if (!stDth.boDatabaseErr && k == DTH_NOT_FOUND) return DTH_ACC_UNKNOWN;
    DthListHead(4, uwMax);
    return 0;
  }
  if (a.uwReadWrite == 0) {
    UNS16 uwLen = DthListCur(pvList);
    // A stored length that makes no sense reads as an empty list. With a maximum of 84, a length
    // word of 0xFFFF gives 4.
    if (uwLen < 4 || uwLen > uwMax || uwLen > a.ulRoom) uwLen = 4;
    // The answer may already point at the RAM list itself, and then there is nothing to copy.
    if (a.punData != pvList) std::memcpy(a.punData, pvList, uwLen);
    DthListHead(uwLen, uwMax);
    return 0;
  }
  auto* pubNew = reinterpret_cast<UNS08*>(a.punData);
  if (in.uwZustand3 == 0) {
    const UNS16 uwLen = DthListCur(pubNew);
    if (uwLen < 4) {
      DthFreeIn();
      return DTH_ACC_TOO_SMALL;
    }
    if (uwLen > uwMax) {
      DthFreeIn();
      return DTH_ACC_TOO_BIG;
    }
    // The client's maximum is replaced by the table's before the list goes anywhere, so RAM and
    // EEPROM hold the same header.
    Wr16(pubNew + 2, uwMax);
    if (stApi.uwBusTyp == BUS_TYP_COE && in.boTemporaer) {
      // With CoE a temporary write changes RAM only; the RAM copy is the
      // temporary value until it is saved.
      std::memcpy(pvList, pubNew, uwLen);
      DthFreeIn();
      stDthPar.stParBlk[k].unControl.ul |= DTH_CTRL_TEMP;
      DthTouch(k);
      return 0;
    }
    // The EEPROM first; RAM only once it took the list.
    DthKeepRequest();
    // For a maximum of 84, set 2 starts at ulOffset + 168. Just the current length is written, not
    // the whole slot.
    if (!DthSendI2cWrite(stDthPar.stParBlk[k].stDbVerw.ulOffset + UNS32(uwSet) * uwMax, pubNew, uwLen)) {
      return DTH_ACC_FAILED;
    }
    in.uwZustand3 = 1;
    return 1;
  } else {
    ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstI2cEntry);
    if (pst == nullptr) return DTH_ACC_FAILED;
    const SGN16 r = pst->stJob.swAttribut;
    DthFreeIn();
    // The I2c module was busy. The list still lies in the kept request, so it is sent again, and
    // uwZustand3 stays 1 to wait for the next answer.
    if (r == MODUL_BESETZT) {
      const UNS16 uwLen = DthListCur(pubNew);
      if (!DthSendI2cWrite(stDthPar.stParBlk[k].stDbVerw.ulOffset + UNS32(uwSet) * uwMax, pubNew, uwLen)) {
        return DTH_ACC_FAILED;
      }
      return 1;
    }
    if (r < 0) return DTH_ACC_FAILED;
  }
  std::memcpy(pvList, pubNew, DthListCur(pubNew));
  // A drive-global list marks all four sets (0xF), another one just its own: set 2 gives the mask
  // 4.
  if (!NeverMarked(a.unParameterNr.ulIdNr)) DthMarkChanged(k, DthIsDriveGlobal(nb) ? 0xFu : (1u << uwSet));
  return 0;
}

// A list served by the callbacks a module registered.
UNS16 iDbListeFct(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  const UNS32 id = a.unParameterNr.ulIdNr;
  const UNS16 k = DthRamIndex(id);
  if (k == DTH_NOT_FOUND) {
    // No module has registered its functions (the bus option's lists
    // without the bus option): a listed identifier reads as an empty list.
    DthFreeIn();
    if (a.uwReadWrite == 0) {
      DthListHead(4, DthListMax());
      return 0;
    }
    // Writes to these two lists are dropped and reported as done when no functions are registered.
    return id == IdP(1472) || id == IdP(1473) ? 0 : DTH_ACC_UNKNOWN;
  }
  ST_DTH_DATASET& d = stDthPar.stParBlk[k];
  if (a.uwReadWrite != 0) {
    // A callback's result other than 0 becomes DTH_ACC_FAILED; without a write callback the result
    // is 0.
    const UNS16 r =
        d.pfWrFunc != nullptr && d.pfWrFunc(&a.unParameterNr, a.uwParameterSatz, a.punData) != 0 ? DTH_ACC_FAILED : 0;
    DthFreeIn();
    return r;
  }
  if (id == IdP(1374) && a.uwParameterSatz != 0) {
    DthListHead(4, DthListMax());
    return 0;
  }
  // These lists can outgrow the small pool's blocks. The large answer must be fetched before the
  // callback runs, because it changes a.punData and a.ulRoom.
  const bool boLarge = id == IdP(377) || id == IdP(378) || id == IdP(379) || id == IdP(380) || id == IdP(1274);
  if (boLarge && !DthBigAnswer()) return DTH_ACC_FAILED;
  if (d.pfRdFunc == nullptr) {
    DthListHead(4, DthListMax());
    return 0;
  }
  if (d.pfRdFunc(&a.unParameterNr, a.uwParameterSatz, a.punData) != 0) return DTH_ACC_FAILED;
  // The length comes from the word the callback left in the list; below 4 or beyond the room, only
  // 4 bytes are answered.
  UNS16 uwLen = DthListCur(a.punData);
  if (uwLen < 4 || uwLen > a.ulRoom) uwLen = 4;
  a.ulDataLen = uwLen;
  return 0;
}

// Constant lists: the variant's parameter list and the scaling parameters.
UNS16 iDbListeConst(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  if (a.uwReadWrite != 0) {
    DthFreeIn();
    return DTH_ACC_PROTECTED;
  }
  // Filled from n = 0 and copied into the answer within the same call, so nothing in it has to
  // last until the next one.
  static UNS16 uwIds[DTH_MAX_LIST_ELEMENTS];
  UNS32 n = 0;
  if (a.unParameterNr.ulIdNr == IdS(17)) {
    // With a database error IdS(17) names a fixed short set of identifiers instead of the
    // variant's parameter list.
    if (stDth.boDatabaseErr) {
      constexpr UNS16 stUrladeListe17[] = {IdS(1),    IdS(2),    IdS(15),   IdS(16),  IdS(17), IdS(24),
                                           IdS(30),   IdS(95),   IdS(262),  IdS(390), IdP(72), IdP(1292),
                                           IdP(1293), IdP(1438), IdP(1378), IdP(1379)};
      for (UNS16 id : stUrladeListe17) uwIds[n++] = id;
    } else {
      const LISTE_2B& l = *stDth.pstParameterListe;
      for (UNS32 i = 0; i < DthParameterCount(l); ++i) uwIds[n++] = l.uw_listele[i];
    }
  } else if (a.unParameterNr.ulIdNr == IdP(1305)) {
    constexpr UNS16 stWichtungsParameter[] = {IdS(44), IdS(45), IdS(46), IdS(76), IdS(77), IdS(78),
                                              IdS(79), IdS(86), IdS(93), IdS(94), IdS(116)};
    for (UNS16 id : stWichtungsParameter) uwIds[n++] = id;
  } else {
    DthListHead(4, 4);
    return 0;
  }
  DthIdList(uwIds, n);
  return 0;
}

UNS16 iDbListeLeer(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  if (a.uwReadWrite != 0) {
    DthFreeIn();
    return 0;
  }
  DthListHead(4, 4);
  return 0;
}

// A list kept in the control processor, through SystemCommand.
UNS16 iDbListeP2(ST_DTH*) {
  ST_DB_AUFTRAG& a = Auftrag();
  ST_DTH_INSTANCE& in = Inst();
  const UNS16 uwMax = DthListMax();
  const UNS16 uwId = static_cast<UNS16>(a.unParameterNr.ulIdNr);
  if (a.uwReadWrite == 0) {
    // The identifier fills the low 16 bits of the payload and the upper half stays 0.
    const UNS32 ulPayload = uwId;
    ST_MESSAGE_DEFAULT* pst = nullptr;
    const UNS16 n = DthAsk(stDth.pstSysEntry, DTH_SYS_MESSAGE_BYTES, 12, SYS_READ_LIST, &ulPayload, 4,
                           DTH_ACC_NOT_ALLOWED, DTH_ACC_NOT_ALLOWED, &pst);
    if (n != 0) return n;
    const UNS08* pubList = DthPayload(pst) + 4;
    // An answer with nothing after its job part carries no list and reads as an empty one.
    if (pst->stJob.ulLen <= MODUL_JOB_LEN) {
      DthFreeIn();
      DthListHead(4, uwMax);
      return 0;
    }
    UNS16 uwCur = DthListCur(pubList);
    if (uwCur > uwMax) uwCur = uwMax;
    // Not beyond the bytes the answer carries (its number word, reserve and list).
    const UNS32 ulCarried = pst->stJob.ulLen - MODUL_JOB_LEN >= 4 ? pst->stJob.ulLen - MODUL_JOB_LEN - 4 : 0;
    // If the list states 84 bytes but the answer carries 20, the length becomes 20. If it carries
    // fewer than 4, the next line raises the length to 4, so the subtraction in the copy cannot go
    // below 0.
    if (uwCur > ulCarried) uwCur = static_cast<UNS16>(ulCarried);
    if (uwCur < 4) uwCur = 4;
    // A list too long for the answer's room is returned empty, not cut.
    if (uwCur > a.ulRoom) uwCur = 4;
    // Only the elements are copied, as DthListHead writes the header. The copy has to come before
    // DthFreeIn, because pubList points into the message freed there.
    std::memcpy(reinterpret_cast<UNS08*>(a.punData) + 4, pubList + 4, uwCur - 4u);
    DthFreeIn();
    DthListHead(uwCur, uwMax);
    return 0;
  }
  auto* pubNew = reinterpret_cast<UNS08*>(a.punData);
  if (in.uwZustand3 == 0) {
    const UNS16 uwCur = DthListCur(pubNew);
    if (uwCur < 4) {
      DthFreeIn();
      return DTH_ACC_TOO_SMALL;
    }
    if (uwCur > uwMax) {
      DthFreeIn();
      return DTH_ACC_TOO_BIG;
    }
    Wr16(pubNew + 2, uwMax);
    // The 4 bytes in front of the list hold the identifier and a reserve word. The list is copied
    // into this message, so the client's request can be freed at once and, unlike in iDbListe, is
    // not kept.
    ST_MESSAGE_DEFAULT* pst = DthNewRequest(stDth.pstSysEntry, sizeof(ST_MESSAGE_DEFAULT) + 4 + uwCur,
                                            MODUL_JOB_LEN + 4 + uwCur, SYS_WRITE_LIST);
    if (pst == nullptr) {
      DthFreeIn();
      return DTH_ACC_NOT_ALLOWED;
    }
    auto* pub = DthPayload(pst);
    Wr16(pub, uwId);
    std::memcpy(pub + 4, pubNew, uwCur);
    DthFreeIn();
    if (!DthSend(stDth.pstSysEntry, pst)) return DTH_ACC_NOT_ALLOWED;
    in.uwZustand3 = 1;
    return 1;
  }
  in.uwZustand3 = 0;
  ST_MESSAGE_DEFAULT* pst = DthAnswerFrom(stDth.pstSysEntry);
  if (pst == nullptr) return DTH_ACC_NOT_ALLOWED;
  const SGN16 r = pst->stJob.swAttribut;
  DthFreeIn();
  return r >= 0 ? 0 : DTH_ACC_NOT_ALLOWED;
}

}  // namespace sysfw
