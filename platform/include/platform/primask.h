// Masking of all maskable interrupts around short multi-word updates.
// On the Cortex-M4 this is PRIMASK; on the host the call reaches the
// processor model of the calling context (no interrupt is taken while masked).
#pragma once

#if defined(DRIVE_TARGET)
inline void Platform_IrqDisable() { __asm volatile("cpsid i" ::: "memory"); }
inline void Platform_IrqEnable() { __asm volatile("cpsie i" ::: "memory"); }
#else
void Platform_IrqDisable();
void Platform_IrqEnable();
#endif
