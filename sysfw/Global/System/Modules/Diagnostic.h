// The Diagnostic module: every error report of the firmware lands here, is
// filed per error source, numbered and announced to subscribers.
#pragma once
#include <cstddef>

#include "Global/System/Modules/Modul.h"

namespace sysfw {

enum EN_DIAG_JOB : SGN16 {
  DIAG_WRITE_FIFO = 1,
  DIAG_ERR_RESET = 2,
  DIAG_READ_ERR_STACK = 3,
  DIAG_READ_ERR_STRINGS = 4,
  DIAG_READ_EVENT_STACK = 5,
  DIAG_WRITE_EVENT_STACK = 6,
};

enum EN_DIAG_ERR : SGN16 {
  DIAG_NO_ERR_MODUL = -10,
  DIAG_ERR_FIFO_VOLL = -11,
  DIAG_ERR_MAX_EVENT_CLIENTS = -12,
  DIAG_ERR_NO_EVENT_CLIENT = -13,
  DIAG_ERR_NO_FAULT_EVENT = -14,
};

constexpr UNS32 DIAG_EVENT_WRITE_ERROR_FIFO = 0;
constexpr UNS32 DIAG_EVENT_ERROR_RESET = 1;
constexpr UNS32 DIAG_EVENTS = 2;
// Kinds of the event history's records.
enum EN_DIAGSTACKTYP : UNS16 {
  DIAGSTACKTYP_SHL = 1,        // system start-up
  DIAGSTACKTYP_ERR = 2,        // error filed
  DIAGSTACKTYP_ERR_RESET = 3,  // error reset
  DIAGSTACKTYP_RESET = 4,      // software reset
  DIAGSTACKTYP_DB = 5,         // database event
  DIAGSTACKTYP_MAX = 6,
};

struct ST_ERROR_FIFO {
  UNS32 ulErrorNr;
  UNS32 ulModulNr;  // error source
  UNS32 ulErrorCode;
  UNS32 ulErrorClass;
  UNS32 ulInfo1;
  UNS32 ulInfo2;
  UNS32 ulInfo3;
  UNS32 ulAddress;
};
static_assert(sizeof(ST_ERROR_FIFO) == 32);

struct ST_ERROR_EVENT {
  UNS16 uwErrorClass;
  UNS16 uwReserve;
  ST_ERROR_FIFO stErrorFifo;
  UNS08 ubErrString[26];
};
static_assert(sizeof(ST_ERROR_EVENT) == 64);

struct ST_ERROR_STRING {
  UNS08 ubErrNr[4];
  UNS08 ubSrc[2];
  UNS08 ubErrString[26];
};
static_assert(sizeof(ST_ERROR_STRING) == 32);

struct ST_ERROR_EVENT_STRING {
  UNS08 ubData[64];
};
static_assert(sizeof(ST_ERROR_EVENT_STRING) == 64);

struct ST_ERROR_EVENT_CODE {
  UNS16 uwStringCode;
  UNS16 uwReserve;
};

union UN_ERROR_INFO {
  UNS16 uwErrorInfo;
};
struct ST_ERROR_NR_IN {
  UNS16 uwModulNr;
  UNS16 uwErrorCode;
};
struct ST_ERROR_NR_OUT {
  UN_ERROR_INFO unErrorInfo;
  UNS16 uwReserve;
};
struct ST_ERROR_BLOCK_IN {
  UNS16 uwErrorClass;
  UNS16 uwReserve;
};

union UN_MESSAGE_ERR {
  ST_ERROR_FIFO stErrorFifo[40];
  UN_ERROR_INFO unErrorInfo;
  ST_ERROR_NR_IN stErrorInfoIn;
  ST_ERROR_NR_OUT stErrorInfoOut;
  ST_ERROR_BLOCK_IN stErrorBlockIn;
  ST_ERROR_EVENT stErrorEvent;
  ST_ERROR_STRING stErrorString[40];
  ST_ERROR_EVENT_STRING stErrorEventString[20];
  ST_ERROR_EVENT_CODE stErrorEventCode;
  ST_EVENT_DATA stEventData;
  UNS08 ubData[1280];
};
static_assert(sizeof(UN_MESSAGE_ERR) == 1280);

struct ST_MESSAGE_DIAGNOSTIC {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UN_MESSAGE_ERR unData;
};
static_assert(sizeof(ST_MESSAGE_DIAGNOSTIC) == 1308);

// Event message to subscribers.
struct ST_MESSAGE_DIAG_EVENT {
  ST_MESSAGE_KOPF stKopf;
  ST_MESSAGE_JOB stJob;
  UNS32 ulEvent;
  ST_ERROR_EVENT stErrorEvent;
};
static_assert(sizeof(ST_MESSAGE_DIAG_EVENT) == 96);
static_assert(offsetof(ST_MESSAGE_DIAG_EVENT, stErrorEvent) == 32);
static_assert(offsetof(ST_MESSAGE_DIAG_EVENT, stErrorEvent.stErrorFifo) == 36);
static_assert(offsetof(ST_MESSAGE_DIAG_EVENT, stErrorEvent.ubErrString) == 68);

// Stored error record, also the error part of a history record.
struct ERROR_STRUCT {
  UNS16 uw_adr;
  UNS16 uw_res;
  UNS16 uw_modul;
  UNS16 uw_class;
  SGN32 sl_code;
  SGN32 sl_info1;
  SGN32 sl_info2;
  SGN32 sl_info3;
  UNS32 ul_zeit;  // sequence number since the last error reset, from 1
};
static_assert(sizeof(ERROR_STRUCT) == 28);

// Bytes of the event history in the parameter EEPROM: the index word of
// the slot the next record goes to, then 20 records of 40 bytes.
constexpr UNS32 DIAG_HISTORY_INDEX = 0x7000;
constexpr UNS32 DIAG_HISTORY_RECORDS = 20;
constexpr UNS32 DIAG_HISTORY_RECORD_BYTES = 40;
constexpr UNS32 DIAG_HISTORY_BYTES = 2 + DIAG_HISTORY_RECORDS * DIAG_HISTORY_RECORD_BYTES;
static_assert(DIAG_HISTORY_BYTES == 802);

// The history as lines (job 5), newest first, from the 802 bytes at
// DIAG_HISTORY_INDEX; at most DIAG_HISTORY_RECORDS lines, their count returned.
UNS32 DiagFormatHistory(const UNS08* pubArea, UNS16 uwLanguage, ST_ERROR_EVENT_STRING* pstLines);

// What the module did, for the report and tests.
struct ST_DIAG_COUNTERS {
  UNS32 ulHistoryWritten;   // records written to the ring
  UNS32 ulHistoryFiltered;  // records the event filter kept out
  UNS32 ulHistoryQueued;    // records that waited for a running write
  UNS32 ulHistoryDropped;   // queued records given up for newer ones
  UNS32 ulHistoryFailed;    // writes ended by a bad answer
  UNS32 ulCtlReports;       // entries of ctlfw's error FIFO filed
  UNS32 ulErrorResets;      // error resets carried out
  UNS32 ulParkMoves;
};
const ST_DIAG_COUNTERS& DiagCounters();
// No history record is being written or waits for the EEPROM.
bool DiagHistoryIdle();
// The status LEDs as driven last: lit or dark.
struct ST_DIAG_LEDS {
  bool boRed;
  bool boGreen;
};
ST_DIAG_LEDS DiagLeds();
// Published status word (33074 warning 0x01, 33076 second clock 0x8000, ...).
UNS16 DiagGetStatus();

// Diagnosis value of (source, code); the diagnosis number is bits 4-15.
UNS16 iGenerateErrorNr(UNS32 ulSource, UNS32 ulCode);
inline UNS16 DiagNumber(UNS32 ulSource, UNS32 ulCode) {
  return static_cast<UNS16>(iGenerateErrorNr(ulSource, ulCode) >> 4);
}

void QDX_Diagnostic(void* pvModulDir);

// Read-out for reports and tests: the current errors in arrival order
// (at most ulMax), and the module's counters.
UNS32 DiagReadCurrentErrors(ST_ERROR_FIFO* pstOut, UNS32 ulMax);
UNS16 DiagGetErrNr();
UNS16 DiagGetErrorClass();
UNS16 DiagGetSequence();
// The text of (source, code) in the language (0 German), padded with blanks
// to 25 characters and terminated; false when there is none.
bool DiagGetText(UNS32 ulSource, UNS32 ulCode, UNS16 uwLanguage, UNS08* pubOut);

}  // namespace sysfw
