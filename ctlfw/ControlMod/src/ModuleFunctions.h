// Initialisation and parameter update of all control systems.
#pragma once
#include "common/types.h"

namespace ctlfw {

// Instance number passed to every system but SysLiwBildung.
extern UNS16 stInstanz;

void InitControlModules();
void ResetControlModules();

}  // namespace ctlfw
