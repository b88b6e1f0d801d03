// The vehicle option's CAN layer: the messages, their signals and bit
// positions read at start from the list parameter ID 34091 (a full
// description, or a selector of the built-in one with a few overrides),
// each signal bound to a drive parameter through the access table or to an
// application variable; cyclic and event transmission, reception with its
// supervision (timeouts, checksums, message counters, inverted copies),
// bus-off re-initialisation. Runs in the option's 1 ms cycle.
#pragma once
#include "common/types.h"
#include "src/AccessTbl.h"

namespace ctlfw::wyn {

constexpr UNS08 MAX_MESSAGES = 10, MAX_SIGNALS = 10, SIGNAL_CONF_LENGTH = 7;
constexpr UNS08 MSG_EVENT = 0x01;
constexpr UNS08 SIG_INV = 0x01, SIG_SIGNED = 0x02, SIG_LIMITED = 0x04;
constexpr UNS08 BYT1 = 0, BYT2 = 1, BYT4 = 2;
constexpr UNS08 SIG_SOURCE_SERCOS = 0, SIG_SOURCE_APPLICATION = 2;
constexpr UNS08 CONF_FORMAT_FULL = 1, CONF_FORMAT_BUILTIN = 4;
constexpr UNS16 PISTARO_CONF_BYTES = 115;
// The memory of list ID 34091, header included: no description reaches beyond it.
constexpr UNS16 CONF_LIST_BYTES = 2052;

constexpr UNS16 INIT_ERROR_CONF_VER = 0x01, INIT_ERROR_CONF_ID = 0x02, INIT_ERROR_CONF_ID_TYPE = 0x04,
                INIT_ERROR_CONF = 0x08, INIT_ERROR_BAUDRATE = 0x10, INIT_ERROR_CANHAL = 0x20;
constexpr UNS16 RUN_ERROR_MISSING = 0x01, RUN_ERROR_CHK = 0x02, RUN_ERROR_CNT = 0x04, RUN_ERROR_PLAUSIB = 0x08,
                RUN_ERROR_UNKNOWN_MSG = 0x10, RUN_ERROR_LENGTH = 0x20, RUN_ERROR_SEND = 0x40;

enum EN_ERR_CAN : UNS16 {
  ERR_CAN_INIT_CONF_VER = 0,
  ERR_CAN_INIT_CONF_ID,
  ERR_CAN_INIT_CONF_ID_TYPE,
  ERR_CAN_INIT_CONF,
  ERR_CAN_INIT_BAUDRATE,
  ERR_CAN_INIT_CANHAL,
  ERR_CAN_RUN_MISSING,
  ERR_CAN_RUN_CHK,
  ERR_CAN_RUN_CNT,
  ERR_CAN_RUN_PLAUSIB,
  ERR_CAN_RUN_UNKNOWN_MSG,
  ERR_CAN_RUN_LENGTH,
  ERR_CAN_RUN_SEND = 12
};

// Converters have the access table's signature: (variable, 32-bit value).
struct ST_APPLICATION_ID {
  UNS16 uwID;
  UNS08 ubType;
  void* pvAddress;
  PF_ACCESS pfRead;
  PF_ACCESS pfWrite;
};
extern const ST_APPLICATION_ID stApplicationID[];
extern const UNS08 ubPistaroConf[PISTARO_CONF_BYTES];

struct ST_SIGNAL {
  void* pvAddress;
  UNS08 ubType;
  UNS08 ubLength;
  UNS08 ubOffset;
  UNS08 ubAttr;
  PF_ACCESS pfRead;
  PF_ACCESS pfWrite;
};

// The head both directions share.
struct ST_MESSAGE_HEAD {
  UNS16 uwID;
  UNS08 ubDLC;
  UNS16 uwMessageCounter;
  UNS08 ubCheckSum;
  UNS08 ubAttr;
  UNS08 ubSignalCount;
  ST_SIGNAL stSignal[MAX_SIGNALS];
};

struct ST_TX_MESSAGE {
  ST_MESSAGE_HEAD h;
  UNS16 uwCycle;
  UNS16 uwCnt;
  UNS64 udLastData;  // last payload sent, counter field left out
};

struct ST_RX_MESSAGE {
  ST_MESSAGE_HEAD h;
  UNS16 uwTimeout;
  UNS16 uwReceiveMissingCnt;
  UNS16 uwReceiveChkCnt;
  UNS16 uwReceivePlausibCnt;
  UNS16 uwReceiveCounterErrCnt;
};

struct ST_MESSAGE_CONF {
  ST_TX_MESSAGE stTxMessage[MAX_MESSAGES];
  ST_RX_MESSAGE stRxMessage[MAX_MESSAGES];
  UNS16 uwConfLength;
  UNS08 ubTxMessageCount;
  UNS08 ubRxMessageCount;
  UNS08 ubConfMsgIndex;
  UNS08 ubConfSigIndex;
  UNS16 uwConfMsgOffset;
  UNS16 uwConfSigOffset;
};

struct ST_CAN_DATA {
  BOOLEAN boRun;
  UNS16 uwSendCnt;
  UNS16 uwSendCmp;
  BOOLEAN boFirstMessageReceived;
  UNS16 uwInitError;
  UNS16 uwRunError;
  UNS16 uwInitErrorLast;
  UNS16 uwRunErrorLast;
  UNS16 uwResetDelay;
  UNS16 uwSendTryCounter;
  ST_MESSAGE_CONF stMessageConf;
  UNS16 uwBaudrate;
  UNS16 uwAusgaberate;
};
extern ST_CAN_DATA stCanData;

struct ST_CAN {
  void (*pfCyclic)();
};
extern ST_CAN stCan;

// Counts of the layer for the board's report (frames sent, received, bus-off re-initialisations).
struct ST_CAN_COUNTS {
  UNS32 ulSent, ulReceived, ulReinit;
};
extern ST_CAN_COUNTS stCanCounts;

void CanInit(UNS16* puwList, UNS16* puwCanActive);
void InitMessageConf(const UNS16* puwList);
UNS16 GetApplicationIDAddress(UNS16 uwID, ST_SIGNAL* pSignal, ST_MESSAGE_HEAD* pMessage);
UNS16 GetSercosIDAddress(UNS16 uwID, ST_SIGNAL* pSignal, BOOLEAN boReceive);
void CanCyclic();
void CanSendMessages(ST_MESSAGE_CONF* pConf);
void CanReceiveMessages(ST_MESSAGE_CONF* pConf);
// Prescaler field of a bit rate in kbit/s, 0 for a rate the layer does not know.
UNS16 CanPrescaler(UNS16 uwKbit);

// Converters of the application identifiers.
void ReadVelocity16(void* pv, UNS32* pul);
void WriteVelocity16(void* pv, UNS32* pul);
void ReadKelmoStatusWord(void* pv, UNS32* pul);
void WriteKelmoControlWord(void* pv, UNS32* pul);

}  // namespace ctlfw::wyn
