// The CoE object dictionary as the state machine and the cyclic copy need
// it: the PDO mapping (0x1600/0x1A00) and assignment (0x1C12/0x1C13)
// objects, the error settings 0x10F1, the error history 0x1003, and the
// search over the dictionary rows built so far (the objects the default
// PDOs map).
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS16 COE_OBJ_VAR = 7, COE_OBJ_ARRAY = 8, COE_OBJ_RECORD = 9;

struct ST_SUBIND_INFO {
  UNS16 uwSubInd;
  UNS16 uwSubIndMax;
  UNS16 uwAccessSubInd;
  const UNS16* puwId;  // parameter number of each sub-index from 1 (0 none)
};

struct ST_COE_DICTIONARY {
  UNS16 uwIndex;
  UNS32 ulDevTypes;
  UNS16 uwObjType;
  UNS16 uwDataType;
  UNS16 uwAccess;
  UNS16 uwQdxIdn;
  const ST_SUBIND_INFO* pstSubIndInfo;
  void* pvData;
};

struct ST_COE_DICTINFO {
  UNS32 ulDevType;
  const ST_COE_DICTIONARY* pstDict;
  UNS16 uwDictSize;
  UNS16 uwDictElemNmb;
};
extern ST_COE_DICTINFO stCoeDictInfo;

struct ST_COE_MAP_ENTRY {
  UNS16 uwParType;  // 0 a parameter number, 1 a CoE index and sub-index
  UNS16 uwSize;     // bits
  UNS32 unParam;    // parameter number, or index (low half) and sub-index (high half)
};
constexpr UNS16 COE_MAP_ENTRIES = 64;
struct ST_COE_MAP {
  UNS16 uwEntries;
  ST_COE_MAP_ENTRY stMapEntry[COE_MAP_ENTRIES];
};
constexpr UNS16 MAPPING_RXPDO = 2;
constexpr UNS16 MAPPING_TXPDO = 3;

// A PDO mapping object: count in sub-index 0, entries index << 16 | sub << 8 | bits.
struct ST_COE_PDO_MAPPING {
  UNS16 uwIndex;
  UNS16 uwCount;
  UNS32 ulEntry[COE_MAP_ENTRIES];
};
extern ST_COE_PDO_MAPPING stRxPdoMapping, stTxPdoMapping;  // 0x1600, 0x1A00
struct ST_COE_PDO_ASSIGN {
  UNS16 uwCount;
  UNS16 uwPdo[2];
};
extern ST_COE_PDO_ASSIGN stRxPdoAssign, stTxPdoAssign;  // 0x1C12, 0x1C13

struct ST_ERR_SETTINGS {
  UNS32 ulLocalErrReaction;
  UNS16 uwErrCntLimit;
};
extern ST_ERR_SETTINGS stErrSettings;  // 0x10F1

extern UNS32 ulPredefErrField[9];  // 0x1003: [0] the count, [1..8] the entries (newest first)

// The dictionary's start state: the default PDOs, 0x10F1 = {1, 6}, no errors.
void CoeDictReset(UNS32 ulDevType);
UNS08 CoeDictGetOffset(UNS16 uwIndex, UNS16* puwRow);
UNS16 MakeCoeMapping(UNS16 uwDirection, ST_COE_MAP* pstMap, UNS16* puwFailIndex);
void PutInErrField(UNS16 uwErrCode, UNS16 uwErrInfo);

}  // namespace sysfw
