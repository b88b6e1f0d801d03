// The command server "CommandServer": runs the drive's motion jobs one at a
// time in the 1 ms slot, as chains of requests to SystemCommand, the
// interpolator, the DataBase and the Measure module, supervises the
// controller enable while a job runs and publishes command active and
// reference point valid.
#pragma once
#include <cstddef>

#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr UNS32 CMD_SERVER_MODUL_NR = 16;

enum EN_CMD_JOB : SGN16 {
  CMD_ABORT = 1,
  CMD_CHANGE_OPERATION_MODE = 2,
  CMD_TORQUE_CONTROL = 3,
  CMD_TORQUE_CONTROL0 = 4,
  CMD_SPEED_CONTROL = 5,
  CMD_SPEED_CONTROL0 = 6,
  CMD_HOME = 7,
  CMD_POSITION_ABSOLUT = 8,
  CMD_POSITION_RELATIV = 9,
  CMD_MEASUREMENT = 10,
  CMD_CLR_REFPOINT = 11,
  CMD_FIXPOINT = 12,
  CMD_BACKUPMEM = 13,
  CMD_SETABSPOS = 14,
};

// The server's own answer codes (besides EN_MODUL_RESULT).
constexpr SGN16 CMD_ERR_FAULT_JOB = -10;  // the front end: a follow-up it does not know
constexpr SGN16 CMD_ERR_SETABSPOS = -12;
constexpr SGN16 CMD_ERR_LIMIT_SWITCH = -13;
constexpr SGN16 CMD_ERR_NO_RF = -33;  // the job needs the controller enable, which is off

// Results of the server's message poll.
enum EN_CMD_MSG : SGN16 {
  CMD_MSG_ANSWER = 0,
  CMD_NO_MSG = 1,
  CMD_MSG_BREAK = 2,
  CMD_MSG_OVR = 3,
  CMD_MSG_STATUS = 4,
  CMD_MSG_UPDATE = 5,
  CMD_MSG_CTRL = 6,
  CMD_MESS_START = 7,
  CMD_MESS_STOP = 8,
};

// Operation-mode numbers the server asks SystemCommand for.
constexpr UNS16 CMD_BA_TORQUE = 7;
constexpr UNS16 CMD_BA_IPO_POSITION = 8;
constexpr UNS16 CMD_BA_SPEED = 9;
constexpr UNS16 CMD_BA_ABORT = 11;

struct ST_CMD_STATUS {
  SGN32 slCamImpuls;
  SGN32 slSetPosition;
};
struct ST_CMD_SPEED {
  SGN32 slSpeedSetPoint;
};
struct ST_CMD_TORQUE {
  SGN16 swTorqueSetPoint;
  SGN16 swReserve;
};
struct ST_CMD_HOME {
  UNS16 uwHomeParameter1;
  UNS16 uwHomeParameter2;
  UNS16 uwClampingTorque;
  UNS16 uwReserve;
  SGN32 slEndPosition;
  SGN32 slHomeSpeed;
  SGN32 slCamSpeed;
  SGN32 slHomeOffset;
  SGN32 slSetPosition;
  UNS32 ulAcc;
  SGN32 slDec;
  UNS32 ulJerk;
};
static_assert(sizeof(ST_CMD_HOME) == 40);
struct ST_CMD_POSITION {
  SGN32 slSpeed;
  SGN32 slEndPosition;  // target (job 8) or distance (job 9)
  UNS32 ulAcc;
  SGN32 slDec;
  UNS32 ulJerk;
};
static_assert(sizeof(ST_CMD_POSITION) == 20);
struct ST_CMD_OPERATION_MODE {
  UNS16 uwOperationMode;
  UNS16 uwModeParameter;  // 0x10 main setpoint from the sync value, 0x20 write it to the position setpoint
  SGN32 slMainSetPoint;
};
struct ST_CMD_OPERATION_MODE_RET {
  SGN32 slMainSetPoint;
};
struct ST_CMD_MEASURE {
  UNS16 uwMeasureControl;
  SGN16 swReserve;
};
struct ST_CMD_FIXPOINT {
  UNS16 uwClampingTorque;
  UNS16 uwReserve;
  SGN32 slSetPosition;
};
struct ST_CMD_ABS_SETPOINT {
  SGN32 slSetPosition;
};

union UN_MESSAGE_CMD1 {
  ST_CMD_STATUS stCmdStatus;
  ST_CMD_SPEED stCmdSpeed;
  ST_CMD_TORQUE stCmdTorque;
  ST_CMD_HOME stCmdHome;
  ST_CMD_POSITION stCmdPosition;
  ST_CMD_OPERATION_MODE stCmdOperationMode;
  ST_CMD_OPERATION_MODE_RET stCmdOperationModeRet;
  ST_CMD_MEASURE stCmdMeasure;
  ST_CMD_FIXPOINT stCmdFixPoint;
  ST_CMD_ABS_SETPOINT stCmdAbsSetPoint;
  UNS08 ubData[40];
};
static_assert(sizeof(UN_MESSAGE_CMD1) == 40);

