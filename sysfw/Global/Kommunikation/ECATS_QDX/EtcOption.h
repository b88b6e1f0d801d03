// The three bus options on the EtherCAT/VARAN application layer: their
// registrations through the option interface, the EtherCAT start hook, and
// the modules of the option that are not built yet (Init answers 0, other
// jobs -4).
#pragma once
#include "Global/Optionen/OptIf.h"
#include "common/types.h"

namespace sysfw {

// The EtherCAT start hook (pfOptInit of the SoE and CoE options).
void EtcSoEInit(void* pvArg);
void EtcCoEInit(void* pvArg);

}  // namespace sysfw
