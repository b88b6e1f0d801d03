// STM32F4 registers used by ctlfw, as records of platform::Reg32 laid out as
// in the reference manual, and the core's interrupt-mask instructions.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace stm32f4 {

using platform::Reg32;

struct TIM_TypeDef {
  Reg32 CR1;    // 0x00
  Reg32 CR2;    // 0x04
  Reg32 SMCR;   // 0x08
  Reg32 DIER;   // 0x0C
  Reg32 SR;     // 0x10
  Reg32 EGR;    // 0x14
  Reg32 CCMR1;  // 0x18
  Reg32 CCMR2;  // 0x1C
  Reg32 CCER;   // 0x20
  Reg32 CNT;    // 0x24
  Reg32 PSC;    // 0x28
  Reg32 ARR;    // 0x2C
  Reg32 RCR;    // 0x30
  Reg32 CCR1;   // 0x34
  Reg32 CCR2;   // 0x38
  Reg32 CCR3;   // 0x3C
  Reg32 CCR4;   // 0x40
  Reg32 BDTR;   // 0x44
  Reg32 DCR;    // 0x48
  Reg32 DMAR;   // 0x4C
  Reg32 OR;     // 0x50
};
static_assert(sizeof(TIM_TypeDef) == 0x54);

constexpr UNS32 TIM_CR1_CEN = 1u << 0;
constexpr UNS32 TIM_DIER_UIE = 1u << 0;
constexpr UNS32 TIM_SR_UIF = 1u << 0;
constexpr UNS32 TIM_EGR_UG = 1u << 0;

constexpr UNS32 TIM1_BASE = 0x4001'0000u;
constexpr UNS32 TIM3_BASE = 0x4000'0400u;
constexpr UNS32 TIM4_BASE = 0x4000'0800u;

// Nested vectored interrupt controller.
struct NVIC_Type {
  Reg32 ISER[8];        // 0x000
  Reg32 RESERVED0[24];
  Reg32 ICER[8];        // 0x080
  Reg32 RESERVED1[24];
  Reg32 ISPR[8];        // 0x100
  Reg32 RESERVED2[24];
  Reg32 ICPR[8];        // 0x180
  Reg32 RESERVED3[24];
  Reg32 IABR[8];        // 0x200
  Reg32 RESERVED4[56];
  Reg32 IP[60];         // 0x300 four 8-bit priorities per word
};
static_assert(sizeof(NVIC_Type) == 0x3F0);
constexpr UNS32 NVIC_BASE = 0xE000'E100u;

// System control block (the part used here).
struct SCB_Type {
  Reg32 CPUID;  // 0x00
  Reg32 ICSR;   // 0x04
  Reg32 VTOR;   // 0x08
  Reg32 AIRCR;  // 0x0C
  Reg32 SCR;    // 0x10
  Reg32 CCR;    // 0x14
  Reg32 SHP[3]; // 0x18
  Reg32 SHCSR;  // 0x24
  Reg32 CFSR;   // 0x28
  Reg32 HFSR;   // 0x2C
};
static_assert(sizeof(SCB_Type) == 0x30);
constexpr UNS32 SCB_BASE = 0xE000'ED00u;
constexpr UNS32 SCB_AIRCR_VECTKEY = 0x05FAu << 16;

inline TIM_TypeDef* TIM1() { return platform::Periph<TIM1_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM3() { return platform::Periph<TIM3_BASE, TIM_TypeDef>(); }
inline TIM_TypeDef* TIM4() { return platform::Periph<TIM4_BASE, TIM_TypeDef>(); }
inline NVIC_Type* NVIC() { return platform::Periph<NVIC_BASE, NVIC_Type>(); }
inline SCB_Type* SCB() { return platform::Periph<SCB_BASE, SCB_Type>(); }

// Interrupt numbers (position in the vector table minus 16).
enum IRQn : int {
  WWDG_IRQn = 0,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  SPI1_IRQn = 35,
  TIM5_IRQn = 50,
};

inline void NvicEnable(int irq) { NVIC()->ISER[irq >> 5] = 1u << (irq & 31); }
inline void NvicDisable(int irq) { NVIC()->ICER[irq >> 5] = 1u << (irq & 31); }
inline void NvicSetPending(int irq) { NVIC()->ISPR[irq >> 5] = 1u << (irq & 31); }
inline void NvicClearPending(int irq) { NVIC()->ICPR[irq >> 5] = 1u << (irq & 31); }
inline void NvicSetPriority(int irq, UNS32 prio) {
  UNS32 shift = 8u * UNS32(irq & 3);
  UNS32 w = NVIC()->IP[irq >> 2];
  NVIC()->IP[irq >> 2] = (w & ~(0xFFu << shift)) | (((prio << 4) & 0xF0u) << shift);
}

// PRIMASK.
#if defined(DRIVE_TARGET)
inline void DisableIrq() { asm volatile("cpsid i" ::: "memory"); }
inline void EnableIrq() { asm volatile("cpsie i" ::: "memory"); }
inline UNS32 GetPrimask() { UNS32 r; asm volatile("mrs %0, primask" : "=r"(r)); return r; }
inline void SetPrimask(UNS32 v) { asm volatile("msr primask, %0" ::"r"(v) : "memory"); }
#else
void DisableIrq();
void EnableIrq();
UNS32 GetPrimask();
void SetPrimask(UNS32 v);
#endif

}  // namespace stm32f4
