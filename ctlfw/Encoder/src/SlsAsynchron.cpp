#include "Encoder/src/SlsAsynchron.h"

namespace ctlfw {

constinit SlsAsyncObsGlItem SlsAsyncObsGl = {};

void AnisoDetect() {}
void SlsAsyncInit() {}
void SlsAsyncAuswertung(EncBaseData_t*) {}

}  // namespace ctlfw
