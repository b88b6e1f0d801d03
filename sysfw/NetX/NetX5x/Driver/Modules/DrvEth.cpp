#include "NetX/NetX5x/Driver/Modules/DrvEth.h"

namespace sysfw {

// No Ethernet services yet: the driver starts without a stack and its timer has nothing to do.
SGN16 DrvEthInit() { return 0; }
void DrvEthTimer() {}

}  // namespace sysfw
