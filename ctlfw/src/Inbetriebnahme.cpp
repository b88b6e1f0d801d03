#include "src/Inbetriebnahme.h"

namespace ctlfw {

ST_SWK_CHECK stSwkCheck;
ST_ROTPOS st_rotpos;

UNS16 RotorAusrichten() {
  st_rotpos.uw_offset = 0;
  return 0;
}
UNS16 RotorAusrichtenBewegArm() {
  st_rotpos.uw_offset = 0;
  return 0;
}

void GetCurrOffsets() {}
void FilterAnzeigewerte() {}
void CalcOffset() {}
void SwkCheck() {}
void InitRotorAusrichten() {}
void InitSwkCheck() {}

}  // namespace ctlfw
