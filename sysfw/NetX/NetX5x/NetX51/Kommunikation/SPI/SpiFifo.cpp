/*
 * Moves bytes through an SPI unit piece by piece: fill the FIFO, wait for the unit to go idle,
 * then read back as many bytes as went in.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiFifo.h"

#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/TimeSlot.h"
#include "platform/wait.h"

namespace sysfw {

void SpiFifoXfer(netx51::NX51_SPI_AREA_T* pSpi, const UNS08* pubOut, UNS08* pubIn, UNS32 ulN, UNS08 ubFill,
                 UNS32 ulWaitUs) {
  for (UNS32 ulAt = 0; ulAt < ulN; ulAt += netx51::SPI_FIFO_DEPTH) {
    const UNS32 ulPiece = ulN - ulAt < netx51::SPI_FIFO_DEPTH ? ulN - ulAt : netx51::SPI_FIFO_DEPTH;
    for (UNS32 i = 0; i < ulPiece; i++) pSpi->ulSpi_dr = pubOut != nullptr ? pubOut[ulAt + i] : ubFill;
    const UNS32 ulStart = QDX_GetTimeUs();
    while ((pSpi->ulSpi_sr & netx51::SPI_SR_BSY) != 0 && QDX_ElapsedUs(ulStart, QDX_GetTimeUs()) < ulWaitUs)
      Platform_WaitHook();
    for (UNS32 i = 0; i < ulPiece; i++) {
      // Read even when pubIn is null, since bytes left in the FIFO would be taken for those of the
      // next piece.
      const auto ub = static_cast<UNS08>(pSpi->ulSpi_dr);
      if (pubIn != nullptr) pubIn[ulAt + i] = ub;
    }
  }
}

}  // namespace sysfw
