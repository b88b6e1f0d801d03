#include "Target/Stm32xxxx/src/Stm32_Interrupts.h"

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/EndatDrvCyclic.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"

namespace ctlfw {

using namespace stm32f4;

namespace {

constexpr UNS16 DIV_125US = 2, DIV_1MS = 8, DIV_5MS = 5;

[[noreturn]] void WaitForReset() {
  for (;;) Platform_WaitHook();
}

void RecordFault(UNS16 uwInfo) {
  stProtected.uwSystemError = 1;
  stProtected.uwErrorNumber = PROT_ERROR_NUMBER;
  stProtected.uwErrorInfo = uwInfo;
}

// A slice whose trigger came again while it ran: record the place, stop the
// power stage and reset the chip at once by clearing bit 6 of the watchdog counter.
[[noreturn]] void SliceOverrun(UNS16 uwInfo) {
  RecordFault(uwInfo);
  PwmDisaErr();
  WWDG()->CR &= ~WWDG_CR_T6;
  WaitForReset();
}

// A fault exception: cut the gate signals straight at the timer (the error
// reaction's container switch is not safe here), record, wait for the watchdog.
[[noreturn]] void FaultException(UNS16 uwInfo) {
  TIM1()->BDTR &= ~TIM_BDTR_MOE;
  RecordFault(uwInfo);
  WaitForReset();
}

inline void CheckExtiOverrun(const EXTI_TypeDef* exti, UNS32 line, UNS16 uwInfo) {
  if (exti->PR & line) SliceOverrun(uwInfo);
}

}  // namespace

void TIM1_BRK_TIM9_IRQHandler() {
  TIM_TypeDef* const t9 = TIM9();
  if ((t9->SR & TIM_SR_CC2IF) == 0) return;
  t9->SR = ~TIM_SR_CC2IF;
  pfEndatPosTrans();
}

// Compare 4 of the cycle timer starts the armed encoder transfer.
void TIM4_IRQHandler() {
  TIM_TypeDef* const t4 = TIM4();
  if ((t4->SR & TIM_SR_CC4IF) == 0 || (t4->DIER & TIM_DIER_CC4IE) == 0) return;
  EndatTim4Compare();
}

void TIM3_IRQHandler() {
  TIM_TypeDef* const t3 = TIM3();
  if ((t3->SR & TIM_SR_UIF) == 0) return;
  t3->SR = ~TIM_SR_UIF;
  Time62us();
  if (++stTimeSlot.uwCounter125us >= DIV_125US) {
    stTimeSlot.uwCounter125us = 0;
    EXTI()->SWIER = EXTI_LINE1;
  }
  if (t3->SR & TIM_SR_UIF) SliceOverrun(PROT_INFO_62US);
}

void EXTI1_IRQHandler() {
  EXTI_TypeDef* const exti = EXTI();
  if ((exti->PR & EXTI_LINE1) == 0) return;
  exti->PR = EXTI_LINE1;
  Time125us();
  if (++stTimeSlot.uwCounter1ms >= DIV_1MS) {
    stTimeSlot.uwCounter1ms = 0;
    exti->SWIER = EXTI_LINE3;
  }
  CheckExtiOverrun(exti, EXTI_LINE1, PROT_INFO_125US);
}

// Pended by the link when a real-time block has arrived.
void EXTI2_IRQHandler() {
  EXTI_TypeDef* const exti = EXTI();
  if ((exti->PR & EXTI_LINE2) == 0) return;
  exti->PR = EXTI_LINE2;
  Time250us();
  CheckExtiOverrun(exti, EXTI_LINE2, PROT_INFO_250US);
}

void EXTI3_IRQHandler() {
  EXTI_TypeDef* const exti = EXTI();
  if ((exti->PR & EXTI_LINE3) == 0) return;
  exti->PR = EXTI_LINE3;
  Time1ms();
  if (++stTimeSlot.uwCounter5ms >= DIV_5MS) {
    stTimeSlot.uwCounter5ms = 0;
    exti->SWIER = EXTI_LINE4;
  }
  CheckExtiOverrun(exti, EXTI_LINE3, PROT_INFO_1MS);
}

void EXTI4_IRQHandler() {
  EXTI_TypeDef* const exti = EXTI();
  if ((exti->PR & EXTI_LINE4) == 0) return;
  exti->PR = EXTI_LINE4;
  Time5ms();
  CheckExtiOverrun(exti, EXTI_LINE4, PROT_INFO_5MS);
}

// Neither interrupt is enabled in the interrupt controller.
void TIM2_IRQHandler() {}
void WWDG_IRQHandler() {}

void HardFault_Handler() { FaultException(PROT_INFO_HARDFAULT); }
void MemManage_Handler() { FaultException(PROT_INFO_MEMMANAGE); }
void BusFault_Handler() { FaultException(PROT_INFO_BUSFAULT); }
void UsageFault_Handler() { FaultException(PROT_INFO_USAGEFAULT); }

void NMI_Handler() {}
void SVC_Handler() {}
void DebugMon_Handler() {}
void PendSV_Handler() {}
void SysTick_Handler() {}

void Default_Handler() { WaitForReset(); }

}  // namespace ctlfw
