#include "Global/Optionen/OptIf.h"

#include "Global/System/Data/globdat.h"

namespace sysfw {

EN_ETH_TYPE eEthType;
BOOLEAN boBusInitialized;

namespace {
struct ST_OPT_ERR_REQ {
  BOOLEAN boPending;
  UNS16 uwErrorClass;
  UNS08 ubErrorNr;
  UNS16 uwAddInfo[3];
};
ST_OPT_ERR_REQ stOptErrReq;
}  // namespace

// No bus option is fitted yet: the option table holds no identifier, so
// the interface starts with nothing to select.
SGN16 OptIfInit() { return 0; }

SGN16 iSetData(EN_OPTION_FUNC enOptionFunc, void* pvData, UNS16 uwDataLen) {
  (void)uwDataLen;
  switch (enOptionFunc) {
    case EN_OPT_VERSION: return 0;
    case EN_OPT_DATA_EXCHANGE: stApi.boDataExchange = *static_cast<const UNS32*>(pvData); return 0;
    case EN_OPT_PFINIT: stApi.pfOptInit = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
    case EN_OPT_PFCOPY_IN: stApi.pfOptCopySoll = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
    case EN_OPT_PFCOPY_OUT: stApi.pfOptCopyIst = reinterpret_cast<PF_OPT_HOOK>(pvData); return 0;
  }
  return -1;
}

// Without the VARAN client nothing starts.
UNS08 VaranInit() { return 0; }

UNS08 SoE_ErrReq(UNS16 uwErrorClass, UNS08 ubErrorNr, UNS16 uwAddInfo1, UNS16 uwAddInfo2, UNS16 uwAddInfo3) {
  if (stOptErrReq.boPending) return 0;
  stOptErrReq = {1, uwErrorClass, ubErrorNr, {uwAddInfo1, uwAddInfo2, uwAddInfo3}};
  return 1;
}

}  // namespace sysfw
