#include "StateCharts/src/SCmd.h"

namespace ctlfw {

SCmdDataItem SCmdData;

void SCmdDoStep() {}
void SCmdInit(UNS16, UNS16*, UNS16*, UNS16*) {}

}  // namespace ctlfw
