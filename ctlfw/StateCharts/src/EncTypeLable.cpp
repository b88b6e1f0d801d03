#include "StateCharts/src/EncTypeLable.h"

namespace ctlfw {

void EncTypeLableDoStep() {}

}  // namespace ctlfw
