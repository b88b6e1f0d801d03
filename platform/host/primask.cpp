// Host side of the interrupt mask. Firmware on the host is only pre-empted
// when it touches a register or waits, so a masked stretch without register
// accesses cannot be interrupted; the processor model binds the hook to its
// PRIMASK when it is present.
#include "platform/primask.h"

namespace platform {
void (*g_irqMaskHook)(bool masked) = nullptr;
}

void Platform_IrqDisable() {
  if (platform::g_irqMaskHook) platform::g_irqMaskHook(true);
}

void Platform_IrqEnable() {
  if (platform::g_irqMaskHook) platform::g_irqMaskHook(false);
}
