// The CiA 402 diagnostics of the CoE bus (module "Diagnostic402", an event
// task of the CoE option): each report the Diagnostic module files becomes
// a CiA 402 error code by its source's table, is entered into the
// predefined error field 0x1003 and sent as an emergency; the error reset
// sends the emergency that clears it.
#pragma once
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

struct ST_DIAG402 {
  ST_MODUL_DATA stModul;
  UNS16 uwIdx;         // subscription asked during Init
  UNS16 uw402ErrCode;  // last CiA 402 code
  UNS08 ub402ErrReg;   // error register, bit 0 generic error
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  UNS32 ulEmergencies;  // sent (report, tests)
};
extern ST_DIAG402 stDiag402;

void QDX_Diagnostic402(void* pvModulDir);
// The CiA 402 code of a report of a source (0xFF00 when no row holds it).
UNS16 Diag402Code(UNS32 ulSource, UNS32 ulErrorCode);

}  // namespace sysfw
