// Drive EEPROM (64 x 16 bits, three-wire protocol) on the link's SPI unit:
// word writes and the write-protect commands borrow one step-1 transfer of
// the link; reading the whole device takes the SPI unit by programmed
// transfers while the link does not run.
#pragma once
#include "Modules/HwAbstraction.h"
#include "common/types.h"

namespace sysfw {

struct DRV_SQI_VERW {
  UNS16 uwZustand0;     // job started
  UNS16 uwZustand1;     // read stage
  UNS16 uwDataOut[64];  // command word, data word
  UNS16 uwDataIn[64];
  UNS16 uwSpiCount;
  UNS16 uwIndex;   // words read so far
  UNS16 uwDevice;  // lock holder
  UNS16 uwError;
  SGN16 swResult;  // result of the state function
  UNS32 ulOffset;
  UNS32 ulCount;
  void* pvData;
  void* UserData;
  PF_HW_CALLBACK pfCallback1;  // write / protect
  PF_HW_CALLBACK pfCallback2;  // read
  SGN16 (*pfFunc)();           // run every 10 ms by DrvSqiMain
};
extern DRV_SQI_VERW stDrvSqiVerw;

constexpr UNS16 SQI_CMD_EWEN = 0x130;
constexpr UNS16 SQI_CMD_EWDS = 0x100;
constexpr UNS16 SQI_CMD_WRITE = 0x140;
constexpr UNS16 SQI_CMD_READ = 0x180;

SGN16 DrvSqiInit();
void DrvSqiMain();
// The operations are reached through stHwIf[2] (HW_GetMyInterface kind 0).
// Link side: step 1 hands its transfer to the EEPROM; the fast interrupt of its end.
void SpiSetDriveSeepCommunication();
void isr_SPI_Drive_Seep();

}  // namespace sysfw
