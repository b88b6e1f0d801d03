// DC-link voltage: empty steps until the measurement is built.
#pragma once

namespace ctlfw {

void DcVoltPreInit();
void DcVoltage();

}  // namespace ctlfw
