#include "Target/Stm32xxxx/src/DevCtrlQdx.h"

namespace ctlfw {

void InitBa() {}
void AwmMain() {}
void RGraph() {}
void SystemHochlauf() {}

}  // namespace ctlfw
