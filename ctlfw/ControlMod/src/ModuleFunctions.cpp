#include "ControlMod/src/ModuleFunctions.h"

namespace ctlfw {

UNS16 stInstanz;

// The systems are added here as they are built.
void InitControlModules() {}

}  // namespace ctlfw
