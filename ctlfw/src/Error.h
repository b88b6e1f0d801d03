// Error FIFO: every error of ctlfw is reported here; sysfw reads the entries
// one by one through the command channel. Not a ring: at most four entries
// between two error resets, a fifth is dropped.
#pragma once
#include "common/types.h"

namespace ctlfw {

// Module numbers.
constexpr UNS16 AZ = 4, AW1 = 5, BAV = 13, SEEP = 22, SONDER_FKT = 40;
// Class bits; a class with 0x02 or 0x08 is a warning, every other an error.
constexpr UNS16 FATAL_ERROR = 0x01, WARNING_AW_MODUL = 0x02, ERROR_AW_MODUL = 0x04,
                WARNING_AZ_MODUL = 0x08, ERROR_AZ_MODUL = 0x10, KONFIG_FEHLER = 0x20;

struct ErrFifoElemItem {
  UNS16 uwModul;
  UNS16 uwClass;
  SGN32 slCode;
  SGN32 slInfo1;
  SGN32 slInfo2;
  SGN32 slInfo3;
  UNS32 ulZeit;
};
static_assert(sizeof(ErrFifoElemItem) == 24);

constexpr UNS16 ERR_FIFO_LEN = 4;

struct ErrFifoItem {
  UNS16 uwWrCnt;
  UNS16 uwRdCnt;
  ErrFifoElemItem List[ERR_FIFO_LEN];
};

extern ErrFifoItem ErrorFifo;

// Command-channel answer code of the error read-out.
constexpr UNS16 READ_ERR = 13;

void ErrorInit();
void WriteErrorFifo(UNS16 Modul, UNS16 Code, UNS16 Klasse, SGN32 Info, SGN32 I2, SGN32 I3);
void ReadError();

}  // namespace ctlfw
