// I2C EEPROM driver.
#pragma once
#include "common/types.h"

namespace sysfw {
SGN16 Drv_I2cInit();
void DrvI2cMain();
}  // namespace sysfw
