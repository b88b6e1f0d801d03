// Ethernet driver.
#pragma once
#include "common/types.h"

namespace sysfw {
SGN16 DrvEthInit();
void DrvEthTimer();
}  // namespace sysfw
