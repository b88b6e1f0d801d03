#include "NetX/NetX5x/Driver/Modules/DrvSecu.h"

namespace sysfw {

// The driver's identity read-out comes with the driver itself; the start
// needs only its result.
SGN16 DrvSecuInit() { return 0; }

}  // namespace sysfw
