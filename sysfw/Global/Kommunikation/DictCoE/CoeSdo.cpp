#include "Global/Kommunikation/DictCoE/CoeSdo.h"

#include <cstring>

#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"

namespace sysfw {

namespace {
ESC_MBX_T stEmcyMbx;
}

// A 16-byte mailbox: header (length 10, type CoE), CoE header 0x1000, error
// code, error register, five manufacturer bytes. A refused put is lost.
void CoE_Send_Emergency(ESC_HANDLE, UNS16 usErrorCode, UNS08 bErrorRegister, const UNS08 abDiagData[5]) {
  OSSchedLock();
  std::memset(&stEmcyMbx, 0, 16);
  stEmcyMbx.stHeader.usLength = 10;
  stEmcyMbx.stHeader.bTypeCnt = MBX_TYPE_COE;
  WriteWord(&stEmcyMbx.abData[0], 0x1000);
  WriteWord(&stEmcyMbx.abData[2], usErrorCode);
  stEmcyMbx.abData[4] = bErrorRegister;
  std::memcpy(&stEmcyMbx.abData[5], abDiagData, 5);
  (void)TxMailboxQueuePut(&stEmcyMbx);
  OSSchedUnlock();
}

void CoE_SendEmergency(const ST_COE_EMCY_DATA* pstEmcy) {
  CoE_Send_Emergency(nullptr, pstEmcy->uwEmcyErrorCode, pstEmcy->ubErrorRegister, pstEmcy->stManSpecError);
}

}  // namespace sysfw
