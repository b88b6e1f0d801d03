// CoE emergencies (CoE service 1): the two senders the fieldbus layer uses.
// The SDO server itself comes with the CoE dictionary module.
#pragma once
#include "common/types.h"
#include "platform/netx51/esc.h"

namespace sysfw {

struct ST_COE_EMCY_DATA {
  UNS16 uwEmcyErrorCode;
  UNS08 ubErrorRegister;
  UNS08 stManSpecError[5];
};
static_assert(sizeof(ST_COE_EMCY_DATA) == 8);

void CoE_SendEmergency(const ST_COE_EMCY_DATA* pstEmcy);
void CoE_Send_Emergency(ESC_HANDLE hInterface, UNS16 usErrorCode, UNS08 bErrorRegister, const UNS08 abDiagData[5]);

}  // namespace sysfw
