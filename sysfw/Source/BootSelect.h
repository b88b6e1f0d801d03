// The control processor's boot lines: its boot pins on host-interface PIO 66
// (BOOT0) and 67 (BOOT1), its reset line on the netX's reset output.
#pragma once
#include "common/types.h"

namespace sysfw {

constexpr UNS32 BOOT_PIN0_PIO = 66, BOOT_PIN1_PIO = 67;
// The reset-control values that assert the control processor's reset and release it.
constexpr UNS32 BOOT_RESET_ASSERT = 0x6000000, BOOT_RESET_RELEASE = 0, BOOT_RESET_RUN = 0x4000000;

void BootPinOutput(UNS32 ulPio);
void SetBootPin(UNS32 ulPio, BOOLEAN boHigh);
// The reset-control register written three times, each after the register-access unlock.
void SetResetLine(UNS32 ulValue);
// Boot pins and reset for a start in the system-memory bootloader (400 ms of
// waits; the reset is released at the end).
void SetBootMode();
// Back to a flash boot: both boot pins low and the start's reset pulse.
void SetNormalMode();

}  // namespace sysfw
