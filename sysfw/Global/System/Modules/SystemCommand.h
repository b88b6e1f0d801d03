// The SystemCommand module: jobs towards the control processor.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr SGN16 SYS_SYSTEM_START = 2;
constexpr SGN16 SYS_CHANGE_OPERATION_MODE = 3;
constexpr SGN16 SYS_ERROR_RESET = 8;
constexpr SGN16 SYS_SET_CONTROL_BITS = 9;
constexpr SGN16 SYS_CLR_CONTROL_BITS = 10;
constexpr UNS32 SYS_EVENT_OBSERVE_SETPOINT = 0;

struct ST_CONTROL_BITS {
  UNS32 ulControl;
};
union UN_MESSAGE_SYST {
  ST_CONTROL_BITS stControlBits;
  UNS08 ubData[32];
};
static_assert(sizeof(UN_MESSAGE_SYST) == 32);
struct ST_MESSAGE_SYST {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_SYST unData;
};
static_assert(sizeof(ST_MESSAGE_SYST) == 60);

void QDX_SystemCommand(void* pvModulDir);

}  // namespace sysfw
