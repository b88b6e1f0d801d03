// Security-memory driver.
#pragma once
#include "common/types.h"

namespace sysfw {
SGN16 DrvSecuInit();
}  // namespace sysfw
