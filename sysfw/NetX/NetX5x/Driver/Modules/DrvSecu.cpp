/*
 * Gives access to two 32-byte areas of the kernel's security memory and enters these functions in
 * slot 1 of the hardware interface table. A transfer takes the lock, maps the offset to a raw
 * area, checks count and buffer, calls the kernel and releases the lock. Lock, last error and last
 * transfer share the record stDrvSecuVerw. After a failed kernel call that record blocks further
 * transfers until DrvSecuInit clears it.
 */
#include "NetX/NetX5x/Driver/Modules/DrvSecu.h"

#include "Global/System/Modules/Secure.h"
#include "platform/rcx/rX.h"

namespace sysfw {

DRV_SECU_VERW stDrvSecuVerw;

namespace {

SGN32 iEmpty() { return 0; }

// The kernel's raw area of a device offset; -1 outside both areas.
SGN32 RawArea(UNS32 ulOffset) {
  if (ulOffset >= SECU_ZONE1_OFFSET && ulOffset < SECU_ZONE1_OFFSET + SECU_AREA_BYTES) return 0;
  if (ulOffset >= SECU_ZONE3_OFFSET && ulOffset < SECU_ZONE3_OFFSET + SECU_AREA_BYTES) return 2;
  return -1;
}

// A later successful transfer resets swResult but not uwError, which therefore keeps the latest
// failure until the next init.
SGN32 Refuse(SGN16 swError) {
  stDrvSecuVerw.uwError = swError;
  stDrvSecuVerw.swResult = -1;
  return -1;
}

// The lock is not counted: taking it again while it is held succeeds, and a single unlock frees
// it.
SGN32 iLockDevice(UNS16 uwDevice) {
  DRV_SECU_VERW& v = stDrvSecuVerw;
  if (v.boKernelErr || uwDevice != 1) return -1;
  if (v.uwDevice == 0 || v.uwDevice == uwDevice) {
    v.uwDevice = uwDevice;
    return 0;
  }
  return 1;
}

SGN32 iUnLockDevice(UNS16 uwDevice) {
  DRV_SECU_VERW& v = stDrvSecuVerw;
  if (uwDevice != 1) return -1;
  if (v.uwDevice != uwDevice) return 1;
  v.uwDevice = 0;
  return 0;
}

SGN32 iReadFromDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void*, PF_HW_CALLBACK) {
  const SGN32 lock = iLockDevice(uwDevice);
  if (lock != 0) return lock;
  DRV_SECU_VERW& v = stDrvSecuVerw;
  SGN32 sl = 0;
  const SGN32 area = RawArea(ulOffset);
  if (area < 0)
    sl = Refuse(SECU_ERR_READ_RANGE);
  else if (ulCount > SECU_AREA_BYTES || pvData == nullptr)
    sl = Refuse(SECU_ERR_COUNT);
  else if (Drv_SecGetRawArea(static_cast<UNS32>(area), v.ubReadData, SECU_AREA_BYTES) != RX_OK) {
    // From here on iLockDevice refuses; the unlock below still works because it does not test this
    // flag.
    v.boKernelErr = 1;
    sl = Refuse(SECU_ERR_KERNEL);
  } else {
    auto* pub = static_cast<UNS08*>(pvData);
    // All 32 bytes are copied whatever ulCount says, so the caller's buffer must hold a full area.
    // Only the first ulCount bytes are complemented back: with ulCount 4, bytes 4 to 31 arrive as
    // stored.
    for (UNS32 i = 0; i < SECU_AREA_BYTES; i++)
      pub[i] = i < ulCount ? static_cast<UNS08>(~v.ubReadData[i]) : v.ubReadData[i];
    v.ulOffset = ulOffset;
    v.ulCount = ulCount;
    v.swResult = 0;
  }
  iUnLockDevice(uwDevice);
  return sl;
}

SGN32 iWriteToDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void*, PF_HW_CALLBACK) {
  const SGN32 lock = iLockDevice(uwDevice);
  if (lock != 0) return lock;
  DRV_SECU_VERW& v = stDrvSecuVerw;
  SGN32 sl = 0;
  if (RawArea(ulOffset) != 2)
    sl = Refuse(SECU_ERR_WRITE_RANGE);
  else if (ulCount > SECU_AREA_BYTES || pvData == nullptr)
    sl = Refuse(SECU_ERR_COUNT);
  else {
    UNS08 aub[SECU_AREA_BYTES];
    const auto* pub = static_cast<const UNS08*>(pvData);
    // The offset only selects the area: 100 still writes bytes 96 to 127, and pvData must supply
    // all 32 of them.
    for (UNS32 i = 0; i < SECU_AREA_BYTES; i++) aub[i] = static_cast<UNS08>(~pub[i]);
    if (Drv_SecSetRawArea(2, aub, SECU_AREA_BYTES) != RX_OK) {
      v.boKernelErr = 1;
      sl = Refuse(SECU_ERR_KERNEL);
    } else {
      v.ulOffset = ulOffset;
      v.ulCount = ulCount;
      v.swResult = 0;
    }
  }
  iUnLockDevice(uwDevice);
  return sl;
}

SGN32 iGetStatusDevice(UNS16 uwDevice, UNS32 ulCount, void* pvData) {
  if (uwDevice != 2 || pvData == nullptr || (ulCount != 4 && ulCount != 2)) return -1;
  auto* puw = static_cast<UNS16*>(pvData);
  puw[0] = 1;
  if (ulCount == 4) puw[1] = 0;
  return 1;
}

SGN32 iInitDevice(UNS16, void*, PF_HW_CALLBACK) { return 1; }
SGN32 iNotSupported(UNS16, void*, PF_HW_CALLBACK) { return 0; }
SGN32 iClrStatusDevice(UNS16, UNS32, void*) { return 0; }

}  // namespace

SGN16 DrvSecuInit() {
  ST_HW_IF& hw = stHwIf[1];
  hw.uwDevice = 1;
  hw.pfInit = iInitDevice;
  hw.pfWrFunc = iWriteToDevice;
  hw.pfRdFunc = iReadFromDevice;
  hw.pfErase = iNotSupported;
  hw.pfSetProt = iNotSupported;
  hw.pfClrProt = iNotSupported;
  hw.pfGetStatus = iGetStatusDevice;
  hw.pfClrStatus = iClrStatusDevice;
  hw.pfLock = iLockDevice;
  hw.pfUnLock = iUnLockDevice;
  // Clearing the record also drops the lock and an earlier kernel failure, so pfFunc has to be set
  // afterwards.
  stDrvSecuVerw = {};
  stDrvSecuVerw.pfFunc = iEmpty;
  UNS08 aubZone3[SECU_AREA_BYTES];
  if (Drv_SecGetRawArea(2, aubZone3, SECU_AREA_BYTES) != RX_OK) {
    stDrvSecuVerw.uwError = SECU_ERR_KERNEL;
    stDrvSecuVerw.boKernelErr = 1;
    return -1;
  }
  for (UNS08& ub : aubZone3) ub = static_cast<UNS08>(~ub);
  StoreDriveAddressAndBustyp(aubZone3);
  return 0;
}

}  // namespace sysfw
