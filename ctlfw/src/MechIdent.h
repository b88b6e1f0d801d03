// Mechanics identification (load inertia and friction from blocks of 1 ms
// samples) and the torque-constant adaptation shown as P-0-1351.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct AdapKtItem {
  SGN32 sla, slb, slc, sld;
  SGN64 sllKt;     // present estimate
  UNS16 uwKScale;  // display scale (1000)
};
extern AdapKtItem AdapKt;

void MechData();
void MechAdapt();
void KtAdapInit();
void MechAdaptInit();
// The torque constant from the filtered q voltage, the q current and the
// speed set value (1 ms, at the end of the display filter).
void KtAdap(SGN16 swUq, SGN16 swIq, SGN32 slN);

}  // namespace ctlfw
