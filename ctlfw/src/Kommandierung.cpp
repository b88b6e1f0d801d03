#include "src/Kommandierung.h"

namespace ctlfw {

constinit ST_MONITOR stMonitor = {};

void Kommandierung() {}
void SetVersionsKennung() {}
void ClearId32919() {}

}  // namespace ctlfw
