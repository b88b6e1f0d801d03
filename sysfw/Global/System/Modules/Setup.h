// The Setup module: setup mode for a commissioning tool. The operation mode
// goes to mode 9, the drive-enable source P-0-0028 to the database, speed and
// torque limits are taken unscaled, the control processor's setpoint-stop
// bits are handled locally, and a communication watchdog on the life
// counter P-0-0375 ends setup mode when the tool stops writing it.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr SGN16 SETUP_ON = 1;
constexpr SGN16 SETUP_OFF = 2;
constexpr SGN16 SETUP_ERR_DRIVE_ENABLED = -10;  // MODUL_ERROR: jobs refused while the drive is enabled

constexpr UNS16 SETUP_OPERATION_MODE = 9;            // operation-mode index of setup mode
constexpr UNS16 SETUP_SOURCE_RF_DATABASE = 9;        // P-0-0028: drive enable from the database
constexpr UNS32 SETUP_ERROR_CLASSES = 0x335;         // error classes that end setup mode
constexpr UNS32 SETUP_CODE_DRIVE_ENABLE_ON = 33031;  // status code

struct ST_SETUP {
  ST_MODUL_DATA stModul;
  BOOLEAN boKommUeberwachung;       // watchdog enabled: P-0-0376 != 0
  BOOLEAN boSession;                // setup on has switched mode and source: off or the error event restores them
  BOOLEAN boRestorePending;         // an error event came while a job ran
  BOOLEAN boRestore;                // the running off job is the error event's restore
  UNS16 uwIdx;                      // row of ulSetupData being read
  UNS16 uwKommUeberwachungRd;       // what a read of P-0-0375 returns
  UNS16 uwKommUeberwachungWr;       // last value written to P-0-0375
  UNS16 uwKommUeberwachungAlt;      // value seen at the last check
  UNS16 uwTimeoutKommUeberwachung;  // P-0-0376, ms
  UNS16 uwKommTimeout;              // ms time of the last change
  UNS16 uwAktBa;                    // operation-mode index before setup mode
  UNS16 uwDataID32796;              // P-0-0028 before setup mode
  UNS32 ulZustandSollwertStopp;     // 0, 0x10000 or 0x20000
  SGN32 slAttrID32796;              // attribute of P-0-0028
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstWaitFor;  // addressee of the request in flight
  UNS32 ulWatchdogExpired;               // times the watchdog ended setup mode
  UNS32 ulRestores;                      // error-event restores
};
extern ST_SETUP stSetup;

void QDX_Setup(void* pvModulDir);
void iSetup1ms(void* pvArg);
SGN16 iSetupRdParameter(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
SGN16 iSetupWrParameter(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
void iClrSetupMode();

}  // namespace sysfw
