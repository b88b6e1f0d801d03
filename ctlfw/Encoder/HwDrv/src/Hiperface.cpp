#include "Encoder/HwDrv/src/Hiperface.h"

namespace ctlfw {

UNS08 st_EmpfBuf[16];
UNS08 st_SendBuf[16];

void HiperInterface() {}
void PreInitHifaceDrv() {}

}  // namespace ctlfw
