#include "src/Oscilloscope.h"

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

namespace ctlfw {

constinit UN_CONF_PTR unConfPtr = {{CallRet, CallRet}};
constinit decltype(pfFastOsciData) pfFastOsciData = CallRet;

void FoInit() {}

}  // namespace ctlfw
