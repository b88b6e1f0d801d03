// netX 51 registers beyond the GPIO block that sysfw uses directly: ASIC
// control (reset control, xC units), pin multiplexing (MMIO), the host
// interface PIO, the SQI unit's PIO, UART2 and the interrupt controller's
// fast-interrupt selection; and the netX 51 layer calls built on them.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

// ---- ASIC control ----
constexpr UNS32 NX51_ASIC_CTRL_BASE = 0x1019'0000u;
// ulReset_ctrl: bit 24 resets the chip; bits 25 and 26 drive board reset lines.
constexpr UNS32 RESET_CTRL_CHIP = 0x0100'0000u;
struct NX51_ASIC_CTRL_AREA_T {
  Reg32 ulReset_ctrl;  // 0x00
  Reg32 ulXc_reset;    // 0x04 bit u: xC unit u held in reset (write 1 resets the unit)
  Reg32 aulReserved[2];
};
static_assert(sizeof(NX51_ASIC_CTRL_AREA_T) == 0x10);
inline NX51_ASIC_CTRL_AREA_T* AsicCtrl() { return platform::Periph<NX51_ASIC_CTRL_BASE, NX51_ASIC_CTRL_AREA_T>(); }

// ---- pin multiplexing ----
constexpr UNS32 NX51_MMIO_CTRL_BASE = 0x1019'0100u;
constexpr UNS32 NX51_MMIO_PINS = 40;
// aulMmio_cfg[n]: bits 0-7 function, bit 8 invert input, bit 9 invert output.
// A pin whose function is 0xFF is a PIO line: driven from bit n % 32 of
// aulMmio_pio_out[n / 32] where the same bit of aulMmio_pio_oe is set.
constexpr UNS32 MMIO_CFG_INVERT_IN = 1u << 8;
constexpr UNS32 MMIO_CFG_INVERT_OUT = 1u << 9;
constexpr UNS32 MMIO_FUNCTION_PIO = 0xFF;
struct NX51_MMIO_CTRL_AREA_T {
  Reg32 aulMmio_cfg[NX51_MMIO_PINS];  // 0x00
  Reg32 aulMmio_pio_out[2];           // 0xA0
  Reg32 aulMmio_pio_oe[2];            // 0xA8
  Reg32 aulMmio_in[2];                // 0xB0, the pins' levels (read only)
};
static_assert(sizeof(NX51_MMIO_CTRL_AREA_T) == 0xB8);
inline NX51_MMIO_CTRL_AREA_T* MmioCtrl() { return platform::Periph<NX51_MMIO_CTRL_BASE, NX51_MMIO_CTRL_AREA_T>(); }

// ---- host interface PIO ----
constexpr UNS32 NX51_HIF_IO_CTRL_BASE = 0x1019'0200u;
constexpr UNS32 HIF_PIO_CFG_ENABLE = 1u << 0;
struct NX51_HIF_IO_CTRL_AREA_T {
  Reg32 ulHif_pio_cfg;      // 0x00 bit 0: the HIF pins are PIO
  Reg32 aulHif_pio_out[2];  // 0x04 write: output levels; read: line levels (inputs where not enabled)
  Reg32 aulHif_pio_oe[2];   // 0x0C output enables
};
static_assert(sizeof(NX51_HIF_IO_CTRL_AREA_T) == 0x14);
inline NX51_HIF_IO_CTRL_AREA_T* HifIoCtrl() {
  return platform::Periph<NX51_HIF_IO_CTRL_BASE, NX51_HIF_IO_CTRL_AREA_T>();
}

// ---- SQI unit PIO ----
constexpr UNS32 NX51_SQI_BASE = 0x1019'0300u;
struct NX51_SQI_AREA_T {
  Reg32 ulSqi_pio_oe;   // 0x00
  Reg32 ulSqi_pio_out;  // 0x04
};
static_assert(sizeof(NX51_SQI_AREA_T) == 0x08);
inline NX51_SQI_AREA_T* Sqi() { return platform::Periph<NX51_SQI_BASE, NX51_SQI_AREA_T>(); }

