#include "src/Inbetriebnahme.h"

namespace ctlfw {

void GetCurrOffsets() {}
void FilterAnzeigewerte() {}
void CalcOffset() {}
void SwkCheck() {}
void InitRotorAusrichten() {}
void InitSwkCheck() {}

}  // namespace ctlfw
