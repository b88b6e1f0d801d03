// The control systems run here without the chip: compare values stay in
// ModPwm.Out instead of reaching TIM1.
#include "ControlMod/src/SysMst.h"

namespace {
void NoTimer(UNS16, UNS16, UNS16) {}
struct Bind {
  Bind() { ctlfw::pfPwmCompare = NoTimer; }
} g_bind;
}  // namespace
