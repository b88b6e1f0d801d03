// The fault record kept over a reset, its report at start-up, and the empty
// functions that absent features' function pointers point to.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

// Fatal-fault record in the RAM area that start-up neither copies nor zeroes.
struct ST_PROTECTED {
  UNS16 uwSystemError;  // 1 = a fault was recorded
  UNS16 uwErrorNumber;  // 10 when written
  UNS16 uwErrorInfo;    // 2..6 slice overrun, 10..13 fault exception
  SGN32 slTest1, slTest2, slTest3, slTest4;
  SGN32 slSave1_1, slSave2_1, slSave3_1, slSave4_1;
  SGN32 slSave1_2, slSave2_2, slSave3_2, slSave4_2;
};
static_assert(sizeof(ST_PROTECTED) == 56);

extern ST_PROTECTED stProtected;

// Places recorded in uwErrorInfo.
constexpr UNS16 PROT_ERROR_NUMBER = 10;
constexpr UNS16 PROT_INFO_62US = 2, PROT_INFO_125US = 3, PROT_INFO_250US = 4, PROT_INFO_1MS = 5, PROT_INFO_5MS = 6,
                PROT_INFO_HARDFAULT = 10, PROT_INFO_MEMMANAGE = 11, PROT_INFO_BUSFAULT = 12, PROT_INFO_USAGEFAULT = 13;

void SystemErr();

void CallRet();
UNS16 CallRet1(SGN32 slArg, UNS16 uwArg);
void NoEncFct(EncBaseData_t* pstEnc);

}  // namespace ctlfw
