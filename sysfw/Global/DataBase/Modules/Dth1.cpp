// Parameter identifiers and descriptions: lookups, aliases, CoE objects,
// communication variables, texts and the small helpers of the database.
#include "Global/DataBase/Modules/Dth1.h"

namespace sysfw {

// Searches from both ends at once, so the list need not be sorted. Returns the element's index, or
// DTH_NOT_FOUND for number 0, an empty list or a length out of range.
UNS16 DthFindInList(const LISTE_2B& liste, UNS32 ulIdNr) {
  // The length is in bytes and includes 4 bytes ahead of the elements; below 6 there is not one
  // element, and the subtraction in the next step could wrap.
  if (ulIdNr == 0 || liste.uw_plistlae < 6) return DTH_NOT_FOUND;
  // Index of the last element: a length of 10 gives (10 - 4) / 2 - 1 = 2, thus three elements.
  const UNS32 last = (liste.uw_plistlae - 4u) / 2u - 1u;
  if (last >= DTH_MAX_LIST_ELEMENTS) return DTH_NOT_FOUND;
  // First, then last, then inwards from both ends at once.
  UNS32 lo = 0, hi = last;
  // With last = 4 the pairs are (0,4), (1,3) and (2,2); once the indices cross, each element has
  // been compared.
  while (lo <= hi) {
    if (liste.uw_listele[lo] == ulIdNr) return static_cast<UNS16>(lo);
    if (liste.uw_listele[hi] == ulIdNr) return static_cast<UNS16>(hi);
    ++lo;
    // The index is unsigned: in a list of one element the decrement would wrap and the loop would
    // run on past the end.
    if (hi == 0) break;
    --hi;
  }
  return DTH_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Communication variables
// ---------------------------------------------------------------------------

namespace {

struct ST_KOMMVAR_RANGE {
  UNS32 ulFirst, ulLast;  // identifiers
  // Blocks may share an entry: P-0-1792 to P-0-1855 are described by that of P-0-1536.
  UNS32 ulEntry;          // table entry that stands for them
  UNS32 ulArea;           // DTH_KOMMVAR_IN / _OUT
  UNS32 ulBytes;          // width of one variable
  // Counted in variables, not bytes; it is multiplied by ulBytes to get the offset.
  UNS32 ulStart;          // index of the first variable in its area
};

// The 16-bit and 32-bit blocks overlay the same memory. The second input blocks start at 64 * 2 =
// 128 and 32 * 4 = 128 bytes, so a write to a 32-bit variable also changes two 16-bit ones. Start
// and width must be changed together to keep this.
constexpr ST_KOMMVAR_RANGE stKommVarRanges[] = {
    {IdP(1536), IdP(1599), IdP(1536), DTH_KOMMVAR_IN, 2, 0},  {IdP(1792), IdP(1855), IdP(1536), DTH_KOMMVAR_IN, 2, 64},
    {IdP(2048), IdP(2111), IdP(2048), DTH_KOMMVAR_OUT, 2, 0}, {IdP(2304), IdP(2367), IdP(2048), DTH_KOMMVAR_OUT, 2, 64},
    {IdP(2560), IdP(2591), IdP(2560), DTH_KOMMVAR_IN, 4, 0},  {IdP(2688), IdP(2719), IdP(2560), DTH_KOMMVAR_IN, 4, 32},
    {IdP(2816), IdP(2847), IdP(2816), DTH_KOMMVAR_OUT, 4, 0}, {IdP(2944), IdP(2975), IdP(2816), DTH_KOMMVAR_OUT, 4, 32},
};

// With a CoE number the index alone selects; the subindex is not used.
struct ST_KOMMVAR_COE {
  UNS16 uwIndex;
  UNS32 ulEntry, ulArea, ulBytes, ulStart;
};
// Several indices may name one place: 0x2001 and 0x2002 are equal, and 0x2003 starts at the same
// byte as 0x2004, only with the other width.
constexpr ST_KOMMVAR_COE stKommVarCoe[] = {
    {0x2000, IdP(2560), DTH_KOMMVAR_IN, 4, 0},   {0x2001, IdP(1536), DTH_KOMMVAR_IN, 2, 0},
    {0x2002, IdP(1536), DTH_KOMMVAR_IN, 2, 0},   {0x2003, IdP(2560), DTH_KOMMVAR_IN, 4, 32},
    {0x2004, IdP(1536), DTH_KOMMVAR_IN, 2, 64},  {0x2005, IdP(1536), DTH_KOMMVAR_IN, 2, 64},
    {0x200C, IdP(2816), DTH_KOMMVAR_OUT, 4, 0},  {0x200D, IdP(2048), DTH_KOMMVAR_OUT, 2, 0},
    {0x200E, IdP(2048), DTH_KOMMVAR_OUT, 2, 0},  {0x200F, IdP(2816), DTH_KOMMVAR_OUT, 4, 32},
    {0x2010, IdP(2048), DTH_KOMMVAR_OUT, 2, 64}, {0x2011, IdP(2048), DTH_KOMMVAR_OUT, 2, 64},
};

}  // namespace

// Turns a number into table entry, byte offset and width. Entry 0 means that it is no
// communication variable, which is also the result for a type other than 0 or 1.
ST_KOMMVAR_REF DthKommVarRef(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp) {
  if (uwParameterTyp == 0) {
    const UNS32 id = punNr->ulIdNr;
    for (const auto& r : stKommVarRanges) {
      if (id >= r.ulFirst && id <= r.ulLast) {
        // P-0-2305 lies in the block from P-0-2304 with start 64, so its offset is (64 + 1) * 2 =
        // 130 bytes into the output area.
        return {r.ulEntry, r.ulArea + (r.ulStart + (id - r.ulFirst)) * r.ulBytes, r.ulBytes};
      }
    }
  } else if (uwParameterTyp == 1) {
    for (const auto& r : stKommVarCoe) {
      // Gives the first variable of the block whatever the subindex: 0x2004 yields byte 64 * 2 =
      // 128 of the input area.
      if (r.uwIndex == punNr->stCanNr.Index) return {r.ulEntry, r.ulArea + r.ulStart * r.ulBytes, r.ulBytes};
    }
  }
  return {0, 0, 0};
}

// Returns the identifier of the describing entry, or 0. In the latter case *ppvAddress is left as
// it was, so the result must be checked before the address is used.
UNS32 DthIsKommVariable(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp, void** ppvAddress, void* pvKommVar) {
  const ST_KOMMVAR_REF ref = DthKommVarRef(punNr, uwParameterTyp);
  if (ref.ulEntry == 0) return 0;
  // Both pointers are optional; without a base the caller gets a null address but still the entry.
  if (ppvAddress) *ppvAddress = pvKommVar ? static_cast<UNS08*>(pvKommVar) + ref.ulOffset : nullptr;
  return ref.ulEntry;
}

// ---------------------------------------------------------------------------
// Aliases and CoE objects
// ---------------------------------------------------------------------------

const ST_DB_ALIAS stDbAlias[] = {
    {{IdS(380)}, {IdP(68)}},
    {{IdS(384)}, {IdP(348)}},
    {{0}, {0}},
};

// Yields two array elements, the identifier and the object with its subindex above bit 15: 0x60F9
// with subindex 2 becomes 0x000260F9. DthGetAliasIdn builds its search key the same way, so the
// two must change together.
#define DTH_MAP(id, index, sub) (id), (static_cast<UNS32>(index) | (static_cast<UNS32>(sub) << 16))
// Pairs in no strict order, searched from the front; a pair of zeros ends the search and is the "+
// 2" in the size. A new pair needs DTH_MAP_PAIRS raised as well.
const UNS32 ulMapTab[2 * DTH_MAP_PAIRS + 2] = {
    DTH_MAP(IdS(38), 0x2026, 0),
    DTH_MAP(IdS(39), 0x2027, 0),
    DTH_MAP(IdS(100), 0x60F9, 1),
    DTH_MAP(IdS(101), 0x60F9, 2),
    DTH_MAP(IdS(102), 0x2066, 0),
    DTH_MAP(IdS(182), 0x20B6, 0),
    DTH_MAP(IdS(189), 0x60F4, 0),
    DTH_MAP(IdP(42), 0x2301, 0),
    DTH_MAP(IdP(55), 0x2224, 0),
    DTH_MAP(IdP(56), 0x2225, 0),
    DTH_MAP(IdP(58), 0x2226, 0),
    DTH_MAP(IdP(59), 0x2227, 0),
    DTH_MAP(IdP(60), 0x2228, 1),
    DTH_MAP(IdP(61), 0x2228, 2),
    DTH_MAP(IdP(62), 0x2228, 3),
    DTH_MAP(IdP(63), 0x2229, 0),
    DTH_MAP(IdP(64), 0x222A, 1),
    DTH_MAP(IdP(65), 0x222A, 2),
    DTH_MAP(IdP(66), 0x222B, 0),
    DTH_MAP(IdP(67), 0x222C, 0),
    DTH_MAP(IdP(123), 0x2239, 0),
    DTH_MAP(IdP(128), 0x223C, 0),
    DTH_MAP(IdP(129), 0x223D, 0),
    DTH_MAP(IdP(146), 0x2240, 0),
    DTH_MAP(IdP(147), 0x2241, 0),
    DTH_MAP(IdP(330), 0x2260, 0),
    DTH_MAP(IdP(332), 0x2261, 0),
    DTH_MAP(IdP(333), 0x2262, 0),
    DTH_MAP(IdP(334), 0x2263, 0),
    DTH_MAP(IdP(345), 0x2265, 0),
    DTH_MAP(IdP(348), 0x2266, 0),
    DTH_MAP(IdP(349), 0x2210, 0),
    DTH_MAP(IdP(403), 0x22D7, 0),
    DTH_MAP(IdP(404), 0x22D8, 0),
    DTH_MAP(IdP(408), 0x22DC, 1),
    DTH_MAP(IdP(409), 0x22DC, 2),
    DTH_MAP(IdP(410), 0x22DC, 3),
    DTH_MAP(IdP(411), 0x22DC, 4),
    DTH_MAP(IdP(412), 0x22DE, 0),
    DTH_MAP(IdP(413), 0x22DE, 1),
    DTH_MAP(IdP(414), 0x22DE, 2),
    DTH_MAP(IdP(415), 0x22DF, 1),
    DTH_MAP(IdP(416), 0x22DF, 2),
    DTH_MAP(IdP(417), 0x22E0, 0),
    DTH_MAP(IdP(418), 0x22E1, 0),
    DTH_MAP(IdP(419), 0x22E2, 1),
    DTH_MAP(IdP(420), 0x22E2, 2),
    DTH_MAP(IdP(421), 0x22E2, 3),
    DTH_MAP(IdP(1351), 0x233D, 0),
    DTH_MAP(IdP(1429), 0x22A9, 0),
    DTH_MAP(IdP(1444), 0x22AF, 1),
    DTH_MAP(IdP(1445), 0x22AF, 2),
    DTH_MAP(IdP(1431), 0x22AA, 0),
    DTH_MAP(IdP(1447), 0x22B0, 0),
    DTH_MAP(IdP(1449), 0x22B1, 1),
    DTH_MAP(IdP(1450), 0x22B1, 2),
    DTH_MAP(IdP(1451), 0x22B1, 3),
    DTH_MAP(IdP(1452), 0x22B1, 4),
    DTH_MAP(IdP(1463), 0x22BB, 1),
    DTH_MAP(IdP(1464), 0x22BB, 2),
    DTH_MAP(IdP(1476), 0x233F, 0),
    DTH_MAP(IdP(1505), 0x22C4, 1),
    DTH_MAP(IdP(1506), 0x22C4, 2),
    DTH_MAP(IdP(1507), 0x22C4, 3),
    DTH_MAP(IdP(1508), 0x22C4, 4),
    DTH_MAP(IdP(1509), 0x22C4, 5),
    DTH_MAP(IdP(1510), 0x22C4, 6),
    DTH_MAP(IdP(1511), 0x22C4, 7),
    DTH_MAP(IdP(1512), 0x22C4, 8),
    DTH_MAP(IdP(1531), 0x22C8, 1),
    DTH_MAP(IdP(1532), 0x22C8, 2),
    DTH_MAP(IdP(1533), 0x22C9, 1),
    DTH_MAP(IdP(1534), 0x22C9, 2),
    0,
    0,
};
#undef DTH_MAP

// Returns 1 with the replacing identifier in *punAlias, or 0 with *punAlias untouched. Type 0
// looks up an identifier, type 1 a CoE object.
UNS32 DthGetAliasIdn(const UN_PARAMETER_NR* punNr, UN_PARAMETER_NR* punAlias, UNS16 uwParameterTyp) {
  if (uwParameterTyp == 0) {
    for (const ST_DB_ALIAS* p = stDbAlias; p->unIdn.ulIdNr != 0; ++p) {
      if (p->unIdn.ulIdNr == punNr->ulIdNr) {
        *punAlias = p->unIdnAlias;
        return 1;
      }
    }
  } else if (uwParameterTyp == 1) {
    // Index and subindex must both match: 0x2228 with subindex 3 gives 0x00032228 and finds
    // P-0-0062, while subindex 0 finds nothing.
    const UNS32 coe = static_cast<UNS32>(punNr->stCanNr.Index) | (static_cast<UNS32>(punNr->stCanNr.Subindex) << 16);
    for (UNS32 i = 0; ulMapTab[2 * i] != 0; ++i) {
      if (ulMapTab[2 * i + 1] == coe) {
        punAlias->ulIdNr = ulMapTab[2 * i];
        return 1;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Unit texts: German, English, French per code
// ---------------------------------------------------------------------------

#define DTH_U3(t) t, t, t
// The position alone ties a text to its code: code 15 in English is element 15 * 3 + 1 = 46,
// "rev.". Codes without a text therefore keep three empty strings, since leaving one out would
// shift all later units.
const char* const pcUnitTab[DTH_UNIT_CODES * DTH_LANGUAGES] = {
    DTH_U3(""),    // 0
    DTH_U3("um"),  // 1
    DTH_U3("mm"),  // 2
    "Inch",
    "inch",
    "inch",       // 3
    DTH_U3("m"),  // 4
    "U/s",
    "rev/s",
    "rot/s",          // 5
    DTH_U3("ms"),     // 6
    DTH_U3("s"),      // 7
    DTH_U3("mA"),     // 8
    DTH_U3("A"),      // 9
    DTH_U3("mV"),     // 10
    DTH_U3("V"),      // 11
    DTH_U3("W"),      // 12
    DTH_U3("grd C"),  // 13
    "Grad C",
    "grad C",
    "grad C",  // 14
    "Umdr.",
    "rev.",
    "rot.",          // 15
    DTH_U3("%"),     // 16
    DTH_U3("% MN"),  // 17
    DTH_U3("grad"),  // 18
    "Inkr.",
    "incr.",
    "incr.",           // 19
    DTH_U3("N"),       // 20
    DTH_U3("Nm"),      // 21
    DTH_U3("m/min"),   // 22
    DTH_U3("rad/ss"),  // 23
    DTH_U3("1/min"),   // 24
    "U/ss",
    "rev./ss",
    "rot./ss",  // 25
    "U/sss",
    "rev./sss",
    "rot./sss",  // 26
    "mm/U",
    "mm/rev.",
    "mm/rot.",  // 27
    "grad/U",
    "grad/rev",
    "grad/rot",       // 28
    DTH_U3(""),       // 29
    DTH_U3(""),       // 30
    DTH_U3("Hz"),     // 31
    DTH_U3(""),       // 32
    DTH_U3(""),       // 33
    DTH_U3("ms/4"),   // 34
    DTH_U3("ms/16"),  // 35
    "Byte",
    "byte",
    "byte",  // 36
    "Inch/s",
    "inch/s",
    "inch/s",  // 37
    "Inch/ss",
    "inch/ss",
    "inch/ss",  // 38
    "Inch/min",
    "inch/min",
    "inch/min",       // 39
    DTH_U3("m/s"),    // 40
    DTH_U3("m/ss"),   // 41
    DTH_U3("lbf"),    // 42
    DTH_U3("inlbf"),  // 43
    "U/s",
    "rev./s",
    "rot./s",         // 44
    DTH_U3("A/s"),    // 45
    DTH_U3("kHz"),    // 46
    DTH_U3("mH"),     // 47
    DTH_U3("V/A"),    // 48
    DTH_U3("Ohm"),    // 49
    DTH_U3("A/V"),    // 50
    DTH_U3("us"),     // 51
    DTH_U3("kgcm2"),  // 52
    "V/kU/min",
    "V/krmp",
    "V/krpm",  // 53
    "Impulse",
    "impulse",
    "impulse",       // 54
    DTH_U3("VA"),    // 55
    DTH_U3("var"),   // 56
    DTH_U3("Nm/A"),  // 57
};
#undef DTH_U3

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

UNS32 DthExpandMdbData(UNS16 uwPacked) {
  // The mantissa is in the upper 12 bits and the power of ten in the lowest three; bit 3 is
  // ignored. 0x07D2 is 125 with exponent 2, thus 12500. The largest product, 4095 * 10^7, needs
  // more than 32 bits, hence the 64-bit type.
  UNS64 v = static_cast<UNS64>(uwPacked >> 4);
  for (UNS32 e = uwPacked & 7u; e > 0; --e) v *= 10u;
  // A mantissa whose power of ten passes 32 bits saturates.
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UNS32>(v);
}

// Packs a value for DthExpandMdbData with its three leading digits, so larger values lose the
// rest: 12345 becomes 123 with exponent 2, packed 0x07B2, and expands to 12300.
UNS16 DthReduceMdbData(UNS32 ulValue) {
  if (ulValue == 0) return 0;
  UNS32 digits = 0;
  for (UNS32 v = ulValue; v != 0; v /= 10u) ++digits;
  // One or two digits fit with exponent 0, 42 becoming 0x02A0; for them the subtraction of 3 below
  // would wrap.
  if (digits <= 2) return static_cast<UNS16>(ulValue << 4);
  UNS32 exp = digits - 3u, mant = ulValue;
  for (UNS32 e = exp; e > 0; --e) mant /= 10u;  // truncated, not rounded
  // A 32-bit value has at most ten digits, so the exponent is at most 7 and stays within its three
  // bits, and a mantissa up to 999 fits above it.
  return static_cast<UNS16>((mant << 4) | exp);
}

// Groups encoder codes into types 1 to 3, for example 7 into 1 and 12 into 2; a code not listed
// gives 0.
UNS16 DthGdbTestAwgTyp(UNS16 uwEncoderCode) {
  switch (uwEncoderCode) {
    case 2:
    case 7: return 1;
    case 10:
    case 12: return 2;
    case 13: return 3;
    default: return 0;
  }
}

namespace {
struct ST_ID_RANGE {
  // Both ends belong to the range; a single identifier has the same value twice.
  UNS32 ulFirst, ulLast;
};
constexpr ST_ID_RANGE stNoFastTransfer[] = {
    {IdS(17), IdS(17)},
    {IdS(21), IdS(21)},
    {IdS(30), IdS(30)},
    {IdS(95), IdS(95)},
    {IdS(110), IdS(110)},
    {IdS(112), IdS(112)},
    {IdS(140), IdS(142)},
    {IdS(326), IdS(326)},
    {IdP(30), IdP(30)},
    {IdP(72), IdP(72)},
    {IdP(148), IdP(148)},
    {IdP(151), IdP(151)},
    {IdP(177), IdP(178)},
    {IdP(228), IdP(228)},
    {IdP(377), IdP(380)},
    {IdP(432), IdP(432)},
    {IdP(434), IdP(434)},
    {IdP(436), IdP(436)},
    {IdP(1255), IdP(1255)},
    {IdP(1268), IdP(1268)},
    {IdP(1272), IdP(1274)},
    {IdP(1276), IdP(1276)},
    {IdP(1285), IdP(1285)},
    {IdP(1292), IdP(1295)},
    {IdP(1320), IdP(1320)},
    {IdP(1322), IdP(1322)},
    {IdP(1349), IdP(1349)},
    {IdP(1374), IdP(1374)},
    {IdP(1385), IdP(1385)},
    {IdP(1438), IdP(1438)},
    {IdP(1458), IdP(1458)},
    {IdP(1494), IdP(1494)},
    // Written back they would act: the ID memory mode, the service and
    // server commands, the memory monitor.
    {IdS(269), IdS(269)},
    {IdP(75), IdP(75)},
    {IdP(136), IdP(136)},
    {IdP(145), IdP(145)},
    {IdP(962), IdP(962)},
    {IdP(964), IdP(964)},
    {IdP(1378), IdP(1379)},
};
}  // namespace

// Only the exclusions are tested, so an identifier unknown to the tables also gives 1. S-0-0141
// lies within S-0-0140 to S-0-0142 and gives 0.
UNS16 DthIsFastTransfer(UNS32 ulIdNr) {
  for (const auto& r : stNoFastTransfer) {
    if (ulIdNr >= r.ulFirst && ulIdNr <= r.ulLast) return 0;
  }
  return 1;
}

}  // namespace sysfw

namespace sysfw {

ST_DTH_PAR stDthPar;
// Null as long as no variant is set; the lookups that go through it then report nothing found.
const ST_DTH_VARIANT* pstDthActive;

// Goes from a RAM entry to its description through the index stored in the entry. Null when no
// variant is active or either index is out of range.
const NORMBLK* DthRamNormBlk(UNS16 uwRamIdx) {
  if (!pstDthActive || uwRamIdx >= stDthPar.uwEntryCnt) return nullptr;
  const UNS16 k = stDthPar.stParBlk[uwRamIdx].uwNormBlkIdx;
  // The stored index is data in RAM and is checked against the active variant's parameter count
  // before it selects a description.
  if (k >= DthParameterCount(*pstDthActive->pstParameterListe)) return nullptr;
  return &pstDthActive->pstNormBlk[k];
}

// The same search from both ends as in DthFindInList, here over the RAM entries; the result
// indexes stParBlk, not the variant's parameter list.
UNS16 DthRamIndex(UNS32 ulIdNr) {
  const UNS32 n = stDthPar.uwEntryCnt;
  // An empty table must leave here, as n - 1 would wrap; a count beyond the array is treated as
  // nothing found.
  if (ulIdNr == 0 || n == 0 || n > DTH_PAR_ENTRIES) return DTH_NOT_FOUND;
  UNS32 lo = 0, hi = n - 1;
  while (lo <= hi) {
    if (stDthPar.stParBlk[lo].stDbVerw.ulParameterNr == ulIdNr) return static_cast<UNS16>(lo);
    if (stDthPar.stParBlk[hi].stDbVerw.ulParameterNr == ulIdNr) return static_cast<UNS16>(hi);
    ++lo;
    if (hi == 0) break;
    --hi;
  }
  return DTH_NOT_FOUND;
}

// Returns a pointer into the RAM table itself, so a write through it changes the stored value.
// Null for an unknown identifier or a set above 3.
SGN32* DthRamValue(UNS32 ulIdNr, UNS16 uwSet) {
  const UNS16 i = DthRamIndex(ulIdNr);
  if (i == DTH_NOT_FOUND || uwSet > 3) return nullptr;
  const NORMBLK* nb = DthRamNormBlk(i);
  // A drive-global parameter has its value in set 0 whichever set is asked for: set 2 leads to
  // slData[0]. Set 4 was already refused above, even for such a parameter.
  if (nb && DthIsDriveGlobal(*nb)) uwSet = 0;
  return &stDthPar.stParBlk[i].slData[uwSet];
}

}  // namespace sysfw
