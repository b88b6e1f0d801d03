#include "Encoder/src/AbsGeber.h"

namespace ctlfw {

void Multiply() {}

}  // namespace ctlfw
