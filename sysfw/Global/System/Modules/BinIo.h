// What the BinaryInput and BinaryOutput modules show a service tool: their
// Init, the filtered input word P-0-1332, the output word P-0-1352, the bits
// of each port in use and a pending bus-failure mask.
#pragma once
#include "common/types.h"

namespace sysfw {

struct ST_BIN_IO_STATE {
  BOOLEAN boInputInit;
  BOOLEAN boOutputInit;
  BOOLEAN boMaskTrue;  // a bus failure is pending: the pins may show P-0-1434
  UNS16 uwInputWord;   // P-0-1332
  UNS16 uwOutputWord;  // P-0-1352
  UNS16 uwInUse;       // bits of the input port with a function
  UNS16 uwOutUse;      // bits of the output port in use
};

void BinInputState(ST_BIN_IO_STATE* pst);
// The control bits that binary inputs of code 33906, 33909 and 33910 drive.
UNS32 BinControlBitsInUse();
void BinOutputState(ST_BIN_IO_STATE* pst);

}  // namespace sysfw
