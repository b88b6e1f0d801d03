// Hiperface interface: the USART3 DMA buffers and the background step,
// until the driver is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS08 st_EmpfBuf[16];
extern UNS08 st_SendBuf[16];

void HiperInterface();

}  // namespace ctlfw
