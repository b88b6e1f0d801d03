// I2C EEPROM driver: byte ranges of the parameter EEPROM on the netX I2C
// master unit; page writes with the write-cycle wait and a page sum of every
// page of the image area.
#pragma once
#include "Modules/HwAbstraction.h"
#include "common/types.h"

namespace sysfw {

constexpr UNS32 DRV_I2C_SLAVE = 0x50;
constexpr UNS32 DRV_I2C_PAGE = 64;
constexpr UNS32 DRV_I2C_DATA_END = 27648;  // image area; its page sums follow
constexpr UNS32 DRV_I2C_BYTES = 65536;
constexpr UNS16 DRV_I2C_WRITE_CALLS = 5;  // write cycle, in calls of the 1 ms main function

typedef SGN32 (*PF_DRV_I2C_STATE)();

struct DRV_I2C_VERW {
  BOOLEAN boErr;     // a bus error occurred; jobs are refused until cleared
  UNS16 uwTimeCnt;   // write-cycle wait counter
  UNS16 uwDevice;    // lock holder, 0 = free
  UNS16 uwZustand0;  // a job is started
  UNS16 uwZustand1;  // write state 0-4
  SGN16 swResult;
  UNS32 ulOffset;
  UNS32 ulCount;
  void* pvData;
  void* UserData;
  PF_HW_CTRL pfInit;
  PF_HW_CALLBACK pfWrite;
  PF_HW_CALLBACK pfRead;
  PF_HW_CTRL pfErase;
  PF_DRV_I2C_STATE pfFunc;  // state function of the main function
  void* pstI2cEntry;
  // Working copies of the running write.
  UNS32 ulAdr;
  UNS08* pubData;
  UNS32 ulRest;
  UNS32 ulPage;
  UNS32 ulCycleStart;  // µs of the last stop condition
  UNS08 ubReadBack[DRV_I2C_PAGE];
  UNS16 uwChecksumme;
};
extern DRV_I2C_VERW stDrvI2cVerw;

SGN16 Drv_I2cInit();
void DrvI2cMain();
SGN16 Drv_I2cClrError();

SGN32 iWriteToDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                     PF_HW_CALLBACK CallBack);
SGN32 iReadFromDevice(UNS16 uwDevice, UNS32 ulOffset, UNS32 ulCount, void* pvData, void* UserData,
                      PF_HW_CALLBACK CallBack);
SGN32 iGetStatusDevice(UNS16 uwDevice, UNS32 ulCount, void* pvData);
SGN32 iLockDevice(UNS16 uwDevice);
SGN32 iUnLockDevice(UNS16 uwDevice);

}  // namespace sysfw
