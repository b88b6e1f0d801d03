/*
 * Puts one UART behind the function pointers of stHwIf[3]. DrvSerialInit only fills in the
 * pointers and clears the state; pfInit then opens the UART and keeps its handle in stDrvSeriVerw,
 * where read and write find it. Init, read and write each take the device lock, return at once if
 * it is refused, and release it when their work is done.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/DrvSerial.h"

namespace sysfw {

DRV_SERI_VERW stDrvSeriVerw;

namespace {

SGN32 iEmpty() { return 0; }

// There is no nesting count: a device that already holds the lock gets it again, and a single
// unlock frees it. A read or write made under an outer pfLock therefore ends by releasing that
// lock.
SGN32 iLockDevice(UNS16 uwDevice) {
  DRV_SERI_VERW& v = stDrvSeriVerw;
  if (uwDevice != 1) return -1;
  if (v.uwDevice == 0 || v.uwDevice == uwDevice) {
    v.uwDevice = uwDevice;
    return 0;
  }
  return 1;
}

SGN32 iUnLockDevice(UNS16 uwDevice) {
  DRV_SERI_VERW& v = stDrvSeriVerw;
  if (uwDevice != 1) return -1;
  if (v.uwDevice != uwDevice) return 1;
  v.uwDevice = 0;
  return 0;
}

SGN32 iInitDevice(UNS16 uwDevice, void*, PF_HW_CALLBACK) {
  const SGN32 lock = iLockDevice(uwDevice);
  if (lock != 0) return lock;
  DRV_SERI_VERW& v = stDrvSeriVerw;
  RX_RESULT r = Drv_UrtIdentifyUart("USBIO", 0, &v.hUrt[0]);
  if (r == RX_OK) r = Drv_UrtInitializeUart(v.hUrt[0]);
  if (r == RX_OK) r = Drv_UrtEnableUart(v.hUrt[0]);
  if (r == RX_OK) r = Drv_UrtEnableReceiver(v.hUrt[0], 1);
  iUnLockDevice(uwDevice);
  if (r != RX_OK) {
    // Without a handle, later reads and writes fail with -1 and do not touch the UART.
    v.hUrt[0] = nullptr;
    v.uwError = -1;
    return -static_cast<SGN32>(r);
  }
  return 0;
}

// Takes what has arrived, without waiting; the count as a half-word at pvUserData.
SGN32 iReadFromDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData, PF_HW_CALLBACK) {
  const SGN32 lock = iLockDevice(uwDevice);
  if (lock != 0) return lock;
  DRV_SERI_VERW& v = stDrvSeriVerw;
  UNS32 ulGot = 0;
  SGN32 sl = 0;
  const RX_RESULT r = v.hUrt[0] != nullptr && pvData != nullptr ? Drv_UrtRecv(v.hUrt[0], pvData, ulCount, &ulGot)
                                                                : RX_KERNEL_INVALID_PARAMETER;
  if (r == RX_UART_RX_ERROR) {
    Drv_UrtResetUart(v.hUrt[0]);
    Drv_UrtEnableReceiver(v.hUrt[0], 1);
    v.ulResets++;
    sl = -static_cast<SGN32>(RX_UART_RX_ERROR);
  } else if (r != RX_OK) {
    sl = -1;
  }
  // The count is written after a receive error too, but not when the lock was refused.
  if (pvUserData != nullptr) *static_cast<UNS16*>(pvUserData) = static_cast<UNS16>(ulGot);
  v.ulOffset = ulOffset;
  v.ulCount = ulGot;
  v.swResult = static_cast<SGN16>(sl);
  iUnLockDevice(uwDevice);
  return sl;
}

// Sends what the transmit buffer takes; the count as a word at pvUserData.
SGN32 iWriteToDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* pvUserData, PF_HW_CALLBACK) {
  const SGN32 lock = iLockDevice(uwDevice);
  if (lock != 0) return lock;
  DRV_SERI_VERW& v = stDrvSeriVerw;
  UNS32 ulSent = 0;
  SGN32 sl = -1;
  if (v.hUrt[0] != nullptr && pvData != nullptr && Drv_UrtSetTransmit(v.hUrt[0]) == RX_OK) {
    const RX_RESULT r = Drv_UrtSend(v.hUrt[0], pvData, ulCount, &ulSent);
    // A partly taken buffer counts as success, so the caller has to compare the count at
    // pvUserData with its own and send the rest.
    if (r == RX_OK || r == RX_UART_TX_INCOMPLETE) sl = 0;
  }
  if (pvUserData != nullptr) *static_cast<UNS32*>(pvUserData) = ulSent;
  v.ulOffset = ulOffset;
  v.ulCount = ulSent;
  v.swResult = static_cast<SGN16>(sl);
  iUnLockDevice(uwDevice);
  return sl;
}

SGN32 iGetStatusDevice(UNS16 uwDevice, UNS32 ulCount, void* pvData) {
  if (uwDevice != 1 || pvData == nullptr) return -1;
  if (ulCount == 2)
    *static_cast<UNS16*>(pvData) = 1;
  else if (ulCount == 4)
    *static_cast<UNS32*>(pvData) = 1;
  else
    return -1;
  // Success is 1 here, not 0 as in the other functions.
  return 1;
}

// Returns 0, so a caller of erase or protect sees success although nothing was done.
SGN32 iNotSupported(UNS16, void*, PF_HW_CALLBACK) { return 0; }
SGN32 iClrStatusDevice(UNS16, UNS32, void*) { return 0; }

}  // namespace

SGN16 DrvSerialInit() {
  ST_HW_IF& hw = stHwIf[3];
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
  // Has to come before pfFunc is set, because it would clear the pointer.
  stDrvSeriVerw = {};
  stDrvSeriVerw.pfFunc = iEmpty;
  return 0;
}

}  // namespace sysfw
