// The operating-hours counter: hours and milliseconds while sysfw runs, one
// increment per hour into the device EEPROM, time stamps for the Diagnostic
// module's event history.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"

namespace sysfw {

constexpr SGN16 MODUL_BETRIEBSSTUNDENZAEHLER_START = 1;
constexpr SGN16 BSTD_READ_TIME = 2;
constexpr SGN16 BSTD_STORE_TIME = 3;
constexpr UNS32 BSTD_FIRST_HOUR_MS = 1800000;
constexpr UNS32 BSTD_HOUR_MS = 3600000;

struct ST_BSTD_READ_TIME_RET {
  UNS32 ulStunden;
  UNS32 ulMillisekunden;
};
union UN_MESSAGE_BSTD {
  ST_BSTD_READ_TIME_RET stBstdReadTimeRet;
};
struct ST_MESSAGE_BSTD {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_BSTD unData;
};
static_assert(sizeof(ST_MESSAGE_BSTD) == 36);

// A record of the event history in the parameter EEPROM.
struct ERROR_EVENT_STACK {
  UNS16 uwTextCode;
  UNS16 uwReserve;
  UNS32 ulBtrStdz;   // hours at the event
  UNS32 ulMilliSek;  // milliseconds at the event
  UNS08 ErrStruct[28];
};
static_assert(sizeof(ERROR_EVENT_STACK) == 40);
constexpr UNS32 BSTD_EVENT_STACK = 0x7000;
constexpr UNS32 BSTD_EVENT_RECORDS = 20;
constexpr UNS32 BSTD_EVENT_STACK_BYTES = 2 + BSTD_EVENT_RECORDS * sizeof(ERROR_EVENT_STACK);

struct ST_BETRIEBS_STD_ZAEHLER {
  ST_MODUL_DATA stModul;
  UNS32 ulTimeOutSetValue;  // milliseconds at which the next hour is counted
  UNS32 ulBetriebsStunden;
  UNS32 ulMillisekunden;
  BOOLEAN boCounting;  // the 100 ms function is registered
  ST_MODUL_DIRECTORY_ENTRY* pstTimeOutEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstGeraeteSeepEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstI2cEntry;
  OS_EVENT* pQueue;  // answers to the module's own requests
  void* Queue[1];
  UNS32 ulHoursStored;  // hours the device EEPROM took
  UNS32 ulStoreFailures;
};
extern ST_BETRIEBS_STD_ZAEHLER stBetriebsStdZaehler;

void QDX_BetriebsStdZaehler(void* pvModulDir);
void iBetrStd100ms(void* pvArg);

}  // namespace sysfw
