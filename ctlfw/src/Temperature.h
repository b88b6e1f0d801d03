// Temperatures: empty steps until the evaluation is built.
#pragma once

namespace ctlfw {

void InitTemperature();
void CalcTemperatures();

}  // namespace ctlfw
