#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

#include "src/Error.h"

namespace ctlfw {

// Not copied and not zeroed at start-up: the record survives a watchdog reset.
__attribute__((section("ProtectedArea"))) ST_PROTECTED stProtected;

// Reports a fault recorded before the last reset. The record stays set and
// is reported again at every start until a new fault overwrites it.
void SystemErr() {
  if (stProtected.uwSystemError == 1) {
    WriteErrorFifo(AZ, stProtected.uwErrorNumber, ERROR_AZ_MODUL, stProtected.uwErrorInfo, 0, 0);
  }
}

void CallRet() {}
UNS16 CallRet1(SGN32, UNS16) { return 0; }
void NoEncFct(EncBaseData_t*) {}

}  // namespace ctlfw
