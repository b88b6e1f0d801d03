#include "Encoder/src/SlsAsynchron.h"

namespace ctlfw {

constinit SlsAsyncObsGlItem SlsAsyncObsGl = {};

void AnisoDetect() {}

}  // namespace ctlfw
