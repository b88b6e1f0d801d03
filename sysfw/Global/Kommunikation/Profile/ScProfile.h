// The Sercos profile functions (module "ScProfile", an event task of the
// SoE and VARAN options): drive halt, the change of operation mode, and the
// expanded positioning mode, in which every new target the master writes
// (with velocity, acceleration, deceleration, jerk and feed-rate override)
// becomes an absolute positioning job of the CommandServer, run from the
// 1 ms slot. Publishes the positioning parameters, the positioning status
// S-0-0437 and the active target position S-0-0430.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "common/types.h"

namespace sysfw {

// Jobs (sent by the SoE control module).
constexpr SGN16 SCPF_SET_HALT = 1;
constexpr SGN16 SCPF_CLR_HALT = 2;
constexpr SGN16 SCPF_CHANGE_OPERATION_MODE = 3;

// A mode change whose drive never reports the mode ends after this time.
constexpr UNS32 SCPF_MODE_CHANGE_LIMIT_US = 1'000'000;

struct ST_SCPF_CHANGE_OPERATION_MODE {
  UNS16 uwBa;  // operation mode 0-7
  UNS16 uwReserve;
};
struct ST_MESSAGE_SCPF {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  ST_SCPF_CHANGE_OPERATION_MODE stChangeOperationMode;
};
static_assert(sizeof(ST_MESSAGE_SCPF) == 32);

// Indexes of the division remainders.
enum EN_SCPF_REST : UNS16 {
  EN_TARGET_POSITION = 0,
  EN_POSITION_VELOCITY = 1,
  EN_POSITION_JERK = 2,
  EN_POSITION_ACCELERATION = 3,
  EN_POSITION_DECELERATION = 4,
};

enum EN_SCPF_EXPAND_MODE : UNS16 {
  EN_SCPF_EM_START = 0,
  EN_SCPF_EM_SET_POSITION = 1,
  EN_SCPF_EM_WAIT4_POSITION_QUIT = 2,
  EN_SCPF_EM_SET_HALT = 3,
  EN_SCPF_EM_WAIT4_HALT_QUIT = 4,
};

struct ST_SCPF;
typedef void (*PF_SCPF_MODE)(ST_SCPF* pst);
struct ST_SCPF_MODE_FUNCTION {
  PF_SCPF_MODE pfFunc;
  ST_SCPF* pvArg;
};
struct ST_SCPF_EXPAND_MODE {
  UNS16 enZustandEm;  // EN_SCPF_EXPAND_MODE
  UNS16 uwFuncCount;
  ST_SCPF_MODE_FUNCTION stScpfModeFunction[4];
  OS_EVENT* pQueueExpandMode;  // the CommandServer's answers
  void* QueueExpandMode[2];
};

// A value bound through the database's address lookup.
struct ST_SCPF_BINDING {
  void* pvAdresse;
  UNS16 uwTyp;  // 1 = 16 bits, 2 = 32 bits
  UNS32 ulBitNr;
};

struct ST_SCPF {
  ST_MODUL_DATA stModul;
  BOOLEAN boHalt;
  BOOLEAN boExpandedOpMode;
  UNS16 uwInitRow;           // Init request in flight
  UNS16 uwTag;               // of the request in flight
  UNS16 uwFeedRateOverride;  // S-0-0108, 0.01 %
  UNS16 uwFeedRateOverrideOld;
  UNS16 uwCommandValueMode;  // S-0-0393
  UNS16 uwPositionStatus;    // S-0-0437
  UNS16 uwBa;                // operation mode being set
  UNS32 ulStartTime;         // of the mode change's wait for its status bit
  SGN32 slPositionJerk;
  UNS32 ulPositionJerkIpo;
  SGN32 slTargetPosition;
  SGN32 slTargetPositionOld;
  SGN32 slPositionVelocity;
  SGN32 slPositionVelocityOld;
  SGN32 slPositionAcceleration;
  SGN32 slPositionDeceleration;
  SGN32 slResteMulDiv[5];
  UNS32 ulPositionVelocityTresholdModuloMode;  // S-0-0417
  UNS32 ulTargetPositionWindowModuloMode;      // S-0-0418
  SGN32 slActiveTargetPosition;                // S-0-0430, master's units
  UNS32 ulQdxBa[8];                            // P-0-0032..0039
  ST_SCPF_BINDING stIpoPhase;                  // ID 40038
  ST_SCPF_BINDING stXsInt;                     // ID 40008
  ST_SCPF_BINDING stSbm;                       // 33029
  ST_SCPF_BINDING stQrf;                       // 33031
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_SCPF_EXPAND_MODE stScpfExpandMode;
  BOOLEAN boSlotOn;
  BOOLEAN boDivWarnLatched;  // the division warning was reported
  // What the module did (report, tests).
  UNS32 ulPositionsSent;
  UNS32 ulAbortsSent;
  SGN16 swLastModeResult;
  ST_CMD_POSITION stLastPosition;  // the last positioning job sent
};
extern ST_SCPF stScpf;

void QDX_ScProfile(void* pvModulDir);
// The 1 ms slot: the registered mode functions.
void iScpf1ms(void* pvArg);
// The database's read function of S-0-0430.
SGN16 iScReadIdFunc(UN_PARAMETER_NR* punNr, UNS16 uwSet, void* pvData);
// The mode functions of the expanded mode.
void iScScalSetpoints(ST_SCPF* pst);
void iScExpandIpoMode(ST_SCPF* pst);
void iScGetProzessStatus(ST_SCPF* pst);
// acceleration / jerk limited to 4..255 (a jerk of 0: no jerk limit, 4).
UNS32 ScpfJerkIpo(SGN32 slAcc, SGN32 slJerk);
// |velocity| scaled by the override in 0.01 %, saturated at 0x7FFFFFFF.
SGN32 ScpfSpeed(SGN32 slVelocity, UNS16 uwOverride);

}  // namespace sysfw
