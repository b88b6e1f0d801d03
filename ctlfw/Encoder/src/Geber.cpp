#include "Encoder/src/Geber.h"

namespace ctlfw {

EncBaseData_t stEncBaseData_X130;
EncBaseData_t stEncBaseData_X131;
EncBaseData_t stEncBaseData_SLS;
UNS32 ulQepCntLatch;

void EncoderSystemInit() {}
void CalcEncData() {}
void ChkEncErr() {}

}  // namespace ctlfw
