/*
 * Reads and writes an I2C memory as device 1 of the hardware interface table, with one job at a
 * time kept in stDrvI2cVerw. StartJob checks, locks and records the job. Without a callback the
 * caller repeats the same call until the result is no longer 1; with one, DrvI2cMain steps the job
 * and calls back at its end. A read finishes in one step, while a write goes page by page with
 * waits and a checksum update between. A failed job sets boErr, which refuses new jobs until
 * Drv_I2cClrError or a new initialisation.
 */
#include "NetX/NetX5x/NetX51/Kommunikation/I2C/Drv_I2c.h"

#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "platform/netx51/i2c.h"
#include "platform/wait.h"

namespace sysfw {

DRV_I2C_VERW stDrvI2cVerw;

namespace {

using namespace netx51;

// Polls of one bus command before it counts as failed (far longer than the
// longest command at the slowest speed).
constexpr UNS32 CMD_POLLS = 400000;
// Time of the device's write cycle; the wait counts calls and also this time
// since the stop condition, so that a late call never meets a busy device.
constexpr UNS32 WRITE_CYCLE_US = 5500;

// The running job writes.
bool boJobWrite;

// Runs one command of the unit and waits for command-done or command-error.
bool Cmd(UNS32 ulCmd) {
  NX51_I2C_AREA_T* p = I2c();
  // Clears the flags of the previous command by writing ones; otherwise the first poll would take
  // the old result for the new one.
  p->ulI2c_irqsr = I2C_IRQ_CMD_OK | I2C_IRQ_CMD_ERR;
  p->ulI2c_cmd = ulCmd;
  for (UNS32 i = 0; i < CMD_POLLS; ++i) {
    const UNS32 irq = p->ulI2c_irqsr;
    if (irq & (I2C_IRQ_CMD_OK | I2C_IRQ_CMD_ERR)) {
      p->ulI2c_irqsr = irq & (I2C_IRQ_CMD_OK | I2C_IRQ_CMD_ERR);
      return (irq & I2C_IRQ_CMD_ERR) == 0;
    }
    Platform_WaitHook();
  }
  return false;
}

// The size field holds the count less one, so 2 bytes are coded as 1. With n = 0 the subtraction
// would wrap, so n must be at least 1.
UNS32 Tsize(UNS32 n) { return (n - 1u) << I2C_CMD_TSIZE_SHIFT; }

// Start for writing and the two address bytes, high byte first.
bool Address(UNS32 ulAdr) {
  if (!Cmd(I2C_CMD_START)) return false;
  I2c()->ulI2c_mdr = (ulAdr >> 8) & 0xFFu;
  I2c()->ulI2c_mdr = ulAdr & 0xFFu;
  return Cmd(I2C_CMD_CONTINUE | Tsize(2));
}

void Abort() {
  // The stop releases the bus, and clearing the FIFO drops bytes left from the failed transfer,
  // which would otherwise go out with the next one.
  Cmd(I2C_CMD_STOP);
  I2c()->ulI2c_mcr = I2c()->ulI2c_mcr | I2C_MCR_FIFO_CLR;
}

// One write transaction of up to one page.
bool BusWrite(UNS32 ulAdr, const UNS08* pub, UNS32 n) {
  if (!Address(ulAdr)) {
    Abort();
    return false;
  }
  while (n > 0) {
    // The FIFO limits how much one command can carry, so longer data goes out in several commands
    // within the same transaction.
    const UNS32 k = n < I2C_FIFO_DEPTH ? n : I2C_FIFO_DEPTH;
    for (UNS32 i = 0; i < k; ++i) I2c()->ulI2c_mdr = pub[i];
    if (!Cmd(I2C_CMD_CONTINUE | Tsize(k))) {
      Abort();
      return false;
    }
    pub += k;
    n -= k;
  }
  return Cmd(I2C_CMD_STOP);
}

// One read transaction of any length.
bool BusRead(UNS32 ulAdr, UNS08* pub, UNS32 n) {
  if (n == 0) return true;
  if (!Address(ulAdr)) {
    Abort();
    return false;
  }
  // One or two bytes go through the unit's short-read command, which is not followed by a separate
  // stop here.
  if (n < 3) {
    if (!Cmd(I2C_CMD_SHORT_READ | Tsize(n))) {
      Abort();
      return false;
    }
    for (UNS32 i = 0; i < n; ++i) pub[i] = static_cast<UNS08>(I2c()->ulI2c_mdr);
    return true;
  }
  // A second start without a stop between turns the bus to reading and keeps the address just set
  // in the memory.
  if (!Cmd(I2C_CMD_START | I2C_CMD_READ)) {
    Abort();
    return false;
  }
  while (n > 0) {
    const UNS32 k = n < I2C_FIFO_DEPTH ? n : I2C_FIFO_DEPTH;
    // The last byte of the whole read is answered with NACK, which tells the memory to stop
    // sending; the chunks before it must be acknowledged to the end.
    const UNS32 last = k == n ? I2C_CMD_NACK_LAST : 0u;
    if (!Cmd(I2C_CMD_CONTINUE | I2C_CMD_READ | last | Tsize(k))) {
      Abort();
      return false;
    }
    for (UNS32 i = 0; i < k; ++i) pub[i] = static_cast<UNS08>(I2c()->ulI2c_mdr);
    pub += k;
    n -= k;
  }
  return Cmd(I2C_CMD_STOP);
}

// Its address also serves as the mark that DrvI2cMain has no job to step.
SGN32 iEmpty() { return 0; }

bool CycleOver(DRV_I2C_VERW& v) {
  if (++v.uwTimeCnt < DRV_I2C_WRITE_CALLS) return false;
  return QDX_ElapsedUs(v.ulCycleStart, QDX_GetTimeUs()) >= WRITE_CYCLE_US;
}

// The write, one step per call: 0 done, 1 busy, -3 bus failure.
SGN32 DrvI2cWrite() {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  // State 0 takes over the job, 1 writes one piece, 2 waits out the write cycle, 3 writes the
  // page's checksum and 4 waits again. States 2 and 4 go back to 1 while bytes remain.
  switch (v.uwZustand1) {
    case 0:
      v.ulAdr = v.ulOffset;
      v.pubData = static_cast<UNS08*>(v.pvData);
      v.ulRest = v.ulCount;
      if (v.ulRest == 0) return 0;
      v.uwZustand1 = 1;
      [[fallthrough]];
    case 1: {
      // A piece ends at the page boundary, because such memories wrap around within the page. With
      // pages of 32 bytes, say, 10 bytes at address 28 go as 4 and then 6.
      const UNS32 room = DRV_I2C_PAGE - v.ulAdr % DRV_I2C_PAGE;
      const UNS32 n = v.ulRest < room ? v.ulRest : room;
      // Kept for states 2 and 3, since ulAdr moves on below and may then already stand in the next
      // page.
      v.ulPage = v.ulAdr / DRV_I2C_PAGE;
      if (!BusWrite(v.ulAdr, v.pubData, n)) return -3;
      v.ulAdr += n;
      v.pubData += n;
      v.ulRest -= n;
      v.ulCycleStart = QDX_GetTimeUs();
      v.uwTimeCnt = 0;
      v.uwZustand1 = 2;
      return 1;
    }
    case 2:
      if (!CycleOver(v)) return 1;
      // Data pages get a checksum. From DRV_I2C_DATA_END on lie the sums themselves, so a write
      // there skips state 3.
      if (v.ulPage * DRV_I2C_PAGE < DRV_I2C_DATA_END) {
        v.uwZustand1 = 3;
        return 1;
      }
      if (v.ulRest > 0) {
        v.uwZustand1 = 1;
        return 1;
      }
      return 0;
    case 3: {
      // The whole page is read back, because the write may have changed just a part of it.
      if (!BusRead(v.ulPage * DRV_I2C_PAGE, v.ubReadBack, DRV_I2C_PAGE)) return -3;
      UNS32 sum = 0;
      for (UNS08 b : v.ubReadBack) sum += b;
      v.uwChecksumme = static_cast<UNS16>(sum);
      // The sum is cut to 16 bits and stored low byte first: 0x1234 becomes 0x34, 0x12. Page 3 has
      // its sum at DRV_I2C_DATA_END + 6.
      const UNS08 ab[2] = {static_cast<UNS08>(sum), static_cast<UNS08>(sum >> 8)};
      if (!BusWrite(DRV_I2C_DATA_END + 2 * v.ulPage, ab, 2)) return -3;
      v.ulCycleStart = QDX_GetTimeUs();
      v.uwTimeCnt = 0;
      v.uwZustand1 = 4;
      return 1;
    }
    case 4:
      if (!CycleOver(v)) return 1;
      if (v.ulRest > 0) {
        v.uwZustand1 = 1;
        return 1;
      }
      return 0;
    default: return -100;
  }
}

// The whole read in one call: 0 done, -2 bus failure.
SGN32 DrvI2cRead() {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  return BusRead(v.ulOffset, static_cast<UNS08*>(v.pvData), v.ulCount) ? 0 : -2;
}

void EndJob(SGN32 slResult) {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  if (slResult < 0) v.boErr = 1;
  v.swResult = static_cast<SGN16>(slResult);
  v.uwZustand0 = 0;
  v.uwZustand1 = 0;
  v.pfFunc = iEmpty;
  // The unlock does not look at boErr, so the device is released after a failed job too.
  iUnLockDevice(v.uwDevice);
}

SGN32 StartJob(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData, PF_HW_CALLBACK CallBack,
               bool boWrite) {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  // The subtraction avoids an overflow: offset 16 with count 0xFFFFFFF8 would add up to 8 and
  // pass. A count of 0 is allowed, even with a null pointer.
  if (ulOffset > DRV_I2C_BYTES || ulCount > DRV_I2C_BYTES - ulOffset || (pvData == nullptr && ulCount != 0)) {
    return -1;
  }
  const SGN32 lock = iLockDevice(uwDevice);
  // The lock can be taken again by the same device, so it does not keep a second job out;
  // uwZustand0 does that below.
  if (lock != 0) return lock;
  if (v.uwZustand0 != 0) {
    // A job runs: the callback job of the main function, or a stepped job
    // of another kind.
    if (CallBack != nullptr || v.pfFunc != iEmpty || boJobWrite != boWrite) return 1;
    // The same parameters mean the caller is continuing its stepped job. Different ones are
    // refused with -100, and the running job stays untouched.
    if (v.ulOffset != ulOffset || v.ulCount != ulCount || v.pvData != pvData) return -100;
  } else {
    v.ulOffset = ulOffset;
    v.ulCount = ulCount;
    v.pvData = pvData;
    v.UserData = UserData;
    v.pfWrite = boWrite ? CallBack : nullptr;
    v.pfRead = boWrite ? nullptr : CallBack;
    v.uwZustand0 = 1;
    v.uwZustand1 = 0;
    boJobWrite = boWrite;
    if (CallBack != nullptr) {
      v.pfFunc = boWrite ? DrvI2cWrite : DrvI2cRead;
      // 0 means accepted, not finished: the first step runs in DrvI2cMain, so the buffer must stay
      // valid until the callback.
      return 0;
    }
  }
  const SGN32 r = boWrite ? DrvI2cWrite() : DrvI2cRead();
  if (r != 1) EndJob(r);
  return r;
}

SGN32 iInitDevice(UNS16, void*, PF_HW_CALLBACK) { return 1; }
SGN32 iEraseDevice(UNS16, void*, PF_HW_CALLBACK) { return 1; }
SGN32 iProtDevice(UNS16, void*, PF_HW_CALLBACK) { return 0; }
SGN32 iClrStatusDevice(UNS16, UNS32, void*) { return 0; }

}  // namespace

SGN32 iLockDevice(UNS16 uwDevice) {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  if (v.boErr || uwDevice != 1) return -1;
  if (v.uwDevice == 0 || v.uwDevice == uwDevice) {
    v.uwDevice = uwDevice;
    return 0;
  }
  return 1;
}

SGN32 iUnLockDevice(UNS16 uwDevice) {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  if (uwDevice != 1) return -1;
  if (v.uwDevice != uwDevice) return 1;
  v.uwDevice = 0;
  return 0;
}

SGN32 iWriteToDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                     PF_HW_CALLBACK CallBack) {
  return StartJob(uwDevice, ulOffset, ulCount, pvData, UserData, CallBack, true);
}

