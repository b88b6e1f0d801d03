/*
 * Sets up an SPI unit through its registers and moves bytes through its FIFO. SPI_Init comes
 * first; speed, polarity and chip select then each change their own bits by read-modify-write and
 * leave the others alone. Sending and receiving share Xfer, which does not take the select as an
 * argument, so callers bracket a frame with SPI_ChipSelect and may join several transfers in it.
 */
#include "Source/HAL_SPI_NetX51.h"

#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiFifo.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Source/UART_NetX51.h"
#include "platform/netx51/spi.h"
#include "platform/wait.h"

namespace sysfw {

UNS16 uwSpiSpeedSel;

namespace {

// The unit's pins and the MMIO signals they carry.
constexpr UNS32 aulSpiPins[4][2] = {{37, 62}, {35, 61}, {34, 66}, {0, 65}};
constexpr UNS32 SPEED_DEFAULT = 100, SPEED_MAX = 500;
constexpr UNS32 XFER_WAIT_US = 1000;

netx51::NX51_SPI_AREA_T* Unit() { return netx51::Spi0(); }

// Bytes through the FIFO, 0xFF out where there is nothing to send.
void Xfer(const UNS08* pubOut, UNS08* pubIn, UNS32 ulN) { SpiFifoXfer(Unit(), pubOut, pubIn, ulN, 0xFF, XFER_WAIT_US); }

}  // namespace

void SPI_Init() {
  for (const auto& pin : aulSpiPins) RouteMmioSignal(pin[0], pin[1]);
  netx51::NX51_SPI_AREA_T* pSpi = Unit();
  // The unit stays disabled while the frame size is changed; SSE is set only in the last write to
  // this register.
  pSpi->ulSpi_cr1 = 0;
  pSpi->ulSpi_dmacr = 0;
  pSpi->ulSpi_cr0 = (pSpi->ulSpi_cr0 & ~netx51::SPI_CR0_DATASIZE_MASK) | 7u;
  pSpi->ulSpi_cr1 = netx51::SPI_CR1_TX_FIFO_CLR | netx51::SPI_CR1_RX_FIFO_CLR | netx51::SPI_CR1_FSS_STATIC;
  pSpi->ulSpi_cr1 = netx51::SPI_CR1_FSS_STATIC | netx51::SPI_CR1_SSE;
  SPI_ChangeSpeed(uwSpiSpeedSel != 0 ? uwSpiSpeedSel : SPEED_DEFAULT);
}

void SPI_ChangeSpeed(UNS32 ulSpeed100k) {
  const UNS32 ulSpeed = ulSpeed100k > SPEED_MAX ? SPEED_MAX : ulSpeed100k;
  netx51::NX51_SPI_AREA_T* pSpi = Unit();
  // The rate is a fraction of 4096: 100 (10 MHz) gives 409, the cap of 500 gives 2048. The
  // division rounds down, so the clock does not exceed the request.
  const UNS32 ulMulAdd = ulSpeed * 4096u / 1000u;
  pSpi->ulSpi_cr0 = (pSpi->ulSpi_cr0 & ~netx51::SPI_CR0_MULADD_MASK) | (ulMulAdd << netx51::SPI_CR0_MULADD_SHIFT);
}

void SPI_ChangePol(UNS32 ulPolarity) {
  netx51::NX51_SPI_AREA_T* pSpi = Unit();
  pSpi->ulSpi_cr0 = ulPolarity != 0 ? pSpi->ulSpi_cr0 | netx51::SPI_CR0_SPO : pSpi->ulSpi_cr0 & ~netx51::SPI_CR0_SPO;
}

void SPI_ChipSelect(UNS32 ulLine, BOOLEAN boOn) {
  netx51::NX51_SPI_AREA_T* pSpi = Unit();
  // Each line has its own bit, so switching one leaves the other lines and the enable bit
  // unchanged.
  const UNS32 ulBit = 1u << (netx51::SPI_CR1_FSS_SHIFT + ulLine);
  pSpi->ulSpi_cr1 = boOn ? pSpi->ulSpi_cr1 | ulBit : pSpi->ulSpi_cr1 & ~ulBit;
}

void SPI_Send(const UNS08* pubData, UNS32 ulLen) { Xfer(pubData, nullptr, ulLen); }

void SPI_Receive(UNS08* pubBuffer, UNS32 ulLen) { Xfer(nullptr, pubBuffer, ulLen); }

UNS08 SPI_ReceiveByte() {
  UNS08 ub = 0xFF;
  Xfer(nullptr, &ub, 1);
  return ub;
}

}  // namespace sysfw
