// SSI interface: empty background step until built.
#pragma once

namespace ctlfw {

void SsiInterface();
// Set-up of an SSI encoder (empty until built).
void SsiAwgInit();

}  // namespace ctlfw
