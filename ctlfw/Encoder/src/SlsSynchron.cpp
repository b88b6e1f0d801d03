#include "Encoder/src/SlsSynchron.h"

namespace ctlfw {

constinit ST_SLS_GL stSlsGl = {};

void SyncSlsInit() {}
void SyncSlsAuswertungPWMOff(EncBaseData_t*) {}
void AdaptLs() {}

}  // namespace ctlfw
