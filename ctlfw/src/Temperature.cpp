#include "src/Temperature.h"

namespace ctlfw {

void InitTemperature() {}
void CalcTemperatures() {}

}  // namespace ctlfw
