/*
 * Turns a vector number into a handler name by indexing one constant table, system entries first
 * and device interrupts after them. A number outside the table gets the same empty string as a
 * reserved entry, so a caller cannot tell the two apart but need not test for null.
 */
#include "sim/stm32/vector_names.h"

namespace sim {

namespace {

// An entry's position is its vector number, so inserting or dropping one shifts the names after
// it; reserved positions keep their "" for that reason. Entry 0 is empty because a Cortex-M table
// starts with the initial stack pointer. Device interrupt n sits at 16 + n: USART1 is interrupt
// 37, index 53.
constexpr const char* kNames[kStm32Vectors] = {
    "", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
    "UsageFault_Handler", "", "", "", "", "SVC_Handler", "DebugMon_Handler", "", "PendSV_Handler",
    "SysTick_Handler",
    // Device interrupts 0-81.
    "WWDG_IRQHandler", "PVD_IRQHandler", "TAMP_STAMP_IRQHandler", "RTC_WKUP_IRQHandler", "FLASH_IRQHandler",
    "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler", "EXTI2_IRQHandler", "EXTI3_IRQHandler",
    "EXTI4_IRQHandler", "DMA1_Stream0_IRQHandler", "DMA1_Stream1_IRQHandler", "DMA1_Stream2_IRQHandler",
    "DMA1_Stream3_IRQHandler", "DMA1_Stream4_IRQHandler", "DMA1_Stream5_IRQHandler", "DMA1_Stream6_IRQHandler",
    "ADC_IRQHandler", "CAN1_TX_IRQHandler", "CAN1_RX0_IRQHandler", "CAN1_RX1_IRQHandler", "CAN1_SCE_IRQHandler",
    "EXTI9_5_IRQHandler", "TIM1_BRK_TIM9_IRQHandler", "TIM1_UP_TIM10_IRQHandler", "TIM1_TRG_COM_TIM11_IRQHandler",
    "TIM1_CC_IRQHandler", "TIM2_IRQHandler", "TIM3_IRQHandler", "TIM4_IRQHandler", "I2C1_EV_IRQHandler",
    "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler", "SPI1_IRQHandler", "SPI2_IRQHandler",
    "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler", "EXTI15_10_IRQHandler", "RTC_Alarm_IRQHandler",
    "OTG_FS_WKUP_IRQHandler", "TIM8_BRK_TIM12_IRQHandler", "TIM8_UP_TIM13_IRQHandler",
    "TIM8_TRG_COM_TIM14_IRQHandler", "TIM8_CC_IRQHandler", "DMA1_Stream7_IRQHandler", "FSMC_IRQHandler",
    "SDIO_IRQHandler", "TIM5_IRQHandler", "SPI3_IRQHandler", "UART4_IRQHandler", "UART5_IRQHandler",
    "TIM6_DAC_IRQHandler", "TIM7_IRQHandler", "DMA2_Stream0_IRQHandler", "DMA2_Stream1_IRQHandler",
    "DMA2_Stream2_IRQHandler", "DMA2_Stream3_IRQHandler", "DMA2_Stream4_IRQHandler", "ETH_IRQHandler",
    "ETH_WKUP_IRQHandler", "CAN2_TX_IRQHandler", "CAN2_RX0_IRQHandler", "CAN2_RX1_IRQHandler",
    "CAN2_SCE_IRQHandler", "OTG_FS_IRQHandler", "DMA2_Stream5_IRQHandler", "DMA2_Stream6_IRQHandler",
    "DMA2_Stream7_IRQHandler", "USART6_IRQHandler", "I2C3_EV_IRQHandler", "I2C3_ER_IRQHandler",
    "OTG_HS_EP1_OUT_IRQHandler", "OTG_HS_EP1_IN_IRQHandler", "OTG_HS_WKUP_IRQHandler", "OTG_HS_IRQHandler",
    "DCMI_IRQHandler", "CRYP_IRQHandler", "HASH_RNG_IRQHandler", "FPU_IRQHandler",
};
static_assert(sizeof kNames / sizeof kNames[0] == kStm32Vectors);

}  // namespace

// The index is signed, so both bounds are tested: -1 and 98 give "", 97 gives FPU_IRQHandler. The
// names are string literals, valid for the whole run and not to be freed.
const char* Stm32VectorName(int vector) { return vector >= 0 && vector < kStm32Vectors ? kNames[vector] : ""; }

}  // namespace sim
