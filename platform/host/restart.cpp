// Host side of the restart without chip reset.
#include "platform/restart.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/netx_cpu.h"
#include "sim/netx/chip.h"

void Platform_RestartFirmware() {
  auto* cpu = sim::CurrentNetxCpu();
  if (!cpu || !cpu->chip) {
    std::fprintf(stderr, "Platform_RestartFirmware outside the netX processor\n");
    std::abort();
  }
  cpu->chip->RequestRestart();
  cpu->Park();
}
