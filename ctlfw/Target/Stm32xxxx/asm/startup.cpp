#include "Target/Stm32xxxx/asm/startup.h"

#include "Target/Stm32xxxx/src/Main.h"
#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"
#include "platform/stm32f4/core.h"
#include "platform/stm32f4/startup.h"

namespace ctlfw {

using namespace platform::stm32f4;

namespace {

constexpr int Exc(int exception) { return exception - 1; }
constexpr int Irq(int irq) { return 15 + irq; }

constexpr std::array<VectorHandler, kVectorWords - 1> MakeVectors() {
  std::array<VectorHandler, kVectorWords - 1> v{};
  for (auto& h : v) h = Default_Handler;
  v[Exc(1)] = Reset_Handler;
  v[Exc(2)] = NMI_Handler;
  v[Exc(3)] = HardFault_Handler;
  v[Exc(4)] = MemManage_Handler;
  v[Exc(5)] = BusFault_Handler;
  v[Exc(6)] = UsageFault_Handler;
  for (int e : {7, 8, 9, 10, 13}) v[Exc(e)] = nullptr;  // reserved words
  v[Exc(11)] = SVC_Handler;
  v[Exc(12)] = DebugMon_Handler;
  v[Exc(14)] = PendSV_Handler;
  v[Exc(15)] = SysTick_Handler;
  v[Irq(WWDG_IRQn)] = WWDG_IRQHandler;
  v[Irq(EXTI1_IRQn)] = EXTI1_IRQHandler;
  v[Irq(EXTI2_IRQn)] = EXTI2_IRQHandler;
  v[Irq(EXTI3_IRQn)] = EXTI3_IRQHandler;
  v[Irq(EXTI4_IRQn)] = EXTI4_IRQHandler;
  v[Irq(TIM1_BRK_TIM9_IRQn)] = TIM1_BRK_TIM9_IRQHandler;
  v[Irq(TIM2_IRQn)] = TIM2_IRQHandler;
  v[Irq(TIM3_IRQn)] = TIM3_IRQHandler;
  return v;
}

}  // namespace

__attribute__((section(".isr_vector"), used)) constinit const ST_VECTOR_TABLE g_VectorTable = {
    kInitialStack, MakeVectors()};

// Copies the initialised data, zeroes the rest (ProtectedArea lies outside
// both ranges), enables the FPU and enters main.
extern "C" void Reset_Handler() {
  const RamImage img = StartupRamImage();
  const std::uint32_t* src = img.pulDataLoad;
  for (std::uint32_t* dst = img.pulDataStart; dst < img.pulDataEnd;) *dst++ = *src++;
  for (std::uint32_t* dst = img.pulBssStart; dst < img.pulBssEnd;) *dst++ = 0;
  SCB()->CPACR |= SCB_CPACR_CP10_CP11_FULL;
  DataSyncBarrier();
  InstrSyncBarrier();
  main();
}

}  // namespace ctlfw
