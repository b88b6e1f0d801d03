// Pulse inhibit and release of the power stage.
#pragma once
#include "common/types.h"

namespace ctlfw {

// stGlobDat.uwPwmStatus: pulses released.
constexpr UNS16 PWM_STATUS_RELEASED = 0x0004;

// Counts every pulse inhibit; a release that sees it change was overtaken.
extern volatile UNS16 uwPwmInhibitCnt;

void PwmDisaErr();
void PwmDisable();
void PulseFreigeben();
void GetTrackState(UNS32* pulTrack1, UNS32* pulTrack2, UNS32* pulTrack3);

}  // namespace ctlfw
