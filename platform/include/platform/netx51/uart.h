// netX 51 UART0: the serial line that the firmware update routes to MMIO
// pins 16 (receive) and 17 (transmit) to talk to the control processor's ROM
// bootloader. Data register with the received character's error bits, error
// register, line control (parity, stop bits, FIFOs, word length), the baud
// divisor in two halves (divisor = 100 MHz / (16 x baud) - 1), control and
// flag registers; 16-character FIFOs each way.
#pragma once
#include "common/types.h"
#include "platform/reg.h"

namespace netx51 {

using platform::Reg32;

constexpr UNS32 NX51_UART0_BASE = 0x1019'0A00u;
constexpr UNS32 NX51_UART_CLOCK = 100'000'000u;
constexpr UNS32 NX51_UART_FIFO_DEPTH = 16;

// ulUartdr when read: bits 0-7 the character, 8-11 its errors.
constexpr UNS32 UART_DR_FE = 1u << 8, UART_DR_PE = 1u << 9, UART_DR_BE = 1u << 10, UART_DR_OE = 1u << 11;
constexpr UNS32 UART_DR_ERRORS = UART_DR_FE | UART_DR_PE | UART_DR_BE | UART_DR_OE;
// ulUartlcr_h
constexpr UNS32 UART_LCR_H_PEN = 1u << 1, UART_LCR_H_EPS = 1u << 2, UART_LCR_H_STP2 = 1u << 3, UART_LCR_H_FEN = 1u << 4,
                UART_LCR_H_WLEN8 = 3u << 5;
// ulUartcr
constexpr UNS32 UART_CR_UARTEN = 1u << 0;
// ulUartfr
constexpr UNS32 UART_FR_BUSY = 1u << 3, UART_FR_RXFE = 1u << 4, UART_FR_TXFF = 1u << 5, UART_FR_RXFF = 1u << 6,
                UART_FR_TXFE = 1u << 7;

struct NX51_UARTX_AREA_T {
  Reg32 ulUartdr;     // 0x00 write: send a character; read: the oldest received one
  Reg32 ulUartrsr;    // 0x04 read: receive errors (bits 0-3 as DR's 8-11); write: clear them
  Reg32 ulUartlcr_h;  // 0x08 line control
  Reg32 ulUartlcr_m;  // 0x0C baud divisor, bits 8-15
  Reg32 ulUartlcr_l;  // 0x10 baud divisor, bits 0-7
  Reg32 ulUartcr;     // 0x14 control
  Reg32 ulUartfr;     // 0x18 flags
};
static_assert(sizeof(NX51_UARTX_AREA_T) == 0x1C);
inline NX51_UARTX_AREA_T* Uart0() { return platform::Periph<NX51_UART0_BASE, NX51_UARTX_AREA_T>(); }

// MMIO signal numbers of UART n's receive and transmit lines; the pins that
// carry UART0 towards the control processor.
constexpr UNS32 MMIO_SIG_UART_RXD(UNS32 n) { return 77 + 4 * n; }
constexpr UNS32 MMIO_SIG_UART_TXD(UNS32 n) { return 78 + 4 * n; }
constexpr UNS32 MMIO_SIG_PIO = 0xFF;  // a pin that carries no signal
constexpr UNS32 NX51_MMIO_UART_RX_PIN = 16, NX51_MMIO_UART_TX_PIN = 17;

}  // namespace netx51
