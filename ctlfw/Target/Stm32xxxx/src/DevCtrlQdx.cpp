#include "Target/Stm32xxxx/src/DevCtrlQdx.h"

namespace ctlfw {

void InitBa() {}
void AwmMain() {}
void RGraph() {}
void SystemHochlauf() {}
UNS16 DrvAwm(UNS16, UNS16, UNS16, UNS16) { return 0; }

}  // namespace ctlfw
