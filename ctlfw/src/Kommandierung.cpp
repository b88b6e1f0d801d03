#include "src/Kommandierung.h"

namespace ctlfw {

void Kommandierung() {}
void SetVersionsKennung() {}
void ClearId32919() {}

}  // namespace ctlfw
