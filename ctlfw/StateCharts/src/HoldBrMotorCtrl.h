// Holding brake control: the record shared with the error reaction and the
// chart's entry points, until the chart is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct HoldBrCtrlGlItem {
  UNS16 uwCtrlState;
  UNS16 uwOpDelay;
  // Release acknowledgement for the run-up (non-zero once the brake is
  // open) and acknowledgement for the run-down (non-zero while it is not
  // yet closed).
  UNS16 (*pfQuitHl)();
  UNS16 (*pfQuitTl)();
};

extern HoldBrCtrlGlItem HoldBrCtrlGl;

// uwCtrlState: the pulses were cut by an error.
constexpr UNS16 HOBR_PULSE_ERR = 0x0010;
// uwCtrlState: release requested by the ready graph; brake open; the
// release failed; the brake did not close; the run-down left the brake
// to the error path.
constexpr UNS16 HOBR_RELEASE = 0x0002, HOBR_OPEN = 0x0100, HOBR_OPEN_ERR = 0x0200, HOBR_CLOSE_ERR = 0x0800,
                HOBR_TL_ERR = 0x8000;

void PreInitHoBrMoCtrl();
void HoldBrMotorCtrlDoStep();
void InitHoldBrMotorCtrl();

}  // namespace ctlfw
