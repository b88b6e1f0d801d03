// Hiperface interface: the USART3 DMA buffers and the background step,
// until the driver is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

extern UNS08 st_EmpfBuf[16];
extern UNS08 st_SendBuf[16];

void HiperInterface();
// Start-up of the driver on USART3 and DMA1 streams 1 and 3 (empty until built).
void PreInitHifaceDrv();

}  // namespace ctlfw
