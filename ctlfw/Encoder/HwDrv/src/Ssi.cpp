#include "Encoder/HwDrv/src/Ssi.h"

namespace ctlfw {

void SsiInterface() {}

}  // namespace ctlfw
