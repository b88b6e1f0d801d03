// Processor-level helpers: the branch back to the firmware's entry.
#pragma once
#include "common/types.h"

namespace sysfw {

// The firmware's entry address.
constexpr UNS32 FIRMWARE_START = 0;
// Starts the firmware again from its entry without a chip reset.
[[noreturn]] void BranchToFirmware(UNS32 ulEntry);

}  // namespace sysfw
