#include "Encoder/src/Geber.h"

namespace ctlfw {

EncBaseData_t stEncBaseData_X130;
EncBaseData_t stEncBaseData_X131;
EncBaseData_t stEncBaseData_SLS;
UNS32 ulQepCntLatch;
ST_GEBER stGeber;

void EncoderSystemInit() {}
void CalcEncData() {}
void ChkEncErr() {}
UNS16 InitLage(SGN32*, UNS16) { return 0; }

}  // namespace ctlfw
