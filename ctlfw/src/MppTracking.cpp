#include "src/MppTracking.h"

namespace ctlfw {

void MppTracking() {}

}  // namespace ctlfw
