// The safety option card module "Safe": the system processor's partner of
// the card's two processors P3 (link channel 1) and P4 (channel 2). It gives
// them the address, the device data and the stored safety parameter list at
// its start, runs their part of the system start and of the error reset,
// reads and writes their parameters and their list, reads P4's version,
// switches a processor into its flash mode and carries the firmware
// download's command blocks in the event block; every millisecond it keeps
// their handshakes going (their errors read out and reported, the
// controller enable switched off at their request, their list stored in the
// EEPROM, the operating hours given when asked, the enable state mirrored to
// them). The words of the cyclic safety frames are published as parameters.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

enum EN_SAFE_JOB : SGN16 {
  SAFE_SYSTEM_INIT = 2,
  SAFE_ERROR_RESET = 3,
  SAFE_READ_PARA = 4,
  SAFE_WRITE_PARA = 5,
  SAFE_WRITE_LIST = 7,
  SAFE_SET_FLASH_MODE = 8,
  SAFE_WRITE_ED_BLOCK = 9,
  SAFE_GET_VERSION = 10,
  SAFE_READ_MONITOR = 11,
  SAFE_WRITE_MONITOR = 12,
};

// uwController of the requests.
constexpr UNS16 SAFE_P3 = 3, SAFE_P4 = 4;

struct ST_SAFE_PARSET {
  UNS16 uwParameterNr;
  UNS16 uwReserve;
};
struct ST_SAFE_PARSET_DATA {
  UNS16 uwParameterNr;
  UNS16 uwTemp;
  UNS32 unData;
};
struct ST_SAFE_ERROR_DATA {
  UNS16 uwGroup;
  UNS16 uwClass;
  UNS32 ulCode;
  UNS32 ulInfo[3];
};
struct ST_SAFE_CONTROL_BITS {
  UNS32 ulControl;
};
struct ST_SAFE_MONITOR {
  UNS32 ulAddress;
  UNS16 uwData;
  UNS16 uwReserve;
};
struct ST_SAFE_WRITE_ED_BLOCK {
  UNS16 uwTimeoutCheck;  // 0: the block is not waited for
  UNS16 uwData[14];      // request: the event block's payload; answer: the processor's
};
static_assert(sizeof(ST_SAFE_WRITE_ED_BLOCK) == 30);
struct ST_SAFE_GET_VERSION_RET {
  UNS16 uwVersion;
  UNS16 uwReserve;
  UNS32 ulTeileNummer;
};
union UN_MESSAGE_SAFE {
  ST_SAFE_PARSET stParSet;
  ST_SAFE_PARSET_DATA stParSetData;
  ST_SAFE_ERROR_DATA stErrorData;
  ST_SAFE_CONTROL_BITS stControlBits;
  ST_SAFE_MONITOR stMonitor;
  ST_SAFE_WRITE_ED_BLOCK stWriteEdBlock;
  ST_SAFE_GET_VERSION_RET stVersion;
  UNS08 ubRaw[32];
};
struct ST_SAFE_DATA {
  UNS16 uwController;  // 3 P3, 4 P4
  UNS16 uwReserve;
  UN_MESSAGE_SAFE unSafe;
};
struct ST_MESSAGE_SAFE {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SAFE_DATA stSafe;
};
static_assert(sizeof(ST_MESSAGE_SAFE) == 64);
static_assert(offsetof(ST_MESSAGE_SAFE, stSafe) + offsetof(ST_SAFE_DATA, unSafe) == 32);

// Milliseconds counted of the chip-select pause after the flash-mode
// command (uwStoppCsToSafety, with the link).
extern UNS32 ulStoppSpiCount;

// What the module did, for the report.
struct ST_SAFE_STATS {
  BOOLEAN boSafeOK;  // the card is usable
  BOOLEAN boP3OK, boP4OK;
  BOOLEAN boFlashMode;  // a processor was switched into its flash mode
  UNS16 uwFlashController;
  UNS32 ulEdBlocks;                           // event blocks exchanged
  UNS32 ulCommands;                           // command-block jobs run
  UNS32 ulErrorsRead;                         // error records reported
  UNS32 ulListsStored, ulListsRefused;        // safety lists put into the EEPROM, too long for it
  UNS32 ulListStoreFailures;                  // reads or EEPROM writes of a list that failed (tried again)
  UNS32 ulRequestsServed, ulRequestsDropped;  // the processors' parameter requests
};
extern ST_SAFE_STATS stSafeStats;

void QDX_SafeModul(void* pvModulDir);

}  // namespace sysfw
