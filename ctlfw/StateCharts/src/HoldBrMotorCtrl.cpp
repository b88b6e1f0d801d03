#include "StateCharts/src/HoldBrMotorCtrl.h"

namespace ctlfw {

HoldBrCtrlGlItem HoldBrCtrlGl;

namespace {
// Without a brake chart: the brake counts as open on request and as
// closed on withdrawal.
UNS16 BrQuitManO() { return HOBR_OPEN; }
UNS16 BrQuitManC() { return 0; }
}  // namespace

void PreInitHoBrMoCtrl() {
  HoldBrCtrlGl.pfQuitHl = BrQuitManO;
  HoldBrCtrlGl.pfQuitTl = BrQuitManC;
}
void HoldBrMotorCtrlDoStep() {}
void InitHoldBrMotorCtrl() {}

}  // namespace ctlfw
