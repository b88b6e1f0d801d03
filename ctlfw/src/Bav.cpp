#include "src/Bav.h"

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

namespace ctlfw {

// Slots start on the empty functions: a slice never calls through null.
constinit ST_GLOBDAT stGlobDat = {NoEncFct, NoEncFct, NoEncFct, CallRet, 0, 0, 0, 0};

void InitModulInput() {}
void InitModulInputOpt() {}

}  // namespace ctlfw
