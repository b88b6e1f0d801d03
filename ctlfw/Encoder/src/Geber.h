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

void EncoderSystemInit();
void CalcEncData();
void ChkEncErr();

}  // namespace ctlfw
