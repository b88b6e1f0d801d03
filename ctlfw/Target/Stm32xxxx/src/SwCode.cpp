#include "Target/Stm32xxxx/src/SwCode.h"

#include "platform/stm32f4/stm32f4.h"

namespace ctlfw {

#if defined(DRIVE_TARGET)
__attribute__((section(".sw_version"), used))
#endif
extern const UNS32 ulSwVersionWord = 0x03CF0000;

UNS32 ulKennungSw;
UNS16 uwCodeSpecFct;
UNS16 uwSafetySwitch;

void InitSwCode() {
  // Read from the flash, not the constant: the image there may carry another version.
  ulKennungSw = stm32f4::FLASH_IMAGE()->ulSwVersion;
  uwCodeSpecFct = 70;
}

}  // namespace ctlfw
