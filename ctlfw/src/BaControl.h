// Control-system slice wrappers and the fast parameters of the service blocks.
#pragma once
#include "common/types.h"

namespace ctlfw {

void Mst625();
void Dzr125();
void Liw250();
void Lr250();
void Mbeg1ms();
void FastParameter();

// Phase currents of the last 250 us slice (sign-extended A/D results 0-2).
struct ST_PHASENSTROM {
  SGN32 slU;
  SGN32 slV;
  SGN32 slW;
};
extern ST_PHASENSTROM stPhasenstrom;

}  // namespace ctlfw
