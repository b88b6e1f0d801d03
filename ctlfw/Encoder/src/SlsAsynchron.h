// Sensorless asynchronous operation: empty step until built.
#pragma once
#include "common/types.h"

namespace ctlfw {

void AnisoDetect();

struct EncBaseData_t;
// The asynchronous observer's set-up and its 62.5 us evaluation (empty until built).
void SlsAsyncInit();
void SlsAsyncAuswertung(EncBaseData_t* vp);

// The asynchronous observer's speed, from which a ramp may restart.
struct SlsAsyncObsGlItem {
  SGN32 slStart_IstDrz;
};
extern SlsAsyncObsGlItem SlsAsyncObsGl;

}  // namespace ctlfw
