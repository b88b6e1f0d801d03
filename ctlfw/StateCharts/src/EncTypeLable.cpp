#include "StateCharts/src/EncTypeLable.h"

#include "Encoder/src/AbsGeber.h"
#include "StateCharts/src/EncMemoryFct.h"

namespace ctlfw {

ENC_MEM EncMem;

// Without the Hiperface data-field jobs a pass finds no slot for the label:
// it ends with that error and answers the initialisation.
void EncTypeLableDoStep() {
  if (EncMem.uwStart != 1) return;
  EncMem.uwError = ENC_MEM_ERROR_KOMST_1;
  if (pEncBaseData != nullptr) AntwInit(pEncBaseData);
  EncMem.uwStart = 3;
}

}  // namespace ctlfw
