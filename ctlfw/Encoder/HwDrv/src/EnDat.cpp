#include "Encoder/HwDrv/src/EnDat.h"

#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"

namespace ctlfw {

constinit ST_ENDAT st_endat = {};
constinit ST_ENDAT_RX_DATA* pstEndatRxData = nullptr;
UNS16 uwEndatRx[5];
UNS16 uwEndatTx[5];
constinit decltype(pfEndatPosTrans) pfEndatPosTrans = CallRet;
constinit decltype(pfEndatDataTrans) pfEndatDataTrans = CallRet;

void InitEndat() {}
void InitEndatAnalogKom() {}
void InitEndatAnalogLiw() {}
void EndatInterface() {}
void EndatCmdInterface() {}

}  // namespace ctlfw
