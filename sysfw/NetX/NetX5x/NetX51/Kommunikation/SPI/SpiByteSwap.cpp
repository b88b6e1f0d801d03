/*
 * Swaps the bytes of each half-word in a local copy, so source and destination may overlap and
 * need no alignment.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/SpiByteSwap.h"

#include <cstring>

#include "common/SpiLink.h"

namespace sysfw {

void SpiByteSwap(const void* pvSrc, void* pvDst) {
  UNS16 auw[SPI_BLOCK_HALFWORDS];
  std::memcpy(auw, pvSrc, sizeof auw);
  for (UNS16& uw : auw) uw = static_cast<UNS16>((uw << 8) | (uw >> 8));
  std::memcpy(pvDst, auw, sizeof auw);
}

}  // namespace sysfw