SGN32 iReadFromDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                      PF_HW_CALLBACK CallBack) {
  return StartJob(uwDevice, ulOffset, ulCount, pvData, UserData, CallBack, false);
}

SGN32 iGetStatusDevice(UNS16 uwDevice, UNS32 ulCount, void* pvData) {
  if (uwDevice != 2 || pvData == nullptr) return -1;
  auto* puw = static_cast<UNS16*>(pvData);
  if (ulCount == 4) {
    puw[0] = 1;
    puw[1] = 0;
    return 1;
  }
  if (ulCount == 2) {
    puw[0] = 1;
    return 1;
  }
  return -1;
}

SGN16 Drv_I2cInit() {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  v = DRV_I2C_VERW{};
  v.pfFunc = iEmpty;
  v.pfInit = iInitDevice;
  v.pfErase = iEraseDevice;
  ST_HW_IF& hw = stHwIf[0];
  hw.uwDevice = 1;
  hw.pfInit = iInitDevice;
  hw.pfWrFunc = iWriteToDevice;
  hw.pfRdFunc = iReadFromDevice;
  hw.pfErase = iEraseDevice;
  hw.pfSetProt = iProtDevice;
  hw.pfClrProt = iProtDevice;
  hw.pfGetStatus = iGetStatusDevice;
  hw.pfClrStatus = iClrStatusDevice;
  hw.pfLock = iLockDevice;
  hw.pfUnLock = iUnLockDevice;
  NX51_I2C_AREA_T* p = I2c();
  p->ulI2c_mcr = I2C_MCR_EN | (3u << I2C_MCR_MODE_SHIFT) | I2C_MCR_FIFO_CLR;
  p->ulI2c_scr = DRV_I2C_SLAVE;
  p->ulI2c_irqsr = I2C_IRQ_CMD_OK | I2C_IRQ_CMD_ERR;
  p->ulI2c_irqmsk = I2C_IRQ_CMD_OK | I2C_IRQ_CMD_ERR;
  return 0;
}

