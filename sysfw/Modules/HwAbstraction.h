// Board signals on the chip's host-interface PIO lines.
#pragma once
#include "common/types.h"

namespace sysfw {

// HIF PIO lines: 32-63 are bits 0-31 of word 0, 64-85 bits 0-21 of word 1.
constexpr UNS32 PIO_LED_H1_ROT = 41;
constexpr UNS32 PIO_LED_H1_GRUEN = 42;
constexpr UNS32 PIO_RBR = 46;
constexpr UNS32 PIO_ALU = 47;
constexpr UNS32 PIO_HW_CODE0 = 48;

void HW_SetPio(UNS32 ulPio, BOOLEAN boHigh);
BOOLEAN HW_GetPio(UNS32 ulPio);

}  // namespace sysfw
