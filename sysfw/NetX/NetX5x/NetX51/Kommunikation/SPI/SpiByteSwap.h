// Copies a block of 16 half-words, swapping the two bytes of each: memory
// records are little-endian, the wire carries each half-word MSB first.
#pragma once
#include "common/types.h"

namespace sysfw {
void SpiByteSwap(const void* pvSrc, void* pvDst);
}  // namespace sysfw
