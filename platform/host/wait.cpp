// Host side of the wait hook: the calling processor lets a little virtual
// time pass and takes pending interrupts.
#include "platform/wait.h"

#include "sim/core/cpu.h"

void Platform_WaitHook() {
  if (sim::Cpu* cpu = sim::CurrentCpu()) cpu->WaitHook();
}

void Platform_LoopPass() {
  if (sim::Cpu* cpu = sim::CurrentCpu()) cpu->LoopPass();
}

std::uint32_t Platform_LoopIdle() {
  if (sim::Cpu* cpu = sim::CurrentCpu()) return cpu->LoopIdle();
  return 0;
}
