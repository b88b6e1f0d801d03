// Fixed limits of the drive initialisation.
#pragma once
#include "common/types.h"

namespace ctlfw {

SGN32 InitIntSpeedLimit(UNS16 uwPoleNo, UNS16 Model);
SGN16 GetTempMax(UNS16 x);

}  // namespace ctlfw
