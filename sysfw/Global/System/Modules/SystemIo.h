// The SystemIo module: inverter on/off and DC bus on/off through the power
// request bit of the real-time control block, acknowledged by the control
// processor in its status word.
#pragma once
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/SystemCommand.h"

namespace sysfw {

// Its jobs and codes (SYS_INVERTER_ON/OFF, SYS_DC_ON/OFF, SYS_ERR_RF/UE) are
// those of the SystemCommand module.

// How long an inverter on waits for the acknowledgement: above the control
// processor's own 15 s run-up time-out.
constexpr UNS32 SYSIO_RF_TIMEOUT_MS = 20000;

struct ST_SYSTEM_IO {
  ST_MODUL_DATA stModul;
  SGN16 swRunJob;       // job of the running step
  UNS32 ulRfStartMs;    // when the inverter on was requested
  UNS32 ulRfTimeoutMs;  // setting: SYSIO_RF_TIMEOUT_MS
  UNS32 ulOnWithdrawn;  // inverter on requests withdrawn (time-out or off)
};
extern ST_SYSTEM_IO stSystIo;

void QDX_SystemIo(void* pvModulDir);
SGN16 iSetControlBitsIo(UNS32 ulBits);
SGN16 iClrControlBitsIo(UNS32 ulKeepMask);
BOOLEAN iGetStatusBitsIo(UNS32 ulBits);

}  // namespace sysfw
