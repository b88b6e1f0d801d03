// Mechanics identification and Kt adaptation: empty steps until built.
#pragma once

namespace ctlfw {

void MechData();
void MechAdapt();
void KtAdapInit();
void MechAdaptInit();

}  // namespace ctlfw
