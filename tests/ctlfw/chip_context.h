// Runs firmware code on a simulated STM32F4 (its register accesses need a
// processor): the chip starts at a reset vector that calls the test's body.
#pragma once
#include <array>
#include <functional>

#include "platform/wait.h"
#include "sim/stm32/chip.h"

namespace ctlfw_test {

struct ChipContext {
  static inline std::function<void()> body;
  static inline bool done = false;
  static void Reset() {
    body();
    done = true;
    for (;;) Platform_WaitHook();
  }
};

// Runs fn on the chip's core, letting time pass until it is done.
inline void RunOnChip(sim::Scheduler& s, sim::Stm32Chip& chip, std::array<sim::CortexM4::Handler, 98>& table,
                      std::function<void()> fn, sim::Time limit = sim::Ms(50)) {
  ChipContext::body = std::move(fn);
  ChipContext::done = false;
  table[1] = ChipContext::Reset;
  chip.cpu.SetVectorTable(table.data());
  chip.cpu.Reset();
  const sim::Time end = s.Now() + limit;
  while (!ChipContext::done && s.Now() < end) s.RunFor(sim::Us(10));
}

}  // namespace ctlfw_test
