#include "src/MechIdent.h"

namespace ctlfw {

void MechData() {}
void MechAdapt() {}

}  // namespace ctlfw
