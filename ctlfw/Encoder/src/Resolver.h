// Resolver evaluation: empty steps until built.
#pragma once

namespace ctlfw {

void ResolverLatchPhase();
void ResAmpAbgl();

}  // namespace ctlfw
