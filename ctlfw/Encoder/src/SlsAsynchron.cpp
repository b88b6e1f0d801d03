#include "Encoder/src/SlsAsynchron.h"

namespace ctlfw {

void AnisoDetect() {}

}  // namespace ctlfw
