#include "src/Temperature.h"

namespace ctlfw {

void InitTemperature() {}
void CalcTemperatures() {}
void InitTempIte() {}

}  // namespace ctlfw
