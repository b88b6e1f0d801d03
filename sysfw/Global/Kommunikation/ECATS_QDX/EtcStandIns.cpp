/*
 * Emulates one register, 0x0130, which reads back what was last written; writes to 0x0134 are
 * accepted but not stored.
 */
#include "Global/Kommunikation/ECATS_QDX/EtcStandIns.h"

namespace sysfw {

namespace {
UNS16 uwVrnAlStatus;
}

UNS16 Vrn_ReadReg(UNS16 uwReg) { return uwReg == 0x0130 ? uwVrnAlStatus : 0; }
UNS08 Vrn_WriteReg(UNS16 uwReg, UNS16 uwValue) {
  if (uwReg == 0x0130) uwVrnAlStatus = uwValue;
  return uwReg == 0x0130 || uwReg == 0x0134 ? 1 : 0;
}
UNS08 Vrn_AlControlEvent() { return 0; }
void Vrn_ClearAlControlFlag() {}
void Vrn_SetErrBit(UNS08) {}

}  // namespace sysfw
