// Encoder type label: reads the electronic type label of a Hiperface encoder
// without a drive data block. Its exchange record with the initialisation
// dialogue; the reading itself comes with the Hiperface data fields.
#pragma once
#include "common/types.h"

namespace ctlfw {

struct ENC_MEM {
  UNS16 uwError;
  UNS16 uwStart;  // 0 idle, 1 start requested, 2 running, 3 ended with error
};
extern ENC_MEM EncMem;
constexpr UNS16 ENC_MEM_ERROR_KOMST_1 = 2;

void EncTypeLableDoStep();

}  // namespace ctlfw
