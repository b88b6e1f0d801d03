// UART driver.
#pragma once
#include "common/types.h"

namespace sysfw {
SGN16 DrvSerialInit();
}  // namespace sysfw
