// The Timeout module: up to 30 one-shot timers for other modules.
#pragma once
#include "Global/System/Modules/Modul.h"

namespace sysfw {

// The bases must stay contiguous and above 0: Start checks them as a range, and 0 marks a free
// slot.
constexpr UNS32 TIMEOUT_BASE_05MS = 1;
constexpr UNS32 TIMEOUT_BASE_1MS = 2;
constexpr UNS32 TIMEOUT_BASE_100MS = 3;

constexpr SGN16 TIMEOUT_JOB_START = 1;
constexpr SGN16 TIMEOUT_JOB_STOP = 2;
constexpr SGN16 TIMEOUT_JOB_EXPIRED = 3;

constexpr SGN16 TIMEOUT_ERR_NO_SLOT = -10;
constexpr SGN16 TIMEOUT_ERR_BASE = -11;
constexpr SGN16 TIMEOUT_ERR_NOT_FOUND = -12;

struct ST_TIMEOUT_MODE {
  UNS32 ulTimeBase;
  UNS32 ulTimeout;
};
struct ST_MESSAGE_TIMEOUT {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_TIMEOUT_MODE stTimeoutMode;
};
static_assert(sizeof(ST_MESSAGE_TIMEOUT) == 36);

struct ST_TIMEOUT_CLIENT {
  UNS32 ulTimeBase;  // 0 = slot free
  // Raw count of the chosen base's counter when the timer was started.
  UNS32 ulTimeoutStart;
  // In units of ulTimeBase, at most 0xFFFE.
  UNS32 ulTimeout;
  UNS32 ulClientModul;
  // Together with ulClientModul this identifies the timer to a stop job.
  UNS16 uwClientInstance;
};
constexpr UNS32 TIMEOUT_CLIENTS = 30;

struct ST_TIMEOUT {
  ST_MODUL_DATA ModulData;
  ST_TIMEOUT_CLIENT stTimeoutClients[TIMEOUT_CLIENTS];
};
extern ST_TIMEOUT stTimeout;

void QDX_Timeout(void* pvModulDir);

}  // namespace sysfw
