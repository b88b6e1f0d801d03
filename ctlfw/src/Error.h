// Error FIFO: every error of ctlfw is reported here; sysfw reads the entries
// one by one through the command channel. Not a ring: at most four entries
// between two error resets; a fifth is dropped, its status bit still set.
#pragma once
#include "common/ErrorSources.h"
#include "common/types.h"

namespace ctlfw {

// Module numbers, as ctlfw names the error sources (the class bits are in
// common/ErrorSources.h); a class with 0x02 or 0x08 is a warning, every other an error.
constexpr UNS16 AZ = ERR_SRC_AZ, AW1 = ERR_SRC_AW, BAV = ERR_SRC_BAV, SEEP = ERR_SRC_SEEP, SONDER_FKT = ERR_SRC_SFKT;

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
