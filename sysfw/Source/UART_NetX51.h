// Serial access through the netX's UART0 (the line to the control
// processor's ROM bootloader on MMIO pins 16 and 17): 8 data bits, even
// parity, one stop bit, FIFOs on. Every wait polls in steps of 1 ms and ends
// at its time-out (ms, measured with GetTimems).
#pragma once
#include "common/types.h"

namespace sysfw {

// Routes an MMIO signal to a pin, first freeing any other pin that carries it.
void RouteMmioSignal(UNS32 ulPin, UNS32 ulSignal);

// Speed in units of 100 baud; 0: 57600 baud.
extern UNS16 uwUartSpeedSel;

// Routes the port's receive and transmit signals to MMIO 16 and 17 and opens
// it; 0 done, -1 a port this board does not wire.
SGN32 OpenUART(UNS32 ulPort);
// Waits until the transmitter is idle (at most the time-out), turns the UART
// off and releases the two pins.
void CloseUART(UNS32 ulPort, UNS32 ulTimeout);
// 1 done, 0 failed (time-out, or for receiving a character with an error).
UNS32 SendByte(UNS32 ulPort, UNS32 ulTimeout, UNS08 ubByte);
UNS32 GetByte(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubByte);
// N + 1 bytes each.
UNS32 SendBlock(UNS32 ulPort, UNS32 ulTimeout, const UNS08* pubData, UNS32 ulN);
UNS32 GetBlock(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubData, UNS32 ulN);

// Byte level: 0 done; receiving -1 for a character with an error (the error
// register is cleared), -2 on the time-out.
SGN32 netx51_uart_send(UNS32 ulPort, UNS32 ulTimeout, UNS08 ubByte);
SGN32 netx51_uart_receive(UNS32 ulPort, UNS32 ulTimeout, UNS08* pubByte);

}  // namespace sysfw
