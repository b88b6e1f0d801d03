// The Application module: the coupling of sysfw to the vehicle application
// in the control processor. Enabled by bit 16 of P-0-0133, it multiplexes
// the latest error and a status word into the SC1 control block every
// 250 us, takes the vehicle's control word and bits from P-0-0408/P-0-0409,
// switches the drive enable on and off from them every 10 ms, asks for
// error resets and checks the vehicle user list P-0-0030.
#pragma once
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Modul.h"

namespace sysfw {

constexpr UNS32 APPL_START_BIT = 0x10000;    // P-0-0133 bit 16
constexpr UNS32 APPL_ERROR_CLASSES = 0x335;  // classes that are errors for the vehicle
constexpr UNS32 APPL_WARNING_CLASSES = 0x00A;
constexpr SGN32 APPL_STANDSTILL = 49999;  // |S-0-0040| up to this is standstill
constexpr UNS16 APPL_CW_ERROR_RESET = 0x1000;
constexpr UNS16 APPL_CW_ENABLE = 0xE000;  // bits 0x2000, 0x4000, 0x8000 all set
constexpr SGN16 APPL_START_DELAY = 30;    // 10 ms calls before the enable logic runs
constexpr UNS32 APPL_RETRY_MS = 500;      // a held condition repeats its job at most this often
constexpr UNS32 APPL_ERROR_FIFO = 20;
constexpr UNS32 APPL_USER_LIST_WORDS = 11;

// Elements 0 .. 10 of the vehicle user list P-0-0030.
union UN_USER_LIST_1 {
  UNS16 uwParam[APPL_USER_LIST_WORDS];
  struct {
    SGN16 swPedalChoice;
    SGN16 swDCup;
    SGN16 swDCdown;
    SGN16 swInverterTempMaxTorque;
    SGN16 swInverterTempMinTorque;
    SGN16 swDCUpfirst;
    SGN16 swIGBTTempMaxTorque;
    SGN16 swIGBTTempMinTorque;
    SGN16 swDCdownfirst;
    SGN16 swMotorTempMaxTorque;
    SGN16 swMotorTempMinTorque;
  } st;
};
static_assert(sizeof(UN_USER_LIST_1) == 22);
typedef UN_USER_LIST_1 ST_APPL_FIX_DATA;

struct ST_DIAG_APPL {
  UN_USER_LIST_1* puwINUserList1;
  UNS16 uwError;  // bit 0, bit 1: the two plausibility groups reported
};

struct ST_MODUL_GRAPH {
  UNS16* puwINControlWord;
  BOOLEAN* pboINErrorAppl;
  BOOLEAN* pboINWarningAppl;
  void* pslNIst;  // live S-0-0040
  UNS16* puwINP2Bits;
  void* puwINBinInput;  // live P-0-1332
  SGN16 swZaehler;
  SGN16 swZustandIstWert;
  BOOLEAN boRFFirst;  // the drive has been enabled once
  SGN16 swError;      // 12 after an allocation failure was reported
};

struct ST_P2_INTERFACE {
  void* puwINP2Index;  // live P-0-0408
  void* pulINP2Value;  // live P-0-0409
  UNS32* pulINErrorCode;
  UNS32* pulINErrorInfo1;
  UNS32* pulINErrorInfo2;
  UNS32* pulINErrorInfo3;
  BOOLEAN* pboINErrorAppl;
  BOOLEAN* pboINWarningAppl;
  void* puwINBinInput;
  UNS16 uwOUTP2Index;
  UNS32 ulOUTP2Value;
  UNS16 uwOUTControlWord;
  UNS16 uwOUTP2Bits;
  UNS16 uwIndex;  // multiplex index 0 .. 4
};

// A job the 10 ms function sends while its condition holds: once when it
// turns true, then at most every retry interval.
struct ST_APPL_SEND {
  BOOLEAN boHeld;
  UNS32 ulLastMs;
  UNS32 ulSent;
};

struct ST_APPLICATION {
  ST_MODUL_DATA stModul;
  BOOLEAN boApplStart;
  BOOLEAN boErrorAppl;
  BOOLEAN boWarningAppl;
  BOOLEAN boBootOK;
  UNS16 uwIdx;  // row of the table walks at Init
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstServiceEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstInverterOnGraphEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
  ST_MODUL_DIRECTORY_ENTRY* pstWaitFor;  // addressee of the request in flight
  ST_ERROR_FIFO stErrorFifo[APPL_ERROR_FIFO];
  UNS16 uwErrorCnt;
  UNS32 ulErrorCode, ulErrorInfo1, ulErrorInfo2, ulErrorInfo3;
  ST_APPL_FIX_DATA stFixData;
  ST_DIAG_APPL stDiag;
  ST_MODUL_GRAPH stModulGraph;
  ST_P2_INTERFACE stP2Interface;
  UNS32 ulRetryMs;  // setting: APPL_RETRY_MS
  ST_APPL_SEND stSendReset, stSendOn, stSendOff;
};
extern ST_APPLICATION stApplication;

void QDX_Application(void* pvModulDir);
void iAppl10ms(void* pvArg);
void iAppl250us(void* pvArg);

}  // namespace sysfw
