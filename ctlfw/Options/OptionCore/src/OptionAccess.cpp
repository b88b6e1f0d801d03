/*
 * Exchanges data with the option through lists of 16-bit word addresses that are resolved once
 * from data numbers, so that a cyclic step is a plain copy in, a call and a copy out. OptBaseInit
 * has to run first, because the copy lists and the option's entry points come from it. OptConnect
 * then points the control inputs at OptionCtrlData, which the output copies fill, and OptReset
 * hands over the constants before the option is reset. While the option is not active its steps
 * return without copying.
 */
#include "Options/OptionCore/src/OptionAccess.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysCamModules.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysVorst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "src/AccessTbl.h"
#include "src/Parameter.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Temperature.h"

namespace ctlfw {

// Target of data number 0 and of unused list slots, so that these have a valid address to read or
// write.
UNS32 ulGlobalDummy;
OptionCtrlDataItem OptionCtrlData;
const ModulHeader* ModHeaderInst;
ModDataTransItem OptModInterface;
OptCopyList stOptIn250us, stOptOut250us, stOptIn1ms, stOptOut1ms, stOptInAsync, stOptOutAsync, stOptConst;

namespace {

constexpr UNS32 OPTION_ACTIVE = 1u << 16;  // ID 32901, global service bits
bool OptionActive() { return (stParameter.ulId32901 & OPTION_ACTIVE) != 0; }

// What the option reads as constants: the address of the CAN description
// and of the access table.
UNS16* const puwId34091 = stParameter.uwId34091;
// The table needs the address of a variable that holds the pointer: copying two words from there
// gives the option the pointer itself, not the data behind it.
const void* const pvAccessTbl = AccessTbl;

// An empty list copies nothing, which is also how a list that could not be built behaves.
void Copy(const OptCopyList& l, bool toOption) {
  for (UNS16 i = 0; i < l.uwSize; ++i) {
    if (toOption)
      *l.apuwOpt[i] = *l.apuwSys[i];
    else
      *l.apuwSys[i] = *l.apuwOpt[i];
  }
}

UNS16 Build(OptCopyList& l, UNS16 cap, const OptListItem* p, const SysDataItem* s) {
  l.uwSize = OptInitCopyList(l.apuwOpt, l.apuwSys, cap, p, s);
  return l.uwSize;
}

}  // namespace

// The link blocks by their rows (constant addresses); the power stage's and
// the motor's temperature from the thermal model.
constinit const SysDataItem SysDataListIn[] = {
    {0, &ulGlobalDummy, SYS_TYP_32},
    {1, &uwEmpfData[SPI_BLOCK_RT].stRt.slXset, SYS_TYP_32},
    {2, &uwEmpfData[SPI_BLOCK_RT].stRt.slAccSet, SYS_TYP_32},
    {3, &uwEmpfData[SPI_BLOCK_RT].stRt.slNset, SYS_TYP_32},
    {4, &uwEmpfData[SPI_BLOCK_RT].stRt.slNsetAdd, SYS_TYP_32},
    {5, &uwEmpfData[SPI_BLOCK_SC2].stSc2.slNlimPos, SYS_TYP_32},
    {6, &uwEmpfData[SPI_BLOCK_SC2].stSc2.slNlimNeg, SYS_TYP_32},
    {7, &uwEmpfData[SPI_BLOCK_RT].stRt.swTorqSet, SYS_TYP_16},
    {8, &uwEmpfData[SPI_BLOCK_RT].stRt.swTorqAdd, SYS_TYP_16},
    {9, &uwEmpfData[SPI_BLOCK_SC2].stSc2.swTorqLimPos, SYS_TYP_16},
    {10, &uwEmpfData[SPI_BLOCK_SC2].stSc2.swTorqLimNeg, SYS_TYP_16},
    {11, &stParameter.uwId33300, SYS_TYP_16},
    {12, &stParameter.uwId33301, SYS_TYP_16},
    {13, &stParameter.uwId33302, SYS_TYP_16},
    {14, &stParameter.uwId33303, SYS_TYP_16},
    {15, &FormalPar.uwId33101, SYS_TYP_16},
    {16, &FormalPar.uwId33102, SYS_TYP_16},
    {17, &TemperatureGl.swTempItk, SYS_TYP_16},
    {18, &TemperatureGl.swTempIte, SYS_TYP_16},
    {19, &FormalPar.swId34215, SYS_TYP_16},
    {20, &uwSendData[SPI_BLOCK_RT].stRt.slNact, SYS_TYP_32},
    {21, &stSysMst.uwDcVolt, SYS_TYP_16},
    {22, &SysMst[0].Out.IdIst, SYS_TYP_16},
    {23, &SysMst[0].Out.IqIst, SYS_TYP_16},
    {24, &uwSendData[SPI_BLOCK_RT].stRt.swTorqAct, SYS_TYP_16},
    {25, &uwEmpfData[SPI_BLOCK_SC1].stSc1.uwReserve[4], SYS_TYP_16},
    {26, &uwEmpfData[SPI_BLOCK_SC1].stSc1.uwReserve[5], SYS_TYP_32},
    {SYS_DATA_END, nullptr, 0},
};

// Numbers 1 to 10 end in OptionCtrlData and take effect only through the pointers set by
// SwitchOutput, which uses the same numbers. From 11 on the values go directly into the
// parameters.
constinit const SysDataItem SysDataListOut[] = {
    {0, &ulGlobalDummy, SYS_TYP_32},
    {1, &OptionCtrlData.slXset, SYS_TYP_32},
    {2, &OptionCtrlData.slAccSet, SYS_TYP_32},
    {3, &OptionCtrlData.slNset, SYS_TYP_32},
    {4, &OptionCtrlData.slNsetAdd, SYS_TYP_32},
    {5, &OptionCtrlData.slNlimPos, SYS_TYP_32},
    {6, &OptionCtrlData.slNlimNeg, SYS_TYP_32},
    {7, &OptionCtrlData.swTorqSet, SYS_TYP_16},
    {8, &OptionCtrlData.swTorqSetAdd, SYS_TYP_16},
    {9, &OptionCtrlData.swTorqLimPos, SYS_TYP_16},
    {10, &OptionCtrlData.swTorqLimNeg, SYS_TYP_16},
    {11, &FormalPar.slId34217, SYS_TYP_32},
    {12, &FormalPar.slId34218, SYS_TYP_32},
    {13, &FormalPar.slId34219, SYS_TYP_32},
    {14, &FormalPar.slId34220, SYS_TYP_32},
    {15, &FormalPar.slId33176, SYS_TYP_32},
    {16, &FormalPar.slId33177, SYS_TYP_32},
    {17, &FormalPar.slId33178, SYS_TYP_32},
    {18, &FormalPar.slId33179, SYS_TYP_32},
    {SYS_DATA_END, nullptr, 0},
};

// Copied by OptReset and not in the cyclic steps, so a parameter changed later reaches the option
// with the next OptReset.
constinit const SysDataItem SysDataListConst[] = {
    {0, &ulGlobalDummy, SYS_TYP_32},
    {1, &stParameter.uwId34221, SYS_TYP_16},
    {2, &stParameter.uwId34222, SYS_TYP_16},
    {3, &stParameter.swId34223, SYS_TYP_16},
    {4, &stParameter.ulId34224, SYS_TYP_32},
    {5, &stParameter.ulId34225, SYS_TYP_32},
    {6, &stParameter.swId82, SYS_TYP_16},
    {7, &stParameter.swId83, SYS_TYP_16},
    {8, stParameter.uwId32798, SYS_TYP_ELEM16},
    {9, &stParameter.ulId110, SYS_TYP_32},
    {10, &stParameter.uwId111, SYS_TYP_16},  // a 16-bit parameter here
    {11, &stParameter.uwId114, SYS_TYP_16},
    {12, &stParameter.uwId32999, SYS_TYP_16},
    {13, &stParameter.uwId32771, SYS_TYP_16},
    {14, &stParameter.ulId113, SYS_TYP_32},
    {15, const_cast<UNS16**>(&puwId34091), SYS_TYP_ELEM32},
    {16, &stParameter.uwId33300, SYS_TYP_16},
    {17, &stParameter.uwId33301, SYS_TYP_16},
    {18, &stParameter.uwId33302, SYS_TYP_16},
    {19, &stParameter.uwId33303, SYS_TYP_16},
    {20, const_cast<const void**>(&pvAccessTbl), SYS_TYP_ELEM32},
    {SYS_DATA_END, nullptr, 0},
};

// Returns the number of word pairs, or 0 if the list is too long or holds an unknown number or
// type. One bad entry voids the whole list: pairs already written stay in the arrays, but the
// caller's size of 0 keeps them from being used.
UNS16 OptInitCopyList(UNS16** apuwOpt, UNS16** apuwSys, UNS16 uwCapacity, const OptListItem* pOptList,
                      const SysDataItem* pSysList) {
  // An entry can take two words, so half the capacity is the limit whatever the types are: 16
  // words admit 8 entries, even if all of them are 16-bit values.
  if (pOptList->uwLen > uwCapacity / 2) return 0;
  for (UNS16 i = 0; i < uwCapacity; ++i) {
    apuwOpt[i] = reinterpret_cast<UNS16*>(&ulGlobalDummy);
    apuwSys[i] = reinterpret_cast<UNS16*>(&ulGlobalDummy);
  }
  if (pOptList->uwLen == 0) return 0;
  UNS16 n = 0;
  for (UNS16 e = 0; e < pOptList->uwLen; ++e) {
    const OptDataItem& o = pOptList->pAdr[e];
    const SysDataItem* s = pSysList;
    // The match is tested before the end mark. An option entry numbered 0xFFFF would thus match
    // the end mark itself, whose type 0 leads to the default branch and returns 0.
    while (s->uwId != o.uwId) {
      if (s->uwId == SYS_DATA_END) return 0;
      ++s;
    }
    UNS16* po = static_cast<UNS16*>(o.pAdr);
    UNS16* ps = static_cast<UNS16*>(s->pAdr);
    switch (s->uwTyp) {
      case SYS_TYP_16:
        apuwOpt[n] = po;
        apuwSys[n++] = ps;
        break;
      // A 32-bit value takes two consecutive pairs; the word order is kept, so both sides must
      // store it alike.
      case SYS_TYP_32:
        apuwOpt[n] = po;
        apuwSys[n++] = ps;
        apuwOpt[n] = po + 1;
        apuwSys[n++] = ps + 1;
        break;
      case SYS_TYP_ELEM16:
        apuwOpt[n] = po;
        apuwSys[n++] = ps + o.uwListElement;
        break;
      case SYS_TYP_ELEM32:
        apuwOpt[n] = po;
        // The element counts 16-bit words, as ps is a word pointer: element 4 copies words 4 and
        // 5.
        apuwSys[n++] = ps + o.uwListElement;
        apuwOpt[n] = po + 1;
        apuwSys[n++] = ps + o.uwListElement + 1;
        break;
      default: return 0;
    }
  }
  return n;
}

// Init must come before the builds, as the list pointers are taken from the interface it is given.
// The results are not checked: a list that fails stays empty while the others work.
void OptBaseInit() {
  ModHeaderInst = &wyn::ModHeader;
  ModHeaderInst->Init(&OptModInterface);
  const ModDataTransItem& m = OptModInterface;
  Build(stOptIn250us, OPT_CAP_IN, m.pListIn250us, SysDataListIn);
  Build(stOptOut250us, OPT_CAP_OUT, m.pListOut250us, SysDataListOut);
  Build(stOptIn1ms, OPT_CAP_IN, m.pListIn1ms, SysDataListIn);
  Build(stOptOut1ms, OPT_CAP_OUT, m.pListOut1ms, SysDataListOut);
  Build(stOptInAsync, OPT_CAP_IN, m.pListInAsync, SysDataListIn);
  Build(stOptOutAsync, OPT_CAP_OUT, m.pListOutAsync, SysDataListOut);
  Build(stOptConst, OPT_CAP_CONST, m.pListPara, SysDataListConst);
}

void OptDoStep250us() {
  if (!OptionActive()) return;
  // Inputs go in before the cycle and outputs come out after it, so the option's answer to this
  // slice's data is available in the same slice.
  Copy(stOptIn250us, true);
  OptModInterface.OptCycle250us();
  Copy(stOptOut250us, false);
}

void OptDoStep1ms() {
  if (!OptionActive()) return;
  Copy(stOptIn1ms, true);
  OptModInterface.OptCycle1ms();
  wyn::ErrFifoItem* f = OptModInterface.pErrFifo;
  // At most one message is passed on per millisecond, so a burst of 5 takes 5 passes. The bound
  // protects the index used by OptErrorRead, which only counts upwards: once it reaches
  // ERR_FIFO_ENTRIES nothing more is read until the count is reset.
  if (f->ErrCntRd != f->ErrCnt && f->ErrCntRd < wyn::ERR_FIFO_ENTRIES) OptErrorRead(f);
  Copy(stOptOut1ms, false);
}

bool OptDoStepAsync() {
  if (!OptionActive()) return false;
  Copy(stOptInAsync, true);
  OptModInterface.OptCycleAsync();
  Copy(stOptOutAsync, false);
  return true;
}

void OptReset() {
  if (!OptionActive()) return;
  // The constants must be in place before the option's reset runs, as it may already work with
  // them.
  Copy(stOptConst, true);
  OptModInterface.OptReset();
}

// The active bit is evaluated at this moment. Clearing it later stops the steps but does not put
// the pointers back by itself. The order of the three lists does not matter, since each number
// leads to the same address. InitControlModules follows once the inputs are chosen.
void OptConnect() {
  if (OptionActive()) {
    SwitchOutput(OptModInterface.pListOutAsync);
    SwitchOutput(OptModInterface.pListOut1ms);
    SwitchOutput(OptModInterface.pListOut250us);
  } else {
    InitModulInputOpt();
  }
  InitControlModules();
}

// Collects the numbers first, so duplicates do no harm: a list with 3, 7 and 7 gives 0x0088.
// Numbers outside 1 to 10 have no control input to redirect and are passed over.
void SwitchOutput(const OptListItem* pList) {
  UNS16 uwSeen = 0;  // bit k: data number k named
  for (UNS16 i = 0; i < pList->uwLen; ++i) {
    const UNS16 id = pList->pAdr[i].uwId;
    if (id >= 1 && id <= 10) uwSeen = static_cast<UNS16>(uwSeen | (1u << id));
  }
  OptionCtrlDataItem& o = OptionCtrlData;
  // Pointers are set here, not values, so the controllers see whatever the latest output copy left
  // in the record. An input whose number is missing keeps its present source.
  if (uwSeen & (1u << 1)) SysCamModules[0].In.PosCmdVal = SysVorst[0].In.Lage = &o.slXset;
  if (uwSeen & (1u << 2)) SysCamModules[0].In.AccFfVal = SysVorst[0].In.Acc = &o.slAccSet;
  if (uwSeen & (1u << 3)) SysCamModules[0].In.VelCmdVal = SysLageregler[0].In.DzSwKomm = &o.slNset;
  if (uwSeen & (1u << 4)) SysVorst[0].In.DzSwAdd = &o.slNsetAdd;
  if (uwSeen & (1u << 5)) Limits.pslNlimPos = &o.slNlimPos;
  if (uwSeen & (1u << 6)) Limits.pslNlimNeg = &o.slNlimNeg;
  if (uwSeen & (1u << 7)) SysCamModules[0].In.TorqCmdVal = SysDzr[0].In.MSwKomm = &o.swTorqSet;
  if (uwSeen & (1u << 8)) SysCamModules[0].In.TorqFfVal = SysVorst[0].In.MSwAdd = &o.swTorqSetAdd;
  if (uwSeen & (1u << 9)) Limits.pswTorqLimPos = &o.swTorqLimPos;
  if (uwSeen & (1u << 10)) Limits.pswTorqLimNeg = &o.swTorqLimNeg;
}

// Finds the table entry for the oldest unread message and reports it as a drive error or warning.
// The return value is 0 in every case.
UNS16 OptErrorRead(wyn::ErrFifoItem* f) {
  const ErrMessageItem& e = f->ErrMsg[f->ErrCntRd];
  for (UNS16 i = 0; i < f->MaxErrNo; ++i) {
    const ErrDataItem& r = f->pErrTable[i];
    if (r.ListNo != e.ErrIndex) continue;
    UNS16 modul = 0, klasse = 0;
    switch (r.ErrType) {
      // The one type that also switches the PWM off, and it does so before the error is written.
      case 1:
        PwmDisaErr();
        modul = AW1;
        klasse = ERROR_AW_MODUL;
        break;
      case 2:
        modul = AW1;
        klasse = ERROR_AW_MODUL;
        break;
      case 3:
        modul = AW1;
        klasse = WARNING_AW_MODUL;
        break;
      case 4:
        modul = BAV;
        klasse = KONFIG_FEHLER;
        break;
      case 5:
        modul = SONDER_FKT;
        klasse = ERROR_AW_MODUL;
        break;
      case 6:
        modul = SONDER_FKT;
        klasse = WARNING_AW_MODUL;
        break;
      default: break;
    }
    // An unknown type leaves modul at 0 and is dropped without a report.
    if (modul != 0) WriteErrorFifo(modul, r.ErrNo, klasse, r.Info0, r.Info1, static_cast<SGN32>(e.ErrInfo));
    break;
  }
  // Counts on even if no table entry matched, or an unknown message would block those behind it.
  f->ErrCntRd = static_cast<UNS16>(f->ErrCntRd + 1);
  return 0;
}

void OptClearError() {
  // The interface starts out zeroed, so the pointer is null until OptBaseInit has run. The active
  // bit is not asked here: an error reset reaches an inactive option too.
  if (OptModInterface.pErrFifo != nullptr) OptModInterface.pErrFifo->pClearErr();
}

}  // namespace ctlfw
