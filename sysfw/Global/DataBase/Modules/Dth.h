// The DataBase module: its messages, client instances, the module record and
// the lookups of the running variant.
#pragma once
#include <cstddef>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/DataBase/Modules/DthCheck.h"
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

// A 64-bit field between 32-bit words of a message payload.
typedef std::uint64_t UNS64_DTH __attribute__((aligned(4)));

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
struct ST_GET_ADDRESS {
  UNS16 uwParameterTyp;
  UNS16 uwTyp;  // 0 value, 1 status bit, 2 scope channel, 3 fast scope channel
  UN_PARAMETER_NR unParameterNr;
};
typedef ST_GET_ADDRESS ST_CLR_ADDRESS;
struct ST_GET_ADDRESS_RET {
  UNS16 uwParameterTyp;
  UNS16 uwTyp;
  UN_PARAMETER_NR unParameterNr;
  void* pvAddress;
  UNS16 uwLen;  // 1 = 16 bits, 2 = 32 bits, or the publisher's width code
  UNS16 uwRes;
  UNS32 ulBitNr;  // bit mask of a status bit, else 1
  UNS32 ulDiv;
  UNS64_DTH udMul;
};
static_assert(sizeof(ST_GET_ADDRESS_RET) == 32 && offsetof(ST_GET_ADDRESS_RET, pvAddress) == 8 &&
              offsetof(ST_GET_ADDRESS_RET, uwLen) == 12 && offsetof(ST_GET_ADDRESS_RET, ulBitNr) == 16 &&
              offsetof(ST_GET_ADDRESS_RET, udMul) == 24);
struct ST_SET_FCT_POINTER {
  UNS16 uwParameterTyp;
  UNS16 uwReserve;
  UN_PARAMETER_NR unParameterNr;
  PF_DTH_ACCESS pfWrFunc;
  PF_DTH_ACCESS pfRdFunc;
};
static_assert(sizeof(ST_SET_FCT_POINTER) == 16);
struct ST_SET_FCT_POINTER_RET {
  UNS16 uwParameterTyp;
  UNS16 uwReserve;
  UN_PARAMETER_NR unParameterNr;
};
union UN_MESSAGE_DTH {
  UNS08 ubRaw[80];
  ST_READ_ELEMENT stReadElement;
  ST_READ_ELEMENT_RET stReadElementRet;
  ST_WRITE_ELEMENT stWriteElement;
  ST_READ_ELEMENT stWriteElementRet;
  ST_GET_ADDRESS stGetAddress;
  ST_CLR_ADDRESS stClrAddress;
  ST_GET_ADDRESS_RET stGetAddressRet;
  ST_SET_FCT_POINTER stSetFctPointer;
  ST_SET_FCT_POINTER_RET stSetFctPointerRet;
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
static_assert(offsetof(ST_MESSAGE_DTH, unDth.stGetAddressRet.pvAddress) == 36);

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
  UNS16 uwMaxLen;  // the list table's maximum of the list being served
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
  PF_DTH_ACCESS_FN pfListe;
  UNS32 ulRoom;                 // bytes a read may put at punData
  ST_MESSAGE_DEFAULT* pstKept;  // a request kept until the write it carries is taken
};

// Walk of a system update through the modules' input lists.
struct ST_DB_SYSTEMUPDATE {
  UNS16 uwModulDirIdx;
  UNS16 uwParameterIdx;
  UNS16 uwParBlkIdx;
  UNS16 uwParSet;
  UNS16 uwParSetMask;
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
  PF_MODUL_STEP pfFunc;
  PF_DTH_ACCESS_FN pfFuncInt;
  ST_DB_AUFTRAG stDbAuftrag;
  ST_DB_SYSTEMUPDATE stDbSysUpdate;
  SGN16 swJob;          // the running job
  UNS32 ulClientModul;  // the running request's answer box
};

struct ST_DTH_ROUTING_CLIENT {
  BOOLEAN boLong;
  void* pvClientModul;
  UNS16 uwClientInstance;
  UNS16 uwAddress;
};
struct ST_DTH_ROUTING_TRACE {
  UNS32 ulClientModul;
  UNS16 uwSet;
  UNS16 uwAddress;
};
struct ST_DTH_ROUTING {
  UNS16 uwAdrIdx;
  UNS16 uwCnt;
  ST_DTH_ROUTING_CLIENT stClient[DTH_CLIENTS];
  UNS16 uwTraceIdx;
  ST_DTH_ROUTING_TRACE stDthRoutingTrace[10];
};

// State of the service command P-0-0075.
struct ST_DTH_SERVICE {
  UNS16 uwMode;
  UNS16 uwStatus;   // 0 none yet, 7 running, 3 done, 15 failed
  SGN32 slService;  // argument of the next command (P-0-0174)
};

// The memory monitor's address (P-0-1378) of each client.
struct ST_DTH_MONITOR_CLIENT {
  UNS32 ulClientModul;
  UNS16 uwClientInstance;
  UNS16 uwReserve;
  UNS32 ulAddress;
};

// What the report shows of the module's work.
struct ST_DTH_COUNTERS {
  UNS32 ulBindOk;           // DTH_GET_ADDRESS answered with an address
  UNS32 ulBindFailed;       // DTH_GET_ADDRESS refused
  UNS32 ulFctPointers;      // DTH_SET_FCT_POINTER taken
  UNS32 ulSystemUpdates;    // system updates done
  UNS32 ulUpdatesSent;      // Update jobs posted (system updates and temporary writes)
  UNS32 ulUpdatesRepeated;  // of those, repeated after a busy answer
  SGN16 swLongestJob;       // the job that took ulMaxTime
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
  ST_DTH_SERVICE stDthService;
  ST_DTH_MONITOR_CLIENT stMonitor[DTH_CLIENTS];
  UNS16 uwDummy;      // the address handed out for number 0
  UNS32 ulChangeSeq;  // counts the changes of RAM entries (a system update keeps what came during its walk)
  ST_DTH_COUNTERS stCounters;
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

// The ID-transfer and parameter-set blocks (DthFastId.cpp).
SGN16 DthSetFastIdBlock();
SGN16 DthSetRemIdBlock();
UNS16 DthCheckFastIdBlock(UNS32 ulIdNr, UNS16 uwSet, SGN32 slValue);

}  // namespace sysfw
