// The netX's second SPI unit as the FPGA's configuration flash uses it:
// pins routed through MMIO, 8-bit frames, the serial clock in 100 kHz steps,
// one select line, bytes sent and received through the FIFO with bounded
// waits.
#pragma once
#include "common/types.h"

namespace sysfw {

// Speed in units of 100 kHz; 0: 10 MHz.
extern UNS16 uwSpiSpeedSel;

void SPI_Init();
// Serial clock in units of 100 kHz (at most 50 MHz).
void SPI_ChangeSpeed(UNS32 ulSpeed100k);
void SPI_ChangePol(UNS32 ulPolarity);
void SPI_ChipSelect(UNS32 ulLine, BOOLEAN boOn);
// Bytes out (the bytes received are dropped); bytes in (0xFF sent for each).
void SPI_Send(const UNS08* pubData, UNS32 ulLen);
void SPI_Receive(UNS08* pubBuffer, UNS32 ulLen);
UNS08 SPI_ReceiveByte();

}  // namespace sysfw
