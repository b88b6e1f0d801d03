#include "src/Diag.h"

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

namespace ctlfw {

constinit ST_HWCHECK stHwCheck = {CallRet, CallRet, 0, 0};

void RetHwCheck() {
  stHwCheck.pfHwc1 = CallRet;
  stHwCheck.pfHwc5 = CallRet;
}

void SetHwCheck() {}
void InitSetValChk() {}

}  // namespace ctlfw
