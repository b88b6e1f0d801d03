// Cortex-M4 core services ctlfw uses beyond the register records: nested
// interrupt masking, barriers, and our own small versions of the interrupt
// controller set-up calls of ST's standard library.
#pragma once
#include <cstdint>

#include "platform/stm32f4/stm32f4.h"

namespace stm32f4 {

// Masks interrupts and returns the previous PRIMASK for RestoreIrq.
inline UNS32 SaveAndDisableIrq() {
  const UNS32 primask = GetPrimask();
  DisableIrq();
  return primask;
}
inline void RestoreIrq(UNS32 primask) { SetPrimask(primask); }

#if defined(DRIVE_TARGET)
inline void DataSyncBarrier() { asm volatile("dsb 0xF" ::: "memory"); }
inline void InstrSyncBarrier() { asm volatile("isb 0xF" ::: "memory"); }
#else
inline void DataSyncBarrier() {}
inline void InstrSyncBarrier() {}
#endif

// Priority grouping as ST's library names it: group 3 = 3 bits of
// pre-emption priority and 1 bit of subpriority (AIRCR PRIGROUP 4).
constexpr UNS32 NVIC_PriorityGroup_3 = 0x400;

inline void NVIC_PriorityGroupConfig(UNS32 group) { SCB()->AIRCR = SCB_AIRCR_VECTKEY | group; }

struct NVIC_InitTypeDef {
  UNS08 NVIC_IRQChannel;
  UNS08 NVIC_IRQChannelPreemptionPriority;
  UNS08 NVIC_IRQChannelSubPriority;
  bool NVIC_IRQChannelCmd;
};

// Four priority bits are implemented (bits 7..4 of each priority byte).
inline void NVIC_Init(const NVIC_InitTypeDef& init) {
  const UNS32 irq = init.NVIC_IRQChannel;
  if (init.NVIC_IRQChannelCmd) {
    const UNS32 prigroup = (SCB()->AIRCR >> 8) & 7u;
    const UNS32 groupBits = 7u - prigroup;  // pre-emption bits: 3 for group 3
    const UNS32 preShift = 4u - groupBits;
    const UNS32 subMask = 0x0Fu >> groupBits;
    UNS32 prio =
        (UNS32(init.NVIC_IRQChannelPreemptionPriority) << preShift) | (init.NVIC_IRQChannelSubPriority & subMask);
    prio = (prio << 4) & 0xFFu;
    const UNS32 shift = (irq & 3u) * 8u;
    Reg32& ip = NVIC()->IP[irq >> 2];
    ip = (static_cast<UNS32>(ip) & ~(0xFFu << shift)) | (prio << shift);
    NVIC()->ISER[irq >> 5] = 1u << (irq & 31u);
  } else {
    NVIC()->ICER[irq >> 5] = 1u << (irq & 31u);
  }
}

// The memory monitor's view of this processor's SRAM: 128 KB from
// 0x20000000 on the chip; on the host the bytes of ctlfw's RAM image (its
// data, then its zero-initialised data) in that order, however large the
// host build makes it. A half-word outside is refused (false) and nothing
// is read or written.
constexpr UNS32 SRAM_BASE = 0x20000000u, SRAM_BYTES = 128u * 1024u;
#if defined(DRIVE_TARGET)
inline bool MonitorReadHalf(UNS32 ulOffset, UNS16* puwValue) {
  if (ulOffset > SRAM_BYTES - 2) return false;
  *puwValue = *reinterpret_cast<volatile const UNS16*>(SRAM_BASE + ulOffset);
  return true;
}
inline bool MonitorWriteHalf(UNS32 ulOffset, UNS16 uwValue) {
  if (ulOffset > SRAM_BYTES - 2) return false;
  *reinterpret_cast<volatile UNS16*>(SRAM_BASE + ulOffset) = uwValue;
  return true;
}
#else
bool MonitorReadHalf(UNS32 ulOffset, UNS16* puwValue);
bool MonitorWriteHalf(UNS32 ulOffset, UNS16 uwValue);
#endif

// The region where a resident boot monitor would keep its record (4096
// bytes from 0x003D7800). It is not part of this processor's memory map,
// and the board has no boot monitor: null. The host lets a test put a
// region in its place.
constexpr UNS32 BOOT_MONITOR_REGION_ADDR = 0x003D7800u, BOOT_MONITOR_REGION_BYTES = 4096u;
#if defined(DRIVE_TARGET)
inline const UNS32* BootMonitorRegion() { return nullptr; }
#else
const UNS32* BootMonitorRegion();
void SetBootMonitorRegion(const UNS32* pulRegion);
#endif

// Coprocessor access: full access to CP10 and CP11 (the FPU).
constexpr UNS32 SCB_CPACR_CP10_CP11_FULL = 0xFu << 20;

}  // namespace stm32f4
