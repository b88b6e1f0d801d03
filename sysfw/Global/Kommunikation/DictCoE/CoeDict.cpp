#include "Global/Kommunikation/DictCoE/CoeDict.h"

namespace sysfw {

ST_COE_DICTINFO stCoeDictInfo;
ST_COE_PDO_MAPPING stRxPdoMapping, stTxPdoMapping;
ST_COE_PDO_ASSIGN stRxPdoAssign, stTxPdoAssign;
ST_ERR_SETTINGS stErrSettings;
UNS32 ulPredefErrField[9];

namespace {

constexpr UNS32 ALL = 0xFFFFFFFFu;
constexpr UNS16 RD = 0x0007, RW_PREOP = 0x000F, RXMAP = 0x0040, TXMAP = 0x0080;

constexpr ST_SUBIND_INFO stMapInfo = {64, 64, RW_PREOP, nullptr};
constexpr ST_SUBIND_INFO stAssignInfo = {1, 1, RW_PREOP, nullptr};

// Rows sorted by index. The CiA 402 objects have their value in the profile
// module (no parameter number), so they map by index and sub-index.
constexpr ST_COE_DICTIONARY astCoeDict[] = {
    {0x1600, ALL, COE_OBJ_ARRAY, 7, RW_PREOP, 0, &stMapInfo, nullptr},
    {0x1A00, ALL, COE_OBJ_ARRAY, 7, RW_PREOP, 0, &stMapInfo, nullptr},
    {0x1C12, ALL, COE_OBJ_ARRAY, 6, RW_PREOP, 0, &stAssignInfo, nullptr},
    {0x1C13, ALL, COE_OBJ_ARRAY, 6, RW_PREOP, 0, &stAssignInfo, nullptr},
    {0x6040, ALL, COE_OBJ_VAR, 6, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x6041, ALL, COE_OBJ_VAR, 6, RD | TXMAP, 0, nullptr, nullptr},
    {0x6060, ALL, COE_OBJ_VAR, 2, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x6061, ALL, COE_OBJ_VAR, 2, RD | TXMAP, 0, nullptr, nullptr},
    {0x6064, ALL, COE_OBJ_VAR, 4, RD | TXMAP, 0, nullptr, nullptr},
    {0x606C, ALL, COE_OBJ_VAR, 4, RD | TXMAP, 0, nullptr, nullptr},
    {0x6071, ALL, COE_OBJ_VAR, 3, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x6077, ALL, COE_OBJ_VAR, 3, RD | TXMAP, 0, nullptr, nullptr},
    {0x607A, ALL, COE_OBJ_VAR, 4, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x60B1, ALL, COE_OBJ_VAR, 4, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x60B2, ALL, COE_OBJ_VAR, 3, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
    {0x60BA, ALL, COE_OBJ_VAR, 4, RD | TXMAP, 0, nullptr, nullptr},
    {0x60BB, ALL, COE_OBJ_VAR, 4, RD | TXMAP, 0, nullptr, nullptr},
    {0x60F4, ALL, COE_OBJ_VAR, 4, RD | TXMAP, 0, nullptr, nullptr},
    {0x60FF, ALL, COE_OBJ_VAR, 4, RD | 0x38 | RXMAP, 0, nullptr, nullptr},
};
constexpr UNS16 COE_DICT_ROWS = sizeof astCoeDict / sizeof astCoeDict[0];

constexpr UNS32 Map(UNS16 uwIndex, UNS08 ubSub, UNS08 ubBits) {
  return static_cast<UNS32>(uwIndex) << 16 | static_cast<UNS32>(ubSub) << 8 | ubBits;
}
constexpr UNS32 aulDefaultTxPdo[] = {Map(0x6041, 0, 16), Map(0x6061, 0, 8),  Map(0x606C, 0, 32), Map(0x6064, 0, 32),
                                     Map(0x6077, 0, 16), Map(0x60BA, 0, 32), Map(0x60BB, 0, 32), Map(0x60F4, 0, 32)};
constexpr UNS32 aulDefaultRxPdo[] = {Map(0x6040, 0, 16), Map(0x6060, 0, 8),  Map(0x60FF, 0, 32), Map(0x60B1, 0, 32),
                                     Map(0x607A, 0, 32), Map(0x6071, 0, 16), Map(0x60B2, 0, 16)};

const ST_COE_PDO_MAPPING* PdoMapping(UNS16 uwIndex) {
  if (uwIndex == 0x1600) return &stRxPdoMapping;
  if (uwIndex == 0x1A00) return &stTxPdoMapping;
  return nullptr;
}

}  // namespace

void CoeDictReset(UNS32 ulDevType) {
  stCoeDictInfo = {ulDevType, astCoeDict, static_cast<UNS16>(sizeof astCoeDict), COE_DICT_ROWS};
  stRxPdoMapping = {0x1600, 0, {}};
  stTxPdoMapping = {0x1A00, 0, {}};
  for (UNS32 ul : aulDefaultRxPdo) stRxPdoMapping.ulEntry[stRxPdoMapping.uwCount++] = ul;
  for (UNS32 ul : aulDefaultTxPdo) stTxPdoMapping.ulEntry[stTxPdoMapping.uwCount++] = ul;
  stRxPdoAssign = {1, {0x1600, 0}};
  stTxPdoAssign = {1, {0x1A00, 0}};
  stErrSettings = {1, 6};
  for (UNS32& ul : ulPredefErrField) ul = 0;
}

UNS08 CoeDictGetOffset(UNS16 uwIndex, UNS16* puwRow) {
  const ST_COE_DICTIONARY* pst = stCoeDictInfo.pstDict;
  if (pst == nullptr) return 0;
  // The lowest row whose index is not below the wanted one.
  UNS16 lo = 0, hi = stCoeDictInfo.uwDictElemNmb;
  while (lo < hi) {
    const UNS16 mid = static_cast<UNS16>((lo + hi) / 2);
    if (pst[mid].uwIndex < uwIndex)
      lo = static_cast<UNS16>(mid + 1);
    else
      hi = mid;
  }
  if (lo >= stCoeDictInfo.uwDictElemNmb || pst[lo].uwIndex != uwIndex) return 0;
  if ((pst[lo].ulDevTypes & stCoeDictInfo.ulDevType) == 0) return 0;
  *puwRow = lo;
  return 1;
}

UNS16 MakeCoeMapping(UNS16 uwDirection, ST_COE_MAP* pstMap, UNS16* puwFailIndex) {
  const ST_COE_PDO_ASSIGN& a = uwDirection == MAPPING_RXPDO ? stRxPdoAssign : stTxPdoAssign;
  pstMap->uwEntries = 0;
  if (a.uwCount > 1) {
    *puwFailIndex = uwDirection == MAPPING_RXPDO ? 0x1C12 : 0x1C13;
    return 2;
  }
  UNS16 n = 0;
  for (UNS16 p = 0; p < a.uwCount; p++) {
    UNS16 uwRow = 0;
    const ST_COE_PDO_MAPPING* pm = PdoMapping(a.uwPdo[p]);
    if (pm == nullptr || !CoeDictGetOffset(a.uwPdo[p], &uwRow)) {
      *puwFailIndex = a.uwPdo[p];
      return 2;
    }
    for (UNS16 i = 0; i < pm->uwCount && i < COE_MAP_ENTRIES; i++) {
      const UNS32 ul = pm->ulEntry[i];
      const UNS16 uwIndex = static_cast<UNS16>(ul >> 16);
      const UNS16 uwSub = static_cast<UNS16>((ul >> 8) & 0xFF);
      if (!CoeDictGetOffset(uwIndex, &uwRow)) {
        *puwFailIndex = a.uwPdo[p];
        return 2;
      }
      const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
      ST_COE_MAP_ENTRY& e = pstMap->stMapEntry[n];
      e.uwSize = static_cast<UNS16>(ul & 0xFF);
      if (d.uwObjType == COE_OBJ_VAR) {
        if (d.uwQdxIdn != 0)
          e = {0, e.uwSize, static_cast<UNS32>(d.uwQdxIdn & 0x8FFF)};
        else
          e = {1, e.uwSize, static_cast<UNS32>(uwIndex) | static_cast<UNS32>(uwSub) << 16};
      } else {
        // Sub-index 0 of an ARRAY or RECORD is its count: it cannot be mapped.
        if (uwSub == 0 || d.pstSubIndInfo == nullptr || uwSub > d.pstSubIndInfo->uwSubIndMax) {
          *puwFailIndex = a.uwPdo[p];
          return 2;
        }
        const UNS16 uwId = d.pstSubIndInfo->puwId != nullptr ? d.pstSubIndInfo->puwId[uwSub - 1] : 0;
        if (uwId != 0)
          e = {0, e.uwSize, static_cast<UNS32>(uwId)};
        else
          e = {1, e.uwSize, static_cast<UNS32>(uwIndex) | static_cast<UNS32>(uwSub) << 16};
      }
      n++;
    }
  }
  pstMap->uwEntries = n;
  return 0;
}

void PutInErrField(UNS16 uwErrCode, UNS16 uwErrInfo) {
  const UNS32 ulEntry = uwErrCode | static_cast<UNS32>(uwErrInfo) << 16;
  UNS32 n = ulPredefErrField[0];
  if (n > 8) n = 8;
  for (UNS32 i = (n < 8 ? n : 7); i >= 1; i--) ulPredefErrField[i + 1] = ulPredefErrField[i];
  ulPredefErrField[1] = ulEntry;
  ulPredefErrField[0] = n < 8 ? n + 1 : 8;
}

}  // namespace sysfw
