/*
 * Ties the option's application to the interface record. ModHeader carries ModInit, which fills
 * the record with thin wrappers round the application's cycle functions, with its copy lists and
 * with ErrFifo, and last puts the application's blocks into their idle state. Errors enter through
 * Error as an index into ErrTableList plus one info word and stay until ClearError or InitError
 * resets the counts.
 */
#include "Options/OptionCore/src/OptionCore.h"

#include "Options/Pistaro/src/ApplMain.h"

namespace ctlfw::wyn {

// The header's check word: nothing in this build checks it.
constexpr UNS32 MOD_HEADER_CHKSUM = 0;

constinit const ModulHeader ModHeader = {
    {'u', 'M', 'o', 'd'}, {'W', 'Y', 'N', 'O', 'p', 't', 'i', 'o'}, 0, 0, ModInit, ModMainFct, ModRet, 0xFFFFFFFFu,
    MOD_HEADER_CHKSUM};

ErrFifoItem ErrFifo;

// Indices 0-5: initialisation errors (40/2), 6-12: run errors (40/3), info 1
// the error's number within its group.
constinit const ErrDataItem ErrTableList[13] = {{0, 5, 2, 0, 0}, {1, 5, 2, 1, 0}, {2, 5, 2, 2, 0},  {3, 5, 2, 3, 0},
                                                {4, 5, 2, 4, 0}, {5, 5, 2, 5, 0}, {6, 5, 3, 0, 0},  {7, 5, 3, 1, 0},
                                                {8, 5, 3, 2, 0}, {9, 5, 3, 3, 0}, {10, 5, 3, 4, 0}, {11, 5, 3, 5, 0},
                                                {12, 5, 3, 6, 0}};

void Empty() {}
void ModMainFct() {}
void ModRet() {}
void ModCycl250us() { Cycl250us(); }
void ModCycl1ms() { Cycl1ms(); }
void ModAsync() { CyclAsync(); }
void ModReset() { ResetAppl(); }

void ModInit(ModDataTransItem* p) {
  InitError();
  p->OptCycle250us = ModCycl250us;
  p->OptCycle1ms = ModCycl1ms;
  p->OptCycleAsync = ModAsync;
  p->OptReset = ModReset;
  p->pListIn250us = &OptListIn250us;
  p->pListOut250us = &OptListOut250us;
  p->pListIn1ms = &OptListIn1ms;
  p->pListOut1ms = &OptListOut1ms;
  p->pListInAsync = &OptListInAsync;
  p->pListOutAsync = &OptListOutAsync;
  p->pListPara = &OptListConst;
  p->pErrFifo = &ErrFifo;
  InitAppl();
}

void InitError() {
  ErrFifo.ErrCnt = 0;
  ErrFifo.ErrCntRd = 0;
  ErrFifo.pErrTable = ErrTableList;
  // Must equal the number of rows in ErrTableList.
  ErrFifo.MaxErrNo = 13;
  ErrFifo.pClearErr = ClearError;
}

// Appends at ErrCnt, so slots 0 to 7 fill in order and a ninth error is dropped. The slot is
// written before the count is raised.
void Error(UNS16 ErrIndex, UNS32 Info) {
  if (ErrFifo.ErrCnt > 7) return;  // full until the next error reset
  ErrFifo.ErrMsg[ErrFifo.ErrCnt] = {ErrIndex, Info};
  ErrFifo.ErrCnt = static_cast<UNS16>(ErrFifo.ErrCnt + 1);
}

void ClearError() {
  ErrFifo.ErrCnt = 0;
  ErrFifo.ErrCntRd = 0;
}

}  // namespace ctlfw::wyn
