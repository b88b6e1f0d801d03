// netX 51 registers used directly by sysfw, as records of platform::Reg32.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

// GPIO block: 32 lines and five 100 MHz counters.
constexpr UNS32 NX51_GPIO_BASE = 0x1018'0C00u;

// aulGpio_cfg[n]: mode (bits 0-3), input inversion (bit 4), counter (bits 5-7).
// 97 captures counter 3 at a rising edge, 113 (inverted) at a falling one;
// 0x64 and 0x65 drive the line low and high.
constexpr UNS32 GPIO_CFG_MODE_MASK = 0xFu;
constexpr UNS32 GPIO_CFG_MODE_INPUT = 0u;
constexpr UNS32 GPIO_CFG_MODE_CAPTURE_RISE =
    1u;  // counter value into aulGpio_tc[n] on a rising (inverted: falling) edge
constexpr UNS32 GPIO_CFG_MODE_OUTPUT_LOW = 4u;
constexpr UNS32 GPIO_CFG_MODE_OUTPUT_HIGH = 5u;
constexpr UNS32 GPIO_CFG_MODE_OUTPUT = 6u;  // level from ulGpio_line
constexpr UNS32 GPIO_CFG_MODE_PWM = 7u;     // high while the counter stands at or above aulGpio_tc[n]
constexpr UNS32 GPIO_CFG_INVERT = 1u << 4;
constexpr UNS32 GPIO_CFG_COUNTER_SHIFT = 5u;  // counter 0..4
constexpr UNS32 GPIO_CFG_COUNTER_MASK = 7u;
// The status LEDs are lit by a low level: configuration words 100 (lit, 0x64)
// and 101 (dark, 0x65).
constexpr UNS32 GPIO_CFG_LED_LIT = 100u;
constexpr UNS32 GPIO_CFG_LED_DARK = 101u;
static_assert((GPIO_CFG_LED_LIT & GPIO_CFG_MODE_MASK) == GPIO_CFG_MODE_OUTPUT_LOW &&
              (GPIO_CFG_LED_DARK & GPIO_CFG_MODE_MASK) == GPIO_CFG_MODE_OUTPUT_HIGH);

// aulGpio_counter_ctrl[k]
constexpr UNS32 GPIO_COUNTER_CTRL_RUN = 1u << 0;
constexpr UNS32 GPIO_COUNTER_CTRL_IRQ_EN = 1u << 1;

struct NX51_GPIO_AREA_T {
  Reg32 aulGpio_cfg[32];          // 0x000
  Reg32 aulGpio_tc[32];           // 0x080 threshold (PWM) or capture value
  Reg32 aulGpio_counter_ctrl[5];  // 0x100
  Reg32 aulGpio_counter_max[5];   // 0x114 the counter counts 0..max (period max+1)
  Reg32 aulGpio_counter_cnt[5];   // 0x128
  Reg32 ulGpio_line;              // 0x13C output levels (read: all line levels)
  Reg32 ulGpio_in;                // 0x140 input levels
  Reg32 ulGpio_irq_raw;           // 0x144 bit k: counter k wrapped (write 1 to clear)
  Reg32 ulGpio_irq_mask;          // 0x148 reads the enabled, raised counter interrupts
};
static_assert(sizeof(NX51_GPIO_AREA_T) == 0x14C);

inline NX51_GPIO_AREA_T* Gpio() { return platform::Periph<NX51_GPIO_BASE, NX51_GPIO_AREA_T>(); }

// Exception vectors at address 0: word 7 (0x1C) is the FIQ entry, word 15
// (0x3C) the literal that "ldr pc, [pc, #0x18]" at 0x1C loads.
struct NX51_VECTOR_AREA_T {
  Reg32 aulWord[16];
};
static_assert(sizeof(NX51_VECTOR_AREA_T) == 0x40);
constexpr UNS32 NX51_VECTOR_BASE = 0x0000'0000u;
inline NX51_VECTOR_AREA_T* Vectors() { return platform::Periph<NX51_VECTOR_BASE, NX51_VECTOR_AREA_T>(); }
constexpr UNS32 NX51_ARM_LDR_PC_PC18 = 0xE59FF018u;

// Interrupt lines of the interrupt controller.
constexpr UNS32 NX51_IRQ_SYSTIMER = 1;
constexpr UNS32 NX51_IRQ_GPIO_COUNTER0 = 3;  // counters k = 0..4 on lines 3 + k

}  // namespace netx51
