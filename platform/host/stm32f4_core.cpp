// Host side of the Cortex-M4 mask instructions.
#include "platform/stm32f4/stm32f4.h"
#include "sim/core/cortexm4.h"

namespace stm32f4 {

static sim::CortexM4* Core() { return dynamic_cast<sim::CortexM4*>(sim::CurrentCpu()); }

void DisableIrq() { if (auto* c = Core()) c->SetPrimask(true); }
void EnableIrq() {
  if (auto* c = Core()) {
    c->SetPrimask(false);
    c->Poll();
  }
}
UNS32 GetPrimask() { auto* c = Core(); return c && c->Primask() ? 1u : 0u; }
void SetPrimask(UNS32 v) {
  if (auto* c = Core()) {
    c->SetPrimask(v & 1u);
    c->Poll();
  }
}

}  // namespace stm32f4
