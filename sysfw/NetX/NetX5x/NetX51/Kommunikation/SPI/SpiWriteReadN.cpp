/*
 * Moves 1 or 16 half-words straight through the SPI unit's data register without looking at the
 * status, so the caller has to see to FIFO room and wait on SpiBusy before reading.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiWriteReadN.h"

#include "platform/netx51/spi.h"

namespace sysfw {

void SpiWrite1(const UNS16* puwData) { netx51::Spi()->ulSpi_dr = puwData[0]; }
void SpiWrite16(const UNS16* puwData) {
  for (UNS32 i = 0; i < 16; i++) netx51::Spi()->ulSpi_dr = puwData[i];
}
void SpiRead1(UNS16* puwData) { puwData[0] = static_cast<UNS16>(netx51::Spi()->ulSpi_dr); }
void SpiRead16(UNS16* puwData) {
  for (UNS32 i = 0; i < 16; i++) puwData[i] = static_cast<UNS16>(netx51::Spi()->ulSpi_dr);
}
BOOLEAN SpiBusy() { return (netx51::Spi()->ulSpi_sr & netx51::SPI_SR_BSY) != 0; }

}  // namespace sysfw
