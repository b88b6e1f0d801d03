// Programmed transfers through the SPI unit's data register.
#pragma once
#include "common/types.h"

namespace sysfw {
void SpiWrite1(const UNS16* puwData);
void SpiWrite16(const UNS16* puwData);
void SpiRead1(UNS16* puwData);
void SpiRead16(UNS16* puwData);
// True while frames are being shifted.
BOOLEAN SpiBusy();
}  // namespace sysfw
