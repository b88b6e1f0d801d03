// The bus option interface as the kernel calls it.
#pragma once
#include "common/types.h"

namespace sysfw {

enum EN_ETH_TYPE : UNS32 { ETHER_NONE = 0, ETHER_ETC = 1, ETHER_VRN = 2 };
extern EN_ETH_TYPE eEthType;
extern BOOLEAN boBusInitialized;

enum EN_OPTION_FUNC : UNS32 {
  EN_OPT_VERSION = 1000,
  EN_OPT_DATA_EXCHANGE = 1001,
  EN_OPT_PFINIT = 1002,
  EN_OPT_PFCOPY_IN = 1003,
  EN_OPT_PFCOPY_OUT = 1004,
};

SGN16 OptIfInit();
SGN16 iSetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen);
UNS08 VaranInit();
UNS08 SoE_ErrReq(UNS16 uwErrorClass, UNS08 ubErrorNr, UNS16 uwAddInfo1, UNS16 uwAddInfo2, UNS16 uwAddInfo3);

}  // namespace sysfw
