// SSI interface: empty background step until built.
#pragma once

namespace ctlfw {

void SsiInterface();

}  // namespace ctlfw
