// Security-memory driver: bytes 32-63 (raw area 0) and 96-127 (raw area 2)
// of the chip's security memory through the driver interface, every byte
// stored as its complement; only bytes 96-127 can be written.
#pragma once
#include "Modules/HwAbstraction.h"
#include "common/types.h"

namespace sysfw {

constexpr UNS32 SECU_AREA_BYTES = 32;
constexpr UNS32 SECU_ZONE1_OFFSET = 32;
constexpr UNS32 SECU_ZONE3_OFFSET = 96;

// Last errors of the driver (uwError).
constexpr SGN16 SECU_ERR_KERNEL = -106;
constexpr SGN16 SECU_ERR_WRITE_RANGE = -203;
constexpr SGN16 SECU_ERR_READ_RANGE = -205;
constexpr SGN16 SECU_ERR_COUNT = -207;

struct DRV_SECU_VERW {
  UNS16 uwDevice;  // lock holder, 0 = free
  SGN16 uwError;
  SGN16 swResult;
  UNS32 ulOffset;
  UNS32 ulCount;
  UNS08 ubReadData[SECU_AREA_BYTES];
  void* pvData;
  SGN32 (*pfFunc)();
  BOOLEAN boKernelErr;  // a kernel access failed: the driver stays locked out
};
extern DRV_SECU_VERW stDrvSecuVerw;

SGN16 DrvSecuInit();

}  // namespace sysfw
