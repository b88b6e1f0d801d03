// UART driver: the kernel's UART "USBIO" (the service tool's serial port)
// behind the common driver interface (stHwIf[3], kind 3).
#pragma once
#include "Modules/HwAbstraction.h"
#include "common/types.h"
#include "platform/rcx/rX.h"

namespace sysfw {

struct DRV_SERI_VERW {
  UNS16 uwDevice;  // lock holder, 0 = free
  SGN16 uwError;
  SGN16 swResult;
  UNS32 ulOffset;
  UNS32 ulCount;
  RX_HANDLE hUrt[1];  // kernel handle of device 1's UART
  void* pvData;
  SGN32 (*pfFunc)();
  UNS32 ulResets;  // receive errors that reset the UART
};
extern DRV_SERI_VERW stDrvSeriVerw;

SGN16 DrvSerialInit();

}  // namespace sysfw