void DrvI2cMain() {
  DRV_I2C_VERW& v = stDrvI2cVerw;
  // Jobs without a callback leave pfFunc at iEmpty and are stepped by their caller alone.
  if (v.pfFunc == nullptr || v.pfFunc == iEmpty) return;
  const SGN32 r = v.pfFunc();
  if (r == 1) return;
  PF_HW_CALLBACK pfDone = v.pfWrite != nullptr ? v.pfWrite : v.pfRead;
  // Copied before EndJob frees the record, so that a job started in the callback cannot change the
  // values handed over.
  const UNS32 ulOffset = v.ulOffset, ulCount = v.ulCount;
  void* pvData = v.pvData;
  void* pvUser = v.UserData;
  const UNS16 uwDevice = v.uwDevice;
  EndJob(r);
  // The code is stored as a positive number, so a bus failure of -3 is recorded as 3.
  if (r < 0) QDX_SetError(ERR_SRC_AZ, 5, FATAL_ERROR, static_cast<UNS32>(-r), ulOffset, ulCount, uwDevice);
  if (pfDone != nullptr) pfDone(r, ulOffset, ulCount, pvData, pvUser);
}

SGN16 Drv_I2cClrError() {
  stDrvI2cVerw.boErr = 0;
  return 0;
}

}  // namespace sysfw
