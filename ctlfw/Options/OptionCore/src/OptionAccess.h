// The drive's side of the option interface: binds the option through its
// module header, builds copy lists between drive data and option data by
// data number, steps the option in the 250 us and 1 ms slices and the
// background loop (only with bit 16 of ID 32901), redirects control inputs
// to the option's setpoint record and turns option errors into drive errors.
#pragma once
#include "Options/OptionCore/src/OptionCore.h"
#include "common/types.h"

namespace ctlfw {

// Drive-side entry of a data list: 1 16-bit value, 2 32-bit value, 3 16-bit
// element uwListElement of an array, 4 32-bit value at element uwListElement.
struct SysDataItem {
  UNS16 uwId;
  void* pAdr;
  UNS16 uwTyp;
};
constexpr UNS16 SYS_TYP_16 = 1, SYS_TYP_32 = 2, SYS_TYP_ELEM16 = 3, SYS_TYP_ELEM32 = 4;
constexpr UNS16 SYS_DATA_END = 0xFFFF;

// The option's setpoints and limits, where SwitchOutput points control inputs.
struct OptionCtrlDataItem {
  SGN32 slXset, slAccSet, slNset, slNsetAdd, slNlimPos, slNlimNeg;
  SGN16 swTorqSet, swTorqSetAdd, swTorqLimPos, swTorqLimNeg;
};
extern OptionCtrlDataItem OptionCtrlData;

extern UNS32 ulGlobalDummy;
extern const ModulHeader* ModHeaderInst;
extern ModDataTransItem OptModInterface;
extern const SysDataItem SysDataListIn[];
extern const SysDataItem SysDataListOut[];
extern const SysDataItem SysDataListConst[];

// Copy lists: pairs of (option, drive) word addresses and their counts.
constexpr UNS16 OPT_CAP_IN = 32, OPT_CAP_OUT = 16, OPT_CAP_CONST = 64;
struct OptCopyList {
  UNS16 uwSize;
  UNS16* apuwOpt[OPT_CAP_CONST];
  UNS16* apuwSys[OPT_CAP_CONST];
};
extern OptCopyList stOptIn250us, stOptOut250us, stOptIn1ms, stOptOut1ms, stOptInAsync, stOptOutAsync, stOptConst;

void OptBaseInit();
UNS16 OptInitCopyList(UNS16** apuwOpt, UNS16** apuwSys, UNS16 uwCapacity, const OptListItem* pOptList,
                      const SysDataItem* pSysList);
void OptDoStep250us();
void OptDoStep1ms();
// Background pass: true when it did anything (an option is active).
bool OptDoStepAsync();
// Drive initialisation, step 0: the option's outputs (or the link blocks
// when no option is active) become the control inputs.
void OptConnect();
// Drive initialisation, last step: constants to the option, its reset.
void OptReset();
void SwitchOutput(const OptListItem* pList);
UNS16 OptErrorRead(wyn::ErrFifoItem* pFifo);
// The drive's error reset empties the option's error FIFO.
void OptClearError();

}  // namespace ctlfw
