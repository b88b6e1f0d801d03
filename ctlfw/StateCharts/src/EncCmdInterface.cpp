#include "StateCharts/src/EncCmdInterface.h"

namespace ctlfw {

void EncCmdInterfaceDoStep() {}

}  // namespace ctlfw
