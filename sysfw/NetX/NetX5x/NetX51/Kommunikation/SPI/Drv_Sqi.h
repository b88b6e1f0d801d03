// Drive EEPROM over the SPI link.
#pragma once
#include "common/types.h"

namespace sysfw {
SGN16 DrvSqiInit();
void DrvSqiMain();
}  // namespace sysfw
