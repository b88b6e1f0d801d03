#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"

namespace sysfw {

// The EEPROM transfers come with the driver; until then nothing is queued.
SGN16 Drv_I2cInit() { return 0; }
void DrvI2cMain() {}

}  // namespace sysfw
