// The SystemCommand module: the owner of the control processor on sysfw's
// side. Other modules send it jobs (parameters and lists by identifier,
// operation modes, system start, error reset, control bits, configured values
// and scope channels, service commands); it turns them into control bits of
// the real-time block or into transactions of the command block, binds itself
// to the parameter database, and pushes parameters that the control processor
// changed into the database.
#pragma once
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Modul.h"
#include "common/types.h"

namespace sysfw {

constexpr UNS32 SYS_MODUL_NR = 8;

// ---- jobs (EN_SYS_JOB) ----
enum EN_SYS_JOB : SGN16 {
  SYS_COMMAND = 1,
  SYS_SYSTEM_START = 2,
  SYS_CHANGE_OPERATION_MODE = 3,
  SYS_READ_PARAMETER = 4,
  SYS_WRITE_PARAMETER = 5,
  SYS_INVERTER_ON = 6,
  SYS_INVERTER_OFF = 7,
  SYS_ERROR_RESET = 8,
  SYS_SET_CONTROL_BITS = 9,
  SYS_CLR_CONTROL_BITS = 10,
  SYS_GET_STATUS_BITS = 11,
  SYS_READ_ERROR_FIFO = 12,
  SYS_TRIGGER_SYNC_VALUE = 13,
  SYS_READ_SYNC_VALUE = 14,
  SYS_SET_KONFIG_MESSAGE = 15,
  SYS_CLR_KONFIG_MESSAGE = 16,
  SYS_GET_KONFIG_MESSAGE = 17,
  SYS_SET_KONFIG_OSZI = 18,
  SYS_CLR_KONFIG_OSZI = 19,
  SYS_READ_MONITOR = 20,
  SYS_WRITE_MONITOR = 21,
  SYS_SET_FLASH_MODE = 22,
  SYS_ABS_ENC_INIT = 23,
  SYS_READ_LIST = 24,
  SYS_WRITE_ED_BLOCK = 25,
  SYS_SET_POSITION = 26,
  SYS_WRITE_LIST = 27,
  SYS_GET_POSITION = 28,
  SYS_DC_ON = 29,
  SYS_DC_OFF = 30,
  SYS_SERVICE = 31,
  SYS_GET_VERSION = 32,
  SYS_SET_KONFIG_OSZI_FAST = 33,
  SYS_SET_DEC_RAMP = 34,
};

// Module codes: MODUL_ERROR minus these.
constexpr SGN16 SYS_ERR_COMMAND = 2;  // error FIFO read failed
constexpr SGN16 SYS_ERR_RF = 3;
constexpr SGN16 SYS_ERR_NO_MESSAGE = 4;  // identifier not configurable
constexpr SGN16 SYS_ERR_MAX_CONFIG = 5;  // no free slot
constexpr SGN16 SYS_ERR_UE = 6;
constexpr SGN16 SYS_ERR_MAX_EVENT_CLIENTS = 7;  // event subscription refused
constexpr SGN16 SysErrCode(SGN16 swErr) { return static_cast<SGN16>(MODUL_ERROR - swErr); }

constexpr UNS32 SYS_EVENT_OBSERVE_SETPOINT = 0;
constexpr UNS32 SYS_EVENTS = 1;

// Command cases of the command block (served by the control processor).
enum EN_P2_CMD : UNS16 {
  P2_READ_PARA = 1,
  P2_WRITE_PARA = 2,
  P2_READ_LIST = 3,
  P2_WRITE_LIST = 4,
  P2_READ_PARA_TEMP = 5,
  P2_WRITE_PARA_TEMP = 6,
  P2_SERVICE_CMD = 7,
  P2_BA_CHANGE = 9,
  P2_MONITOR_READ = 10,
  P2_MONITOR_WRITE = 11,
  P2_SET_KONFIG = 12,
  P2_READ_ERR = 13,
  P2_SET_OSZI = 14,
  P2_SET_OSZI_FAST = 15,
  P2_TRIG_SYNC_WERTE = 16,
  P2_READ_SYNC_WERTE = 17,
  P2_INIT_AWG = 19,
  P2_SET_FLASH_MODE = 22,
  P2_SET_HW_CODE = 23,
  P2_GET_CMD = 24,
};

// ---- payloads of ST_MESSAGE_SYST ----

// A 64-bit field that sits between 32-bit words of a message payload.
typedef std::uint64_t UNS64_MSG __attribute__((aligned(4)));

union UN_SYS_DATUM {
  SGN32 slData;
  UNS32 ulData;
  SGN16 swData;
  UNS16 uwData;
};
static_assert(sizeof(UN_SYS_DATUM) == 4);

struct ST_OPERATION_MODE {
  UNS16 uwOperationMode;
  UNS16 uwReserve;
};
struct ST_PAR_SET {
  UNS16 uwParameterNr;
  UNS16 uwReserve;
};
struct ST_PAR_SET_DATA {
  UNS16 uwParameterNr;
  UNS16 uwTemp;
  UN_SYS_DATUM unData;
};
struct ST_ERROR_DATA {
  UNS32 ulModulNr, ulErrorCode, ulErrorClass, ulInfo1, ulInfo2, ulInfo3;
};
struct ST_CONTROL_BITS {
  UNS32 ulControl;
};
struct ST_STATUS_BITS {
  UNS32 ulStatusBits;
  UNS32 ulStatusBitMask;
};
struct ST_READ_SYNC {
  SGN32 slXsAct, slXsReal, slXs2Pi;
};
struct ST_SET_KONFIG_MESSAGE {
  UNS16 uwParameterTyp;
  UNS16 uwVariant;
  UNS32 unParameterNr;
};
struct ST_SET_KONFIG_MESSAGE_RET {
  UNS16 uwParameterTyp;
  UNS16 uwVariant;
  UNS32 unParameterNr;
  void* pvAddress;  // where the client reads the value
  UNS16 uwLen;      // 1 = 16 bits, 2 = 32 bits
  UNS16 uwReserve2;
  UNS32 ulDiv;      // divisor or shift of the value's scaling
  UNS64_MSG udMul;  // multiplier of the value's scaling
};
static_assert(sizeof(ST_SET_KONFIG_MESSAGE_RET) == 28);
struct ST_CLR_KONFIG_MESSAGE {
  UNS16 uwParameterTyp;
  UNS16 uwReserve;
  UNS32 unParameterNr;
  void* pvAddress;
};
// Job 17's answer as far as the 60-byte message reaches: the whole answer,
// with every identifier, is ST_GET_KONFIG_ANSWER below.
struct ST_GET_KONFIG_MESSAGE {
  UNS16 uwCnt;
  UNS16 uwReserve;
  UNS32 unParameterNr[7];
};
struct ST_MONITOR {
  UNS32 ulAddress;
  UNS16 uwData;
  UNS16 uwReserve;
};
struct ST_ABS_ENC_INIT {
  UNS16 uwEncTyp;
  UNS16 uwReserve;
};
struct ST_ABS_ENC_INIT_RET {
  UNS16 uwError, uwEncTyp, uwEncMemLen, uwReserve, uwMdbKey, uwAdbKey;
  UNS32 ulMdbChecksum, ulAdbChecksum;
};
struct ST_WRITE_ED_BLOCK {
  UNS16 uwTimeoutCheck;
  UNS16 uwData[14];
};
struct ST_SET_POSITION {
  UNS16 uwMode;
  UNS16 uwReserve;
  SGN32 slPosition;
};
struct ST_GET_POSITION {
  UNS16 uwMode;
  UNS16 uwReserve;
};
struct ST_SET_SERVICE {
  UNS16 uwMode;
  UNS16 uwReserve;
  SGN32 slWert;
};
struct ST_GET_VERSION_RET {
  UNS16 uwFpga;
  UNS16 uwP2;
};
// Jobs 24 and 27: the identifier, then the list (current length, maximum
// length in bytes, elements) from the fifth byte on.
struct ST_SYS_LIST {
  UNS16 uwParameterNr;
  UNS16 uwReserve;
  UNS16 uwList[14];
};

union UN_MESSAGE_SYST {
  ST_OPERATION_MODE stOperationMode;
  ST_PAR_SET stParSet;
  ST_PAR_SET_DATA stParSetData;
  ST_ERROR_DATA stErrorData;
  ST_CONTROL_BITS stControlBits;
  ST_STATUS_BITS stStatusBits;
  ST_READ_SYNC stReadSync;
  ST_SET_KONFIG_MESSAGE stSetKonfigMessage;
  ST_SET_KONFIG_MESSAGE_RET stSetKonfigMessageRet;
  ST_CLR_KONFIG_MESSAGE stClrKonfigMessage;
  ST_GET_KONFIG_MESSAGE stGetKonfigMessage;
  ST_MONITOR stMonitor;
  ST_ABS_ENC_INIT stAbsEncInit;
  ST_ABS_ENC_INIT_RET stAbsEncInitRet;
  ST_WRITE_ED_BLOCK stWriteEdBlock;
  ST_SET_POSITION stSetPosition;
  ST_GET_POSITION stGetPosition;
  ST_SET_POSITION stGetPositionRet;
  ST_SET_SERVICE stSetService;
  ST_GET_VERSION_RET stGetVersionRet;
  ST_SYS_LIST stList;
  UNS08 ubData[32];
};
static_assert(sizeof(UN_MESSAGE_SYST) == 32);
struct ST_MESSAGE_SYST {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_SYST unData;
};
static_assert(sizeof(ST_MESSAGE_SYST) == 60);

// Answer sizes: job 17 carries every configurable identifier, job 24 a whole
// list (from the large pool).
constexpr UNS32 SYS_CONFIG_IDS = 59;
// Job 17's answer: the count, then every configurable identifier, in a
// message allocated for all of them (larger than ST_MESSAGE_SYST).
struct ST_GET_KONFIG_ANSWER {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UNS16 uwCnt;
  UNS16 uwReserve;
  UNS32 ulParameterNr[SYS_CONFIG_IDS];
};
static_assert(offsetof(ST_GET_KONFIG_ANSWER, uwCnt) == offsetof(ST_MESSAGE_SYST, unData));
static_assert(offsetof(ST_GET_KONFIG_ANSWER, ulParameterNr) ==
              offsetof(ST_MESSAGE_SYST, unData) + offsetof(ST_GET_KONFIG_MESSAGE, unParameterNr));
static_assert(sizeof(ST_GET_KONFIG_ANSWER) == 268);
constexpr UNS32 SYS_ANSWER_JOB17 = sizeof(ST_GET_KONFIG_ANSWER);
constexpr UNS32 SYS_ANSWER_LIST = 66000;
// Longest list the module moves (bytes, head included), bounded by the answer of job 24.
constexpr UNS16 SYS_LIST_MAX = 65532;
static_assert(SYS_LIST_MAX <= SYS_ANSWER_LIST - sizeof(ST_MESSAGE_DEFAULT) - 4);

// ---- module data ----

// Operation-mode state read by the setpoint copy of the 250 µs interrupt.
struct ST_SYS_COPY {
  BOOLEAN boSWG;              // control bit CMD_SWG requested
  UNS16 uwBa;                 // kind of the active mode: 2 torque, 3 speed, 4 position, 5 current components
  UNS16 uwAktBa;              // index 0..13 of the active operation-mode word
  UNS16 uwAktBaBits;          // 1 << uwAktBa
  UNS16 uwSwqSchalter;        // setpoint switch, SWQ_ bits
  UNS32 ulOperationMode[14];  // operation-mode words: P-0-0032..P-0-0041, then four fixed ones
  const UNS16* puwBinInp;     // live value of P-0-1332
  const SGN16* pswTorqSet;    // torque setpoint source
  const SGN32* pslNset;       // velocity setpoint source
};
constexpr UNS16 SYS_OPERATION_MODES = 14;

struct ST_OBSERVE_SETPOINT {
  UNS16 uwZustand;
  UNS16 uwBusFailCnt;  // tolerated missing bus setpoints
  UNS16 uwBusFailCntAct;
  SGN32 slXs;
  SGN32 slRamp;
  SGN32 sldX;
};

// One configured value or scope channel: the control processor copies
// parameter uwCode into the status-block word at pvIn every 250 µs, the
// actual-value copy scales it into slIn[0].
struct ST_MESSAGE {
  BOOLEAN boStrom;  // the raw value is a 16-bit signed current whatever uwLen says
  UNS16 uwCode;     // identifier the control processor copies, 0 = free
  UNS16 uwLen;      // 1 = 16 bits, 2 = 32 bits
  SGN32 slIn[2];    // scaled value in [0]
  const ST_SCALING* pstScaling;
  const void* pvIn;  // status-block word with the raw value
  SGN32 slRest;      // remainder carried between divisions
};
constexpr UNS16 SYS_KONFIG_SLOTS = 5;
constexpr UNS16 SYS_OSZI_SLOTS = 8;
constexpr UNS16 SYS_OSZI_FAST_SLOTS = 4;

// Push of parameters that the control processor changed into the database.
struct ST_P2_CTRL {
  BOOLEAN boList;
  UNS16 uwZustand;  // 0-9
  UNS16 uwIdx;      // list words in the buffer
  UNS16 uwRest;     // list words still to fetch, head included
  UNS16 uwLen;      // words of the current chunk
  UNS16 uwListLen;  // element words of the list
  UNS16 uwIdNr;     // identifier the control processor named
  ATTRIBUT unAttribut;
  UN_SYS_DATUM unData;
  UNS16* pList;  // list buffer from the large pool
  void* pQueue;  // private queue for the database's answers
  void* Queue[1];
};

struct ST_SYST;
typedef SGN16 (*PF_SYS_STEP)(ST_SYST* pstSyst);

struct ST_SYST {
  BOOLEAN boInit;       // directory entry bound
  BOOLEAN boModulInit;  // Init done; the push machine runs
  BOOLEAN boTemp;
  BOOLEAN boBaUpdate;  // an operation-mode word changed by Update since the last mode change
  BOOLEAN boListe;
  BOOLEAN boP2OK;  // the control processor answered the Init handshake
  BOOLEAN boCheckTimeout;
  BOOLEAN boOscFast;      // the fast scope layout is active
  BOOLEAN boNewSetpoint;  // a new mode is prepared; the setpoint copy takes it
  BOOLEAN boDivWarn;      // a scaling division overflowed
  UNS16 uwZustand0;       // 0 idle, 1 a job runs
  UNS16 uwZustand1;       // step of the running job
  UNS16 uwZustand2;       // command-block sub-step
  UNS16 uwZustand3, uwZustandFormal;
  SGN16 swQuit;
  UNS16 uwIdNr;
  UNS16 uwAliasIdNr;
  UNS16 uwListIdx, uwListLen, uwRestLen;
  UNS16 uwTimeout;     // start tick (100 ms) of a bounded wait
  UNS16 uwSyncZyklus;  // S-0-0002 in µs
  UNS32 ulStartTime;
  UNS32 ulTimeout;
  UNS32 ulMaxTime;
  UNS32 ulKommandoTimeout;
  UNS32 ulSercosService;    // P-0-0173; bit 0x20 enables S-0-0136/S-0-0137
  UNS32 ulAcc;              // S-0-0136
  SGN32 slDec;              // S-0-0137
  SGN32 slDivResteRt[3];    // remainders: position setpoint, actual position, position in one revolution
  UNS32 ulGeberaufloesung;  // S-0-0116
  ST_MODUL_DIRECTORY* pstModulDir;
  ST_MODUL_DIRECTORY_ENTRY* pstMyEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstSeepEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstTimeout;
  ST_MODUL_PARA_OUT stParameterOut;
  ST_MODUL_MESSAGE_OUT stMessageOut;
  ST_MESSAGE_SYST* pstMessageIn;
  ST_MESSAGE_SYST* pstMessageOut;  // null when no answer is wanted
  PF_SYS_STEP pfFunc;
  UNS16* puwData;
  ST_SYS_COPY stSysCopy;
  ST_MESSAGE stMessage[SYS_KONFIG_SLOTS];
  ST_MESSAGE stOscMess[SYS_OSZI_SLOTS];
  ST_MESSAGE stRtData[1];
  ST_P2_CTRL stP2Ctrl;
  ST_OBSERVE_SETPOINT stObserveSetpoint;
  ST_MODUL_PARA* pstSonder;
  ST_MODUL_EVENT stModulEvent[SYS_EVENTS];
};
extern ST_SYST stSyst;

// What the module has done since start, for diagnosis.
struct ST_SYS_COUNTERS {
  UNS32 ulJobs;        // jobs accepted
  UNS32 ulRefused;     // requests refused by the dispatcher
  UNS32 ulFailed;      // jobs ended with an error
  UNS32 ulTimeouts;    // jobs answered MODUL_TIMEOUT
  UNS32 ulCmdBlocks;   // command-block transactions completed
  UNS32 ulCmdFailed;   // command-block transactions failed
  UNS32 ulPushes;      // parameters pushed into the database
  UNS32 ulPushFailed;  // pushes abandoned
};
extern ST_SYS_COUNTERS stSysCounters;

// Setpoint switch bits and operation-mode kinds.
constexpr UNS16 SWQ_BUS = 0x02;
constexpr UNS16 SWQ_CYCLIC = 0x04;
constexpr UNS16 SWQ_IPO_RING = 0x08;
constexpr UNS16 SWQ_INTERNAL = 0x10;
constexpr UNS16 BA_TORQUE = 2, BA_SPEED = 3, BA_POSITION = 4, BA_CURRENT = 5;

// Internal operations, also used by the SystemIo module.
void iSetControlBits(ST_SYST* pstSyst, UNS32 ulMask);
void iClrControlBits(ST_SYST* pstSyst, UNS32 ulKeepMask);
UNS16 iGetStatusBits(UNS32 ulMask);
void SystemClrReste(ST_SYST* pstSyst, BOOLEAN boAll);
void iCheckObserve(ST_SYST* pstSyst);
void iSyst500us(void* pvSyst);
// Scaling of one configured slot into slIn[0] (250 µs; also one-off reads).
void iScalingConfigMessage(ST_MESSAGE* pstSlot);

void QDX_SystemCommand(void* pvModulDir);

}  // namespace sysfw
