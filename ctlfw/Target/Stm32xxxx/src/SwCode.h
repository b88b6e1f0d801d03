// Software identity of ctlfw.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS32 ulKennungSw;
// The version word of the image (in flash right behind the vector table, so
// that a programming tool sees and may set it); ulKennungSw is read from there.
extern const UNS32 ulSwVersionWord;
extern UNS16 uwCodeSpecFct;
extern UNS16 uwSafetySwitch;

void InitSwCode();

}  // namespace ctlfw
