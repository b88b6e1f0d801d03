// Cortex-M4 core services ctlfw uses: interrupt masking, barriers, and our
// own small versions of the interrupt-controller set-up calls of ST's
// standard library (priority grouping, one channel's priority and enable).
#pragma once
#include <cstdint>

#include "platform/stm32f4/stm32f4.h"

namespace platform::stm32f4 {

#if defined(DRIVE_TARGET)
inline std::uint32_t SaveAndDisableIrq() {
  std::uint32_t primask;
  __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return primask;
}
inline void RestoreIrq(std::uint32_t primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
inline void DisableIrq() { __asm volatile("cpsid i" ::: "memory"); }
inline void EnableIrq() { __asm volatile("cpsie i" ::: "memory"); }
inline void DataSyncBarrier() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void InstrSyncBarrier() { __asm volatile("isb 0xF" ::: "memory"); }
#else
// Host: PRIMASK of the simulated core; unmasking takes what is pending at once.
std::uint32_t SaveAndDisableIrq();
void RestoreIrq(std::uint32_t primask);
void DisableIrq();
void EnableIrq();
inline void DataSyncBarrier() {}
inline void InstrSyncBarrier() {}
#endif

// Priority grouping as ST's library names it: group 3 = 3 bits of
// pre-emption priority and 1 bit of subpriority (AIRCR PRIGROUP 4).
constexpr std::uint32_t NVIC_PriorityGroup_3 = 0x400;
constexpr std::uint32_t AIRCR_VECTKEY = 0x05FA0000;

inline void NVIC_PriorityGroupConfig(std::uint32_t group) { SCB()->AIRCR = AIRCR_VECTKEY | group; }

struct NVIC_InitTypeDef {
  std::uint8_t NVIC_IRQChannel;
  std::uint8_t NVIC_IRQChannelPreemptionPriority;
  std::uint8_t NVIC_IRQChannelSubPriority;
  bool NVIC_IRQChannelCmd;
};

// Four priority bits are implemented (bits 7..4 of each priority byte).
inline void NVIC_Init(const NVIC_InitTypeDef& init) {
  const std::uint32_t irq = init.NVIC_IRQChannel;
  if (init.NVIC_IRQChannelCmd) {
    const std::uint32_t prigroup = (SCB()->AIRCR >> 8) & 7u;
    const std::uint32_t groupBits = 7u - prigroup;  // pre-emption bits: 3 for group 3
    const std::uint32_t preShift = 4u - groupBits;
    const std::uint32_t subMask = 0x0Fu >> groupBits;
    std::uint32_t prio = (std::uint32_t(init.NVIC_IRQChannelPreemptionPriority) << preShift) |
                         (init.NVIC_IRQChannelSubPriority & subMask);
    prio = (prio << 4) & 0xFFu;
    const std::uint32_t shift = (irq & 3u) * 8u;
    Reg32& ipr = NVIC()->IPR[irq >> 2];
    ipr = (static_cast<std::uint32_t>(ipr) & ~(0xFFu << shift)) | (prio << shift);
    NVIC()->ISER[irq >> 5] = 1u << (irq & 31u);
  } else {
    NVIC()->ICER[irq >> 5] = 1u << (irq & 31u);
  }
}

// Coprocessor access: full access to CP10 and CP11 (the FPU).
constexpr std::uint32_t SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;

}  // namespace platform::stm32f4
