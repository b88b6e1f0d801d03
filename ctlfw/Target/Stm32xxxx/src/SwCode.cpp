#include "Target/Stm32xxxx/src/SwCode.h"

namespace ctlfw {

UNS32 ulKennungSw;
UNS16 uwCodeSpecFct;
UNS16 uwSafetySwitch;

void InitSwCode() {
  ulKennungSw = 0x03CF0000;
  uwCodeSpecFct = 70;
}

}  // namespace ctlfw
