#include "src/EfLogic.h"

namespace ctlfw {

void EfStateCheckFast() {}
void EfWdCnt() {}
void EfWdSetVal() {}
void EfInFilter() {}
void EfCheckStd() {}
void EfWatchdog() {}

}  // namespace ctlfw

namespace ctlfw {

void EfStateCheck(UNS16*, UNS16) {}

}  // namespace ctlfw
