// The DataBaseService module: the service commands of P-0-0075 that run a
// function of their own (the encoder memory's drive data block, setup
// mode, moving the drive, the EEPROM driver's error) or go to the control
// processor followed by the re-initialisation they need; and the drive
// data block read the database check asks for.
#pragma once
#include "Global/DataBase/Modules/DthJobs.h"

namespace sysfw {

constexpr UNS32 DTH3_MODUL_NR = 26;

// Results of the functions a service code runs and of the module's jobs.
enum EN_DTH3_RESULT : SGN16 {
  DTH3_DONE = 0,
  DTH3_AGAIN = 1,  // call again with the next message
  DTH3_ERR_KERNEL = MODUL_TIMEOUT,
  DTH3_ERR_MEMORY = MODUL_ALLOC_FREE,
  DTH3_ERR_REFUSED = MODUL_AUFTRAG_ERR,
  DTH3_ERR_STEP = MODUL_DEFAULT,
  DTH3_ERR_MODULE = MODUL_NO_ENTRY,
  DTH3_ERR_INIT = MODUL_ERROR,
  DTH3_ERR_NO_BLOCK = -15,   // no encoder memory or drive data block, unknown kind, block too small
  DTH3_ERR_PARAMETER = -17,  // a parameter unknown or of a kind that is not stored
  DTH3_ERR_SET = -18,        // a parameter set above 3 in the block
};

// Service codes the module serves itself.
constexpr UNS16 SERVICE_SETUP_ON = 3431;
constexpr UNS16 SERVICE_SETUP_OFF = 32486;
constexpr UNS16 SERVICE_MOVE_DRIVE = 57599;
constexpr UNS16 SERVICE_CLR_I2C_ERROR = 60869;

// Words of the drive data block.
constexpr UNS16 ADB_WORDS_SMALL = 18, ADB_WORDS = 66;
constexpr UNS16 ADB_FIRST_ENTRY = 5;
constexpr UNS16 ADB_PAIRS_MAX = 32;
constexpr UNS16 ADB_PAIRS_LIST_MAX = 4 + 4 * ADB_PAIRS_MAX;

typedef SGN16 (*PF_DTH3_FUNC)();

struct ST_DTH3 {
  ST_MODUL_DATA stModul;  // boInit, uwZustand0, uwZustand1 (step of DbService), swQuit, times, messages
  UNS16 uwZustand2;       // step of the function called
  UNS16 uwActParSet;
  UNS16 uwIndex;  // init: the published value asked for
  UNS32 ulIdNr;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSetupEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  PF_DTH3_FUNC pfFuncInt;
  void* pQueue;  // private queue of SystemCommand's answers to forwarded codes
  void* Queue[1];
  const NORMBLK* pstNormBlk;
  ST_DTH_SERVICE stDthService;
  ST_MODUL_PARA stSysData[2];  // the DataBase's service status word (40011) and value (40012)
  SGN32 slResult;              // a forwarded code's answer
  // The drive data block being read or written.
  UNS16 uwWordIdx;  // word of the block
  UNS16 uwPairIdx;  // P-0-0074 pair being appended (write) or pairs found (read)
  UNS16 uwBlockWords;
  UNS16 auwBlock[ADB_WORDS];
  UNS16 auwPairs[ADB_PAIRS_LIST_MAX / 2];  // P-0-0074: list head, then {number, set} pairs
};
extern ST_DTH3 stDth3;

void QDX_DataBaseService(void* pvModulDir);

}  // namespace sysfw
