// ctlfw-slice-bench.elf: ctlfw's ARM build with its start-up (InitSystem) and
// then, in place of the background loop (the linker wraps ctlfw::main), each
// slice body called in turn between marker functions, interrupts masked.
// tools/bench_arm_slices.sh runs it under qemu-system-arm (netduinoplus2,
// STM32F405) with one instruction per translation block and counts the
// Cortex-M4 instructions executed between the markers.
#include <cstdint>

#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"

namespace {

constexpr int kRuns = 16;
volatile std::uint32_t g_mark;

// Distinct bodies, so that no two markers fold into one address.
extern "C" __attribute__((noinline, used)) void BenchBeginEmpty() { g_mark = 1; }
extern "C" __attribute__((noinline, used)) void BenchBegin62us() { g_mark = 2; }
extern "C" __attribute__((noinline, used)) void BenchBegin125us() { g_mark = 3; }
extern "C" __attribute__((noinline, used)) void BenchBegin250us() { g_mark = 4; }
extern "C" __attribute__((noinline, used)) void BenchBegin1ms() { g_mark = 5; }
extern "C" __attribute__((noinline, used)) void BenchBeginPath62us() { g_mark = 6; }
extern "C" __attribute__((noinline, used)) void BenchEnd() { g_mark = 0; }

// Ends the emulation through the semihosting exit call.
[[noreturn]] void Exit() {
  for (;;) {
    register std::uint32_t r0 asm("r0") = 0x18;       // SYS_EXIT
    register std::uint32_t r1 asm("r1") = 0x20026;    // ADP_Stopped_ApplicationExit
    asm volatile("bkpt 0xAB" : : "r"(r0), "r"(r1) : "memory");
  }
}

template <void (*Begin)(), void (*Body)()>
void Measure() {
  for (int k = 0; k < kRuns; ++k) {
    Begin();
    Body();
    BenchEnd();
  }
}

void Nothing() {}

}  // namespace

// Replaces ctlfw::main (linked with --wrap=_ZN5ctlfw4mainEv).
extern "C" void __wrap__ZN5ctlfw4mainEv() {
  ctlfw::InitSystem();
  asm volatile("cpsid i" ::: "memory");
  Measure<BenchBeginEmpty, Nothing>();
  Measure<BenchBegin62us, ctlfw::Time62us>();
  Measure<BenchBegin125us, ctlfw::Time125us>();
  Measure<BenchBegin250us, ctlfw::Time250us>();
  Measure<BenchBegin1ms, ctlfw::Time1ms>();
  // The 62.5 us path as wired on the board: TIM3's update interrupt handler
  // (flag test and clear, the slice body, the 125 us slice's pend, the
  // overrun check), entered once TIM3 has set its update flag.
  for (int k = 0; k < kRuns; ++k) {
    while ((stm32f4::TIM3()->SR & stm32f4::TIM_SR_UIF) == 0) {
    }
    BenchBeginPath62us();
    ctlfw::TIM3_IRQHandler();
    BenchEnd();
  }
  Exit();
}
