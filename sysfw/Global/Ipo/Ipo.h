// The interpolator module "Ipo": turns a positioning command of the command
// server into a position setpoint every millisecond through one of its two
// profile generators, written into the setpoint ring of stApi.
#pragma once
#include <cstddef>

#include "Global/Ipo/IntRamp.h"
#include "Global/Ipo/IpoJerk.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr UNS32 IPO_MODUL_NR = 19;

enum EN_IPO_JOB : SGN16 { IPO_SET_CONTROL = 1, IPO_GET_STATUS = 2, IPO_SET_VARIANT = 3 };

// Request bits of ST_IPO_CONTROL.uwControl, tested in the order 4, 2, 1.
constexpr UNS16 IPO_CONTROL_START = 0x0001;
constexpr UNS16 IPO_CONTROL_HALT = 0x0002;
constexpr UNS16 IPO_CONTROL_QUICKSTOP = 0x0004;

enum EN_IPO_CONTROL_EXT_FLAGS : UNS08 {
  EN_IPO_CONTROL_EXT_FLAG_DEFAULT = 0,
  EN_IPO_CONTROL_EXT_FLAG_REF_UNUSED = 1,  // the ramp ignores the reference position
};

enum EN_IPO_VARIANT : UNS08 { EN_IPO_VARIANT_1MS_J = 0, EN_IPO_VARIANT_5MS_J = 1, EN_IPO_VARIANT_1MS_A = 2 };
typedef UNS16 ST_IPO_VARIANTS;

struct ST_IPO_CONTROL {
  UNS16 uwControl;
  UNS16 uwReserve;
  SGN32 slEndPosition;  // jerk generator: distance from slRefPos; ramp: goal position (increments)
  SGN32 slSpeed;        // 0.0001 rev/min
  UNS32 ulAccel;        // 0.001 rev/s²
  SGN32 slDecel;        // 0.001 rev/s² (sign ignored)
  UNS32 ulJerk;         // jerk time in cycles (low 16 bits); 0 for the ramp
  SGN32 slRefPos;       // reference position (increments)
  UNS08 enControl;      // EN_IPO_CONTROL_EXT_FLAGS
  UNS08 ubReserve[3];
};
static_assert(sizeof(ST_IPO_CONTROL) == 32 && offsetof(ST_IPO_CONTROL, slEndPosition) == 4 &&
              offsetof(ST_IPO_CONTROL, slRefPos) == 24 && offsetof(ST_IPO_CONTROL, enControl) == 28);

struct ST_IPO_STATUS {
  UNS16 uwControl;  // 1 read, 2 subscribe, other: unsubscribe
  UNS16 uwReserve;
};
struct ST_IPO_STATUS_RET {
  UNS16 uwStatus;
  UNS16 uwReserve;
};
struct ST_IPO_VARIANT {
  ST_IPO_VARIANTS uwVariant;  // low byte read
  UNS16 uwReserve;
};

union UN_MESSAGE_IPO {
  ST_IPO_CONTROL stIpoControl;
  ST_IPO_STATUS stIpoStatus;
  ST_IPO_STATUS_RET stIpoStatusRet;
  ST_IPO_VARIANT stIpoVariant;
  UNS08 ubData[32];
};
static_assert(sizeof(UN_MESSAGE_IPO) == 32);

struct ST_MESSAGE_IPO {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_IPO unData;
};
static_assert(sizeof(ST_MESSAGE_IPO) == 60 && offsetof(ST_MESSAGE_IPO, unData) == 28);

struct ST_PROT_ZONE_PARAMS {
  UNS32 ulProtZoneProfileVelocityPos;
  UNS32 ulProtZoneProfileVelocityNeg;
  SGN32 slProtZoneLeftBorder;
  SGN32 slProtZoneRightBorder;
  SGN32 slTest1;  // not used
  SGN32 slIpoTestAddPos;
  BOOLEAN boInProtZoneStatus;
  UNS16 uwCommonTorqueLimitPos;
  SGN16 swCommonTorqueLimitNeg;
  UNS16 uwProtZoneTorqueLimitPos;
  UNS16 uwProtZoneTorqueLimitNeg;
};

// What the report shows of the module.
struct ST_IPO_COUNTERS {
  UNS32 ulJobs;            // jobs served (Init and Update included)
  UNS32 ulStartsRejected;  // starts a generator did not take (a start still pending)
  SGN16 swRunJob;          // the job being served
  SGN16 swLastJob;
  SGN16 swLastResult;
};

struct ST_IPO_MODUL {
  ST_MODUL_DATA ModulData;
  UNS16 uwIdx;  // row of stIpoData during Init
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  BOOLEAN boExtEnc;
  UNS32 ulMotEncRes, ulExtEncRes;
  UNS32 ulGearIn, ulGearOut;
  UNS32 ulEncRes;  // increments per revolution handed to the generators
  UNS16 uwClientInstance;
  UNS32 pvClient;  // subscriber's box (0: none)
  UNS16 uwActStatus;
  UNS32* pulSpValid;          // control word of the real-time block (ID 40000)
  SGN32* pslReferencePosVal;  // first entry of the setpoint ring (ID 40002)
  UNS16 uwIpoPhase;
  const UNS16* puwIpoPhase;
  ST_INTRAMP_IPO_DATA stIntRampIpo;
  ST_IPOJERK_IPO_DATA stJerkIpo;
  ST_IPO_HANDLE* hCurrIpo;
  UNS16 uwVelFeedForwardGain, uwAccelFeedForwardGain;  // 1/256
  ST_PROT_ZONE_PARAMS stProtZone;
  UNS16 uwVariant;  // the variant in force
  ST_IPO_COUNTERS stCounters;
};

extern ST_IPO_MODUL stIpo;
extern UNS16 uwIpoTimeslot;

void QDX_Ipo(void* pvModulDir);
// Step functions of the time slots (argument: the module record).
void PosIpo_DoAction1ms(void* pvArg);
void PosIpo_DoAction5ms(void* pvArg);

}  // namespace sysfw
