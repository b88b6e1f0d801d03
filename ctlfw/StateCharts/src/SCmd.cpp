#include "StateCharts/src/SCmd.h"

namespace ctlfw {

void SCmdDoStep() {}

}  // namespace ctlfw
