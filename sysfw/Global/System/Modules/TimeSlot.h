// Time slots of the periodic tasks, the firmware's time counters and the
// 250 µs system timer interrupt.
#pragma once
#include "common/types.h"
#include "platform/rcx/rX.h"

namespace sysfw {

enum EN_TIMESLOT : UNS08 {
  TS_IDLE = 0,
  TS_625US = 1,
  TS_125US = 2,
  TS_250US = 3,
  TS_500US = 4,
  TS_1MS = 5,
  TS_5MS = 6,
  TS_10MS = 7,
  TS_100MS = 8,
  MAX_TIMESLOTS = 9,
};

typedef void (*PF_TS_FUNC)(void* pvArg);
struct ST_TSFUNCTION {
  PF_TS_FUNC pfFunc;
  void* pvArg;
};
constexpr UNS16 TS_FUNCTIONS_MAX = 19;
struct ST_TIMESLOT {
  UNS16 uwCount;
  ST_TSFUNCTION stTsFunction[20];  // the 20th row stays unused
};
struct ST_TIMESLOT_SYSTEM {
  UNS16 uwTime05;
  UNS16 uwTime1;
  UNS16 uwTime100;
  UNS16 uwTimeCount[MAX_TIMESLOTS];
  ST_TIMESLOT stTimeSlot[MAX_TIMESLOTS];
};
extern ST_TIMESLOT_SYSTEM stTimeSlotSystem;

// The GPIO block's counters and lines that the system timer and the link use:
// counter 0 paces the 250 µs interrupt, 3 is the measuring counter, 4 paces
// the link's steps; line 29 latches the bus master's sync, line 31 captures
// ctlfw's cycle pulse ("GPIO_T250").
constexpr int COUNTER_SYS = 0;
constexpr int COUNTER_MESS = 3;
constexpr int COUNTER_SPI = 4;
constexpr int GPIO_SYNC_LATCH = 29;
constexpr int GPIO_T250 = 31;

struct ST_TS {
  UNS32 ulTime;
  EN_TIMESLOT enTimeSlot;
};
constexpr ST_TS stTimeSlotCnt[] = {
    {0, TS_IDLE},   {250, TS_250US},  {500, TS_500US},    {1000, TS_1MS},
    {5000, TS_5MS}, {10000, TS_10MS}, {100000, TS_100MS},
};
static_assert(sizeof(stTimeSlotCnt) / sizeof(stTimeSlotCnt[0]) == 7);
// The slot of a period in µs; false when the period has no slot.
bool QDX_FindTimeSlot(UNS32 ulTime, EN_TIMESLOT* penTimeSlot);

void QDX_InitTimeSlotSystem();
UNS16 QDX_CheckTimeSlot(EN_TIMESLOT enTimeSlot, UNS16 uwCount);
UNS16 QDX_GetTimeSlotCount(EN_TIMESLOT enTimeSlot);
SGN16 QDX_SetTimeSlotSystem(PF_TS_FUNC pfFunc, void* pvArg, EN_TIMESLOT enTimeSlot);
void QDX_TimeSlot(EN_TIMESLOT enTimeSlot);
void TimeSlotInit();

// QDX_GetTimeUs counts in 500 µs steps and wraps here.
constexpr UNS32 QDX_TIME_US_WRAP = 65536u * 500u;
void QDX_SetTime05();
void QDX_SetTime1();
void QDX_SetTime100();
UNS32 QDX_GetTimeUs();
UNS16 QDX_GetTimeMs();
UNS16 QDX_GetTime05();
UNS16 QDX_GetTime100();

// ---- synchronisation state of the timer interrupt ----
struct ST_TAKTSYNC {
  BOOLEAN boInit;
  BOOLEAN boSyncP2;
  BOOLEAN boSyncBus;
  BOOLEAN boNewLatchDetected;
  UNS32 ulLatchGpio5;
  UNS32 ulWcDiff;
  UNS32 ulOffsetFastSync;
  UNS32 ulPgtTime;
  BOOLEAN boSyncImpuls;
  UNS16 uwPgtCnt;
  SGN16 swTaktSync;
  UNS16 uwSyncCntCalc;
  UNS16 uwSyncCnt;
  UNS16 uwZustand;
  UNS16 uwPgtZustand;
  UNS16 uwTaktDef;
  UNS16 uwSyncCntP2;
  UNS16 uwPgtSyncCnt;
  SGN32 slLatchGpioSyncIn;
  UNS32 ulCounterLostEtcSyncSignals;
  SGN32 slCntMax;
};
extern ST_TAKTSYNC stTaktSync;
extern UNS16 uwToogle500erTimer;

// Capture registers hold this marker while armed.
constexpr UNS32 GPIO_CAPTURE_ARMED = 0xABFFEEEEu;
// Period register of counter 0 without correction: 25,000 ticks of 10 ns.
constexpr SGN32 SYSTIMER_TICKS = 25000;

void Isr_SysTimer(RX_HANDLE hMyInt, void* pvMyPrm);

}  // namespace sysfw
