// Demo program for the M4 side: TIM3 interrupts every 62.5 µs and pends two
// slower software interrupts through the NVIC's set-pending register.
#include "demo_m4.h"

#include <array>

#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"

namespace demo_m4 {

using namespace stm32f4;

DemoCounters stCounters;
__attribute__((section("ProtectedArea"))) DemoKept stKept;

static void TIM3_IRQHandler() {
  if (!(TIM3()->SR & TIM_SR_UIF)) return;
  TIM3()->SR = ~TIM_SR_UIF;
  ++stCounters.ulFast;
  if ((stCounters.ulFast & 1u) == 0) NvicSetPending(EXTI1_IRQn);
  if (TIM3()->SR & TIM_SR_UIF) ++stCounters.ulOverruns;
}

static void EXTI1_IRQHandler() {
  ++stCounters.ulMid;
  if ((stCounters.ulMid & 7u) == 0) NvicSetPending(EXTI3_IRQn);
}

static void EXTI3_IRQHandler() { ++stCounters.ulSlow; }

static void Reset_Handler() {
  ++stKept.ulResets;
  // 84 MHz timer clock: 5250 ticks are 62.5 µs.
  TIM3()->PSC = 0;
  TIM3()->ARR = 5249;
  TIM3()->DIER = TIM_DIER_UIE;
  SCB()->AIRCR = SCB_AIRCR_VECTKEY | (3u << 8);  // four bits of pre-emption priority
  NvicSetPriority(TIM3_IRQn, 1);
  NvicSetPriority(EXTI1_IRQn, 2);
  NvicSetPriority(EXTI3_IRQn, 4);
  NvicEnable(TIM3_IRQn);
  NvicEnable(EXTI1_IRQn);
  NvicEnable(EXTI3_IRQn);
  TIM3()->CR1 = TIM_CR1_CEN;
  for (;;) {
    ++stCounters.ulLoops;
    Platform_LoopPass();
  }
}

static void Default_Handler() {
  for (;;) Platform_WaitHook();
}

using Handler = void (*)();
static constexpr std::array<Handler, 98> MakeVectors() {
  std::array<Handler, 98> v{};
  for (auto& h : v) h = Default_Handler;
  v[0] = nullptr;  // initial stack pointer on the chip
  v[1] = Reset_Handler;
  v[16 + TIM3_IRQn] = TIM3_IRQHandler;
  v[16 + EXTI1_IRQn] = EXTI1_IRQHandler;
  v[16 + EXTI3_IRQn] = EXTI3_IRQHandler;
  return v;
}
constinit const std::array<Handler, 98> g_pfnVectors = MakeVectors();

}  // namespace demo_m4
