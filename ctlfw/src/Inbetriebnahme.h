// Commissioning functions: empty steps until they are built.
#pragma once

namespace ctlfw {

void GetCurrOffsets();
void FilterAnzeigewerte();
void CalcOffset();
void SwkCheck();
void InitRotorAusrichten();
void InitSwkCheck();

}  // namespace ctlfw
