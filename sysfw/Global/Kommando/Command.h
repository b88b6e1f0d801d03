// The command front end "Command": simple motion jobs (a job code, for a
// change of operation mode the mode number) become full command-server
// requests built from the job parameters the module holds from the database.
#pragma once
#include <cstddef>

#include "Global/Kommando/CommandServer.h"

namespace sysfw {

constexpr UNS32 CMD_MODUL_NR = 15;

union UN_MESSAGE_CMD {
  ST_CMD_STATUS stCmdStatus;
  UNS16 uwOperationMode;
};
struct ST_MESSAGE_CMD {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_CMD unData;
};
static_assert(sizeof(ST_MESSAGE_CMD) == 36 && offsetof(ST_MESSAGE_CMD, unData) == 28);

struct ST_CMD_JOB {
  SGN16 swNewJob;  // code of the job to send next to the server
  SGN16 swErr;
  UNS16 uwCmdClientInstance;
  SGN16 swTorqueSetPoint;  // S-0-0080
  SGN16 swActTorqueSetPoint;
  UNS16 uwOperationMode;
  UNS16 uwModeParameter;   // P-0-0156
  UNS16 uwHomeParameter1;  // S-0-0147
  UNS16 uwHomeParameter2;  // P-0-0158
  UNS16 uwClampingTorque;  // S-0-0530
  UNS32 ulCmdClient;
  SGN32 slSpeedSetPoint;  // S-0-0036
  SGN32 slActSpeedSetPoint;
  SGN32 slSpeedPosition;   // S-0-0222
  SGN32 slEndPosition;     // S-0-0153
  SGN32 slSetPosition;     // S-0-0052
  SGN32 slEndPositionAdd;  // S-0-0180
  SGN32 slCamSpeed;        // P-0-0172
  SGN32 slHomeSpeed;       // S-0-0041
  SGN32 slHomeOffset;      // S-0-0150
  UNS32 ulHomeAcc;         // S-0-0042
  UNS32 ulAcc;             // S-0-0136
  SGN32 slDec;             // S-0-0137
  UNS32 ulJerk;            // P-0-0188 (16 bits)
  UNS32 ulSercosService;   // P-0-0173 (bit 0x20: the homing acceleration)
  ST_MESSAGE_KOPF stKopf;
};

// What the report shows of the front end.
struct ST_CMD_FRONT_COUNTERS {
  UNS32 ulServed;
  UNS32 ulRefused;
  UNS32 ulFailed;
  SGN16 swLastJob;
  SGN16 swLastResult;
};

struct ST_CMD_MODUL {
  ST_MODUL_DATA ModulData;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;  // the command server
  ST_CMD_JOB stCmdJob;
  SGN16 swRunJob;
  ST_CMD_FRONT_COUNTERS stCounters;
};

extern ST_CMD_MODUL stCmd;

void QDX_Command(void* pvModulDir);

}  // namespace sysfw
