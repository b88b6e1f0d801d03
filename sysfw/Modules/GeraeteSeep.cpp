#include "Data/ModulData.h"

namespace sysfw {

// Until the device EEPROM is read the module answers its Init job and refuses every other job; it does not report the device data as read, so the SPI link stays stopped.
static ST_MODUL_DATA stGeraeteSeep;

void QDX_GeraeteSeep(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stGeraeteSeep, "GeraeteSeep"); }

}  // namespace sysfw
