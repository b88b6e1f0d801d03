// The safety part's IDNs on a safety product (drive number 1 of the SoE
// channel): its telegram type S-0-0015, the IDN lists of its input and
// output data S-0-0016 and S-0-0024 (writable within the fixed lists'
// maxima) and the list of its IDNs S-0-0017, served from the lists here
// instead of the database.
#include <cstring>
#include <initializer_list>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCyclic.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"

namespace sysfw {

namespace {

constexpr UNS16 kP = 0x8000;
// n IDNs counting down from P-0-first.
constexpr ST_FSOE_LIST Descending(UNS16 uwFirst, UNS16 n) {
  ST_FSOE_LIST l{};
  l.uwActLen = static_cast<UNS16>(2 * n);
  l.uwMaxLen = static_cast<UNS16>(2 * n);
  for (UNS16 i = 0; i < n; i++) l.uwListEntry[i] = static_cast<UNS16>(kP | (uwFirst - i));
  return l;
}
constexpr UNS16 kAtIdns = 43, kMdtIdns = 35;
constexpr ST_FSOE_LIST kAtFixed = Descending(514, kAtIdns);
constexpr ST_FSOE_LIST kMdtFixed = Descending(482, kMdtIdns);
constexpr ST_FSOE_LIST IdnList() {
  ST_FSOE_LIST l{};
  UNS16 n = 0;
  for (UNS16 uw : {UNS16{15}, UNS16{16}, UNS16{17}, UNS16{24}, UNS16{kP | 462}}) l.uwListEntry[n++] = uw;
  for (UNS16 i = 0; i < kAtIdns; i++) l.uwListEntry[n++] = kAtFixed.uwListEntry[i];
  l.uwListEntry[n++] = kP | 442;
  for (UNS16 i = 0; i < kMdtIdns; i++) l.uwListEntry[n++] = kMdtFixed.uwListEntry[i];
  l.uwActLen = static_cast<UNS16>(2 * n);
  l.uwMaxLen = l.uwActLen;
  return l;
}
static_assert(IdnList().uwActLen == 2 * 84);

constexpr UNS16 SOE_ELEM_VALUE = 7;
constexpr UNS32 FSOE_MAX_WRITE = 4 + 2 * kAtIdns;  // the longest write taken (S-0-0016 full)

// A fragmented write's bytes: what an acceptable list needs is kept, the
// rest only counted (a longer write is refused by its length).
struct ST_FSOE_COLLECT {
  UNS32 ulCnt;
  UNS16 uwFragments;  // fragments still to come as the last one said, 0 none running
  UNS08 aubData[FSOE_MAX_WRITE];
};
ST_FSOE_COLLECT stFsoeCollect;

TSOEMBX* Soe(TMBX* pst) { return reinterpret_cast<TSOEMBX*>(pst); }
void SetFlagsLow(TSOEMBX* pst, UNS16 uwLow) {
  pst->stSoeHeader.uwFlags = static_cast<UNS16>((pst->stSoeHeader.uwFlags & 0xFF00) | (uwLow & 0xFF));
}
bool IsFsoeIdn(UNS16 uwIdn) { return uwIdn == 15 || uwIdn == 16 || uwIdn == 17 || uwIdn == 24; }

void Empty() {
  stFsoeCollect.ulCnt = 0;
  stFsoeCollect.uwFragments = 0;
}

UNS16 WriteError(TSOEMBX* pst, UNS16 uwCode) {
  Empty();
  SSC_SendErrResp(pst, SOE_OP_WRITE_RES, uwCode);
  return 1;
}

// The list an IDN reads: its head and data bytes.
ST_FSOE_LIST* ListOf(UNS16 uwIdn) {
  switch (uwIdn) {
    case 16: return &stFsoeAtList;
    case 17: return &stFsoeIdnList;
    case 24: return &stFsoeMdtList;
    default: return nullptr;
  }
}

}  // namespace

UNS16 uwFsoeId15 = 7;
ST_FSOE_LIST stFsoeAtListFixed = kAtFixed;
ST_FSOE_LIST stFsoeMdtListFixed = kMdtFixed;
ST_FSOE_LIST stFsoeAtList = kAtFixed;
ST_FSOE_LIST stFsoeMdtList = kMdtFixed;
ST_FSOE_LIST stFsoeIdnList = IdnList();

UNS16 FSoE_ReadInd(TMBX* pstMbx) {
  TSOEMBX* pst = Soe(pstMbx);
  if (pst->stMbxHeader.usLength != 4) {
    ETC_MbxErrResp(pstMbx, MBX_ERR_INVALID_SIZE);
    return 1;
  }
  const UNS16 uwIdn = pst->stSoeHeader.uwIdnFrag;
  alignas(4) UNS08 aub[4 + sizeof(ST_FSOE_LIST::uwListEntry)];
  UNS32 n = 2;
  if (const ST_FSOE_LIST* pl = ListOf(uwIdn)) {
    // The current length as kept (never past the list's entries).
    const UNS16 uwAct = pl->uwActLen <= sizeof pl->uwListEntry ? pl->uwActLen : UNS16{sizeof pl->uwListEntry};
    WriteWord(aub, uwAct);
    WriteWord(aub + 2, pl->uwMaxLen);
    std::memcpy(aub + 4, pl->uwListEntry, uwAct);
    n = 4u + uwAct;
  } else {
    WriteWord(aub, uwFsoeId15);
  }
  const UNS16 uwLow = pst->stSoeHeader.uwFlags & 0xE0;
  if (n <= SSC_MaxFragment()) {
    std::memcpy(pst->ubData, aub, n);
    pst->stMbxHeader.usLength = static_cast<UNS16>(4 + n);
    SetFlagsLow(pst, uwLow | SOE_OP_READ_RES);
    (void)SSC_QueueResponse(pst);
    return 1;
  }
  SSC_SendInFragments(pst, aub, n);
  return 2;
}

UNS16 FSoE_WriteInd(TMBX* pstMbx) {
  TSOEMBX* pst = Soe(pstMbx);
  const UNS16 uwFlags = pst->stSoeHeader.uwFlags;
  if (pst->stMbxHeader.usLength <= 4) {
    Empty();
    ETC_MbxErrResp(pstMbx, MBX_ERR_SIZE_TOO_SHORT);
    return 1;
  }
  ST_FSOE_COLLECT& c = stFsoeCollect;
  const bool boMore = (uwFlags & SOE_FLAG_INCOMPLETE) != 0;
  const UNS16 uwCount = pst->stSoeHeader.uwIdnFrag;
  // A fragment continues the collection only when its count is one below the
  // previous fragment's (the last, with the IDN, follows a count of 1).
  const bool boContinues = c.uwFragments != 0 && (boMore ? uwCount + 1u == c.uwFragments : c.uwFragments == 1);
  if (!boContinues) c.ulCnt = 0;
  const UNS32 n = pst->stMbxHeader.usLength - 4u;
  if (n > SOE_MBX_DATA || c.ulCnt + n > SOE_BUFFER_BYTES) return WriteError(pst, SOE_ERR_GENERAL);
  if (c.ulCnt < FSOE_MAX_WRITE) {
    const UNS32 ulKeep = c.ulCnt + n <= FSOE_MAX_WRITE ? n : FSOE_MAX_WRITE - c.ulCnt;
    std::memcpy(&c.aubData[c.ulCnt], pst->ubData, ulKeep);
  }
  c.ulCnt += n;
  if (boMore) {
    c.uwFragments = uwCount;
    return 2;
  }
  const UNS16 uwIdn = pst->stSoeHeader.uwIdnFrag;
  const UNS32 ulCnt = c.ulCnt;
  if (uwIdn == 17) return WriteError(pst, 0x7004);
  if (uwIdn == 15) {
    if (ulCnt != 2) return WriteError(pst, ulCnt > 2 ? 0x7003 : 0x7002);
    uwFsoeId15 = ReadWord(c.aubData);
  } else if (uwIdn == 16 || uwIdn == 24) {
    ST_FSOE_LIST* pl = ListOf(uwIdn);
    const ST_FSOE_LIST& fixed = uwIdn == 16 ? stFsoeAtListFixed : stFsoeMdtListFixed;
    if (ulCnt < 4) return WriteError(pst, 0x7002);
    if (ulCnt > fixed.uwMaxLen + 4u) return WriteError(pst, 0x7003);
    // The current length is what came (whatever the head claims); the
    // maximum stays the fixed list's.
    pl->uwActLen = static_cast<UNS16>(ulCnt - 4);
    pl->uwMaxLen = fixed.uwMaxLen;
    std::memcpy(pl->uwListEntry, c.aubData + 4, ulCnt - 4);
  } else {
    // Fragments of drive 1 that end on an IDN the safety part does not have.
    return WriteError(pst, SOE_ERR_NO_IDN);
  }
  Empty();
  pst->stMbxHeader.usLength = 4;
  SetFlagsLow(pst, (uwFlags & 0xE0) | SOE_OP_WRITE_RES);
  (void)SSC_QueueResponse(pst);
  return 1;
}

UNS16 FSoE_ServiceInd(TMBX* pstMbx, UNS16* puwResult) {
  const TSOEMBX* pst = Soe(pstMbx);
  const UNS16 uwFlags = pst->stSoeHeader.uwFlags;
  if (((uwFlags >> 5) & 7) != 1 || SoE_FlagsToDthElement(uwFlags) != SOE_ELEM_VALUE) return 0;
  const UNS16 uwOp = uwFlags & 7;
  // A write fragment that is not the last carries a count, not the IDN:
  // drive 1's fragments are the safety part's.
  const bool boFragment = uwOp == SOE_OP_WRITE_REQ && (uwFlags & SOE_FLAG_INCOMPLETE) != 0;
  const bool boOurs = boFragment || IsFsoeIdn(pst->stSoeHeader.uwIdnFrag) ||
                      (uwOp == SOE_OP_WRITE_REQ && stFsoeCollect.uwFragments != 0);
  if (!boOurs) return 0;
  switch (uwOp) {
    case SOE_OP_READ_REQ: *puwResult = FSoE_ReadInd(pstMbx); break;
    case SOE_OP_WRITE_REQ: *puwResult = FSoE_WriteInd(pstMbx); break;
    default:
      ETC_MbxErrResp(pstMbx, MBX_ERR_INVALID_HEADER);
      *puwResult = 1;
      break;
  }
  return 1;
}

}  // namespace sysfw