struct ST_MESSAGE_CMD1 {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_CMD1 unData;
};
static_assert(sizeof(ST_MESSAGE_CMD1) == 68 && offsetof(ST_MESSAGE_CMD1, unData) == 28);

struct ST_CMD_SERVER;
// A job function or a homing procedure, called once per cycle.
typedef SGN16 (*PF_CMD_STEP)(ST_CMD_SERVER& s);
typedef PF_CMD_STEP PF_CMD_HOME;
// What a waiting step does on an error answer and on a break.
typedef SGN16 (*PF_CMD_ON_ERROR)(ST_CMD_SERVER& s, SGN16 swCode);

struct ST_CMD1_JOB {
  BOOLEAN boOverride;   // a parameter override is pending
  BOOLEAN boNocken;     // homing started on the cam
  BOOLEAN boRfFkt;      // the running job requires the controller enable
  BOOLEAN boMultiTurn;  // multiturn absolute encoder
  BOOLEAN boNoMove;
  BOOLEAN boNoRef;        // not used
  BOOLEAN boJobActive;    // the job is inside its message poll
  BOOLEAN boLimitSwitch;  // homing on a limit switch
  BOOLEAN boAbort;        // abort requested by the enable supervision
  UNS16 uwZustand;        // step of a homing procedure
  SGN16 swErr;
  SGN16 swActJob;  // code of the job that reached its main phase
  UNS16 uwHomeParameter;
  UNS16 uwZaehler;
  UNS16 uwIpoStatus;
  UNS16 uwIpoControl;
  SGN16 swCheckJob;
  UNS16 uwOperationMode;
  UNS16 uwModeParameter;
  UNS16 uwCamEdge;
  SGN16 swTorque;
  UNS16 uwClampingTorque;
  UNS16 uwTorqueLimit;    // S-0-0126 as stored
  UNS16 uwIpoVariant;     // P-0-0402
  UNS16 uwActIpoVariant;  // the variant in force
  UNS16 uwLimitSwitch;    // S-0-0532
  SGN32 slMainSetPoint;
  UNS32 ulCheckServer;  // module whose answer is awaited
  UNS32 ulCheckClient;  // box of the running job's requester
  SGN32 slSpeed;
  SGN32 slEndPosition;
  SGN32 slCamSpeed;
  SGN32 slXsPositionAlt;  // position at the start of the current motion segment
  SGN32 slIpoPosition;
  SGN32 slIpoSpeed;
  SGN32 slHomeOffset;
  SGN32 slMarkerPositionA;
  SGN32 slExcControl;  // S-0-0159 as stored
  SGN32 slDisplacement1;
  UNS32 ulAcc;
  SGN32 slDec;
  UNS32 ulJerk;
  PF_CMD_HOME pfFunc;  // the homing procedure
};

// What the report shows of the server.
struct ST_CMD_COUNTERS {
  UNS32 ulServed;   // jobs that ended with 0
  UNS32 ulRefused;  // requests refused at intake
  UNS32 ulAborted;  // jobs switched to the abort procedure
  UNS32 ulFailed;   // jobs that ended with an error
  SGN16 swRunJob;   // code of the running job
  SGN16 swLastJob;
  SGN16 swLastResult;
};

struct ST_CMD_SERVER {
  ST_MODUL_DATA ModulData;
  UNS16 uwZustand2;
  UNS16 uwIdx;  // row of the binding table during Init
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstIpoEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstMessEntry;
  ST_CMD1_JOB stCmdJob;
  ST_MODUL_MESSAGE stRfMessage;  // controller enable on (33031)
  UNS16* puwBa;                  // SystemCommand's operation mode (40005)
  SGN32* pslSpiControl;          // first entry of the setpoint ring (40002)
  PF_CMD_STEP pfJob;             // the running job's function
  PF_CMD_ON_ERROR pfOnError;     // of the running job (or procedure)
  PF_CMD_STEP pfOnBreak;
  // The last awaited request, sent again on a busy answer.
  UNS08 aubLastRequest[108];
  UNS32 ulLastRequestSize;
  UNS32 ulLastRequestBox;
  // P-0-0402 written while a job runs: taken when the job ends.
  BOOLEAN boVariantPending;
  UNS16 uwPendingVariant;
  ST_CMD_COUNTERS stCounters;
};

extern ST_CMD_SERVER stCmdServer;

void QDX_CommandServer(void* pvModulDir);

}  // namespace sysfw
