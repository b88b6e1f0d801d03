// Sensorless asynchronous operation: empty step until built.
#pragma once
#include "common/types.h"

namespace ctlfw {

void AnisoDetect();

// The asynchronous observer's speed, from which a ramp may restart.
struct SlsAsyncObsGlItem {
  SGN32 slStart_IstDrz;
};
extern SlsAsyncObsGlItem SlsAsyncObsGl;

}  // namespace ctlfw
