// The module "DictionaryCoeM": every value of the CoE object dictionary is
// read and written through CoeReadDataIF / CoeWriteDataIF. Values held by
// the fieldbus code are served at once in the caller's task; values of the
// parameter database take a dialogue that the module's own task runs, which
// calls the caller's callback at its end. The module also carries out the
// store (0x1010) and restore (0x1011) commands.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

enum : SGN32 {
  DICT_JOBRES_RDY = 0,
  DICT_JOBRES_REQSIZE_SHORT = 1,
  DICT_JOBRES_END_NOT_REACHED = 2,
  DICT_JOBRES_BUSY = 3,
  DICT_JOBRES_ERR = 4,
};
enum EN_DICT_RESULT : SGN32 { DICT_ERROR = -1, DICT_OK = 0, DICT_BUSY = 1 };

struct ST_DICT_READ_JOB {
  void* hUser;
  void* hDict;
  UNS32 ulIdentifier;  // index in bits 0-15, sub-index in bits 16-31
  void* pvDest;
  UNS32 ulSize;
  UNS32 ulOffset;  // element of a list parameter, counting the list head
  UNS32 ulActBytesRead;
  SGN32 slResult;
  SGN32 slErrorCode;  // SDO abort code, 0 none
  void* pvUserData;
  BOOLEAN boArray;
  BOOLEAN boComplAcc;
};
struct ST_DICT_WRITE_JOB {
  void* hUser;
  void* hDict;
  UNS32 ulIdentifier;
  const void* pvSrc;
  UNS32 ulSize;
  UNS32 ulOffset;
  UNS32 ulActBytesWritten;
  SGN32 slResult;
  SGN32 slErrorCode;
  void* pvUserData;
  BOOLEAN boArray;
  BOOLEAN boComplAcc;
};
typedef SGN08 (*PFUNC_DICT_READ_CALLBACK)(ST_DICT_READ_JOB* pstJob);
typedef SGN08 (*PFUNC_DICT_WRITE_CALLBACK)(ST_DICT_WRITE_JOB* pstJob);

struct ST_COE_DATA {
  UNS16 uwParType;  // 0 parameter number, 1 CoE index and sub-index
  UN_PARAMETER_NR unParam;
  UNS16 uwParSet;
  UNS16 uwElem;
};
struct ST_MESSAGE_COE {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_COE_DATA stCoeData;
};
static_assert(sizeof(ST_MESSAGE_COE) == 40);

enum : SGN16 {
  COE_DTH_RD_DATA = 1,
  COE_DTH_RD_DATA_COMPL = 2,
  COE_DTH_WR_DATA = 3,
  COE_DTH_WR_DATA_COMPL = 4,
  COE_STORE = 5,
  COE_RESTORE = 6,
  COE_INDEXINFO = 7,
};

struct ST_COE_INDEXINFO {
  UNS16 uwIndex;
  UNS16 uwSubIndex;
  UNS16 uwResult;  // 0 a parameter stands behind the entry, 2 none
  UNS16 uwObjType;
  UNS16 uwDataType;
  UNS16 uwID;
  const ST_COE_DICTIONARY* pstDictInd;
};
struct ST_MESSAGE_COE_INDEXINFO {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_COE_INDEXINFO stCoeIndInfo;
};
static_assert(sizeof(ST_MESSAGE_COE_INDEXINFO) == 44);

struct ST_DICTCOEM {
  ST_MODUL_DATA stModul;
  UNS16 uwStateInit;
  BOOLEAN boBusy;  // a read, write, store or restore job is in progress
  UNS16 uwStateRdData;
  UNS16 uwExpectedRdSize;
  ST_DICT_READ_JOB stRdDataJob;
  PFUNC_DICT_READ_CALLBACK pfDictRdCallback;
  ST_COE_DATA stRdData;
  UNS16 uwStateWrData;
  ST_DICT_WRITE_JOB stWrDataJob;
  PFUNC_DICT_WRITE_CALLBACK pfDictWrCallback;
  ST_COE_DATA stWrData;
  const ST_COE_DICTIONARY* pstDictIndCompl;
  UNS08* pubComplDest;
  UNS16 uwSubIndCompl;
  UNS16 uwSubIndComplCnt;
  UNS32 ulSubIndSize;
  UNS16 uwStoreRestoreSubind;
  UNS16 uwStoreRestoreDataWrite;
  UNS16 uwStoreRestoreDataRead;
  UNS16 uwStoreRestorePolls;  // status reads of the running load-defaults
  UNS16 uwTag;                // number of the database request in flight
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  // What the module did (for the board's report).
  UNS32 ulReads, ulWrites, ulStores, ulRestores, ulRefused;
};
extern ST_DICTCOEM stDictCoeM;

void DictCoeM(void* pvModulDir);
EN_DICT_RESULT CoeReadDataIF(void* hDict, ST_DICT_READ_JOB* pstJob, PFUNC_DICT_READ_CALLBACK pfCallback);
EN_DICT_RESULT CoeWriteDataIF(void* hDict, ST_DICT_WRITE_JOB* pstJob, PFUNC_DICT_WRITE_CALLBACK pfCallback);
// The access check: 0 or the abort code (kind 1 read, 2 write; AL state 2, 4, 8).
UNS32 CheckAccessAndBusState(UNS16 uwKind, UNS16 uwAccess, UNS16 uwAlState);
UNS32 DthErrToAbortcode(SGN16 swResult);

}  // namespace sysfw
