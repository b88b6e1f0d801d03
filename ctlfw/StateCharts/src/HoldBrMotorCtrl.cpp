#include "StateCharts/src/HoldBrMotorCtrl.h"

namespace ctlfw {

HoldBrCtrlGlItem HoldBrCtrlGl;

void PreInitHoBrMoCtrl() {}
void HoldBrMotorCtrlDoStep() {}
void InitHoldBrMotorCtrl() {}

}  // namespace ctlfw
