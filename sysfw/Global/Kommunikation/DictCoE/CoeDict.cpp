/*
 * Describes the drive's CoE objects in one table sorted by index and answers the master's
 * questions about it from that table. CoeDictInit publishes the table, picks the device variant
 * and then builds the object lists, in that order, because visibility of a row depends on the
 * variant bit. Lookups by index go through one binary search, shared by the dictionary and the
 * separate name table that CoeNamesInit sets up. The description functions turn a request into its
 * reply inside the same mailbox buffer. CoeDictReset loads the default PDO mapping, which
 * MakeCoeMapping resolves into parameter numbers or CoE addresses.
 */
#include "Global/Kommunikation/DictCoE/CoeDict.h"

#include <cstring>

#include "Global/Optionen/OptIf.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/ECAT/SiiImages.h"

namespace sysfw {

// Table pointer, row count and the variant bit that the lookups test. Until CoeDictInit has run
// the pointer is null and CoeDictGetOffset finds nothing.
ST_COE_DICTINFO stCoeDictInfo;
ST_COE_NAMEINFO stCoeNameInfo;
ST_COE_ODLIST stCoeOdList01, stCoeOdList02, stCoeOdList03, stCoeOdList04, stCoeOdList05;
ST_COE_ODLIST_00 stCoeOdList00;

// The low word 0x0192 is 402 in decimal, the number of the device profile.
UNS32 ulDeviceType = 0x00030192;
UNS08 ubErrorRegister;
// Newest entry first; stErrFieldInfo.uwSubInd says how many of the eight are in use.
UNS32 ulPredefErrField[8];
char strManDeviceName[50];
char strManHardwareVersion[12];
char strManSoftwareVersion[20];
// The array length has to agree with the count in stStoreInfo, since the descriptions take the
// number of entries from there and not from the array. The same holds for ulRestoreParam with
// stRestoreInfo and ulIdentityObject with stIdentityInfo.
UNS32 ulStoreParam[6] = {1, 0, 0, 1, 1, 1};
UNS32 ulRestoreParam[5] = {1, 0, 0, 0, 1};
UNS32 ulIdentityObject[4];
// The number of valid entries is kept apart, in uwSubInd of stRxMapInfo and stTxMapInfo; entries
// behind it are not part of the mapping.
UNS32 ulRxPdoMap[COE_MAP_ENTRIES], ulTxPdoMap[COE_MAP_ENTRIES];
// Room for one PDO per direction, which is why MakeCoeMapping refuses an assignment count above 1.
UNS16 uwRxPdoAssign[1], uwTxPdoAssign[1];
UNS32 ulSupDrvModes;
// Laid out as the record COE_RECORD_ERR_SETTING: its members must keep the order and types of
// auwErrSettingTypes. CoeDictReset restores the same two values.
ST_ERR_SETTINGS stErrSettings = {1, 6};

// The first number is the count in use, which changes at run time, the second the fixed highest
// sub-index. The descriptions report the fixed one, so an empty error field is still described
// with 8 entries.
ST_SUBIND_INFO stErrFieldInfo = {nullptr, 0, 8, COE_RD, nullptr};
ST_SUBIND_INFO stRxMapInfo = {nullptr, 0, COE_MAP_ENTRIES, COE_RW_PREOP, nullptr};
ST_SUBIND_INFO stTxMapInfo = {nullptr, 0, COE_MAP_ENTRIES, COE_RW_PREOP, nullptr};
ST_SUBIND_INFO stRxAssignInfo = {nullptr, 1, 1, COE_RW_PREOP, nullptr};
ST_SUBIND_INFO stTxAssignInfo = {nullptr, 1, 1, COE_RW_PREOP, nullptr};

namespace {

// Has the bit of each variant set, so such a row is visible as soon as ulDevType holds a variant.
// With ulDevType 0 even these rows are hidden.
constexpr UNS32 ALL = 0xFFFFFFFFu;
constexpr UNS32 N74 = 0x1000, N75 = 0x2000, N76 = 0x4000;
// The flag keeps the number of P-0-0000 different from 0, and 0 is what marks a row without a
// parameter. Row 0x2211 relies on this: P + 0 is 0x8000 and still counts as a parameter.
constexpr UNS16 P = 0x8000;  // P-0-n = P + n
// Transmit objects go from the drive to the master and are read-only here, receive objects go from
// the master to the drive and are writable.
constexpr UNS16 RD_MAP_TX = COE_RD | COE_TXMAP;
constexpr UNS16 RW_MAP_RX = COE_RW | COE_RXMAP;

// Bit lengths of the data types (the value of a DEFTYPE object).
UNS32 aulDefType[7] = {8, 16, 32, 8, 16, 32, 32};
UNS08 ubSmCommType[4] = {1, 2, 3, 4};
// The ten values are the entries of 0x60E3; adding one means raising both counts in stHomingInfo
// as well.
SGN16 swSuppHoming[10] = {8, 10, 12, 14, 24, 26, 28, 30, 33, 34};

// For the fixed arrays the count in use equals the highest sub-index. The access given here is
// that of the entries; sub-index 0 has its own access in the dictionary row.
ST_SUBIND_INFO stStoreInfo = {nullptr, 6, 6, COE_RW, nullptr};
ST_SUBIND_INFO stRestoreInfo = {nullptr, 5, 5, COE_RW, nullptr};
ST_SUBIND_INFO stIdentityInfo = {nullptr, 4, 4, COE_RD, nullptr};
ST_SUBIND_INFO stErrSetInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stSmTypeInfo = {nullptr, 4, 4, COE_RD, nullptr};
ST_SUBIND_INFO stHomingInfo = {nullptr, 10, 10, COE_RD, nullptr};
ST_SUBIND_INFO stProbeSrcInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stHomingSpeedInfo = {nullptr, 2, 2, COE_RW, nullptr};
// The factor group's pairs: encoder resolutions, gear ratio, feed constant.
ST_SUBIND_INFO stPosEncInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stVelEncInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stGearInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stFeedInfo = {nullptr, 2, 2, COE_RW, nullptr};
ST_SUBIND_INFO stDigOutInfo = {nullptr, 2, 2, RW_MAP_RX, nullptr};
// An array whose entries are the elements of a list parameter (up to 254).
ST_SUBIND_INFO stUserListInfo = {nullptr, 0, 254, COE_RW, nullptr};
// Arrays whose entries are separate parameters.
constexpr UNS16 auwOscIds[8] = {P + 1505, P + 1506, P + 1507, P + 1508, P + 1509, P + 1510, P + 1511, P + 1512};
// With an id array the entries have no common parameter: sub-index n stands for element n - 1, so
// sub-index 1 is P-0-1505 and sub-index 8 is P-0-1512.
ST_SUBIND_INFO stOscInfo = {nullptr, 8, 8, COE_RW, auwOscIds};
constexpr UNS16 auwPosFactorIds[3] = {P + 60, P + 61, P + 62};
// One element per sub-index. The flag 0x10 says that a default value can be reported, here 0;
// unit, minimum and maximum are not offered.
constexpr ST_SUBIND_VALINFO astPosFactorVal[3] = {{0x10, 0, 0, 0, 0}, {0x10, 0, 0, 0, 0}, {0x10, 0, 0, 0, 0}};
ST_SUBIND_INFO stPosFactorInfo = {astPosFactorVal, 3, 3, RD_MAP_TX, auwPosFactorIds};

// Objects of the database's map: each entry stands for one parameter.
constexpr UNS16 auw222AIds[2] = {P + 64, P + 65};
// The order of the ids fixes the sub-indices a master sees: sub-index 2 of 0x222A is element 1, P
// + 65 = 32833. Reordering the array would silently give existing mappings another signal.
ST_SUBIND_INFO st222AInfo = {nullptr, 2, 2, RD_MAP_TX, auw222AIds};
constexpr UNS16 auw22AFIds[2] = {P + 1444, P + 1445};
ST_SUBIND_INFO st22AFInfo = {nullptr, 2, 2, RD_MAP_TX, auw22AFIds};
constexpr UNS16 auw22B1Ids[4] = {P + 1449, P + 1450, P + 1451, P + 1452};
ST_SUBIND_INFO st22B1Info = {nullptr, 4, 4, RD_MAP_TX, auw22B1Ids};
constexpr UNS16 auw22BBIds[2] = {P + 1463, P + 1464};
ST_SUBIND_INFO st22BBInfo = {nullptr, 2, 2, RD_MAP_TX, auw22BBIds};
constexpr UNS16 auw22C8Ids[2] = {P + 1531, P + 1532};
ST_SUBIND_INFO st22C8Info = {nullptr, 2, 2, RD_MAP_TX, auw22C8Ids};
constexpr UNS16 auw22C9Ids[2] = {P + 1533, P + 1534};
ST_SUBIND_INFO st22C9Info = {nullptr, 2, 2, RD_MAP_TX, auw22C9Ids};
constexpr UNS16 auw22DCIds[4] = {P + 408, P + 409, P + 410, P + 411};
ST_SUBIND_INFO st22DCInfo = {nullptr, 4, 4, RD_MAP_TX, auw22DCIds};
constexpr UNS16 auw22DEIds[2] = {P + 413, P + 414};
ST_SUBIND_INFO st22DEInfo = {nullptr, 2, 2, RD_MAP_TX, auw22DEIds};
constexpr UNS16 auw22DFIds[2] = {P + 415, P + 416};
ST_SUBIND_INFO st22DFInfo = {nullptr, 2, 2, RD_MAP_TX, auw22DFIds};
constexpr UNS16 auw22E2Ids[3] = {P + 419, P + 420, P + 421};
ST_SUBIND_INFO st22E2Info = {nullptr, 3, 3, RD_MAP_TX, auw22E2Ids};
constexpr UNS16 auw60F9Ids[2] = {100, 101};
// These ids lack the P flag and so name S-0 parameters.
ST_SUBIND_INFO st60F9Info = {nullptr, 2, 2, COE_RW, auw60F9Ids};
// Objects the drive publishes by their CoE address (values held in the modules).
ST_SUBIND_INFO st2050Info = {nullptr, 2, 2, RD_MAP_TX, nullptr};
// Without an id array MakeCoeMapping falls back to the CoE address, index and sub-index, for the
// entries.
ST_SUBIND_INFO st2281Info = {nullptr, 4, 4, RD_MAP_TX, nullptr};

// Rows sorted by index. The CiA 402 objects have their value in the profile
// module (no parameter number and no local value): they are read and written
// through the database by their CoE address, and map by index and sub-index.
// The manufacturer objects stand for parameters of the database.
#define VAR(idx, dev, type, acc, idn, data) \
  { idx, dev, COE_OBJ_VAR, type, acc, idn, nullptr, data, 0, 0, 0, 0, 0 }
// The access passed here is that of sub-index 0, while the entries take theirs from info. So
// 0x1010 has a read-only count but writable entries.
#define ARR(idx, dev, type, acc, idn, info, data) \
  { idx, dev, COE_OBJ_ARRAY, type, acc, idn, info, data, 0, 0, 0, 0, 0 }
// n selects the bit length in aulDefType, whose order has to follow the type indices: 0x0002 takes
// element 0 and 0x0008 element 6.
#define DEF(idx, n) \
  { idx, ALL, COE_OBJ_DEFTYPE, COE_UNSIGNED32, COE_RD, 0, nullptr, &aulDefType[n], 0, 0, 0, 0, 0 }
}  // namespace

// A new row must go to its place by index, because the binary search misses rows that are out of
// order, and an index may appear once, since a search stops at the first match. An object for some
// variants gets their bits instead of ALL. Its name belongs in arCoeNames, or it is described as
// "NoName".
const ST_COE_DICTIONARY stCoeDict[] = {
    DEF(0x0002, 0),
    DEF(0x0003, 1),
    DEF(0x0004, 2),
    DEF(0x0005, 3),
    DEF(0x0006, 4),
    DEF(0x0007, 5),
    DEF(0x0008, 6),
    VAR(0x1000, ALL, COE_UNSIGNED32, COE_RD, 0, &ulDeviceType),
    VAR(0x1001, ALL, COE_UNSIGNED8, COE_RD, 0, &ubErrorRegister),
    ARR(0x1003, ALL, COE_UNSIGNED32, COE_RD | COE_WR, 0, &stErrFieldInfo, ulPredefErrField),
    VAR(0x1008, ALL, COE_VISIBLE_STRING, COE_RD, 0, strManDeviceName),
    VAR(0x1009, ALL, COE_VISIBLE_STRING, COE_RD, 0, strManHardwareVersion),
    VAR(0x100A, ALL, COE_VISIBLE_STRING, COE_RD, 0, strManSoftwareVersion),
    ARR(0x1010, ALL, COE_UNSIGNED32, COE_RD, 0, &stStoreInfo, ulStoreParam),
    ARR(0x1011, ALL, COE_UNSIGNED32, COE_RD, 0, &stRestoreInfo, ulRestoreParam),
    ARR(0x1018, ALL, COE_UNSIGNED32, COE_RD, 0, &stIdentityInfo, ulIdentityObject),
    {0x10F1, ALL, COE_OBJ_RECORD, COE_RECORD_ERR_SETTING, COE_RD, 0, &stErrSetInfo, &stErrSettings, 0, 0, 0, 0, 0},
    ARR(0x1600, ALL, COE_UNSIGNED32, COE_RW_PREOP, 0, &stRxMapInfo, ulRxPdoMap),
    ARR(0x1A00, ALL, COE_UNSIGNED32, COE_RW_PREOP, 0, &stTxMapInfo, ulTxPdoMap),
    ARR(0x1C00, ALL, COE_UNSIGNED8, COE_RD, 0, &stSmTypeInfo, ubSmCommType),
    ARR(0x1C12, ALL, COE_UNSIGNED16, COE_RW_PREOP, 0, &stRxAssignInfo, uwRxPdoAssign),
    ARR(0x1C13, ALL, COE_UNSIGNED16, COE_RW_PREOP, 0, &stTxAssignInfo, uwTxPdoAssign),
    VAR(0x2001, ALL, COE_UNSIGNED16, COE_RW | COE_BACKUP, 1, nullptr),                    // S-0-0001 NC cycle time
    {0x2011, ALL, COE_OBJ_VAR, COE_DOMAIN, COE_RD, 17, nullptr, nullptr, 0, 0, 0, 0, 0},  // S-0-0017 all IDs
    VAR(0x2024, ALL, COE_INTEGER32, RW_MAP_RX | COE_BACKUP, 36, nullptr),                 // S-0-0036 velocity command
    VAR(0x2026, ALL, COE_INTEGER32, COE_RW | COE_BACKUP, 38, nullptr),  // S-0-0038 positive velocity limit
    VAR(0x2027, ALL, COE_INTEGER32, COE_RW | COE_BACKUP, 39, nullptr),  // S-0-0039 negative velocity limit
    VAR(0x204A, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    ARR(0x2050, ALL, COE_UNSIGNED32, RD_MAP_TX, 0, &st2050Info, nullptr),
    VAR(0x2066, ALL, COE_UNSIGNED16, COE_RW, 102, nullptr),              // S-0-0102
    VAR(0x20B6, ALL, COE_UNSIGNED16, COE_RD | COE_TXMAP, 182, nullptr),  // S-0-0182 class 3 diagnostics
    VAR(0x20C2, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    ARR(0x2200, ALL, COE_UNSIGNED16, COE_RW, P + 30, &stUserListInfo, nullptr),                 // P-0-0030 user list
    {0x2201, ALL, COE_OBJ_VAR, COE_DOMAIN, COE_RW, P + 1323, nullptr, nullptr, 0, 0, 0, 0, 0},  // P-0-1323
    VAR(0x2210, ALL, COE_INTEGER16, RD_MAP_TX, P + 349, nullptr),                               // P-0-0349
    {0x2211, ALL, COE_OBJ_VAR, COE_UNSIGNED16, COE_RW | COE_SETTINGS, P + 0, nullptr, nullptr, 0x10, 0, 400, 0, 65535},
    VAR(0x2224, ALL, COE_INTEGER32, RD_MAP_TX, P + 55, nullptr),             // P-0-0055
    VAR(0x2225, ALL, COE_INTEGER32, RD_MAP_TX, P + 56, nullptr),             // P-0-0056
    VAR(0x2226, ALL, COE_INTEGER32, RD_MAP_TX, P + 58, nullptr),             // P-0-0058
    VAR(0x2227, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 59, nullptr),            // P-0-0059
    ARR(0x2228, ALL, COE_UNSIGNED16, COE_RD, 0, &stPosFactorInfo, nullptr),  // P-0-0060..62
    VAR(0x2229, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 63, nullptr),            // P-0-0063
    ARR(0x222A, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st222AInfo, nullptr),    // P-0-0064, P-0-0065
    VAR(0x222B, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 66, nullptr),            // P-0-0066
    VAR(0x222C, ALL, COE_INTEGER16, RD_MAP_TX, P + 67, nullptr),             // P-0-0067
    VAR(0x2239, ALL, COE_INTEGER32, RD_MAP_TX, P + 123, nullptr),            // P-0-0123
    VAR(0x223C, ALL, COE_INTEGER32, RD_MAP_TX, P + 128, nullptr),            // P-0-0128
    VAR(0x2240, ALL, COE_INTEGER32, RD_MAP_TX, P + 146, nullptr),            // P-0-0146
    VAR(0x2241, ALL, COE_INTEGER16, RD_MAP_TX, P + 147, nullptr),            // P-0-0147
    VAR(0x2260, ALL, COE_INTEGER32, RD_MAP_TX, P + 330, nullptr),            // P-0-0330
    VAR(0x2261, ALL, COE_INTEGER32, RD_MAP_TX, P + 332, nullptr),            // P-0-0332
    VAR(0x2262, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 333, nullptr),           // P-0-0333
    VAR(0x2263, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 334, nullptr),           // P-0-0334
    VAR(0x2264, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x2265, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 345, nullptr),  // P-0-0345
    VAR(0x2266, ALL, COE_INTEGER16, RD_MAP_TX, P + 348, nullptr),   // P-0-0348
    ARR(0x2281, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st2281Info, nullptr),
    VAR(0x22A9, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 1429, nullptr),        // P-0-1429
    VAR(0x22AA, ALL, COE_INTEGER32, RD_MAP_TX, P + 1431, nullptr),         // P-0-1431
    ARR(0x22AF, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st22AFInfo, nullptr),  // P-0-1444, P-0-1445
    VAR(0x22B0, ALL, COE_INTEGER16, RD_MAP_TX, P + 1447, nullptr),         // P-0-1447
    ARR(0x22B1, ALL, COE_INTEGER32, RD_MAP_TX, 0, &st22B1Info, nullptr),   // P-0-1449, P-0-1450, P-0-1451, P-0-1452
    ARR(0x22BB, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st22BBInfo, nullptr),  // P-0-1463, P-0-1464
    ARR(0x22C4, ALL, COE_UNSIGNED32, COE_RW, 0, &stOscInfo, nullptr),      // P-0-1505..1512
    ARR(0x22C8, ALL, COE_INTEGER32, RD_MAP_TX, 0, &st22C8Info, nullptr),   // P-0-1531, P-0-1532
    ARR(0x22C9, ALL, COE_INTEGER16, RD_MAP_TX, 0, &st22C9Info, nullptr),   // P-0-1533, P-0-1534
    VAR(0x22D7, ALL, COE_INTEGER32, RD_MAP_TX, P + 403, nullptr),          // P-0-0403
    VAR(0x22D8, ALL, COE_INTEGER32, RD_MAP_TX, P + 404, nullptr),          // P-0-0404
    ARR(0x22DC, ALL, COE_INTEGER32, RD_MAP_TX, 0, &st22DCInfo, nullptr),   // P-0-0408, P-0-0409, P-0-0410, P-0-0411
    ARR(0x22DE, ALL, COE_INTEGER32, RD_MAP_TX, 0, &st22DEInfo, nullptr),   // P-0-0413, P-0-0414
    ARR(0x22DF, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st22DFInfo, nullptr),  // P-0-0415, P-0-0416
    VAR(0x22E0, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 417, nullptr),         // P-0-0417
    VAR(0x22E1, ALL, COE_UNSIGNED16, RD_MAP_TX, P + 418, nullptr),         // P-0-0418
    ARR(0x22E2, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, &st22E2Info, nullptr),  // P-0-0419, P-0-0420, P-0-0421
    VAR(0x2310, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x2337, ALL, COE_INTEGER16, RW_MAP_RX, 0, nullptr),
    VAR(0x2338, ALL, COE_INTEGER16, RW_MAP_RX, 0, nullptr),
    VAR(0x2339, ALL, COE_INTEGER16, RW_MAP_RX, 0, nullptr),
    VAR(0x233D, ALL, COE_UNSIGNED32, RD_MAP_TX, P + 1351, nullptr),        // P-0-1351
    VAR(0x233F, N75 | N76, COE_UNSIGNED16, RD_MAP_TX, P + 1476, nullptr),  // P-0-1476
    VAR(0x603F, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x6040, ALL, COE_UNSIGNED16, RW_MAP_RX, 0, nullptr),
    VAR(0x6041, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x6060, ALL, COE_INTEGER8, RW_MAP_RX, 0, nullptr),
    VAR(0x6061, ALL, COE_INTEGER8, RD_MAP_TX, 0, nullptr),
    VAR(0x6064, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x606C, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x6071, ALL, COE_INTEGER16, RW_MAP_RX, 0, nullptr),
    VAR(0x6072, ALL, COE_UNSIGNED16, RW_MAP_RX, 0, nullptr),
    VAR(0x6077, ALL, COE_INTEGER16, RD_MAP_TX, 0, nullptr),
    VAR(0x6079, ALL, COE_UNSIGNED32, RD_MAP_TX, 0, nullptr),
    VAR(0x607A, N75 | N76, COE_INTEGER32, RW_MAP_RX, 0, nullptr),
    VAR(0x607C, ALL, COE_INTEGER32, RW_MAP_RX, 0, nullptr),
    VAR(0x607E, ALL, COE_UNSIGNED8, COE_RW, 0, nullptr),
    VAR(0x6081, ALL, COE_UNSIGNED32, RW_MAP_RX, 0, nullptr),
    VAR(0x6083, ALL, COE_UNSIGNED32, RW_MAP_RX, 0, nullptr),
    VAR(0x6084, ALL, COE_UNSIGNED32, RW_MAP_RX, 0, nullptr),
    VAR(0x6089, ALL, COE_INTEGER8, COE_RW, 0, nullptr),
    VAR(0x608A, ALL, COE_UNSIGNED8, COE_RW, 0, nullptr),
    VAR(0x608B, ALL, COE_INTEGER8, COE_RW, 0, nullptr),
    VAR(0x608C, ALL, COE_UNSIGNED8, COE_RW, 0, nullptr),
    VAR(0x608D, ALL, COE_INTEGER8, COE_RW, 0, nullptr),
    VAR(0x608E, ALL, COE_UNSIGNED8, COE_RW, 0, nullptr),
    ARR(0x608F, ALL, COE_UNSIGNED32, COE_RW, 0, &stPosEncInfo, nullptr),
    ARR(0x6090, ALL, COE_UNSIGNED32, COE_RW, 0, &stVelEncInfo, nullptr),
    ARR(0x6091, ALL, COE_UNSIGNED32, COE_RW, 0, &stGearInfo, nullptr),
    ARR(0x6092, ALL, COE_UNSIGNED32, COE_RW, 0, &stFeedInfo, nullptr),
    VAR(0x6098, ALL, COE_INTEGER8, COE_RW, 0, nullptr),
    ARR(0x6099, ALL, COE_UNSIGNED32, COE_RW, 0, &stHomingSpeedInfo, nullptr),
    VAR(0x609A, ALL, COE_UNSIGNED32, COE_RW, 0, nullptr),
    VAR(0x60B1, ALL, COE_INTEGER32, RW_MAP_RX, 0, nullptr),
    VAR(0x60B2, ALL, COE_INTEGER16, RW_MAP_RX, 0, nullptr),
    VAR(0x60B8, ALL, COE_UNSIGNED16, RW_MAP_RX, 0, nullptr),
    VAR(0x60B9, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x60BA, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x60BB, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x60BC, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x60BD, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    ARR(0x60D0, ALL, COE_INTEGER16, COE_RW, 0, &stProbeSrcInfo, nullptr),
    VAR(0x60D5, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x60D6, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x60D7, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x60D8, ALL, COE_UNSIGNED16, RD_MAP_TX, 0, nullptr),
    VAR(0x60E0, ALL, COE_UNSIGNED16, RW_MAP_RX, 0, nullptr),
    VAR(0x60E1, ALL, COE_UNSIGNED16, RW_MAP_RX, 0, nullptr),
    ARR(0x60E3, N75 | N76, COE_INTEGER16, COE_RD, 0, &stHomingInfo, swSuppHoming),
    VAR(0x60F4, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    ARR(0x60F9, ALL, COE_UNSIGNED16, COE_RW, 0, &st60F9Info, nullptr),  // S-0-0100, S-0-0101
    VAR(0x60FC, ALL, COE_INTEGER32, RD_MAP_TX, 0, nullptr),
    VAR(0x60FD, ALL, COE_UNSIGNED32, RD_MAP_TX, 0, nullptr),
    ARR(0x60FE, ALL, COE_UNSIGNED32, RW_MAP_RX, 0, &stDigOutInfo, nullptr),
    VAR(0x60FF, ALL, COE_INTEGER32, RW_MAP_RX, 0, nullptr),
    VAR(0x6502, ALL, COE_UNSIGNED32, COE_RD, 0, &ulSupDrvModes),
};
#undef VAR
#undef ARR
#undef DEF

namespace {

constexpr UNS16 COE_DICT_ROWS = sizeof stCoeDict / sizeof stCoeDict[0];
// MakeCoeOdLists appends without a bounds check and adds at most one entry per row to a list, so
// the row count is the upper bound for the length of each list.
static_assert(COE_DICT_ROWS <= COE_DICT_MAX_ROWS);

// Sorted by index for the same binary search. It need not match the dictionary row by row: 0x1601
// and 0x1A01 have names here but no row, and GetCoeObjDescr refuses them before it looks for a
// name.
constexpr COE_NAME arCoeNames[] = {
    {0x0002, "INTEGER8"},
    {0x0003, "INTEGER16"},
    {0x0004, "INTEGER32"},
    {0x0005, "UNSIGNED8"},
    {0x0006, "UNSIGNED16"},
    {0x0007, "UNSIGNED32"},
    {0x0008, "REAL32"},
    {0x1000, "Device type"},
    {0x1001, "Error register"},
    {0x1003, "Pre-defined error field"},
    {0x1008, "Manufacturer device name"},
    {0x1009, "Manufacturer hardware version"},
    {0x100A, "Manufacturer software version"},
    {0x1010, "Store parameters"},
    {0x1011, "Restore default parameters"},
    {0x1018, "Identity object"},
    {0x10F1, "Error settings"},
    {0x1600, "1st receive PDO mapping"},
    {0x1601, "2nd receive PDO mapping"},
    {0x1A00, "1st transmit PDO mapping"},
    {0x1A01, "2nd transmit PDO mapping"},
    {0x1C00, "Sync manager communication type"},
    {0x1C12, "Sync manager 2 PDO assignment"},
    {0x1C13, "Sync manager 3 PDO assignment"},
    {0x2001, "NC cycle time"},
    {0x2011, "ID-No. list all op. data"},
    {0x2024, "Velocity command value"},
    {0x2026, "Positive velocity limit value"},
    {0x2027, "Negative velocity limit value"},
    {0x204A, "Real-time status bits"},
    {0x2050, "User status words"},
    {0x2066, "Diff.time speed control"},
    {0x20B6, "Manufacturer class 3 diagnostics"},
    {0x20C2, "Acceleration command value"},
    {0x2200, "User list 1"},
    {0x2201, "User list 3"},
    {0x2210, "Temperature external"},
    {0x2211, "Nom. motor voltage"},
    {0x2224, "Veloc.cmd.a.ramp"},
    {0x2225, "Follow. distance"},
    {0x2226, "SAK value"},
    {0x2227, "Magn.curr.feedb."},
    {0x2228, "Actual current values phases U, V, W"},
    {0x2229, "Comm. angle"},
    {0x222A, "Encoder signals S2, S1"},
    {0x222B, "Torque curr.feedback"},
    {0x222C, "Torque command value intern"},
    {0x2239, "Velocity command value intern"},
    {0x223C, "Position command value int."},
    {0x2240, "Sum add. velocity"},
    {0x2241, "Sum add. torque"},
    {0x2260, "Incr.Pos.value"},
    {0x2261, "Actual power value"},
    {0x2262, "Display overload inverter"},
    {0x2263, "Display overload motor"},
    {0x2264, "Position actual value 2"},
    {0x2265, "Torq.cmd.val.C."},
    {0x2266, "Temperature internal"},
    {0x2281, "Measurement counters"},
    {0x22A9, "Display external component"},
    {0x22AA, "Actual power value bipolar"},
    {0x22AF, "Voltages Usq, Usd"},
    {0x22B0, "Temperature IGBT"},
    {0x22B1, "QDX tests 1-4"},
    {0x22BB, "Usq, Usd pilot control"},
    {0x22C4, "Oscilloscope settings"},
    {0x22C8, "Velocity setpoint, actual value in control"},
    {0x22C9, "Torque setpoint filter input, output"},
    {0x22D7, "Active power (el.)"},
    {0x22D8, "Reactive power (el.)"},
    {0x22DC, "Process data 1-4"},
    {0x22DE, "Actual currents Ia, Ib"},
    {0x22DF, "Voltages Ua, Ub"},
    {0x22E0, "Magn.curr.feedb."},
    {0x22E1, "Torque curr.feedback"},
    {0x22E2, "Actual curr. values phases U, V, W"},
    {0x2310, "DC link voltage"},
    {0x2337, "Parallel mode torque current setpoint"},
    {0x2338, "Parallel mode field current setpoint"},
    {0x2339, "Parallel mode angle setpoint"},
    {0x233D, "Torque constant Kt adaption"},
    {0x233F, "Electrical field angle"},
    {0x603F, "Error code"},
    {0x6040, "Controlword"},
    {0x6041, "Statusword"},
    {0x6060, "Modes of operation"},
    {0x6061, "Modes of operation display"},
    {0x6064, "Position actual value"},
    {0x606C, "Velocity actual value"},
    {0x6071, "Target torque"},
    {0x6072, "Max torque"},
    {0x6077, "Torque actual value"},
    {0x6079, "DC link circuit voltage"},
    {0x607A, "Target position"},
    {0x607C, "Home offset"},
    {0x607E, "Polarity"},
    {0x6081, "Profile velocity"},
    {0x6083, "Profile acceleration"},
    {0x6084, "Profile deceleration"},
    {0x6089, "Position notation index"},
    {0x608A, "Position dimension index"},
    {0x608B, "Velocity notation index"},
    {0x608C, "Velocity dimension index"},
    {0x608D, "Acceleration notation index"},
    {0x608E, "Acceleration dimension index"},
    {0x608F, "Position encoder resolution"},
    {0x6090, "Velocity encoder resolution"},
    {0x6091, "Gear ratio"},
    {0x6092, "Feed constant"},
    {0x6098, "Homing method"},
    {0x6099, "Homing speeds"},
    {0x609A, "Homing acceleration"},
    {0x60B1, "Velocity offset"},
    {0x60B2, "Torque offset"},
    {0x60B8, "Touch probe function"},
    {0x60B9, "Touch probe status"},
    {0x60BA, "Touch probe pos1 pos value"},
    {0x60BB, "Touch probe pos1 neg value"},
    {0x60BC, "Touch probe pos2 pos value"},
    {0x60BD, "Touch probe pos2 neg value"},
    {0x60D0, "Touch probe source"},
    {0x60D5, "Touch probe 1 positive edge counter"},
    {0x60D6, "Touch probe 1 negative edge counter"},
    {0x60D7, "Touch probe 2 positive edge counter"},
    {0x60D8, "Touch probe 2 negative edge counter"},
    {0x60E0, "Positive torque limit value"},
    {0x60E1, "Negative torque limit value"},
    {0x60E3, "Supported homing methods"},
    {0x60F4, "Following error actual value"},
    {0x60F9, "Velocity control parameter set"},
    {0x60FC, "Position demand internal value"},
    {0x60FD, "Digital inputs"},
    {0x60FE, "Digital outputs"},
    {0x60FF, "Target velocity"},
    {0x6502, "Supported drive modes"},
};

// The one record type: error settings {UNSIGNED32 local error reaction, UNSIGNED16 sync error counter limit}.
constexpr UNS16 auwErrSettingTypes[2] = {COE_UNSIGNED32, COE_UNSIGNED16};
// uwIndex is the number of the record's data type, as found in uwDataType of a dictionary row, and
// not the index of an object. Element i of puwDataType is the type of sub-index i + 1.
struct ST_COE_RECORD {
  UNS16 uwIndex;
  const UNS16* puwDataType;
  UNS16 uwSubIndNmb;
};
constexpr ST_COE_RECORD astCoeRecords[] = {{COE_RECORD_ERR_SETTING, auwErrSettingTypes, 2}};

// Returns null for a type that is no known record; the callers turn that into -1.
const ST_COE_RECORD* FindRecord(UNS16 uwRecordType) {
  for (const ST_COE_RECORD& r : astCoeRecords)
    if (r.uwIndex == uwRecordType) return &r;
  return nullptr;
}

// Packs one mapping entry: index in the upper 16 bits, then 8 bits of sub-index and 8 bits of
// length. Map(0x6041, 0, 16) gives 0x60410010, which MakeCoeMapping takes apart again.
constexpr UNS32 Map(UNS16 uwIndex, UNS08 ubSub, UNS08 ubBits) {
  return static_cast<UNS32>(uwIndex) << 16 | static_cast<UNS32>(ubSub) << 8 | ubBits;
}
// The order is the order of the process data. The eight lengths add up to 200 bits, which is 25
// bytes.
constexpr UNS32 aulDefaultTxPdo[] = {Map(0x6041, 0, 16), Map(0x6061, 0, 8),  Map(0x606C, 0, 32), Map(0x6064, 0, 32),
                                     Map(0x6077, 0, 16), Map(0x60BA, 0, 32), Map(0x60BB, 0, 32), Map(0x60F4, 0, 32)};
// Seven entries of together 152 bits, which is 19 bytes. Their number becomes the count in
// CoeDictReset, so entries can be added up to COE_MAP_ENTRIES.
constexpr UNS32 aulDefaultRxPdo[] = {Map(0x6040, 0, 16), Map(0x6060, 0, 8),  Map(0x60FF, 0, 32), Map(0x60B1, 0, 32),
                                     Map(0x607A, 0, 32), Map(0x6071, 0, 16), Map(0x60B2, 0, 16)};

// Clears the whole field first and copies at most ulRoom - 1 characters, so the text ends with a
// zero even when it is cut. ulRoom must not be 0.
void SetText(char* pc, UNS32 ulRoom, const char* pcText) {
  std::memset(pc, 0, ulRoom);
  const UNS32 ulLen = static_cast<UNS32>(std::strlen(pcText));
  std::memcpy(pc, pcText, ulLen < ulRoom ? ulLen : ulRoom - 1);
}

// Returns the first position whose index is not below uwIndex, or uwNmb when there is none. The
// caller must therefore check the bound before it compares the index. It works on any sorted array
// whose elements have uwIndex.
UNS16 Lower(const auto* pst, UNS16 uwNmb, UNS16 uwIndex) {
  UNS16 lo = 0, hi = uwNmb;
  while (lo < hi) {
    const UNS16 mid = static_cast<UNS16>((lo + hi) / 2);
    // The half that cannot hold the first match is dropped. On equality hi moves to mid and not
    // below it, so the match itself stays in the range.
    if (pst[mid].uwIndex < uwIndex)
      lo = static_cast<UNS16>(mid + 1);
    else
      hi = mid;
  }
  return lo;
}

// Offsets count from the start of the mailbox, with its 6-byte header included: the CoE header is
// at 6, the SDO information header at 8 and the service data begins at 12.
UNS08* Byte(TMBX* pstMbx, UNS16 uwOffset) { return reinterpret_cast<UNS08*>(pstMbx) + uwOffset; }

}  // namespace

// Brings back the default mapping, assignment and error settings and empties the error field. The
// device variant, the identity and the object lists are left as they are.
void CoeDictReset() {
  // The defaults need not fill the arrays, so entries of an earlier, longer mapping are cleared
  // first.
  std::memset(ulRxPdoMap, 0, sizeof ulRxPdoMap);
  std::memset(ulTxPdoMap, 0, sizeof ulTxPdoMap);
  stRxMapInfo.uwSubInd = 0;
  // uwSubInd serves as the write position and is left holding the number of entries, 7 for the
  // receive PDO.
  for (UNS32 ul : aulDefaultRxPdo) ulRxPdoMap[stRxMapInfo.uwSubInd++] = ul;
  stTxMapInfo.uwSubInd = 0;
  for (UNS32 ul : aulDefaultTxPdo) ulTxPdoMap[stTxMapInfo.uwSubInd++] = ul;
  // 0x1600 and 0x1A00 are the two PDO numbers for which MakeCoeMapping has a mapping array.
  uwRxPdoAssign[0] = 0x1600;
  uwTxPdoAssign[0] = 0x1A00;
  stRxAssignInfo.uwSubInd = 1;
  stTxAssignInfo.uwSubInd = 1;
  stErrSettings = {1, 6};
  std::memset(ulPredefErrField, 0, sizeof ulPredefErrField);
  stErrFieldInfo.uwSubInd = 0;
}

// uwSize sets the count in use; the highest sub-index stays 4, and the four values are stored
// whatever uwSize is.
void CoeIdentityObjInit(UNS16 uwSize, UNS32 ulVendorID, UNS32 ulProdCode, UNS32 ulRevNumber, UNS32 ulSerNumber) {
  stIdentityInfo.uwSubInd = uwSize;
  ulIdentityObject[0] = ulVendorID;
  ulIdentityObject[1] = ulProdCode;
  ulIdentityObject[2] = ulRevNumber;
  ulIdentityObject[3] = ulSerNumber;
}

// Fills the identity, the supported modes and the device name from the product code and selects
// the variant bit. Returns 1 for a known code and 0 otherwise. The object lists are not rebuilt
// here, so a caller that changes the variant has to run MakeCoeOdLists afterwards.
UNS08 CoeSetDevType(UNS32 ulPrCode, UNS32 ulSerNmb) {
  ulDeviceType = 0x00030192;
  UNS32 ulRevision = 0;
  // The revision is at byte 24 of the EEPROM image, word 12. Copying the bytes avoids any demand
  // on the alignment of the image; without an image the revision stays 0.
  if (pubSiiImage != nullptr) std::memcpy(&ulRevision, pubSiiImage + 24, 4);
  // Done before the product code is checked, so the identity object also shows a code that the
  // switch does not know.
  CoeIdentityObjInit(4, ulEcatVendorId, ulPrCode, ulRevision, ulSerNmb);
  const char* pcVariant = nullptr;
  switch (ulPrCode) {
    case 0x00020803:
    case 0x00020805:
      pcVariant = "N74";
      // Bits as in CiA 402: 0x104 sets bits 2 and 8, the profile and the cyclic synchronous
      // velocity mode. The position object 0x607A is hidden for this variant to match.
      ulSupDrvModes = 0x104;
      stCoeDictInfo.ulDevType = N74;
      break;
    case 0x00020903:
    case 0x00020905:
      pcVariant = "N75";
      // 0x3A5 sets bits 0, 2, 5, 7, 8 and 9, which adds profile position, homing, cyclic
      // synchronous position and cyclic synchronous torque to the two velocity modes.
      ulSupDrvModes = 0x3A5;
      stCoeDictInfo.ulDevType = N75;
      break;
    case 0x00020C03:
    case 0x00020C05:
      pcVariant = "N76";
      ulSupDrvModes = 0x3A5;
      stCoeDictInfo.ulDevType = N76;
      break;
    default:
      // A bit mask of 0 matches no row, so the dictionary looks empty for an unknown product.
      stCoeDictInfo.ulDevType = 0;
      SoE_ErrReq(256, 13, 42, 3, 0);
      return 0;
  }
  // The parts have 32, 3 and 14 characters, 49 together, and with the closing zero they fill the
  // 50 bytes exactly. A longer variant name needs a larger buffer here and in strManDeviceName,
  // because strcat does not check the room.
  char ac[50] = "VJ/VJD compact inverter module -";
  std::strcat(ac, pcVariant);
  std::strcat(ac, " (CoE)        ");
  SetText(strManDeviceName, sizeof strManDeviceName, ac);
  SetText(strManHardwareVersion, sizeof strManHardwareVersion, "           ");
  return 1;
}

// The variant must be set before the lists are made, since they take in just the rows visible for
// it. With an unknown product code the lists come out empty.
void CoeDictInit(UNS32 ulSerNmb) {
  stCoeDictInfo.pstDict = stCoeDict;
  // This is the size in bytes; the searches use the number of rows in the next field.
  stCoeDictInfo.uwDictSize = static_cast<UNS16>(sizeof stCoeDict);
  stCoeDictInfo.uwDictElemNmb = COE_DICT_ROWS;
  CoeSetDevType(ulDevProdCode, ulSerNmb);
  MakeCoeOdLists();
}

// Finds the row of an object for the present variant. It returns 0 and leaves *puwRow alone when
// the table is not published, the index has no row or the row belongs to other variants.
UNS08 CoeDictGetOffset(UNS16 uwIndex, UNS16* puwRow) {
  const ST_COE_DICTIONARY* pst = stCoeDictInfo.pstDict;
  if (pst == nullptr) return 0;
  // The lowest row whose index is not below the wanted one.
  const UNS16 lo = Lower(pst, stCoeDictInfo.uwDictElemNmb, uwIndex);
  // The bound comes first: for an index above the last row lo equals the number of rows and must
  // not be used to read the table.
  if (lo >= stCoeDictInfo.uwDictElemNmb || pst[lo].uwIndex != uwIndex) return 0;
  // An object of another variant is treated exactly like one that does not exist, so 0x607A is not
  // found on an N74.
  if ((pst[lo].ulDevTypes & stCoeDictInfo.ulDevType) == 0) return 0;
  *puwRow = lo;
  return 1;
}

// Sorts the visible objects into the lists a master can ask for: all, receive-mappable,
// transmit-mappable, backup and settings. Since the rows are walked in order, each list is
// ascending too.
void MakeCoeOdLists() {
  ST_COE_ODLIST* apst[5] = {&stCoeOdList01, &stCoeOdList02, &stCoeOdList03, &stCoeOdList04, &stCoeOdList05};
  // The lists are appended to below, so without this a second run would add the objects again.
  for (ST_COE_ODLIST* p : apst) p->uwNmb = 0;
  for (UNS16 i = 0; i < stCoeDictInfo.uwDictElemNmb; i++) {
    const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[i];
    if ((d.ulDevTypes & stCoeDictInfo.ulDevType) == 0) continue;
    stCoeOdList01.uwObject[stCoeOdList01.uwNmb++] = d.uwIndex;
    // For arrays and records the access of the entries decides, not that of sub-index 0. The row
    // of 0x2228 is just readable, but its entries can be mapped, so it belongs in the transmit
    // list.
    const UNS16 uwAcc = (d.uwObjType == COE_OBJ_ARRAY || d.uwObjType == COE_OBJ_RECORD) && d.pstSubIndInfo != nullptr
                            ? d.pstSubIndInfo->uwAccessSubInd
                            : d.uwAccess;
    // The tests are independent, so an object can be in several lists: 0x2024 is in list 1, as
    // receive-mappable in list 2 and as backup in list 4.
    if (uwAcc & COE_RXMAP) stCoeOdList02.uwObject[stCoeOdList02.uwNmb++] = d.uwIndex;
    if (uwAcc & COE_TXMAP) stCoeOdList03.uwObject[stCoeOdList03.uwNmb++] = d.uwIndex;
    if (uwAcc & COE_BACKUP) stCoeOdList04.uwObject[stCoeOdList04.uwNmb++] = d.uwIndex;
    if (uwAcc & COE_SETTINGS) stCoeOdList05.uwObject[stCoeOdList05.uwNmb++] = d.uwIndex;
  }
  // List 0 holds the lengths of the other five and has to be written after they are complete.
  for (UNS32 i = 0; i < 5; i++) stCoeOdList00.uwNmb[i] = apst[i]->uwNmb;
}

// Hands out pointers to the lists themselves, not copies, so a later MakeCoeOdLists changes what
// the caller sees. An unknown list type returns 0 and leaves both outputs as they were.
BOOLEAN GetCoeOdList(UNS16 uwListType, const UNS16** ppuwList, UNS16* puwCount) {
  switch (uwListType) {
    case 0:
      *ppuwList = stCoeOdList00.uwNmb;
      *puwCount = 5;
      return 1;
    case 1:
      *ppuwList = stCoeOdList01.uwObject;
      *puwCount = stCoeOdList01.uwNmb;
      return 1;
    case 2:
      *ppuwList = stCoeOdList02.uwObject;
      *puwCount = stCoeOdList02.uwNmb;
      return 1;
    case 3:
      *ppuwList = stCoeOdList03.uwObject;
      *puwCount = stCoeOdList03.uwNmb;
      return 1;
    case 4:
      *ppuwList = stCoeOdList04.uwObject;
      *puwCount = stCoeOdList04.uwNmb;
      return 1;
    case 5:
      *ppuwList = stCoeOdList05.uwObject;
      *puwCount = stCoeOdList05.uwNmb;
      return 1;
    default: return 0;
  }
}

// Turns a request for an object description into the reply in the same buffer; the index at byte
// 12 simply stays in place. Returns 0, or an SDO abort code with the message unchanged.
UNS32 GetCoeObjDescr(TMBX* pstMbx) {
  const UNS16 uwIndex = ReadWord(Byte(pstMbx, 12));
  UNS16 uwRow = 0;
  // The abort code says that the object does not exist in the dictionary.
  if (!CoeDictGetOffset(uwIndex, &uwRow)) return 0x06020000;
  const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
  // Operation code 4 marks the reply to an object description request.
  Byte(pstMbx, 8)[0] = 4;
  WriteWord(Byte(pstMbx, 14), d.uwDataType);
  const bool boSub = (d.uwObjType == COE_OBJ_ARRAY || d.uwObjType == COE_OBJ_RECORD) && d.pstSubIndInfo != nullptr;
  // The highest possible sub-index is reported, not the count in use. Variables and type objects
  // have no entries and report 0.
  Byte(pstMbx, 16)[0] = boSub ? static_cast<UNS08>(d.pstSubIndInfo->uwSubIndMax) : 0;
  Byte(pstMbx, 17)[0] = static_cast<UNS08>(d.uwObjType);
  const char* pcName = CoeGetName(uwIndex);
  const UNS16 uwLen = static_cast<UNS16>(std::strlen(pcName));
  // The name goes out without its closing zero; the receiver gets its end from the length.
  std::memcpy(Byte(pstMbx, 18), pcName, uwLen);
  // The length leaves out the 6 bytes of the mailbox header, and the name starts at byte 18, hence
  // 12. "Controlword" with 11 characters gives 23.
  pstMbx->stHeader.usLength = static_cast<UNS16>(12 + uwLen);
  return 0;
}

// Describes one sub-index: type, bit length, access and those of the requested values that exist.
// The checks come before the first write, so on an abort code the request is unchanged.
UNS32 GetCoeEntryDescr(TMBX* pstMbx) {
  const UNS16 uwIndex = ReadWord(Byte(pstMbx, 12));
  const UNS16 uwSub = Byte(pstMbx, 14)[0];
  // Has to be read before the reply is built, because the same byte then carries the values that
  // are really sent.
  const UNS08 ubAsked = Byte(pstMbx, 15)[0];
  UNS16 uwRow = 0;
  if (!CoeDictGetOffset(uwIndex, &uwRow)) return 0x06020000;
  const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
  UNS16 uwType = 0, uwBits = 0, uwAccess = 0;
  UNS08 ubInfo = 0;
  UNS32 aulVal[4] = {};  // unit, default, minimum, maximum
  // Sub-index 0 is the value itself for a variable. For arrays, records and type objects it is
  // described as an 8-bit number.
  if (uwSub == 0) {
    if (d.uwObjType == COE_OBJ_VAR) {
      uwType = d.uwDataType;
      if (CoeConvTypeToSize(uwType, &uwBits) != 0) return 0x06040043;
    } else if (d.uwObjType == COE_OBJ_ARRAY || d.uwObjType == COE_OBJ_RECORD || d.uwObjType == COE_OBJ_DEFTYPE) {
      uwType = COE_UNSIGNED8;
      uwBits = 8;
    } else {
      return 0x06040043;
    }
    uwAccess = d.uwAccess;
    // A value is sent when it was asked for and the row offers it, so the two masks are combined.
    ubInfo = ubAsked & d.ubValueInfo;
    aulVal[0] = d.unUnit;
    aulVal[1] = d.ulDefVal;
    aulVal[2] = d.ulMinVal;
    aulVal[3] = d.ulMaxVal;
  } else {
    // A variable has nothing beyond sub-index 0; the code says that the sub-index does not exist.
    if (d.uwObjType == COE_OBJ_VAR) return 0x06090011;
    if ((d.uwObjType != COE_OBJ_ARRAY && d.uwObjType != COE_OBJ_RECORD) || d.pstSubIndInfo == nullptr)
      return 0x06040043;
    const ST_SUBIND_INFO& s = *d.pstSubIndInfo;
    // Compared with the highest sub-index, so entries that are not in use at the moment can be
    // described too.
    if (uwSub > s.uwSubIndMax) return 0x06090011;
    // The entries of an array share the type of the row, while each entry of a record has its own,
    // looked up by sub-index.
    if (d.uwObjType == COE_OBJ_ARRAY)
      uwType = d.uwDataType;
    else if (CoeGetRecordDataType(d.uwDataType, uwSub, &uwType) != 0)
      return 0x06040043;
    if (CoeConvTypeToSize(uwType, &uwBits) != 0) return 0x06040043;
    uwAccess = s.uwAccessSubInd;
    // Without value information ubInfo stays 0 and the reply ends after the access word. Sub-index
    // 0 is handled above, so the - 1 cannot go below the first element.
    if (s.pstValInfo != nullptr) {
      const ST_SUBIND_VALINFO& v = s.pstValInfo[uwSub - 1];
      ubInfo = ubAsked & v.ubValueInfo;
      aulVal[0] = v.unUnit;
      aulVal[1] = v.ulDefVal;
      aulVal[2] = v.ulMinVal;
      aulVal[3] = v.ulMaxVal;
    }
  }
  Byte(pstMbx, 8)[0] = 6;
  // Tells the master which of the fields follow; it may be fewer than were asked for, and the
  // position of each depends on this byte.
  Byte(pstMbx, 15)[0] = ubInfo;
  WriteWord(Byte(pstMbx, 16), uwType);
  WriteWord(Byte(pstMbx, 18), uwBits);
  WriteWord(Byte(pstMbx, 20), uwAccess);
  UNS16 uwAt = 22;
  // The unit takes 4 bytes whatever the type of the entry.
  if (ubInfo & 0x08) {
    WriteDblWord(Byte(pstMbx, uwAt), aulVal[0]);
    uwAt = static_cast<UNS16>(uwAt + 4);
  }
  // Values of bit length / 8 bytes; none for variable lengths.
  const UNS16 uwBytes = uwBits <= 32 ? static_cast<UNS16>(uwBits / 8) : 0;
  // i = 1, 2, 3 stands for the flags 0x10, 0x20 and 0x40: default, minimum, maximum. For 0x2211,
  // which offers the default alone, 400 goes to byte 22 in 2 bytes; uwAt becomes 24 and the
  // message length 18.
  for (UNS32 i = 1; i < 4; i++) {
    if ((ubInfo & (0x08 << i)) == 0) continue;
    // The value is first written with 4 bytes into a buffer, so that a shorter type can take just
    // its first bytes without touching what lies behind it in the mailbox.
    UNS08 ab[4] = {};
    WriteDblWord(ab, aulVal[i]);
    std::memcpy(Byte(pstMbx, uwAt), ab, uwBytes);
    uwAt = static_cast<UNS16>(uwAt + uwBytes);
  }
  pstMbx->stHeader.usLength = static_cast<UNS16>(uwAt - 6);
  return 0;
}

// Gives the length in bits. Returns 0 for a known type and 2 otherwise, with *puwBits unchanged;
// record types are not known here and need CoeGetRecordSize.
UNS16 CoeConvTypeToSize(UNS16 uwType, UNS16* puwBits) {
  switch (uwType) {
    case COE_INTEGER8:
    case COE_UNSIGNED8: *puwBits = 8; return 0;
    case COE_INTEGER16:
    case COE_UNSIGNED16: *puwBits = 16; return 0;
    case COE_INTEGER32:
    case COE_UNSIGNED32:
    case COE_REAL32: *puwBits = 32; return 0;
    case COE_VISIBLE_STRING:
    // Strings and domains have no fixed length and get 0xFFFF. GetCoeEntryDescr recognises this as
    // more than 32 bits and sends no values for them.
    case COE_DOMAIN: *puwBits = 0xFFFF; return 0;
    default: return 2;
  }
}

// Sub-index 0 is refused as well as one past the end, because the entries are counted from 1. On
// -1 *puwType is not written.
SGN16 CoeGetRecordDataType(UNS16 uwRecordType, UNS16 uwSub, UNS16* puwType) {
  const ST_COE_RECORD* r = FindRecord(uwRecordType);
  if (r == nullptr || uwSub == 0 || uwSub > r->uwSubIndNmb) return -1;
  *puwType = r->puwDataType[uwSub - 1];
  return 0;
}

// Adds up the entries without padding: 32 and 16 bits make 6 bytes for the error settings. That
// can be less than sizeof of the C structure, which may be padded at its end.
SGN16 CoeGetRecordSize(UNS16 uwRecordType, UNS32* pulBytes) {
  const ST_COE_RECORD* r = FindRecord(uwRecordType);
  if (r == nullptr) return -1;
  UNS32 ul = 0;
  for (UNS16 i = 0; i < r->uwSubIndNmb; i++) {
    UNS16 uwBits = 0;
    // One entry of unknown type makes the whole size invalid; *pulBytes is then left alone.
    if (CoeConvTypeToSize(r->puwDataType[i], &uwBits) != 0) return -1;
    ul += uwBits / 8u;
  }
  *pulBytes = ul;
  return 0;
}

// Adds the sizes of the entries before uwSub, so the error settings give 0 for sub-index 1 and 4
// for sub-index 2. No padding is counted: a new record type must have its members placed without
// gaps, or these offsets will not fit its C structure.
SGN16 CoeGetOffsetInRecord(UNS16 uwRecordType, UNS16 uwSub, UNS32* pulOffset) {
  const ST_COE_RECORD* r = FindRecord(uwRecordType);
  if (r == nullptr || uwSub == 0 || uwSub > r->uwSubIndNmb) return -1;
  UNS32 ul = 0;
  for (UNS16 i = 0; i + 1 < uwSub; i++) {
    UNS16 uwBits = 0;
    if (CoeConvTypeToSize(r->puwDataType[i], &uwBits) != 0) return -1;
    ul += uwBits / 8u;
  }
  // The record lies in memory as its C record: a u32, then a u16.
  *pulOffset = ul;
  return 0;
}

// Resolves the assigned PDO of one direction into a list that says where each value comes from.
// Returns 0 on success. On 2 *puwFailIndex names the assignment or PDO object at fault, and not
// the mapped object that caused it.
UNS16 MakeCoeMapping(UNS16 uwDirection, ST_COE_MAP* pstMap, UNS16* puwFailIndex) {
  const bool boRx = uwDirection == MAPPING_RXPDO;
  const ST_SUBIND_INFO& a = boRx ? stRxAssignInfo : stTxAssignInfo;
  const UNS16* puwAssign = boRx ? uwRxPdoAssign : uwTxPdoAssign;
  // Set at the start and raised at the very end, so after a failure the caller sees an empty map
  // even if some entries were already filled in.
  pstMap->uwEntries = 0;
  // The assignment array has one element, so a larger count must not reach the loop. A count of 0
  // is accepted and gives an empty map.
  if (a.uwSubInd > 1) {
    *puwFailIndex = boRx ? 0x1C12 : 0x1C13;
    return 2;
  }
  UNS16 n = 0;
  for (UNS16 p = 0; p < a.uwSubInd; p++) {
    UNS16 uwRow = 0;
    const UNS16 uwPdo = puwAssign[p];
    const UNS32* pulMap = uwPdo == 0x1600 ? ulRxPdoMap : uwPdo == 0x1A00 ? ulTxPdoMap : nullptr;
    // For an unknown PDO number this picks the transmit info, but the null check on pulMap leaves
    // before it is used.
    const ST_SUBIND_INFO* pstMapInfo = uwPdo == 0x1600 ? &stRxMapInfo : &stTxMapInfo;
    if (pulMap == nullptr || !CoeDictGetOffset(uwPdo, &uwRow)) {
      *puwFailIndex = uwPdo;
      return 2;
    }
    // The second condition keeps the loop inside the mapping array, whatever the count says.
    for (UNS16 i = 0; i < pstMapInfo->uwSubInd && i < COE_MAP_ENTRIES; i++) {
      const UNS32 ul = pulMap[i];
      const UNS16 uwIndex = static_cast<UNS16>(ul >> 16);
      const UNS16 uwSub = static_cast<UNS16>((ul >> 8) & 0xFF);
      // An object that is missing or hidden for this variant fails the whole PDO; it is not
      // skipped, as that would shift the values behind it.
      if (!CoeDictGetOffset(uwIndex, &uwRow)) {
        *puwFailIndex = uwPdo;
        return 2;
      }
      const ST_COE_DICTIONARY& d = stCoeDictInfo.pstDict[uwRow];
      ST_COE_MAP_ENTRY& e = pstMap->stMapEntry[n];
      const UNS16 uwSize = static_cast<UNS16>(ul & 0xFF);
      if (d.uwObjType == COE_OBJ_VAR) {
        // The first field tells the two kinds apart: 0 with a parameter number, 1 with a CoE
        // address. The mask keeps the P flag and a 12-bit number: 0x2224 with P + 55 gives {0, 32,
        // 0x8037}, while 0x6041 has no number and gives {1, 16, 0x6041}.
        if (d.uwQdxIdn != 0)
          e = {0, uwSize, static_cast<UNS32>(d.uwQdxIdn & 0x8FFF)};
        else
          e = {1, uwSize, static_cast<UNS32>(uwIndex) | static_cast<UNS32>(uwSub) << 16};
      } else {
        // Sub-index 0 of an ARRAY or RECORD is its count: it cannot be mapped.
        if (uwSub == 0 || d.pstSubIndInfo == nullptr || uwSub > d.pstSubIndInfo->uwSubIndMax) {
          *puwFailIndex = uwPdo;
          return 2;
        }
        // An entry with its own parameter uses that number: 0x222A sub-index 2 gives 0x8041.
        // Otherwise the address has the sub-index in the upper word, so 0x2050 sub-index 2 gives
        // 0x00022050.
        const UNS16 uwId = d.pstSubIndInfo->puwId != nullptr ? d.pstSubIndInfo->puwId[uwSub - 1] : 0;
        if (uwId != 0)
          e = {0, uwSize, static_cast<UNS32>(uwId)};
        else
          e = {1, uwSize, static_cast<UNS32>(uwIndex) | static_cast<UNS32>(uwSub) << 16};
      }
      n++;
    }
  }
  pstMap->uwEntries = n;
  return 0;
}

// Puts a new error at the front of the error field. The code is in the low word and the info in
// the high word: code 0x1234 with info 5 is stored as 0x00051234.
void PutInErrField(UNS16 uwErrCode, UNS16 uwErrInfo) {
  const UNS32 ulEntry = uwErrCode | static_cast<UNS32>(uwErrInfo) << 16;
  UNS16 n = stErrFieldInfo.uwSubInd;
  if (n > 8) n = 8;
  // Shifts from the back so that no entry is overwritten before it is copied. With 2 entries it
  // moves 1 to 2 and then 0 to 1; with 8 it starts at 7 and the oldest is lost. An empty field
  // skips the loop.
  for (UNS16 i = (n < 8 ? n : 7); i >= 1; i--) ulPredefErrField[i] = ulPredefErrField[i - 1];
  ulPredefErrField[0] = ulEntry;
  stErrFieldInfo.uwSubInd = n < 8 ? static_cast<UNS16>(n + 1) : 8;
}

// Has to run before names are asked for; until then CoeGetName answers "NoName" for each index.
void CoeNamesInit() {
  stCoeNameInfo = {arCoeNames, static_cast<UNS32>(sizeof arCoeNames),
                   static_cast<UNS16>(sizeof arCoeNames / sizeof arCoeNames[0])};
}

// Works like CoeDictGetOffset but has no variant test, so a name is found whether or not the
// object is visible.
UNS08 CoeNameGetOffset(UNS16 uwIndex, UNS16* puwRow) {
  if (stCoeNameInfo.pstNames == nullptr) return 0;
  const UNS16 lo = Lower(stCoeNameInfo.pstNames, stCoeNameInfo.uwNmb, uwIndex);
  if (lo >= stCoeNameInfo.uwNmb || stCoeNameInfo.pstNames[lo].uwIndex != uwIndex) return 0;
  *puwRow = lo;
  return 1;
}

// Returns a text in either case and no null pointer, which GetCoeObjDescr needs because it takes
// the length without a check. The text belongs to the table or is a literal and must not be
// changed or freed.
const char* CoeGetName(UNS16 uwIndex) {
  UNS16 uwRow = 0;
  if (!CoeNameGetOffset(uwIndex, &uwRow)) return "NoName";
  return stCoeNameInfo.pstNames[uwRow].strName;
}

}  // namespace sysfw
