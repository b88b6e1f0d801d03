#include "NetX/NetX5x/NetX51/Kommunikation/Serial/DrvSerial.h"

namespace sysfw {

SGN16 DrvSerialInit() { return 0; }

}  // namespace sysfw
