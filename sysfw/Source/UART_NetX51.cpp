/*
 * Drives the UART by polling, in three layers: netx51_uart_send and netx51_uart_receive move one
 * byte and return error codes, SendByte and GetByte reduce these to 1 or 0, and the block
 * functions repeat them. OpenUART must come first, as it routes the pins and sets speed and
 * format; CloseUART undoes the routing.
 */
#include "Source/UART_NetX51.h"

#include "Global/System/Modules/Service.h"
#include "platform/netx51/asic.h"
#include "platform/netx51/uart.h"

namespace sysfw {

UNS16 uwUartSpeedSel;

namespace {

constexpr UNS32 DEFAULT_BAUD = 57600;

// Only UART0 leaves the chip towards the control processor on this board.
netx51::NX51_UARTX_AREA_T* Port(UNS32 ulPort) { return ulPort == 0 ? netx51::Uart0() : nullptr; }

}  // namespace

void RouteMmioSignal(UNS32 ulPin, UNS32 ulSignal) {
  netx51::NX51_MMIO_CTRL_AREA_T* pMmio = netx51::MmioCtrl();
  // The low byte of a pin's configuration selects its signal; pins that carry the wanted one go
  // back to PIO before the new pin takes it.
  for (UNS32 p = 0; p < netx51::NX51_MMIO_PINS; p++)
    if (p != ulPin && (pMmio->aulMmio_cfg[p] & 0xFFu) == ulSignal)
      netx51::NX51_MMIO_SetCfg(p, netx51::MMIO_SIG_PIO, 0, 0);
  netx51::NX51_MMIO_SetCfg(ulPin, ulSignal, 0, 0);
}

SGN32 OpenUART(UNS32 ulPort) {
  netx51::NX51_UARTX_AREA_T* pUart = Port(ulPort);
  if (pUart == nullptr) return -1;
  RouteMmioSignal(netx51::NX51_MMIO_UART_RX_PIN, netx51::MMIO_SIG_UART_RXD(ulPort));
  RouteMmioSignal(netx51::NX51_MMIO_UART_TX_PIN, netx51::MMIO_SIG_UART_TXD(ulPort));
  const UNS32 ulBaud = uwUartSpeedSel != 0 ? uwUartSpeedSel * 100u : DEFAULT_BAUD;
  // Adding half of 16 times the baud rate rounds the division to the nearest value. A 100 MHz
  // clock at 57600 baud, for example, would give 109 - 1 = 108, split into high byte 0 and low
  // byte 0x6C.
  const UNS32 ulDiv = (netx51::NX51_UART_CLOCK + 8u * ulBaud) / (16u * ulBaud) - 1u;
  // Speed and format are changed with the UART off; it is enabled last.
  pUart->ulUartcr = 0;
  pUart->ulUartlcr_m = (ulDiv >> 8) & 0xFFu;
  pUart->ulUartlcr_l = ulDiv & 0xFFu;
  pUart->ulUartlcr_h =
      netx51::UART_LCR_H_WLEN8 | netx51::UART_LCR_H_FEN | netx51::UART_LCR_H_PEN | netx51::UART_LCR_H_EPS;
  pUart->ulUartrsr = 0;
  pUart->ulUartcr = netx51::UART_CR_UARTEN;
  return 0;
}

void CloseUART(UNS32 ulPort, UNS32 ulTimeout) {
  netx51::NX51_UARTX_AREA_T* pUart = Port(ulPort);
  if (pUart == nullptr) return;
  const UNS32 ulStart = GetTimems();
  while ((pUart->ulUartfr & netx51::UART_FR_BUSY) != 0 && GetTimems() - ulStart < ulTimeout) sleep(1);
  pUart->ulUartcr = 0;
  netx51::NX51_MMIO_SetCfg(netx51::NX51_MMIO_UART_RX_PIN, netx51::MMIO_SIG_PIO, 0, 0);
  netx51::NX51_MMIO_SetCfg(netx51::NX51_MMIO_UART_TX_PIN, netx51::MMIO_SIG_PIO, 0, 0);
}

// Success means that the byte is in the FIFO, not yet on the line, which is why CloseUART waits
// for the transmitter.
SGN32 netx51_uart_send(UNS32 ulPort, UNS32 ulTimeout, UNS08 ubByte) {
  netx51::NX51_UARTX_AREA_T* pUart = Port(ulPort);
  if (pUart == nullptr) return -1;
  const UNS32 ulStart = GetTimems();
  while ((pUart->ulUartfr & netx51::UART_FR_TXFF) != 0) {
    // A FIFO that does not drain within the time-out: the byte is not sent.
    if (GetTimems() - ulStart > ulTimeout) return -2;
    sleep(1);
  }
  pUart->ulUartdr = ubByte;
  return 0;
}

SGN32 netx51_uart_receive(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubByte) {
  netx51::NX51_UARTX_AREA_T* pUart = Port(ulPort);
  if (pUart == nullptr) return -1;
  const UNS32 ulStart = GetTimems();
  while ((pUart->ulUartfr & netx51::UART_FR_RXFE) != 0) {
    if (GetTimems() - ulStart > ulTimeout) return -2;
    sleep(1);
  }
  // Reading takes the character out of the FIFO together with its error bits, so a faulty one is
  // dropped and *pubByte stays unchanged.
  const UNS32 ulData = pUart->ulUartdr;
  if ((ulData & netx51::UART_DR_ERRORS) != 0) {
    pUart->ulUartrsr = 0;
    return -1;
  }
  *pubByte = static_cast<UNS08>(ulData);
  return 0;
}

UNS32 SendByte(UNS32 ulPort, UNS32 ulTimeout, UNS08 ubByte) {
  return netx51_uart_send(ulPort, ulTimeout, ubByte) == 0 ? 1u : 0u;
}

UNS32 GetByte(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubByte) {
  return netx51_uart_receive(ulPort, ulTimeout, pubByte) == 0 ? 1u : 0u;
}

// The time-out applies per byte, so a whole block may take ulN + 1 times as long. Bytes before a
// failure have already been queued.
UNS32 SendBlock(UNS32 ulPort, UNS32 ulTimeout, const UNS08* pubData, UNS32 ulN) {
  for (UNS32 i = 0; i <= ulN; i++)
    if (SendByte(ulPort, ulTimeout, pubData[i]) == 0) return 0;
  return 1;
}

// On failure the bytes received so far remain in pubData.
UNS32 GetBlock(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubData, UNS32 ulN) {
  for (UNS32 i = 0; i <= ulN; i++)
    if (GetByte(ulPort, ulTimeout, &pubData[i]) == 0) return 0;
  return 1;
}

}  // namespace sysfw
