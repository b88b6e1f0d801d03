// Host side of the netX 51 layer calls that act on the processor itself.
#include <cstdio>
#include <cstdlib>

#include "platform/netx51/asic.h"
#include "sim/core/netx_cpu.h"

namespace netx51 {

void NX51_DisableInterrupts() {
  auto* cpu = sim::CurrentNetxCpu();
  if (!cpu) {
    std::fprintf(stderr, "NX51_DisableInterrupts outside the netX processor\n");
    std::abort();
  }
  cpu->SetMasks(true, true);
}

UNS32 NX51_IrqFiqLock() {
  auto* cpu = sim::CurrentNetxCpu();
  return cpu ? cpu->LockIrqFiq() : 0u;
}

void NX51_IrqFiqRestore(UNS32 ulSaved) {
  if (auto* cpu = sim::CurrentNetxCpu()) cpu->RestoreIrqFiq(ulSaved);
}

}  // namespace netx51
