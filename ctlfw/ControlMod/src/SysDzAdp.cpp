#include "ControlMod/src/SysDzAdp.h"

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

namespace ctlfw {

_ASys_SysDzAdp SysDzAdp[1];
constinit decltype(pfSysDzAdpDoStep) pfSysDzAdpDoStep = {CallRet};

}  // namespace ctlfw
