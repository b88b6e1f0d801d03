// Services of the fieldbus layer's neighbours that are not built yet, in
// their least form: the VARAN client's register emulation and error bit,
// and its error bit. Each keeps the name and the result its callers rely on.
#pragma once
#include "Global/System/Modules/BlockTransfer.h"
#include "common/types.h"

namespace sysfw {

// VARAN client: the emulated AL registers (1 for 0x0120/0x0130, else 0).
UNS16 Vrn_ReadReg(UNS16 uwReg);
UNS08 Vrn_WriteReg(UNS16 uwReg, UNS16 uwValue);
UNS08 Vrn_AlControlEvent();
void Vrn_ClearAlControlFlag();
void Vrn_SetErrBit(UNS08 ubOn);

}  // namespace sysfw
