#include "src/BaControl.h"

namespace ctlfw {

void Mst625() {}
void Dzr125() {}
void Liw250() {}
void Lr250() {}
void Mbeg1ms() {}
void FastParameter() {}

}  // namespace ctlfw

namespace ctlfw {

ST_PHASENSTROM stPhasenstrom;

}  // namespace ctlfw
