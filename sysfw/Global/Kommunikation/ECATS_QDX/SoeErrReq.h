// The fieldbus layer's error request (a one-place latch that the 1 ms slot
// posts to the Diagnostic module as source 141), the 1 ms work function and
// the RUN / ERR indicators of the 100 ms slot.
#pragma once
#include "common/types.h"

namespace sysfw {

enum ECAT_ESM_LED_TABLE_enum : UNS32 {
  ECAT_ESM_LED_OFF = 0,
  ECAT_ESM_LED_ON = 1,
  ECAT_ESM_LED_FLICKERING = 2,
  ECAT_ESM_LED_SINGLE_FLICKER = 3,
  ECAT_ESM_LED_BLINKING = 4,
  ECAT_ESM_LED_SINGLE_FLASH = 5,
  ECAT_ESM_LED_DOUBLE_FLASH = 6,
};
extern UNS32 g_ulErrLendCtrl;
extern UNS16 uwIndicatorCnt;
extern UNS16 uwStateLedCnt;

constexpr UNS32 SOE_ERR_SOURCE = 141;

// SoE_ErrReq is declared with the option interface (Global/Optionen/OptIf.h).
void SoE_ErrReqHandler();
void SoE_ConvertAlStatusCodeToErrReq(UNS16 uwCode);
void Esc_SetErrorLed(UNS32 ulPattern);
void SoE_Async(void* pvArg);
void SoE_Indicator(void* pvArg);

// What the error requests did (for the board's report).
struct ST_SOE_ERR_RECORD {
  UNS16 uwErrClass;
  UNS16 uwErrNr;
  UNS16 uwInfo1;
  UNS16 uwInfo2;
  UNS16 uwInfo3;
};
constexpr UNS32 SOE_ERR_RECORDS = 16;
struct ST_SOE_ERR_COUNT {
  UNS32 ulLatched;
  UNS32 ulDropped;
  UNS32 ulPosted;
  // The last requests posted, oldest first from astPosted[ulPosted % 16].
  ST_SOE_ERR_RECORD astPosted[SOE_ERR_RECORDS];
};
extern ST_SOE_ERR_COUNT stSoeErrCount;

}  // namespace sysfw
