#include "src/Inbetriebnahme.h"

namespace ctlfw {

ST_SWK_CHECK stSwkCheck;

void GetCurrOffsets() {}
void FilterAnzeigewerte() {}
void CalcOffset() {}
void SwkCheck() {}
void InitRotorAusrichten() {}
void InitSwkCheck() {}

}  // namespace ctlfw
