#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"

namespace sysfw {

SGN16 DrvSqiInit() { return 0; }
void DrvSqiMain() {}

}  // namespace sysfw
