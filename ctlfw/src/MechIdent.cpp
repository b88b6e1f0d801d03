#include "src/MechIdent.h"

namespace ctlfw {

void MechData() {}
void MechAdapt() {}
void KtAdapInit() {}
void MechAdaptInit() {}

}  // namespace ctlfw
