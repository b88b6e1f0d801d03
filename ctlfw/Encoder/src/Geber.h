// Encoder configuration and evaluation: the records the slices hand to the
// evaluation functions and the entry points, until the evaluation is built.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t {
  UNS32 ulPosition;
};

extern EncBaseData_t stEncBaseData_X130;
extern EncBaseData_t stEncBaseData_X131;
extern EncBaseData_t stEncBaseData_SLS;

// TIM5 counter latched by DMA1 stream 4 at TIM3 compare 1 (count 5184).
extern UNS32 ulQepCntLatch;

// The commutation angle of the motor encoder (UNS16, 65536 per turn).
struct ST_GEBER {
  UNS16 uwKomm;
};
extern ST_GEBER stGeber;

void EncoderSystemInit();
// Initialises the absolute position of position use Inst: 0 done, 1 busy,
// more: failed with the cause in *pslInfo.
UNS16 InitLage(SGN32* pslInfo, UNS16 Inst);
void CalcEncData();
void ChkEncErr();

}  // namespace ctlfw
