/*
 * Lets the command channel read and write parameters and live values by a 16-bit identifier.
 * FindItem finds the row in a sorted table; ReadParameter and WriteParameter check it against the
 * current command case and call an access function, chosen by data type or taken from the row. The
 * special writers store first, then recompute the constants that depend on the value and call a
 * Temp task of the control system concerned. Live values have no address in their row and are
 * found through display lists by GetConfPtr. Id_TableInit must run before the first search, and an
 * unknown identifier sets the error bit in CMD_Stat.uwCmd.
 */
#include "src/AccessTbl.h"

#include <cstring>
#include <type_traits>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "src/Bav.h"
#include "src/BavMath.h"
#include "src/Diag.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"
#include "src/SysInitFct.h"

namespace ctlfw {

ST_ACCESS_TBL stAccessTbl;
// GetParAddressTyp and GetConfPtr hand out this address with const cast away, so callers may read
// through that pointer but must not write.
constinit const UNS32 ulIdNotConf = 0;

// ---- access functions by type ----

// Every failure of the command channel shows as the error bit of its answer.
void CallRetNoObject(void*, UNS32*) { CMD_Stat.uwCmd |= CMD_ERR; }
// Unlike CallRetNoObject this raises no error: the buffer and the answer stay as they were.
void RdWriteNull(void*, UNS32*) {}

// A read fills the whole answer word: zero-extended, signed types sign-extended.
void ReadUNS08(void* pv, UNS32* pul) { *pul = *static_cast<const UNS08*>(pv); }
// Going through SGN32 extends the sign: a stored byte 0xFE (-2) is answered as 0xFFFFFFFE, where
// ReadUNS08 gives 0x000000FE.
void ReadSGN08(void* pv, UNS32* pul) { *pul = static_cast<UNS32>(static_cast<SGN32>(*static_cast<const SGN08*>(pv))); }
void ReadUNS16(void* pv, UNS32* pul) { *pul = *static_cast<const UNS16*>(pv); }
void ReadSGN16(void* pv, UNS32* pul) { *pul = static_cast<UNS32>(static_cast<SGN32>(*static_cast<const SGN16*>(pv))); }
void ReadUNS32(void* pv, UNS32* pul) { *pul = *static_cast<const UNS32*>(pv); }
void ReadSGN32(void* pv, UNS32* pul) { *pul = static_cast<UNS32>(*static_cast<const SGN32*>(pv)); }

// A write stores the low part of the buffer word that fits the value.
void WriteUNS08(void* pv, UNS32* pul) { *static_cast<UNS08*>(pv) = static_cast<UNS08>(*pul); }
void WriteSGN08(void* pv, UNS32* pul) { *static_cast<SGN08*>(pv) = static_cast<SGN08>(*pul); }
// There is no range check: 0x00012345 is stored as 0x2345.
void WriteUNS16(void* pv, UNS32* pul) { *static_cast<UNS16*>(pv) = static_cast<UNS16>(*pul); }
void WriteSGN16(void* pv, UNS32* pul) { *static_cast<SGN16*>(pv) = static_cast<SGN16>(*pul); }
void WriteUNS32(void* pv, UNS32* pul) { *static_cast<UNS32*>(pv) = *pul; }
void WriteSGN32(void* pv, UNS32* pul) { *static_cast<SGN32*>(pv) = static_cast<SGN32>(*pul); }

// Indexed by the ACC_ type codes, so the order of both tables must follow those constants. Code 0
// is no valid type and reports an error, while code 7 does nothing.
constinit const PF_ACCESS FctReadTable[8] = {CallRetNoObject, ReadUNS08, ReadSGN08, ReadUNS16,
                                             ReadSGN16,       ReadUNS32, ReadSGN32, RdWriteNull};
constinit const PF_ACCESS FctWriteTable[8] = {CallRetNoObject, WriteUNS08, WriteSGN08, WriteUNS16,
                                              WriteSGN16,      WriteUNS32, WriteSGN32, RdWriteNull};

// ---- the table ----

#include "src/AccessTblRows.inc"

// The header declares AccessTbl without a bound, so code elsewhere gets the row count from here.
const UNS16 uwAccessTblRows = ACCESS_TBL_ROWS;

// Rows: the identifiers ascend; the sentinels are first and last.
static_assert(AccessTbl[0].Idx == 0 && AccessTbl[ACCESS_TBL_ROWS - 1].Idx == 0xFFFF);
// Strictly ascending: a duplicate identifier stops the build just as a misplaced one does, since
// the binary search relies on this order.
constexpr bool Ascending() {
  for (UNS16 i = 1; i < ACCESS_TBL_ROWS; i++) {
    if (AccessTbl[i].Idx <= AccessTbl[i - 1].Idx) return false;
  }
  return true;
}
static_assert(Ascending());

// The search's first step: the largest power of two below the row count.
constexpr UNS16 TABLE_FIRST_STEP = 256;
// Holds for 257 to 512 rows. The steps 256, 128 and so on down to 1 add up to 511, just enough to
// reach the last of 512 rows; a larger table needs a first step of 512.
static_assert(TABLE_FIRST_STEP < ACCESS_TBL_ROWS && 2 * TABLE_FIRST_STEP >= ACCESS_TBL_ROWS);

// GetConfPtr takes the first match, so the order of these lists decides if an identifier occurs in
// two of them. The element [0] of each system's address lists is the one searched.
constinit const AdrListItem* const ActValueListAdresse[] = {
    SysMstAdrList[0], SysLagereglerAdrList[0], SysSwq2AdrList[0], SysIReglerAdrList[0], SysDzrAdrList[0], nullptr};

// The lists that list reads and writes reach (P-0-1294, P-0-1303, P-0-1392,
// 42050, 42051 and 42100 are not among them).
constinit const LstAccessItem LstAccessTable[] = {
    {34060, DevicePar.uwId34060, sizeof DevicePar.uwId34060},      // P-0-1292
    {34061, DevicePar.uwId34061, sizeof DevicePar.uwId34061},      // P-0-1293
    {34090, stParameter.uwId34090, sizeof stParameter.uwId34090},  // P-0-1322
    {34091, stParameter.uwId34091, sizeof stParameter.uwId34091},  // P-0-1323
    {34226, FormalPar.ulId34226, sizeof FormalPar.ulId34226},      // P-0-1458
    {32916, stParameter.uwId32916, sizeof stParameter.uwId32916},  // P-0-0148
    {32841, uwMotorList, sizeof uwMotorList},                      // P-0-0073
    {32842, uwUserList, sizeof uwUserList},                        // P-0-0074
    {32919, FormalPar.ulId32919, sizeof FormalPar.ulId32919},      // P-0-0151
    {34238, stParameter.slId34238, sizeof stParameter.slId34238},  // P-0-1470
    {34285, stParameter.swId34285, sizeof stParameter.swId34285},  // P-0-1517
    {34174, &stSwkCheck, SWK_CHECK_LIST_BYTES},                    // P-0-1406
    {32798, stParameter.uwId32798, sizeof stParameter.uwId32798},  // P-0-0030
    {0, nullptr, 0},
};

void Id_TableInit() { stAccessTbl.Table_di = TABLE_FIRST_STEP; }

// Binary search with power-of-two steps; the sentinels and absent
// identifiers give row 0.
const AccessTblItem* FindItem(UNS16 uwId) {
  const UNS16 uwLast = static_cast<UNS16>(ACCESS_TBL_ROWS - 1);
  UNS16 d = stAccessTbl.Table_di;
  // With a zero step no row could be probed, and with one beyond the last row the first probe
  // would lie outside the table.
  if (d == 0 || d > uwLast) return &AccessTbl[0];
  UNS16 base = 0;
  for (;;) {
    // base + d never exceeds uwLast here. The row at base lies below the wanted identifier, so a
    // match can only come after it.
    const AccessTblItem& probe = AccessTbl[base + d];
    // The end sentinel can be hit by searching for 0xFFFF; it is turned into row 0 so that callers
    // see one kind of miss.
    if (probe.Idx == uwId) return probe.SIdx == ACC_SENTINEL_END ? &AccessTbl[0] : &probe;
    if (uwId > probe.Idx) {
      base = static_cast<UNS16>(base + d);
      // Pulls base back so that the next probes stay inside the table. With 400 rows, going up
      // from 256 would allow 512, so base becomes 399 - 256 = 143; the next probe is 271, and the
      // remaining steps reach row 398, the last one before the sentinel.
      if (base + d > uwLast) base = static_cast<UNS16>(uwLast - d);
    }
    // Halving from 256 down to 1 gives at most nine probes.
    d = static_cast<UNS16>(d / 2);
    if (d == 0) return &AccessTbl[0];
  }
}

namespace {

// FindItem never returns null, so this test is how callers recognise an identifier that was not
// found.
bool IsSentinel(const AccessTblItem& row) { return row.SIdx == 0 || row.SIdx == ACC_SENTINEL_END; }
// The mask keeps the result within 0..7, the size of the function tables: 0x0104 gives 4 (SGN16),
// and a list row 0x0203 gives 3, its element type.
UNS16 TypeOf(const AccessTblItem& row) { return row.SIdx & 7u; }

}  // namespace

void ReadParameter(UNS16 uwId, UNS32* pulData) {
  const AccessTblItem& row = *FindItem(uwId);
  if (IsSentinel(row)) {
    CMD_Stat.uwCmd |= CMD_ERR;
    return;
  }
  if ((row.SIdx & ACC_KIND_MASK) != ACC_KIND_VALUE) return;
  // For a list row or another command case the buffer stays unchanged and no error is set, so the
  // caller cannot take silence as proof of a read.
  if (stMonitor.uwKmdCase != READ_PARA && stMonitor.uwKmdCase != READ_PARA_TEMP) return;
  void* pv = row.Adr;
  // The marker address means that the row holds no location of its own; the real one is looked up
  // by identifier on each read.
  if (pv == &stAccessTbl.ulAutoGenDum) {
    pv = GetConfPtr(row.Idx);
    if (pv == nullptr) {
      CMD_Stat.uwCmd |= CMD_ERR;
      return;
    }
  }
  FctReadTable[TypeOf(row)](pv, pulData);
}

void WriteParameter(UNS16 uwId, UNS32* pulData) {
  const AccessTblItem& row = *FindItem(uwId);
  if (IsSentinel(row)) {
    CMD_Stat.uwCmd |= CMD_ERR;
    return;
  }
  const bool boValue = (row.SIdx & ACC_KIND_MASK) == ACC_KIND_VALUE;
  if (boValue && stMonitor.uwKmdCase == WRITE_PARA) {
    // A plain store by type: no write protection, nothing recomputed.
    FctWriteTable[TypeOf(row)](row.Adr, pulData);
  } else if (stMonitor.uwKmdCase == WRITE_PARA_TEMP) {
    // The kind is not tested here, so list rows get their own writer too. The recomputing writers
    // below are reached this way and not by WRITE_PARA. Any other command case stores nothing and
    // sets no error.
    row.WriteTbl(row.Adr, pulData);
  }
}

void* GetParAddress(UNS16 IdNo) {
  UNS16 uwTyp = 0;
  return GetParAddressTyp(IdNo, &uwTyp);
}

void* GetParAddressTyp(UNS16 IdNo, UNS16* puwTyp) {
  *puwTyp = ACC_UNS32;
  // Handled before the search, which would end at the sentinel and raise an error: identifier 0 is
  // a valid "nothing assigned" that reads as zero.
  if (IdNo == 0) return const_cast<UNS32*>(&ulIdNotConf);
  const AccessTblItem& row = *FindItem(IdNo);
  if (IsSentinel(row)) {
    CMD_Stat.uwCmd |= CMD_ERR;
    return nullptr;
  }
  *puwTyp = TypeOf(row);
  // Unlike ReadParameter this accepts lists as well; the caller then gets the address of the
  // header and the type of the elements.
  if (row.Adr != &stAccessTbl.ulAutoGenDum) return row.Adr;
  void* pv = GetConfPtr(row.Idx);
  if (pv == nullptr) CMD_Stat.uwCmd |= CMD_ERR;
  return pv;
}

// Searches list by list until the type 0xFFFF ends each one and a null pointer ends the whole. It
// returns null on a miss without setting the error bit; that is left to the caller.
void* GetConfPtr(UNS16 uwDsgn) {
  if (uwDsgn == 0) return const_cast<UNS32*>(&ulIdNotConf);
  for (const AdrListItem* const* ppList = ActValueListAdresse; *ppList != nullptr; ++ppList) {
    for (const AdrListItem* p = *ppList; p->type != 0xFFFF; ++p) {
      if (p->type == uwDsgn) return p->adr;
    }
  }
  return nullptr;
}

// Identifier 0 ends the table and therefore gives null like any identifier not listed.
const LstAccessItem* FindList(UNS16 uwId) {
  for (const LstAccessItem* p = LstAccessTable; p->uwId != 0; ++p) {
    if (p->uwId == uwId) return p;
  }
  return nullptr;
}

// Lists are reached half-word by half-word whatever their element type
// (a 32-bit element: its less significant half first, as on the link).
UNS16 ListHalfWord(const void* pvList, UNS16 uwIndex) {
  // memcpy allows a list of any element type and alignment to be read this way. In a 32-bit list,
  // index 3 is bytes 6 and 7, the upper half of the second word. The index is not checked, so the
  // caller must keep it within the list's memory.
  UNS16 uw = 0;
  std::memcpy(&uw, static_cast<const UNS08*>(pvList) + 2u * uwIndex, sizeof uw);
  return uw;
}
void SetListHalfWord(void* pvList, UNS16 uwIndex, UNS16 uwValue) {
  std::memcpy(static_cast<UNS08*>(pvList) + 2u * uwIndex, &uwValue, sizeof uwValue);
}
void SetListHeader(void* pvList, UNS16 uwLen, UNS16 uwMax) {
  // The header takes half-words 0 and 1, so the list's data begins at index 2.
  SetListHalfWord(pvList, 0, uwLen);
  SetListHalfWord(pvList, 1, uwMax);
}

void InitListHeader() {
  ClearMotorList();
  ClearUserList();
  // The lengths count bytes: a current length of 4 is one 32-bit element or two 16-bit ones.
  SetListHeader(FormalPar.ulId34226, 4, 260);    // P-0-1458
  SetListHeader(stParameter.uwId34160, 4, 14);   // P-0-1392
  SetListHeader(stParameter.swId34285, 4, 518);  // P-0-1517
  SetListHeader(P1Parameter.uwId42050, 2, 2);    // 42050
}

// ---- special writers: store, then recompute what depends on the value ----

namespace {
SGN16 Inst() { return static_cast<SGN16>(stInstanz); }
}  // namespace

// Speed limits: out of order they are not taken; a positive limit below 0
// or a negative one above 0 counts as 0 (both flagged).
void Write_GrenzDrz(void* pv, UNS32* pul) {
  // The parameter is stored before the check, so it keeps a rejected value while the control goes
  // on with its former limits.
  WriteSGN32(pv, pul);
  SGN32 p = 0, n = 0;
  // The row's address decides which of the two limits was just written, so the pair is always
  // judged as a whole.
  const UNS16 r = LimitPair<SGN32>(stParameter.slId38, stParameter.slId39, &p, &n);
  // The error word is also changed elsewhere, so the bit is set with interrupts masked.
  if (r != 0) SetStatusBits(stHwCheck.uwErrorSW1, ERRSW1_SPEED_LIM);
  if (r == 2) return;
  stSysDzr.slGrenzDzlPos = p;
  stSysDzr.slGrenzDzlNeg = n;
  InitSetValChk();
  SysVorst_TaskSetValChTemp(Inst());
}

void Write_LageGrenze(void* pv, UNS32* pul) {
  // One writer serves both end positions: pv selects the parameter stored, and then both are
  // copied.
  WriteSGN32(pv, pul);
  _stSysLiwBildung[0].slSwEndPos = stParameter.slId49;
  _stSysLiwBildung[0].slSwEndNeg = stParameter.slId50;
  SysLiwBildung_TaskLiwTemp(0);
}

void Write_MomGrenze(void* pv, UNS32* pul) {
  WriteSGN16(pv, pul);
  SGN16 p = 0, n = 0;
  const UNS16 r = LimitPair<SGN16>(stParameter.swId82, stParameter.swId83, &p, &n);
  if (r != 0) SetStatusBits(stHwCheck.uwErrorSW1, ERRSW1_TORQUE_LIM);
  // Limits in the wrong order give a value of 0 here, whereas Write_GrenzDrz keeps the former
  // limits.
  stSysMBeg.swMbegA = r == 2 ? SGN16(0) : F_KmGA(p, n);
  SysMBeg_TaskMbegSwqTemp(Inst());
}

void Write_uwId104(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  // The value enters constants of two control systems, so both SysSwq2 and SysLageregler get their
  // task call.
  SetSwq();
  stSysLageregler.ulKlage = L_KLage(stParameter.uwId104);
  SysSwq2_TaskSwq2Temp(Inst());
  SysLageregler_TaskLrTemp(Inst());
}

void Write_Window(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  stSysDzr.ulN0Fenster = static_cast<UNS32>(stParameter.slId124);
  stSysDzr.ulNx = static_cast<UNS32>(stParameter.slId125);
  stSysDzr.ulNFenster = static_cast<UNS32>(stParameter.slId157);
  // The constants lie in stSysDzr, yet the task to call belongs to SysLageregler, as in
  // Write_DrehzahlAnalog.
  SysLageregler_TaskDzBegTemp(Inst());
}

// Writers come in variants by data type because the width of the store must match the parameter: a
// 32-bit store to a 16-bit value would overwrite its neighbour.
void Write_SetValCheck_UNS32(void* pv, UNS32* pul) {
  WriteUNS32(pv, pul);
  InitSetValChk();
  SysVorst_TaskSetValChTemp(Inst());
}
void Write_SetValCheck_SGN32(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  InitSetValChk();
  SysVorst_TaskSetValChTemp(Inst());
}

namespace {
// Renews both instances whichever parameter was written, since the control word is shared. Each
// offset is a difference: with slId150 at 1000 and slId52 at 250, instance 0 gets 750.
void RefFahrt() {
  const ST_PARAMETER& p = stParameter;
  const UNS16 ref = static_cast<UNS16>(p.uwId32926 | p.uwId147);
  _stSysLiwBildung[0].uwRefSteuer = ref;
  _stSysLiwBildung[0].slRefOffset = p.slId150 - p.slId52;
  SysLiwBildung_TaskLiwTemp(0);
  _stSysLiwBildung[1].uwRefSteuer = ref;
  _stSysLiwBildung[1].slRefOffset = p.slId151 - p.slId54;
  SysLiwBildung_TaskLiwTemp(1);
}
}  // namespace

void Write_RefFahrtUNS16(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  RefFahrt();
}
void Write_RefFahrtSGN32(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  RefFahrt();
}

void Write_LageReg(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  stSysLageregler.ulLrDiffExc = static_cast<UNS32>(stParameter.slId159);
  stSysLageregler.ulWSync = static_cast<UNS32>(stParameter.slId228);
  stSysLageregler.ulDSync = static_cast<UNS32>(stParameter.slId32952);
  SysLageregler_TaskLrTemp(Inst());
}

void Write_uwId296(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  // The same constant is formed for a count of 1 and for uwCountInit, which must be set before
  // this runs. uwId104 enters as well, so it has to hold its valid value.
  stSysSwq2.ulKSak1 = L_KSak(stParameter.uwId104, stParameter.uwId296, 1);
  stSysSwq2.ulKSak = L_KSak(stParameter.uwId104, stParameter.uwId296, stSysSwq2.uwCountInit);
  SysSwq2_TaskSwq2Temp(Inst());
}

void Write_uwId348(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  stSysSwq2.ulKSakB1 = L_KSakB(stParameter.uwId104, stParameter.uwId348, 1);
  stSysSwq2.ulKSakB = L_KSakB(stParameter.uwId104, stParameter.uwId348, stSysSwq2.uwCountInit);
  SysSwq2_TaskSwq2Temp(Inst());
}

void Write_DrehzahlAnalog(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  // Gain and offset are both renewed, so this writer fits any of the three parameters used here.
  stSysDzr.swKDzlsA = D_KDzlAn1(stParameter.uwId43, stParameter.slId32778);
  stSysDzr.slOffset = stParameter.slId32779;
  SysLageregler_TaskDzBegTemp(Inst());
}

void Write_Accel_SGN32(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  // The ramp is rebuilt with the current uwId2, whichever acceleration parameter was written.
  InitDzRampe(stParameter.uwId2);
  SysDzr_TaskDzFilterTemp(Inst());
}
void Write_Accel_UNS32(void* pv, UNS32* pul) {
  WriteUNS32(pv, pul);
  InitDzRampe(stParameter.uwId2);
  SysDzr_TaskDzFilterTemp(Inst());
}

void Write_Getriebe_UNS32(void* pv, UNS32* pul) {
  WriteUNS32(pv, pul);
  SetSwq();
  SysSwq2_TaskSwq2Temp(Inst());
}
void Write_Getriebe_SGN32(void* pv, UNS32* pul) {
  WriteSGN32(pv, pul);
  SetSwq();
  SysSwq2_TaskSwq2Temp(Inst());
}

void Write_uwId32928(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  // Each filter has its own writer, so a change to one leaves the constant of the other alone.
  stSysDzr.uwKFilt1 = InitDzFilter(stParameter.uwId32928, 20480);
  SysDzr_TaskDzFilterTemp(Inst());
}
void Write_uwId32929(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  stSysDzr.uwKFilt2 = InitDzFilter(stParameter.uwId32929, 20480);
  SysDzr_TaskDzFilterTemp(Inst());
}

void Write_VelAddCmd(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitVelAddCmd();
  SysVorst_TaskVorstTemp(Inst());
}

void Write_FfVelCtrl(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitFfSalv();
  SysVorst_TaskFfVelCtrlTemp(Inst());
}

void Write_PosDel(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  // InitFfSalv is shared with Write_FfVelCtrl; the two writers differ in the task they call
  // afterwards.
  InitFfSalv();
  SysSwq2_TaskPosDelTemp(Inst());
}

void Write_M_Fric(void* pv, UNS32* pul) {
  WriteSGN16(pv, pul);
  SysMBeg_TaskMFricTemp(Inst());
}

void Write_ADW_Offs(void* pv, UNS32* pul) {
  WriteSGN16(pv, pul);
  // The offsets go straight into the converter's data, so no task call follows. Both are renewed
  // because either parameter may have been written.
  stAdWandler.swAdOffs[AD_ANA1] = OffsetAnalogIn(stParameter.swId34037);
  stAdWandler.swAdOffs[AD_ANA2] = OffsetAnalogIn(stParameter.swId34038);
}

void Write_Stromr(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitStromregler();
  SysIRegler_TaskIReglerTemp(Inst());
}

void Write_Spannr(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitSpannungsregler();
  SysMst_TaskMotorModTemp(Inst());
}

void Write_Lastmodell_UNS16(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitLastmodell();
  SysVorst_TaskVorstTemp(Inst());
}
void Write_Lastmodell_SGN16(void* pv, UNS32* pul) {
  WriteSGN16(pv, pul);
  InitLastmodell();
  SysVorst_TaskVorstTemp(Inst());
}
void Write_Lastmodell_UNS32(void* pv, UNS32* pul) {
  WriteUNS32(pv, pul);
  InitLastmodell();
  SysVorst_TaskVorstTemp(Inst());
}

void Write_uwId34227(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  // Copied unchanged: the control works on its own copy, so a store to the parameter alone would
  // not reach stSysDzr.
  stSysDzr.uwSchalter = stParameter.uwId34227;
  SysDzr_TaskDzFilterTemp(Inst());
}

void WriteZstRegI(void* pv, UNS32* pul) {
  WriteUNS16(pv, pul);
  InitZustandsrueck();
  SysStromregler_TaskZstRegITemp(Inst());
}

// These two recompute nothing, so a temporary write has the same effect as a plain store.
void Write_Siwl_34252(void* pv, UNS32* pul) { WriteUNS32(pv, pul); }
void Write_Siwl_34257(void* pv, UNS32* pul) { WriteUNS32(pv, pul); }

}  // namespace ctlfw
