#include "Encoder/HwDrv/src/Ssi.h"

namespace ctlfw {

void SsiInterface() {}
void SsiAwgInit() {}

}  // namespace ctlfw
