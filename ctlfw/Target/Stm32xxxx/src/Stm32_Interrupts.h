// The interrupt handlers: the time-slice chain (TIM9 encoder request, TIM3
// 62.5 us, EXTI lines 1-4 for 125 us, 250 us, 1 ms, 5 ms) and the core's
// exception handlers.
#pragma once

namespace ctlfw {

void TIM1_BRK_TIM9_IRQHandler();
void TIM4_IRQHandler();
void TIM3_IRQHandler();
void EXTI1_IRQHandler();
void EXTI2_IRQHandler();
void EXTI3_IRQHandler();
void EXTI4_IRQHandler();
void TIM2_IRQHandler();
void WWDG_IRQHandler();

void NMI_Handler();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
void SVC_Handler();
void DebugMon_Handler();
void PendSV_Handler();
void SysTick_Handler();
void Default_Handler();

}  // namespace ctlfw
