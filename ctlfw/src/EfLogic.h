// Power-stage enable logic and link-alive supervision: the safety circuit's
// enable inputs (EFL PC14, EFH PC15, WIF PE7), the gate drivers' feedback
// (HDH PE4, HDL PE3, high = in order) and the enable output PE2 (set = power
// stage disabled); Q_EF tells sysfw that the hardware path is enabled.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EfFilterItem {
  UNS16 uwCntEfl, uwCntEfh, uwCntWif;
  UNS16 uwEfl, uwEfh, uwWif;  // filtered states 0/1
};
struct EfStateChkItem {
  UNS16 uwCntHdl, uwCntHdh, uwCntHdx;
  UNS16 uwErr;  // bit 0: the fast feedback check has fired
};
struct EfChkItem {
  UNS16 uwErrCnt;  // 5 ms steps of an inconsistent input state
};
struct EfWdItem {
  UNS16 uwWdVal;     // set by every completed link transfer
  UNS16 uwWdCnt;     // 125 us ticks
  UNS16 uwWdCntOld;  // tick count at the last check
};

extern EfFilterItem EfFilter;
extern EfStateChkItem EfStateChk;
extern EfChkItem EfChk;
extern EfWdItem EfWd;

// Debounce of one input: 10 steps set before the output is 1, counted back
// down to 0 before it is 0.
void EfSigFilter(UNS16 uwIn, UNS16* puwOut, UNS16* puwCnt);
void EfInFilter();                                 // 1 ms
void EfStateCheckFast();                           // 62.5 us
void EfStateCheck(UNS16* puwErr, UNS16 uwErrBit);  // 1 ms
void EfCheckStd();                                 // 5 ms
void InitFastHdxChk();
UNS16 GetHdxInfo();
// The link-alive mark, set by the link after every completed transfer.
void EfWdSetVal();
void EfWdCnt();     // 125 us
bool EfWatchdog();  // background loop: true when the pass did anything

}  // namespace ctlfw
