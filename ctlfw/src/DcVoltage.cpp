#include "src/DcVoltage.h"

namespace ctlfw {

void DcVoltPreInit() {}
void DcVoltage() {}

}  // namespace ctlfw
