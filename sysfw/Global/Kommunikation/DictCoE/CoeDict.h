// The CoE object dictionary: one constant table of the objects of every
// product variant (each row with the mask of the variants that have it), its
// search, the object lists and descriptions of the SDO information service,
// the object names, the identity object 0x1018, the error history 0x1003 and
// the PDO mapping that the state machine builds from 0x1C12/0x1C13. Reading
// and writing the values is the dictionary module's (CoeDictM).
#pragma once
#include "common/types.h"

namespace sysfw {

// Object codes.
constexpr UNS16 COE_OBJ_DEFTYPE = 5, COE_OBJ_VAR = 7, COE_OBJ_ARRAY = 8, COE_OBJ_RECORD = 9;
// Data types.
constexpr UNS16 COE_INTEGER8 = 2, COE_INTEGER16 = 3, COE_INTEGER32 = 4, COE_UNSIGNED8 = 5, COE_UNSIGNED16 = 6,
                COE_UNSIGNED32 = 7, COE_REAL32 = 8, COE_VISIBLE_STRING = 9, COE_DOMAIN = 15;
constexpr UNS16 COE_RECORD_ERR_SETTING = 0x281;
// Access bits: read in PreOp/SafeOp/Op, write in PreOp/SafeOp/Op, RxPDO and
// TxPDO mappable, backup, settings.
constexpr UNS16 COE_RD_PREOP = 0x0001, COE_RD_SAFEOP = 0x0002, COE_RD_OP = 0x0004, COE_WR_PREOP = 0x0008,
                COE_WR_SAFEOP = 0x0010, COE_WR_OP = 0x0020, COE_RXMAP = 0x0040, COE_TXMAP = 0x0080, COE_BACKUP = 0x0100,
                COE_SETTINGS = 0x0200;
constexpr UNS16 COE_RD = 0x0007, COE_WR = 0x0038, COE_RW = 0x003F, COE_RW_PREOP = 0x000F;

struct ST_SUBIND_VALINFO {
  UNS08 ubValueInfo;  // bit 3 unit, 4 default, 5 minimum, 6 maximum
  UNS32 unUnit;
  UNS32 ulDefVal, ulMinVal, ulMaxVal;
};

struct ST_SUBIND_INFO {
  const ST_SUBIND_VALINFO* pstValInfo;  // one per sub-index from 1, or none
  UNS16 uwSubInd;                       // current number of sub-entries (sub-index 0)
  UNS16 uwSubIndMax;
  UNS16 uwAccessSubInd;
  const UNS16* puwId;  // parameter number of each sub-index from 1 (0 none), or none
};

struct ST_COE_DICTIONARY {
  UNS16 uwIndex;
  UNS32 ulDevTypes;
  UNS16 uwObjType;
  UNS16 uwDataType;  // a RECORD's record type
  UNS16 uwAccess;
  UNS16 uwQdxIdn;  // S-0-n = n, P-0-n = 32768 + n (bits 12-14 a parameter set); 0 none
  ST_SUBIND_INFO* pstSubIndInfo;
  void* pvData;
  UNS08 ubValueInfo;
  UNS32 unUnit;
  UNS32 ulDefVal, ulMinVal, ulMaxVal;
};

struct ST_COE_DICTINFO {
  UNS32 ulDevType;  // 0x1000 N74, 0x2000 N75, 0x4000 N76, 0 unknown product
  const ST_COE_DICTIONARY* pstDict;
  UNS16 uwDictSize;
  UNS16 uwDictElemNmb;
};
extern ST_COE_DICTINFO stCoeDictInfo;
extern const ST_COE_DICTIONARY stCoeDict[];

struct COE_NAME {
  UNS16 uwIndex;
  char strName[50];
};
struct ST_COE_NAMEINFO {
  const COE_NAME* pstNames;
  UNS32 ulSize;
  UNS16 uwNmb;
};
extern ST_COE_NAMEINFO stCoeNameInfo;

constexpr UNS16 COE_DICT_MAX_ROWS = 395;
struct ST_COE_ODLIST {
  UNS16 uwNmb;
  UNS16 uwObject[COE_DICT_MAX_ROWS];
};
struct ST_COE_ODLIST_00 {
  UNS16 uwNmb[5];
};
extern ST_COE_ODLIST stCoeOdList01, stCoeOdList02, stCoeOdList03, stCoeOdList04, stCoeOdList05;
extern ST_COE_ODLIST_00 stCoeOdList00;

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

// Values held by the fieldbus code.
extern UNS32 ulDeviceType;              // 0x1000
extern UNS08 ubErrorRegister;           // 0x1001
extern UNS32 ulPredefErrField[8];       // 0x1003 (newest first; the count is its sub-index 0)
extern char strManDeviceName[50];       // 0x1008
extern char strManHardwareVersion[12];  // 0x1009
extern char strManSoftwareVersion[20];  // 0x100A
extern UNS32 ulStoreParam[6];           // 0x1010
extern UNS32 ulRestoreParam[5];         // 0x1011
extern UNS32 ulIdentityObject[4];       // 0x1018: vendor, product code, revision, serial number
extern UNS32 ulRxPdoMap[COE_MAP_ENTRIES], ulTxPdoMap[COE_MAP_ENTRIES];  // 0x1600, 0x1A00
extern UNS16 uwRxPdoAssign[1], uwTxPdoAssign[1];                        // 0x1C12, 0x1C13
extern UNS32 ulSupDrvModes;                                             // 0x6502
struct ST_ERR_SETTINGS {
  UNS32 ulLocalErrReaction;
  UNS16 uwErrCntLimit;
};
extern ST_ERR_SETTINGS stErrSettings;  // 0x10F1
// The entry counts of the objects whose count changes.
extern ST_SUBIND_INFO stErrFieldInfo, stRxMapInfo, stTxMapInfo, stRxAssignInfo, stTxAssignInfo;

// Sets the dictionary up for the drive: device type, identity, texts, lists.
void CoeDictInit(UNS32 ulSerNmb);
UNS08 CoeSetDevType(UNS32 ulPrCode, UNS32 ulSerNmb);
void CoeIdentityObjInit(UNS16 uwSize, UNS32 ulVendorID, UNS32 ulProdCode, UNS32 ulRevNumber, UNS32 ulSerNumber);
// The changeable objects back to their start values (the default PDOs, 0x10F1 = {1, 6}, no errors).
void CoeDictReset();
UNS08 CoeDictGetOffset(UNS16 uwIndex, UNS16* puwRow);
void MakeCoeOdLists();
// List type 0 the five counts, 1 all objects, 2 RxPDO-, 3 TxPDO-mappable, 4 backup, 5 settings.
BOOLEAN GetCoeOdList(UNS16 uwListType, const UNS16** ppuwList, UNS16* puwCount);
struct TMBX;
UNS32 GetCoeObjDescr(TMBX* pstMbx);
UNS32 GetCoeEntryDescr(TMBX* pstMbx);
UNS16 CoeConvTypeToSize(UNS16 uwType, UNS16* puwBits);
SGN16 CoeGetRecordDataType(UNS16 uwRecordType, UNS16 uwSub, UNS16* puwType);
SGN16 CoeGetRecordSize(UNS16 uwRecordType, UNS32* pulBytes);
SGN16 CoeGetOffsetInRecord(UNS16 uwRecordType, UNS16 uwSub, UNS32* pulOffset);
UNS16 MakeCoeMapping(UNS16 uwDirection, ST_COE_MAP* pstMap, UNS16* puwFailIndex);
void PutInErrField(UNS16 uwErrCode, UNS16 uwErrInfo);
void CoeNamesInit();
UNS08 CoeNameGetOffset(UNS16 uwIndex, UNS16* puwRow);
const char* CoeGetName(UNS16 uwIndex);

}  // namespace sysfw
