// The DataBase module's element checks: the order in which a write of
// element 7 is refused, the minimum and maximum check, and the texts of the
// database's result codes (error source 3 of the diagnosis).
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"

namespace sysfw {

// Access results n >= 2 of the element jobs, answered as -(10 + n).
enum : UNS16 {
  DTH_ACC_FAILED = 2,
  DTH_ACC_NOT_ALLOWED = 5,
  DTH_ACC_UNKNOWN = 7,
  DTH_ACC_PARSET = 8,
  DTH_ACC_LENGTH = 10,
  DTH_ACC_TOO_BIG = 11,
  DTH_ACC_TOO_SMALL = 12,
  DTH_ACC_PROTECTED = 13,
  DTH_ACC_NO_ELEMENT = 14,
};
constexpr SGN16 DthAnswerCode(UNS16 n) { return static_cast<SGN16>(-(10 + static_cast<SGN16>(n))); }

// 0 ok, 10 length not checkable, 11 above maximum, 12 below minimum; only
// with b_minmax, signed for b_typ 2, unsigned for 0, 1 and 3.
UNS16 DthCheckMinMaxValue(const NORMBLK& nb, SGN32 slValue);

// What a write of element 7 does before the value is stored.
struct ST_DTH_WRITE_CHECK {
  UNS16 uwParameterTyp;
  UNS16 uwParSetNr;
  UNS16 uwElementNr;
  UNS32 ulIdNr;
  SGN32 slValue;             // as sent
  BOOLEAN boScal;            // convert from bus units (job 3; not job 16)
  BOOLEAN boTemporaer;       // the client is in temporary mode
  BOOLEAN boNoWriteProtect;  // one write to a write-protected parameter allowed (consumed here)
};
enum class EnDthWriteStep { Refused, Ignored, Store };
struct ST_DTH_WRITE_RESULT {
  EnDthWriteStep enStep;
  SGN16 swCode;         // answer code when refused
  UNS16 uwNormBlkIdx;
  SGN32 slInternal;     // the value in internal units (RAM scalars)
};
// The checks in their order; pstRows are the scaling rows.
ST_DTH_WRITE_RESULT DthCheckWrite(const ST_DTH_VARIANT& v, const ST_SCALING* pstRows, ST_DTH_WRITE_CHECK* pstReq);

// The German diagnosis text of a database result code (error source 3),
// padded with blanks to 25 characters.
const char* DthResultText(SGN16 swCode);

}  // namespace sysfw

// ---------------------------------------------------------------------------
// The DataBase module: messages, client instances and the module record
// ---------------------------------------------------------------------------

#include <cstddef>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr UNS32 DTH_MODUL_NR = 6;
constexpr UNS32 DTH_CLIENTS = 10;

union UN_DTH_DATUM {
  SGN32 slData;
  UNS32 ulData;
  SGN16 swData;
  UNS16 uwData;
  SGN08 sbData;
  UNS08 ubData;
};
static_assert(sizeof(UN_DTH_DATUM) == 4);

struct ST_READ_ELEMENT {
  UNS16 uwParameterTyp;  // 0 identifier, 1 CoE object
  UNS16 uwReserve;
  UN_PARAMETER_NR unParameterNr;
  UNS16 uwParSetNr;
  UNS16 uwElementNr;
};
struct ST_READ_ELEMENT_RET {
  ST_READ_ELEMENT stReq;
  ATTRIBUT unAttribut;
  UN_DTH_DATUM unData;  // a text or list runs on behind it
};
struct ST_WRITE_ELEMENT {
  ST_READ_ELEMENT stReq;
  UN_DTH_DATUM unData;
};
struct ST_SET_SERVICE_KDO {
  UNS16 uwMode;
  UNS16 uwReserve;
  SGN32 slService;
};
struct ST_PREPARE_DATABASE {
  UNS16 uwArraySize;
  UNS16 uwReserve;
  void* pvArray;
};
union UN_MESSAGE_DTH {
  UNS08 ubRaw[80];
  ST_READ_ELEMENT stReadElement;
  ST_READ_ELEMENT_RET stReadElementRet;
  ST_WRITE_ELEMENT stWriteElement;
  ST_READ_ELEMENT stWriteElementRet;
  UN_DTH_DATUM unCheckUpdateRet;
  ST_SET_SERVICE_KDO stSetServiceKdo;
  ST_PREPARE_DATABASE stPrepareDatabase;
};
struct ST_MESSAGE_DTH {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_DTH unDth;
};
static_assert(sizeof(ST_MESSAGE_DTH) == 108);
static_assert(offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unAttribut) == 40);
static_assert(offsetof(ST_MESSAGE_DTH, unDth.stReadElementRet.unData) == 44);
static_assert(offsetof(ST_MESSAGE_DTH, unDth.stWriteElement.unData) == 40);

