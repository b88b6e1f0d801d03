// Temperatures: empty steps until the evaluation is built.
#pragma once

namespace ctlfw {

void InitTemperature();
void CalcTemperatures();
void InitTempIte();

}  // namespace ctlfw
