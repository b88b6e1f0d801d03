// The Diagnostic module's record and the pieces its files share: filing and
// the jobs (Diagnostic.cpp), the texts (DiagText.cpp), the event history
// (DiagHistory.cpp), the time-slot supervision and the error reset
// (DiagSlot.cpp).
#pragma once
#include "Global/System/Modules/Diagnostic.h"

namespace sysfw {

// ---- error FIFOs ----
struct ST_DIAG_FIFO_HEAD {
  FIFO_KOPF stKopf;
  UNS16 uwPad;  // the records start 8 bytes in
};
template <UNS32 N>
struct ST_DIAG_FIFO {
  ST_DIAG_FIFO_HEAD stHead;
  ERROR_STRUCT astSatz[N];
};

struct ST_ZEF {
  UNS16 uwModul;
  UNS16 uwAnzahl;
  ST_DIAG_FIFO_HEAD* pstFifo;
  ERROR_STRUCT* pstSatz;
};
constexpr UNS32 ZEF_ROWS = 11;
extern const ST_ZEF stZef[ZEF_ROWS];
constexpr UNS32 ZEF_CENTRAL = 40;
extern ST_DIAG_FIFO<ZEF_CENTRAL> ZENTRAL_errorfifo;
constexpr UNS08 ZEF_SATZ_LNG = sizeof(ERROR_STRUCT);

// ---- client instances ----
constexpr UNS32 DIAG_INSTANCES = 16;
constexpr UNS32 DIAG_ANSWER_SIZE = sizeof(ST_MESSAGE_DIAGNOSTIC);

struct ST_DIAG_INSTANCE;
struct ST_DIAGNOSTIC;
typedef SGN16 (*PF_DIAG_JOB)(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);

struct ST_DIAG_INSTANCE {
  UNS16 uwZustand0;  // 0 idle, 1 job running
  UNS16 uwZustand1;  // step of the job
  UNS16 uwZustand2;  // step of the history write inside it
  SGN16 swQuit;
  UNS16 uwIndex;  // own slot, the uwMessageNr of every request it makes
  UNS16 uwVoIdx;
  UNS16 uwVoTab[8];
  UNS16 uwEventCode;  // kind of the history record to write
  UNS32 ulStartTime;
  UNS32 ulTimeout;
  ERROR_STRUCT stErrStruct;
  ST_MESSAGE_DEFAULT* pstMessageIn;
  ST_MESSAGE_DEFAULT* pstMessageOut;
  PF_DIAG_JOB pfFunc;
};
static_assert(sizeof(ST_DIAG_INSTANCE) == 80);

// ---- supervision (DiagSlot.cpp) ----
constexpr UNS32 DIAG_MONITOR_MOTION = 0, DIAG_MONITOR_SYSTEM = 1, DIAG_MONITOR_SAFE = 2;
struct ST_DIAG_MONITOR {
  BOOLEAN boErr;
  BOOLEAN boWarn;
  UNS16 uwZustand;
  void* pQueue;  // answers to the monitor's own requests
  void* Queue[1];
};

struct ST_LED_FKT {
  UNS16 uwTime;
  UNS16 uwToggle;
};

struct ST_HW_BRAKE {
  BOOLEAN boErrCnt;
  BOOLEAN boErr;
  UNS16 uwErrCnt;
  UNS16 uwOut;   // brake output (status code 33052)
  UNS16 uwMode;  // P-0-1350 bit 0
  UNS32 ulInfo;
  UNS32 ulStatusOld;
};
struct ST_EF {
  BOOLEAN boErr;
  BOOLEAN boStart;  // the device EEPROM's enable type is known
  UNS16 uwEfTyp;    // P-0-1287: 4 two-channel, 2 single-channel
  UNS16 uwCntEFL;
  UNS16 uwCntEFH;
  UNS16 uwCntWIF;
  UNS16 uwCntEF;
};
struct ST_HW_TEMP_SENSOR {
  UNS32 ulBits;
  UNS32 ulOld;
};
struct ST_HW_DEA {
  BOOLEAN boErr;
  UNS16 uwErrCnt;
};
struct ST_HW_BNS {
  BOOLEAN boErr;
  UNS16 uwZustand;
  UNS16 uwCntBns;
};
struct ST_HW_SETPOINT_STOP {
  UNS16 uwZustand;
  UNS32 ulFlanke;
  SGN32 slSetpointOld;
};
struct ST_HW_LIMIT {
  BOOLEAN boErr;        // class 4 (S-0-0532 bit 2 clear) rather than 2
  BOOLEAN boErrSet;     // reported, until the next error reset
  BOOLEAN boActive;     // S-0-0532 bit 1
  BOOLEAN boRefActive;  // the switches are overridden by a reference run
  UNS16 uwZustand;
  UNS16 uwCheckFlanke;  // 1 rising, 2 falling edge reports
  UNS16 uwCheckStatus;
  UNS16 uwLimitStatus;  // S-0-0478: bit 0 positive, bit 1 negative
  UNS16 uwFlanke;
  UNS32 ulFlanke;
  SGN32 slXsetOld;
  SGN32 slNsetOld;
  UNS16* puwBa;     // active operation mode (40005)
  SGN32* pslXset;   // position setpoint of the real-time block (40008)
  SGN32* pslNset;   // speed setpoint of the real-time block (40009)
  UNS32* pulState;  // state word of ctlfw (40010)
};
struct ST_HW_CHECK {
  UNS16 uwHwCheck1ms;  // bit 0 brake check, bit 1 also while applied
  UNS16 uwHwCheck10ms;
  UNS16 uwHwCheck;  // filtered inputs: bit 0 XWIF, bit 1 EFL, bit 2 EFH
  UNS16 uwHwCheckAnzeige;
  UNS16 uwSeepTyp;  // word 20 of the device EEPROM list
  ST_HW_BRAKE stHwBrake;
  ST_EF stEf;
  ST_HW_TEMP_SENSOR stHwTempSensor;
  ST_HW_DEA stHwDea;
  ST_HW_BNS stHwBns;
  ST_HW_SETPOINT_STOP stSetpointStop;
  ST_HW_LIMIT stHwLimit;
};
struct ST_DIAG_EVENT_HANDLER {
  UNS16 uwZustand;
  SGN32 slAcc;
  SGN32 slDec;
  SGN32 slParkPosition;
  SGN32 slParkSpeed;
  void* pfFunc;
};

// ---- event history (DiagHistory.cpp) ----
// Records that came while another was being written, in order.
constexpr UNS32 DIAG_HISTORY_QUEUE = 20;
struct ST_DIAG_HISTORY_QUEUE {
  UNS16 uwFirst;
  UNS16 uwCnt;
  UNS32 ulDropped;  // oldest queued records given up for newer ones
  struct {
    UNS16 uwKind;
    ERROR_STRUCT stErr;
  } astRecord[DIAG_HISTORY_QUEUE];
};

// Bound status codes and addresses.
struct ST_DIAG_DATA {
  UNS32 uwCode;
  void** pslAdresse;
};

struct ST_DIAGNOSTIC {
  BOOLEAN boInit;
  BOOLEAN boModulInit;
  BOOLEAN boErrNr;
  BOOLEAN boErrBrake;
  BOOLEAN boCheckQUE;
  BOOLEAN boResetRBR;
  BOOLEAN boEventStack;
  UNS16 uwEventFilter;
  UNS16 uwDiagnoseZaehler;
  UNS16 uwErrorClass;
  UNS16 uwWarnMask;
  UNS16 uwStatus;
  UNS16 uwIdx;
  UNS16 uwErrNr;
  UNS16 uwErrCounter;
  UNS16 uwLanguage;
  UNS16 uwSecTime;
  UNS16 uwEventIdx;
  UNS16 uwBusErrClass[4];
  BOOLEAN boSysEventSubscribed;  // subscribed to SystemCommand's setpoint event (P-0-1259 3)
  UNS32 ulMaxTime;
  UNS32 ulBetrStd;
  UNS32 ulBetrMs;
  SGN32 slDBerror;
  ST_MODUL_DIRECTORY* pstModulDir;
  ST_MODUL_DIRECTORY_ENTRY* pstMyEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSysEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstRgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSgraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSeepEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstI2cEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstBstdEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstCmdServerEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSafeEntry;
  ST_MODUL_INSTANCE stModulInstance[DIAG_INSTANCES];
  ST_DIAG_INSTANCE* pstInstance;
  ST_DIAG_INSTANCE stInstance[DIAG_INSTANCES];
  ST_DIAG_MONITOR stMonitor[3];
  ST_LED_FKT stLedFkt;
  ST_LED_FKT stSecClock;
  ST_HW_CHECK stHwCheck;
  ST_DIAG_EVENT_HANDLER stEventHandler;
  ST_MODUL_EVENT stEvent[DIAG_EVENTS];
  ST_DIAG_HISTORY_QUEUE stHistoryQueue;
  ST_DIAG_COUNTERS stCounters;
};
extern ST_DIAGNOSTIC stDiagnostic;

// Status bits read from other modules, bound at Init: 33029 system ready,
// 33030 DC bus ready, 33031 drive enable on, 33032 drive enable requested.
constexpr UNS32 DIAG_MON_SYSTEM_READY = 0, DIAG_MON_DC_READY = 1, DIAG_MON_RF_ON = 2, DIAG_MON_RF_REQUESTED = 3;
extern ST_MODUL_MESSAGE_OUT stDiagMonitorMessage;
bool DiagMonitorBit(UNS32 ulRow);

// ---- shared helpers ----
UNS32 DiagMyBox(const ST_DIAGNOSTIC* pst);
SGN16 DiagFail(ST_DIAG_INSTANCE* pstInst, SGN16 swCode);
ST_MESSAGE_DIAGNOSTIC* DiagAnswer(ST_DIAG_INSTANCE* pstInst);
void DiagFreeMessage(void* pv);
void iCheckEvent(ST_DIAGNOSTIC* pst, const ST_ERROR_FIFO* pstReport);
void DiagResetStore(ST_DIAGNOSTIC* pst);

// Texts: 0 with the text of (source, code) in the language copied (at most
// 25 characters and the terminating NUL), 2 when it has no row.
SGN16 iGetErrorString(const ST_DIAGNOSTIC* pst, UNS32 ulSource, UNS32 ulCode, UNS08* pubDest);
SGN16 DiagTextOf(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubDest);

// History: the step of a record of kind pstInstance->uwEventCode; 0 done
// (also filtered or queued), 1 waiting, 3 no message, 4 bad answer, 5 bad step.
SGN16 iSetEventStack(ST_DIAGNOSTIC* pst);
// A job's history write to its end, with the job's result: 0, 1, or 2 with -3/-4/-5.
SGN16 DiagHistoryStep(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);
SGN16 WriteEventStack(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);
SGN16 ReadEventStack(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);

// Supervision and reset.
void iDiag250us(void* pvArg);
void iDiag1ms(void* pvArg);
void iDiag10ms(void* pvArg);
void iDiag100ms(void* pvArg);
SGN16 ErrorReset(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);
SGN16 EventHandler(ST_DIAGNOSTIC* pst, ST_DIAG_INSTANCE* pstInst);

}  // namespace sysfw
