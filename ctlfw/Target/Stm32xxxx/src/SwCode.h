// Software identity of ctlfw.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS32 ulKennungSw;
extern UNS16 uwCodeSpecFct;
extern UNS16 uwSafetySwitch;

void InitSwCode();

}  // namespace ctlfw
