// Parameter access table: identifier -> address, data type and access
// functions, the binary search over it, the read and write entry points of
// the command channel, the special writers that recompute dependent
// constants, the display values published by the control systems, the list
// parameters reachable by list transfers and their initial headers.
//
// The rows come from src/AccessTbl.txt (tools/gen_access_tbl.py).
#pragma once
#include "ControlMod/src/ModLib.h"
#include "common/types.h"

namespace ctlfw {

// Read and write function of a row: (value address, 32-bit buffer).
typedef void (*PF_ACCESS)(void* pvValue, UNS32* pulData);

struct AccessTblItem {
  UNS16 Idx;   // identifier
  UNS16 SIdx;  // kind (0x0100 single value, 0x0200 list) + data type; 0 and 0xFFFF: sentinels
  void* Adr;   // value (list: its header); &stAccessTbl.ulAutoGenDum: published by a control system
  PF_ACCESS ReadTbl;
  PF_ACCESS WriteTbl;
};

// Data types (low byte of SIdx).
constexpr UNS16 ACC_UNS08 = 1, ACC_SGN08 = 2, ACC_UNS16 = 3, ACC_SGN16 = 4, ACC_UNS32 = 5, ACC_SGN32 = 6,
                ACC_NO_OBJECT = 7;
constexpr UNS16 ACC_KIND_VALUE = 0x0100, ACC_KIND_LIST = 0x0200, ACC_KIND_MASK = 0xFF00, ACC_TYPE_MASK = 0x00FF,
                ACC_SENTINEL_END = 0xFFFF;

struct ST_ACCESS_TBL {
  UNS32 TestValue;
  UNS32 ulAutoGenDum;  // its address marks a published row
  UNS16 Table_di;      // first step of the binary search
};
extern ST_ACCESS_TBL stAccessTbl;

extern const AccessTblItem AccessTbl[];
extern const UNS16 uwAccessTblRows;  // sentinels included

// The value of identifier 0: a constant zero word.
extern const UNS32 ulIdNotConf;

// The display lists GetConfPtr scans, in order, ended by null.
extern const AdrListItem* const ActValueListAdresse[];

// Lists reachable by list reads and writes: {identifier, header}, ended by identifier 0.
struct LstAccessItem {
  UNS16 uwId;
  void* pvList;
  UNS16 uwBytes;  // the list's memory, header included
};
extern const LstAccessItem LstAccessTable[];

void Id_TableInit();
const AccessTblItem* FindItem(UNS16 uwId);
void ReadParameter(UNS16 uwId, UNS32* pulData);
void WriteParameter(UNS16 uwId, UNS32* pulData);
void* GetParAddress(UNS16 IdNo);
// GetParAddress with the data type of the value (identifier 0: UNS32).
void* GetParAddressTyp(UNS16 IdNo, UNS16* puwTyp);
void* GetConfPtr(UNS16 uwDsgn);
void InitListHeader();
// The list row of LstAccessTable for an identifier, or null.
const LstAccessItem* FindList(UNS16 uwId);
// A list's header words (current and maximum length in bytes), whatever its element type.
void SetListHeader(void* pvList, UNS16 uwLen, UNS16 uwMax);
UNS16 ListHalfWord(const void* pvList, UNS16 uwIndex);
void SetListHalfWord(void* pvList, UNS16 uwIndex, UNS16 uwValue);

// The access functions by data type (FctReadTable / FctWriteTable).
void CallRetNoObject(void* pvValue, UNS32* pulData);
void RdWriteNull(void* pvValue, UNS32* pulData);
void ReadUNS08(void* pvValue, UNS32* pulData);
void ReadSGN08(void* pvValue, UNS32* pulData);
void ReadUNS16(void* pvValue, UNS32* pulData);
void ReadSGN16(void* pvValue, UNS32* pulData);
void ReadUNS32(void* pvValue, UNS32* pulData);
void ReadSGN32(void* pvValue, UNS32* pulData);
void WriteUNS08(void* pvValue, UNS32* pulData);
void WriteSGN08(void* pvValue, UNS32* pulData);
void WriteUNS16(void* pvValue, UNS32* pulData);
void WriteSGN16(void* pvValue, UNS32* pulData);
void WriteUNS32(void* pvValue, UNS32* pulData);
void WriteSGN32(void* pvValue, UNS32* pulData);
extern const PF_ACCESS FctReadTable[8];
extern const PF_ACCESS FctWriteTable[8];

}  // namespace ctlfw