// ---- UART2 ----
constexpr UNS32 NX51_UART2_BASE = 0x1019'0400u;
constexpr UNS32 UART_CR_EN = 1u << 0;
constexpr UNS32 UART_CR_MSIE = 1u << 3;  // modem-status interrupt enable
constexpr UNS32 UART_IIR_MS = 1u << 0;   // modem status changed
constexpr UNS32 UART_ICR_ALL = 0xFu;
// The modem-status input of UART2 (wired to GPIO_TAKT_625 on the board).
constexpr UNS32 UART_FR_CTS = 1u << 0;
struct NX51_UART_AREA_T {
  Reg32 ulUartdr;   // 0x00
  Reg32 ulUartcr;   // 0x04 control
  Reg32 ulUartfr;   // 0x08 flags and modem-status input level
  Reg32 ulUartiir;  // 0x0C raised interrupts
  Reg32 ulUarticr;  // 0x10 write 1s: clear interrupts
};
static_assert(sizeof(NX51_UART_AREA_T) == 0x14);
inline NX51_UART_AREA_T* Uart2() { return platform::Periph<NX51_UART2_BASE, NX51_UART_AREA_T>(); }
constexpr UNS32 NX51_IRQ_UART2 = 10;

// ---- interrupt controller ----
constexpr UNS32 NX51_VIC_BASE = 0x1019'0500u;
struct NX51_VIC_AREA_T {
  Reg32 ulVic_int_select;   // 0x00 bit n: line n raises the FIQ
  Reg32 ulVic_int_enable;   // 0x04 write 1s: enable lines; read: enabled lines
  Reg32 ulVic_int_enclear;  // 0x08 write 1s: disable lines
  Reg32 ulVic_raw_intr;     // 0x0C pending lines
};
static_assert(sizeof(NX51_VIC_AREA_T) == 0x10);
inline NX51_VIC_AREA_T* Vic() { return platform::Periph<NX51_VIC_BASE, NX51_VIC_AREA_T>(); }

// ---- netX 51 layer ----
inline void NX51_AsicCtrl_SetResetCtrl(UNS32 ulVal) { AsicCtrl()->ulReset_ctrl = ulVal; }
inline UNS32 NX51_XC_Reset(UNS32 uiPort, void* pvUser) {
  (void)pvUser;
  if (uiPort > 1) return 1;
  AsicCtrl()->ulXc_reset = 1u << uiPort;
  return 0;
}
inline UNS32 NX51_MMIO_SetCfg(UNS32 uMmioNum, UNS32 bFunction, BOOLEAN fInvertOut, BOOLEAN fInvertIn) {
  if (uMmioNum >= NX51_MMIO_PINS) return 1;
  MmioCtrl()->aulMmio_cfg[uMmioNum] =
      (bFunction & 0xFFu) | (fInvertIn ? MMIO_CFG_INVERT_IN : 0u) | (fInvertOut ? MMIO_CFG_INVERT_OUT : 0u);
  return 0;
}

// ---- processor ----
// System mode with normal and fast interrupts disabled.
void NX51_DisableInterrupts();

// Normal and fast interrupts held off for a few instructions: the read-
// modify-write of a word that an interrupt changes too. The lock returns
// the previous I and F bits of the status register (0x80, 0x40), the
// restore writes them back, so locks nest; an interrupt raised meanwhile
// is taken at the restore. Tasks run in system mode, where the control
// bits are writable. Never held across a wait.
#if defined(DRIVE_TARGET)
inline UNS32 NX51_IrqFiqLock() {
  UNS32 ulCpsr = 0, ulMasked = 0;
  asm volatile(
      "mrs %0, cpsr\n\t"
      "orr %1, %0, #0xC0\n\t"
      "msr cpsr_c, %1"
      : "=r"(ulCpsr), "=r"(ulMasked)
      :
      : "memory");
  return ulCpsr & 0xC0u;
}
inline void NX51_IrqFiqRestore(UNS32 ulSaved) {
  UNS32 ulCpsr = 0;
  asm volatile(
      "mrs %0, cpsr\n\t"
      "bic %0, %0, #0xC0\n\t"
      "orr %0, %0, %1\n\t"
      "msr cpsr_c, %0"
      : "=&r"(ulCpsr)
      : "r"(ulSaved & 0xC0u)
      : "memory");
}
#else
// Host: the masks of the netX processor model (no register access, no
// time); outside the processor (a unit test calling firmware directly)
// there is nothing to mask.
UNS32 NX51_IrqFiqLock();
void NX51_IrqFiqRestore(UNS32 ulSaved);
#endif

}  // namespace netx51
