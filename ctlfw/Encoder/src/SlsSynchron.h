// Sensorless operation of synchronous motors: the observer's set-up, its
// 62.5 us evaluation and the inductance adaptation (empty until built).
#pragma once
#include "common/types.h"

namespace ctlfw {

struct EncBaseData_t;

struct ST_SLS_GL {
  UNS16 uwStatus;
};
extern ST_SLS_GL stSlsGl;

void SyncSlsInit();
void SyncSlsAuswertungPWMOff(EncBaseData_t* vp);
void AdaptLs();

}  // namespace ctlfw
