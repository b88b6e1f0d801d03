#include "Data/ModulData.h"

namespace sysfw {

// Until the identity zones are read the module answers its Init job and refuses every other job.
static ST_MODUL_DATA stSecuModul;

void QDX_SecuModul(void* pvModulDir) { QDX_ModulStandIn(pvModulDir, &stSecuModul, "Secure"); }

// Bus type and station address from the zone-3 image: kept at their defaults until the identity is read.
SGN16 StoreDriveAddressAndBustyp(const UNS08* pubZone3) {
  (void)pubZone3;
  return 0;
}

}  // namespace sysfw
