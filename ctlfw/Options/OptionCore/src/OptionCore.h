// The option module's side of the option interface: the module header the
// drive binds at start-up, the interface record the option fills (its cycle
// functions, its copy lists by data number, its error FIFO), and the
// option's small error FIFO. The option's own code lives in namespace wyn.
#pragma once
#include "common/types.h"

namespace ctlfw {

namespace wyn {
struct ErrFifoItem;
}

// One option-side entry of a copy list: data number, element of list-type
// data, the option's variable.
struct OptDataItem {
  UNS16 uwId;
  UNS16 uwListElement;
  void* pAdr;
};

struct OptListItem {
  UNS16 uwLen;
  const OptDataItem* pAdr;
};

typedef void (*PF_OPT_CYCLE)();

struct ModDataTransItem {
  PF_OPT_CYCLE OptCycle250us;
  PF_OPT_CYCLE OptCycle1ms;
  PF_OPT_CYCLE OptCycleAsync;
  PF_OPT_CYCLE OptReset;
  const OptListItem* pListIn250us;
  const OptListItem* pListOut250us;
  const OptListItem* pListIn1ms;
  const OptListItem* pListOut1ms;
  const OptListItem* pListInAsync;
  const OptListItem* pListOutAsync;
  const OptListItem* pListPara;
  wyn::ErrFifoItem* pErrFifo;
};

struct ModulHeader {
  char Kennung[4];
  char Name[8];
  UNS16 Flags;
  UNS16 Type;
  void (*Init)(ModDataTransItem*);
  void (*AsyncStep)();
  void (*GetInfo)();
  UNS32 Len;
  UNS32 ChkSum;
};
static_assert(sizeof(ModulHeader) == 36);

// Row of the option's error table: option error index -> drive error.
struct ErrDataItem {
  UNS16 ListNo;
  UNS16 ErrType;
  UNS16 ErrNo;
  UNS16 Info0;
  UNS16 Info1;
};

struct ErrMessageItem {
  UNS16 ErrIndex;
  UNS32 ErrInfo;
};

namespace wyn {

constexpr UNS16 ERR_FIFO_ENTRIES = 8;

// A linear buffer of 8 entries, emptied only as a whole.
struct ErrFifoItem {
  void (*pClearErr)();
  const ErrDataItem* pErrTable;
  UNS16 MaxErrNo;
  UNS16 ErrCnt;
  UNS16 ErrCntRd;
  ErrMessageItem ErrMsg[ERR_FIFO_ENTRIES];
};

extern const ModulHeader ModHeader;
extern ErrFifoItem ErrFifo;
extern const ErrDataItem ErrTableList[13];

void ModInit(ModDataTransItem* pInterface);
void ModCycl250us();
void ModCycl1ms();
void ModAsync();
void ModReset();
void ModMainFct();
void ModRet();
// The do-nothing cycle function of an inactive function block.
void Empty();

void InitError();
void Error(UNS16 ErrIndex, UNS32 Info);
void ClearError();

}  // namespace wyn

}  // namespace ctlfw
