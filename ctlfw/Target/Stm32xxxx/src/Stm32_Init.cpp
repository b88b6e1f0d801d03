#include "Target/Stm32xxxx/src/Stm32_Init.h"

#include <array>
#include <cstdint>

#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "platform/stm32f4/core.h"
#include "platform/wait.h"
#include "src/AccessTbl.h"

namespace ctlfw {

using namespace stm32f4;

ST_TIMESLOT stTimeSlot;
UNS16 uwAdcInj[2];

namespace {

// ---- Clock tree ----
constexpr UNS32 HSE_STARTUP_POLLS = 0x500;
constexpr UNS32 PLLCFGR_RESET = 0x24003010;
constexpr UNS32 PLLCFGR_168MHZ = 0x07405408;  // HSE, M 8, N 336, P 2, Q 7
constexpr UNS32 FLASH_ACR_5WS_CACHES = 0x605;
constexpr UNS32 AHB1ENR_USED = 0x00E0001F;  // GPIO A-E, DMA1, DMA2
constexpr UNS32 APB1ENR_USED = 0x0006C80E;  // TIM3-5, WWDG, SPI2, SPI3, USART2, USART3
constexpr UNS32 APB2ENR_USED = 0x00015711;  // TIM1, USART1, ADC1-3, SPI1, SYSCFG, TIM9

// ---- Pins ----
struct GpioInitItem {
  GPIO_TypeDef* (*pfPort)();
  UNS32 ulModer, ulOtyper, ulOspeedr, ulPupdr, ulOdr, ulAfrl, ulAfrh;
};
constexpr std::array<GpioInitItem, 5> cGpioInit = {{
    {GPIOA, 0xA829FFEA, 0, 0x00055500, 0x64000000, 0, 0x00000222, 0x50000770},
    {GPIOB, 0xA9580A8F, 0, 0x55040100, 0x00000100, 0, 0x00555000, 0x55500044},
    {GPIOC, 0x040AAFFF, 0, 0x05500000, 0, 0, 0x33000000, 0x00066620},
    {GPIOD, 0x56505555, 0, 0x00005555, 0, 0x00002000, 0x07700099, 0x00020077},
    {GPIOE, 0x8AAA2814, 0, 0, 0, 0, 0x00300000, 0x10111111},
}};

// ---- DMA streams ----
inline UNS32 MemAddr(const volatile void* p) { return static_cast<UNS32>(reinterpret_cast<std::uintptr_t>(p)); }

struct DmaInitItem {
  DMA_TypeDef* (*pfDma)();
  UNS08 ubStream;
  UNS32 ulCr;  // channel, direction, widths, mode, priority (not enabled)
  UNS32 ulCount;
  UNS32 ulPeriph;
  const void* pvMem0;
  const void* pvMem1;
};

constexpr UNS32 P2M16 = DMA_SxCR_DIR_P2M | DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16;
constexpr UNS32 M2P16 = DMA_SxCR_DIR_M2P | DMA_SxCR_PSIZE_16 | DMA_SxCR_MSIZE_16;
constexpr UNS32 P2M32 = DMA_SxCR_DIR_P2M | DMA_SxCR_PSIZE_32 | DMA_SxCR_MSIZE_32;

const std::array<DmaInitItem, 9> cDmaInit = {{
    {DMA1, 0, DMA_SxCR_CHSEL(0) | P2M16 | DMA_SxCR_MINC | DMA_SxCR_PL_MEDIUM, 5,
     RegAddress(SPI3_BASE, offsetof(SPI_TypeDef, DR)), uwEndatRx, nullptr},
    {DMA1, 1, DMA_SxCR_CHSEL(4) | DMA_SxCR_DIR_P2M | DMA_SxCR_MINC | DMA_SxCR_PL_LOW, 0,
     RegAddress(USART3_BASE, offsetof(USART_TypeDef, DR)), st_EmpfBuf.ubData, nullptr},
    {DMA1, 3, DMA_SxCR_CHSEL(4) | DMA_SxCR_DIR_M2P | DMA_SxCR_MINC | DMA_SxCR_PL_LOW, 0,
     RegAddress(USART3_BASE, offsetof(USART_TypeDef, DR)), st_SendBuf.ubData, nullptr},
    {DMA1, 4, DMA_SxCR_CHSEL(5) | P2M32 | DMA_SxCR_CIRC | DMA_SxCR_PL_HIGH, 1,
     RegAddress(TIM5_BASE, offsetof(TIM_TypeDef, CNT)), &ulQepCntLatch, nullptr},
    {DMA1, 5, DMA_SxCR_CHSEL(5) | M2P16 | DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_PL_VERYHIGH, 2,
     RegAddress(TIM3_BASE, offsetof(TIM_TypeDef, DMAR)), uwAdcInj, nullptr},
    {DMA1, 7, DMA_SxCR_CHSEL(0) | M2P16 | DMA_SxCR_MINC | DMA_SxCR_PL_MEDIUM, 5,
     RegAddress(SPI3_BASE, offsetof(SPI_TypeDef, DR)), uwEndatTx, nullptr},
    {DMA2, 0, DMA_SxCR_CHSEL(0) | P2M32 | DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_PL_MEDIUM, 6,
     RegAddress(ADC1_BASE, offsetof(ADC_TypeDef, DR)), ulAdcReg, nullptr},
    {DMA2, 2, DMA_SxCR_CHSEL(3) | P2M16 | DMA_SxCR_MINC | DMA_SxCR_DBM | DMA_SxCR_PL_HIGH, 16,
     RegAddress(SPI1_BASE, offsetof(SPI_TypeDef, DR)), stSpiEmpf[0], stSpiEmpf[1]},
    {DMA2, 3, DMA_SxCR_CHSEL(3) | M2P16 | DMA_SxCR_MINC | DMA_SxCR_DBM | DMA_SxCR_PL_VERYHIGH, 16,
     RegAddress(SPI1_BASE, offsetof(SPI_TypeDef, DR)), stSpiSend[0], stSpiSend[1]},
}};

// ---- Interrupt controller ----
constexpr std::array<NVIC_InitTypeDef, 7> cNvicInit = {{
    {TIM1_BRK_TIM9_IRQn, 0, 0, true},  // encoder position transfer
    {TIM4_IRQn, 0, 1, true},           // encoder transfer start
    {TIM3_IRQn, 1, 0, true},           // 62.5 us slice
    {EXTI1_IRQn, 2, 0, true},          // 125 us slice
    {EXTI2_IRQn, 3, 0, true},          // 250 us slice
    {EXTI3_IRQn, 4, 0, true},          // 1 ms slice
    {EXTI4_IRQn, 5, 0, true},          // 5 ms slice
}};

// ---- External interrupt lines ----
constexpr UNS32 EXTI_LINES_SLICES = EXTI_LINE1 | EXTI_LINE2 | EXTI_LINE3 | EXTI_LINE4;
constexpr UNS32 EXTI_LINES_FAULTS = EXTI_LINE6 | EXTI_LINE7 | EXTI_LINE8 | EXTI_LINE15;
constexpr UNS32 EXTICR_PORT_B = 1, EXTICR_PORT_E = 4;

// ---- Timers ----
constexpr UNS32 SMCR_RESET_ON_TIM4 = TIM_SMCR_TS(3) | TIM_SMCR_SMS_RESET;  // ITR3 = TIM4 trigger output
constexpr UNS32 SMCR_RESET_ON_TIM3 = TIM_SMCR_TS(1) | TIM_SMCR_SMS_RESET;  // ITR1 of TIM9 = TIM3 trigger output
constexpr UNS32 TIM1_DEAD_TIME = 0x86;                                // 1.667 us with the dead-time clock at 84 MHz
constexpr UNS32 TIM3_DCR_CCR2_ONE = offsetof(TIM_TypeDef, CCR2) / 4;  // burst base CCR2, one transfer

// Loads prescaler and auto-reload into their shadow registers now (as the
// standard library's time-base set-up does), so that the first period after
// the start is already the configured one; the update flag this sets is cleared.
void LoadTimeBase(TIM_TypeDef* t) {
  t->EGR = TIM_EGR_UG;
  t->SR = 0;
}

}  // namespace

void RCCInit() {
  RCC_TypeDef* const rcc = RCC();
  rcc->CR |= RCC_CR_HSION;
  rcc->CFGR = 0;
  rcc->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  rcc->PLLCFGR = PLLCFGR_RESET;
  rcc->CR &= ~RCC_CR_HSEBYP;
  rcc->CIR = 0;

  rcc->CR |= RCC_CR_HSEON;
  UNS32 polls = 0;
  while ((rcc->CR & RCC_CR_HSERDY) == 0 && polls != HSE_STARTUP_POLLS) {
    ++polls;
    Platform_WaitHook();
  }
  if (rcc->CR & RCC_CR_HSERDY) {
    rcc->APB1ENR |= RCC_APB1ENR_PWREN;
    PWR()->CR |= PWR_CR_VOS;  // regulator scale 1
    rcc->CFGR |= RCC_CFGR_HPRE_DIV1;
    rcc->CFGR |= RCC_CFGR_PPRE2_DIV2;
    rcc->CFGR |= RCC_CFGR_PPRE1_DIV4;
    rcc->PLLCFGR = PLLCFGR_168MHZ;
    rcc->CR |= RCC_CR_PLLON;
    while ((rcc->CR & RCC_CR_PLLRDY) == 0) Platform_WaitHook();
    FLASH()->ACR = FLASH_ACR_5WS_CACHES;
    rcc->CFGR &= ~RCC_CFGR_SW;
    rcc->CFGR |= RCC_CFGR_SW_PLL;
    while ((rcc->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) Platform_WaitHook();
  }
  // Without the crystal the chip goes on from the internal oscillator.
  rcc->AHB1ENR |= AHB1ENR_USED;
  rcc->APB1ENR |= APB1ENR_USED;
  rcc->APB2ENR |= APB2ENR_USED;
}

// Mode last, so that no pin takes its function before level and function are set.
void GPIOInit() {
  for (const GpioInitItem& g : cGpioInit) {
    GPIO_TypeDef* const port = g.pfPort();
    port->AFR[0] = g.ulAfrl;
    port->AFR[1] = g.ulAfrh;
    port->PUPDR = g.ulPupdr;
    port->OTYPER = g.ulOtyper;
    port->OSPEEDR = g.ulOspeedr;
    port->ODR = g.ulOdr;
    port->MODER = g.ulModer;
  }
}

void DmaInit() {
  for (DMA_TypeDef* dma : {DMA1(), DMA2()}) {
    for (DMA_Stream_TypeDef& s : dma->S) {
      s.CR = 0;
      s.NDTR = 0;
      s.PAR = 0;
      s.M0AR = 0;
      s.M1AR = 0;
      s.FCR = 0;  // direct mode: no FIFO
    }
    dma->LIFCR = 0x0F7D0F7D;
    dma->HIFCR = 0x0F7D0F7D;
  }
  for (const DmaInitItem& d : cDmaInit) {
    DMA_Stream_TypeDef& s = d.pfDma()->S[d.ubStream];
    s.CR = d.ulCr;
    s.NDTR = d.ulCount;
    s.PAR = d.ulPeriph;
    s.M0AR = MemAddr(d.pvMem0);
    s.M1AR = d.pvMem1 ? MemAddr(d.pvMem1) : 0;
    s.FCR = 0;
  }
  DMA2()->S[0].CR |= DMA_SxCR_EN;  // ADC1's regular results
}

void AdcInjDmaReload2C() {
  uwAdcInj[0] = 5184;
  uwAdcInj[1] = 4662;
}

void TIMInit() {
  // TIM4: master of all timing, 250 us, channel 1 = the cycle pulse on PD12.
  TIM_TypeDef* const t4 = TIM4();
  t4->CR1 = TIM_CR1_ARPE;
  t4->CR2 = TIM_CR2_MMS_UPDATE;
  t4->CCMR1 = TIM_OCM_PWM1;
  t4->CCER = 0x0001;
  t4->PSC = 0;
  t4->ARR = 20999;
  t4->CCR1 = 10499;
  LoadTimeBase(t4);

  // TIM1: centre-aligned PWM of the power stage, 8 kHz, restarted by TIM4.
  TIM_TypeDef* const t1 = TIM1();
  t1->CR1 = TIM_CR1_CMS_3 | TIM_CR1_CKD_2;
  t1->SMCR = SMCR_RESET_ON_TIM4;
  t1->CCMR1 = (TIM_OCM_PWM2 | TIM_OCPE) | ((TIM_OCM_PWM2 | TIM_OCPE) << 8);
  t1->CCMR2 = TIM_OCM_PWM2 | TIM_OCPE;
  t1->CCER = 0x0555;
  t1->PSC = 0;
  t1->ARR = 10500;
  t1->CCR1 = 5250;
  t1->CCR2 = 5250;
  t1->CCR3 = 5250;
  t1->RCR = 0;
  LoadTimeBase(t1);
  // One write: the first write of BDTR freezes its lock level, and lock 3
  // freezes dead time, break and output configuration until reset. Main
  // outputs off (MOE stays writable).
  t1->BDTR = TIM_BDTR_BKE | TIM_BDTR_OSSR | TIM1_DEAD_TIME | TIM_BDTR_LOCK_3;

  // TIM3: 62.5 us base and ADC trigger, restarted by TIM4.
  TIM_TypeDef* const t3 = TIM3();
  t3->CR1 = TIM_CR1_ARPE;
  t3->CR2 = TIM_CR2_MMS_UPDATE;
  t3->SMCR = SMCR_RESET_ON_TIM4;
  t3->CCMR1 = TIM_OCM_TOGGLE << 8;
  t3->CCMR2 = TIM_OCM_PWM1 << 8;
  t3->CCER = 0x1010;
  t3->PSC = 0;
  t3->ARR = 5249;
  t3->CCR1 = 5184;
  t3->CCR2 = 4662;
  t3->CCR4 = 4914;
  LoadTimeBase(t3);
  t3->DCR = TIM3_DCR_CCR2_ONE;
  AdcInjDmaReload2C();
  t3->DIER |= TIM_DIER_CC2DE | TIM_DIER_CC1DE;
  DMA1()->S[4].CR |= DMA_SxCR_EN;
  DMA1()->S[5].CR |= DMA_SxCR_EN;
  t3->DIER |= TIM_DIER_UIE;

  // TIM5: incremental encoder counter, index capture on channel 3.
  TIM_TypeDef* const t5 = TIM5();
  t5->SMCR = TIM_SMCR_SMS_ENC3;
  t5->CCMR1 = 0x0101;  // CC1 on TI1, CC2 on TI2
  t5->CCMR2 = 0x0031;  // CC3 input capture on TI3, filter 3
  t5->CCER = 0x0111;
  t5->ARR = 0xFFFFFFFF;

  // TIM9: 2 us pulse after each TIM3 update; compare 2 requests the encoder position.
  TIM_TypeDef* const t9 = TIM9();
  t9->SMCR = SMCR_RESET_ON_TIM3;
  t9->CCMR1 = TIM_OCM_PWM1;
  t9->CCER = 0x0003;  // channel 1 enabled, inverted
  t9->ARR = 0xFFFF;
  t9->CCR1 = 336;
  t9->CCR2 = 1;
  LoadTimeBase(t9);

  t5->CR1 |= TIM_CR1_CEN;
  t9->DIER |= TIM_DIER_CC2IE;
}

void NVICInit() {
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_3);
  for (const NVIC_InitTypeDef& n : cNvicInit) NVIC_Init(n);
}

void BaseInit() {
  DBGMCU_TypeDef* const dbg = DBGMCU();
  dbg->APB1FZ = 0x800;  // watchdog stops while a debugger halts the core
  dbg->CR = 0;
  dbg->APB2FZ = 0;
  RCCInit();
  GPIOInit();
  DmaInit();
  InitAdWandler();
  Id_TableInit();
  SpiInit();
  TIMInit();
  NVICInit();
}

// Lines 1-4 are the software-pended slices; lines 6, 7, 8 (PB6-PB8) and 15
// (PE15) only latch falling edges of the power-stage fault inputs, which the
// hardware checks poll and clear; they have no handler.
void ExtIntEn() {
  SYSCFG_TypeDef* const sys = SYSCFG();
  sys->EXTICR[1] = (sys->EXTICR[1] & ~0xFF00u) | (EXTICR_PORT_B << 8) | (EXTICR_PORT_B << 12);
  sys->EXTICR[2] = (sys->EXTICR[2] & ~0x000Fu) | EXTICR_PORT_B;
  sys->EXTICR[3] = (sys->EXTICR[3] & ~0xF000u) | (EXTICR_PORT_E << 12);
  EXTI()->FTSR |= EXTI_LINES_FAULTS;
  EXTI()->IMR |= EXTI_LINES_SLICES | EXTI_LINES_FAULTS;
}

void InitHardware() {
  ExtIntEn();
  WWDG()->CR = WWDG_RELOAD;
  WWDG()->CFR = WWDG_CONFIG;
  SystemStart();
}

// From here on the chip resets unless the 5 ms slice refreshes the watchdog.
void SystemStart() {
  WWDG()->CFR |= WWDG_CFR_EWI;
  stTimeSlot.uwCounter125us = 0;
  stTimeSlot.uwCounter250us = 0;
  stTimeSlot.uwCounter1ms = 0;
  stTimeSlot.uwCounter5ms = 0;
  WWDG()->CR |= WWDG_CR_WDGA;
  TIM1()->CR1 |= TIM_CR1_CEN;
  TIM3()->CR1 |= TIM_CR1_CEN;
  TIM5()->CR1 |= TIM_CR1_CEN;
  TIM4()->CR1 |= TIM_CR1_CEN;
  TIM9()->CR1 |= TIM_CR1_CEN;
}

}  // namespace ctlfw
