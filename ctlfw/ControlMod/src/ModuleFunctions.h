// Control-module framework: start-up of all control systems.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS16 stInstanz;

void InitControlModules();

}  // namespace ctlfw
