#include "StateCharts/src/EncMemoryFct.h"

namespace ctlfw {

UNS16 uwMotorList[ENC_MEM_LIST_WORDS];
UNS16 uwUserList[ENC_MEM_LIST_WORDS];

// Both images are plain RAM lists: the words that a list write carries stay
// where it put them, and its end block is taken as done.
void InitMdbDataAdr() {}
void ClearMotorList() {
  uwMotorList[0] = 4;
  uwMotorList[1] = 4;
}
void ClearUserList() {
  uwUserList[0] = 4;
  uwUserList[1] = 4;
}
UNS16* ReadMotorList() { return uwMotorList; }
UNS16* ReadUserList() { return uwUserList; }
UNS16 WriteMotorList(const UN_PARA&) { return 0; }
UNS16 WriteUserList(const UN_PARA&) { return 0; }

EncBaseData_t* pEncBaseData;

// Any key of the block's high byte is accepted (older block layouts).
UNS16 CheckKeyGDB(UNS16 uw_key, UNS16 uw_typ) {
  if (uw_typ != 0) return (uw_key >> 8) == (ADB_SCHLUESSEL_2_00 >> 8) ? 0 : AWG_ERR_KEY1;
  return (uw_key >> 8) == (MDB_SCHLUESSEL_2_01 >> 8) ? 0 : AWG_ERR_KEY2;
}

void SetEncBaseData(EncBaseData_t* pEncBase) { pEncBaseData = pEncBase; }

}  // namespace ctlfw
