#include "Encoder/src/Resolver.h"

namespace ctlfw {

void ResolverLatchPhase() {}
void ResAmpAbgl() {}

}  // namespace ctlfw
