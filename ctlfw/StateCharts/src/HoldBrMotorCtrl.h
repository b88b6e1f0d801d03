// Holding brake control: the record shared with the error reaction and the
// chart's entry points, until the chart is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct HoldBrCtrlGlItem {
  UNS16 uwCtrlState;
  UNS16 uwOpDelay;
};

extern HoldBrCtrlGlItem HoldBrCtrlGl;

// uwCtrlState: the pulses were cut by an error.
constexpr UNS16 HOBR_PULSE_ERR = 0x0010;

void PreInitHoBrMoCtrl();
void HoldBrMotorCtrlDoStep();
void InitHoldBrMotorCtrl();

}  // namespace ctlfw