enum EN_DTH_JOB : SGN16 {
  DTH_CHECKSUM = 1,
  DTH_READ_ELEMENT = 2,
  DTH_WRITE_ELEMENT = 3,
  DTH_READ_BLOCK = 4,
  DTH_INIT_DATABASE = 5,
  DTH_CHECK_UPDATE = 6,
  DTH_SYSTEM_UPDATE = 7,
  DTH_GET_ADDRESS = 8,
  DTH_CLR_ADDRESS = 9,
  DTH_SET_FCT_POINTER = 10,
  DTH_CHECK_DATABASE = 11,
  DTH_RESET_ROUTING = 12,
  DTH_CHANGE_PARSET = 13,
  DTH_SAVE_TEMP_DATA = 14,
  DTH_READ_DATA_INT = 15,
  DTH_WRITE_DATA_INT = 16,
  DTH_SAVE_WRITEABLE_DATA = 17,
  DTH_RESTORE_WRITEABLE_DATA = 18,
  DTH_SELECT_SAVE_DATA = 19,
};

struct ST_DTH;
typedef SGN16 (*PF_DTH_JOB)(ST_DTH* pstDth);
typedef UNS16 (*PF_DTH_ACCESS_FN)(ST_DTH* pstDth);

struct ST_DB_AUFTRAG {
  BOOLEAN boListe;
  BOOLEAN boAliasIdn;
  BOOLEAN boScal;
  UN_PARAMETER_NR unParameterNr;
  UN_PARAMETER_NR unAliasParameterNr;
  UNS16 uwParameterSatz;
  UNS16 uwParameterSatzMirror;
  UNS16 uwParameterTyp;
  UNS16 uwElementNr;
  UNS16 uwNormBlkIdx;
  UNS16 uwParBlkIdx;
  UNS16 uwListIdx;
  UNS16 uwListIdx1;
  UNS16 uwReadWrite;
  UNS16 uwModulIdx;
  UNS16 uwSaveIdx;
  UNS16 uwActChannel;
  UNS32 ulDataLen;
  UNS32 ulAddress;
  UN_DTH_DATUM unData;
  ATTRIBUT unAttribut;
  UN_DTH_DATUM* punData;
  ST_MESSAGE_DTH* pstMessage;
  void* pfListe;
};

struct ST_MODUL_INSTANCE {
  UNS32 ulClientModul;  // the client's reply box, 0 = free
  UNS16 uwClientInstance;
  UNS16 uwReserve;
};

struct ST_DTH_INSTANCE {
  BOOLEAN boTemporaer;
  BOOLEAN boNoWriteProtect;
  UNS16 uwZustand0;  // 0 idle, 1 job running
  UNS16 uwZustand1, uwZustand2, uwZustand3, uwZustand4, uwZustand5, uwZustandService;
  SGN16 swQuit;
  UNS16 uwIndex;
  UNS32 ulStartTime;
  UNS32 ulTimeout;
  ST_MESSAGE_DEFAULT* pstMessageIn;
  ST_MESSAGE_DEFAULT* pstMessageOut;
  PF_DTH_JOB pfFunc;
  PF_DTH_ACCESS_FN pfFuncInt;
  ST_DB_AUFTRAG stDbAuftrag;
  SGN16 swJob;  // the running job
};

struct ST_DTH_ROUTING_CLIENT {
  BOOLEAN boLong;
  void* pvClientModul;
  UNS16 uwClientInstance;
  UNS16 uwAddress;
};
struct ST_DTH_ROUTING {
  UNS16 uwAdrIdx;
  UNS16 uwCnt;
  ST_DTH_ROUTING_CLIENT stClient[DTH_CLIENTS];
};

struct ST_DTH {
  ST_MODUL_DATA stModul;  // boInit, boModulInit, ulMaxTime and the directory pointers
  ST_MODUL_INSTANCE stModulInstance[DTH_CLIENTS];
  ST_DTH_INSTANCE stInstance[DTH_CLIENTS];
  ST_DTH_INSTANCE* pstInstance;
  BOOLEAN boDatabaseErr;
  BOOLEAN boErrReset;
  BOOLEAN boSysStart;
  BOOLEAN boChangeParSet;
  BOOLEAN boExpand;
  UNS16 uwSprache;
  UNS16 uwActParSet;
  UNS16 uwParSetMirror;
  UNS16 uwBitMaskParSet;
  ST_MODUL_DIRECTORY_ENTRY* pstI2cEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServerEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSetupEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSeepEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstAccEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSrvEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSafeEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSecureEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCoeEntry;
  const LISTE_2B* pstParameterListe;
  const NORMBLK* pstNormBlk;
  ST_DB_DIR stDbDir;
  ST_DTH_ROUTING stDthRouting;
};
extern ST_DTH stDth;

// Bus types of stApi.uwBusTyp.
constexpr UNS16 BUS_TYP_COE = 2;

// Image signature of the running variant.
UNS16 DthGetSignifikanz();
// The running variant's tables (by hardware code and safety card); null for an unknown code.
const ST_DTH_VARIANT* DthGetDataBase();
// Index of an identifier in the running variant's tables, DTH_NOT_FOUND when absent.
UNS16 DthGetParameterIndex(UNS32 ulIdNr);

// Where later parts of the database plug in.
SGN16 DthSetFastIdBlock();
SGN16 DthSetRemIdBlock();
UNS16 DthCheckFastIdBlock(UNS32 ulIdNr, UNS16 uwSet, SGN32 slValue);

}  // namespace sysfw
