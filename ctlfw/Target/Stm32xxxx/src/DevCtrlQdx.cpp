// Operation modes and the enable sequences. The mode table follows the mode
// words; a change of mode (jobs 2 and 3) applies the transition words at
// once, and the slices switch the containers. The run-up and the enable are
// the least the drive needs until the ready graph is built: CMD_SYS_START
// initialises the drive, CMD_RF releases the pulses and CMD_RF's withdrawal
// inhibits them.
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysSwq2.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_BA_LISTE stBaListe = {};
constinit ModBaBlockItem ModBaBlock[BA_ROWS] = {};
constinit ModBaBlockItem ModBaBlockSpg = {};
constinit ST_BA_BLOCK stBaBlock[BA_ROWS] = {};
constinit ST_BA_BLOCK stBaBlockspg = {};
constinit ST_AWMDAT stAwmDat = {};

namespace {

// Transition words {at the start, at the completion} by current and target class.
constexpr UNS16 cBaTbl[3][3][2] = {
    {{0x0000, 0x000D}, {0x000A, 0x0005}, {0x200E, 0xFA01}},
    {{0x0008, 0x0007}, {0x0008, 0x0006}, {0x000C, 0xFA02}},
    {{0x000E, 0x0001}, {0x0008, 0x0007}, {0xE00C, 0xF003}},
};

constexpr UNS16 MODECH_TORQ = 0x0001, MODECH_SPEED = 0x0002, MODECH_POS = 0x0004, MODECH_TLIM = 0x0008;

void ConfigError(UNS16 code, SGN32 info) { WriteErrorFifo(BAV, code, KONFIG_FEHLER, info, 0, 0); }

bool Komm(UNS16 src) { return src == 0 || src == 60 || src == 65 || src == 67 || src == 68 || src == 72; }

SGN16 Inst() { return static_cast<SGN16>(stInstanz); }

}  // namespace

void InitBa() {
  stBaListe.ulBaAkt[10] = 0x00FF0002;
  stBaListe.ulBaAkt[11] = 0x00FF0043;
  stBaListe.ulBaAkt[12] = 0x00FF0043;
}

void InitBaBlock() {
  const UNS32* modes = &stParameter.ulId32800;
  for (int i = 0; i < 10; ++i) stBaListe.ulBaAkt[i] = modes[i];
  stGlobDat.uwMod103 = 0;
  for (int i = 0; i < BA_ROWS; ++i) {
    const UNS32 w = stBaListe.ulBaAkt[i];
    if (w == 0) {
      if (i == 0) ConfigError(115, 0);
      continue;
    }
    if ((stBaListe.ulBaAkt[0] & 0xF) != 5) stGlobDat.uwParallelAkt = 0;
    ModBaBlockItem& b = ModBaBlock[i];
    b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqMain;
    b.Iwq = SysLiwBildung_CLrIwq_EMPTY;
    b.Sak2 = SysSwq2_CLrSak2_ModLrNoSak2;
    b.Fipo2 = SysSwq2_CLrFipo2_ModLrFipo2;
    b.Lageregler = SysLageregler_CLRegler_ModLagereg1;
    b.Swq = SysLageregler_CDzrSwq_ModDzrSwq032;
    switch (w & 0x30) {
      case 0x00: b.MBegSwq = SysMBeg_CSwqMBeg_ModSwqMBegFix; break;
      case 0x10: b.MBegSwq = SysMBeg_CSwqMBeg_ModSwqMBegAna; break;
      default: ConfigError(123, i); return;
    }
    if (w & 0x2000) stGlobDat.uwMod103 = 1;
    const UNS16 src = static_cast<UNS16>((w >> 16) & 0xFF);
    switch (w & 0xF) {
      case 2:
        if (Komm(src))
          b.MstSwq = SysDzr_CMstSwq_ModMstSwqKomm;
        else if (src == 1)
          b.MstSwq = SysDzr_CMstSwq_ModMstSwqAna;
        else if (src == 255)
          b.MstSwq = SysDzr_CMstSwq_ModMstSwq0;
        else
          ConfigError(118, i);
        b.Rampe = SysDzr_CDzRampe_LeerDzRampe;
        stBaBlock[i].uwBaIndex = 0;
        break;
      case 3:
        b.MstSwq = SysDzr_CMstSwq_ModMstSwqDzr;
        if (Komm(src))
          b.Swq = SysLageregler_CDzrSwq_ModDzrSwqKomm;
        else if (src == 1)
          b.Swq = SysLageregler_CDzrSwq_ModDzrSwqAna;
        else if (src == 3)
          b.Swq = SysLageregler_CDzrSwq_ModDzrSwqImpuls;
        else if (src == 255)
          b.Swq = SysLageregler_CDzrSwq_ModDzrSwq032;
        else
          ConfigError(118, i);
        b.DzFipo = (w & 0x80) ? SysDzr_CDzFipo_ModDzFipo : SysDzr_CDzFipo_LeerDzFipo;
        b.Rampe = i == BA_ROW_SPEED0 ? SysDzr_CDzRampe_ModDzRampeRF
                  : (w & 0x40)       ? SysDzr_CDzRampe_ModDzRampe
                                     : SysDzr_CDzRampe_LeerDzRampe;
        stBaBlock[i].uwBaIndex = 1;
        break;
      case 4:
        if (src == 1) ConfigError(119, i);
        if (src == 3) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqImp;
          b.Sollwert2 = SysSwq2_CLrSwq2_EMPTY;
        } else if (src == 60 || src == 65 || src == 67 || src == 72) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqLeer1;
          b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqMain;
        } else if (src == 68) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqLeer1;
          b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqIpo;
        } else if (src != 1) {
          ConfigError(118, i);
        }
        b.MstSwq = SysDzr_CMstSwq_ModMstSwqDzr;
        b.Swq = SysLageregler_CDzrSwq_ModDzrSwqLr;
        b.DzFipo = SysDzr_CDzFipo_LeerDzFipo;
        b.Rampe = SysDzr_CDzRampe_LeerDzRampe;
        b.Sak = (w & 0x800) ? SysSwq2_CLrSak_ModLrSak : SysSwq2_CLrSak_ModLrNoSak;
        b.Sak2 = (w & 0x200) ? SysSwq2_CLrSak2_ModLrSak2 : SysSwq2_CLrSak2_ModLrNoSak2;
        b.Fipo2 = ((w & 0x400) && (stParameter.ulId32773 & 0x80000000u) == 0) ? SysSwq2_CLrFipo2_ModLrFipo2
                                                                             : SysSwq2_CLrFipo2_ModLrNoFipo2;
        stBaBlock[i].uwBaIndex = 2;
        break;
      case 5:
        stGlobDat.uwParallelAkt = 1;
        break;
      default:
        ConfigError(116, i);
        break;
    }
  }
}

// Jobs 2 and 3 are applied at once (phase 2 without waiting for the cycle
// start); the other jobs have nothing to do yet.
UNS16 DrvAwm(UNS16, UNS16 uw_job, UNS16 uw_banr, UNS16) {
  ST_AWMDAT& a = stAwmDat;
  if (uw_job == 2) {
    if (uw_banr >= BA_ROWS) return 0xFFFF;
    const UNS16 from = a.uwBaZustand > 2 ? 0 : a.uwBaZustand;
    a.uwBaZustandSpg = from;
    if (from == 0)
      SysDzrContTo(Inst(), SysDzr_CMstSwq_EMPTY);
    else
      SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
    stGlobDat.uwAktBa = uw_banr;
    a.uwAktBa = uw_banr;
    stBaBlockspg = stBaBlock[uw_banr];
    ModBaBlockSpg = ModBaBlock[uw_banr];
    const UNS16 to = stBaBlockspg.uwBaIndex > 2 ? 0 : stBaBlockspg.uwBaIndex;
    a.puwBaTbl = cBaTbl[from][to];
    stGlobDat.uwBaSteuer = static_cast<UNS16>(stGlobDat.uwBaSteuer & ~1);
    stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwHlFlag | a.puwBaTbl[0]);
    stGlobDat.uwHlFlag = 0;
    a.uwBaZustand = to;
    return 0;
  }
  if (uw_job == 3) {
    if (a.puwBaTbl == nullptr) return 0;
    if (a.uwBaZustand == 2) {
      stLageDat.uwLrSwg = 1;
      stSysSwq2.uwSchalter |= 0x0080;
    } else {
      stLageDat.uwLrSwg = 0;
    }
    stLageDat.uwLrSchalter = stBaBlockspg.uwLrSchalter;
    stGlobDat.uwModeChCtrl |= a.puwBaTbl[1];
    stGlobDat.uwBaSteuer |= 1;
    return 0;
  }
  return 0;
}

void AwmMain() {}

void BaChTorqCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_TORQ) == 0) return;
  SysDzrContTo(Inst(), stGlobDat.uwParallelAkt ? SGN16(SysDzr_CMstSwq_ModMstSwqPara) : ModBaBlockSpg.MstSwq);
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwModeChCtrl & ~MODECH_TORQ);
}

void BaChSpeedCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_SPEED) == 0) return;
  SysLagereglerContTo(Inst(), ModBaBlockSpg.Swq);
  SysDzrContTo(Inst(), ModBaBlockSpg.DzFipo);
  SysDzrContTo(Inst(), ModBaBlockSpg.Rampe);
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwModeChCtrl & ~MODECH_SPEED);
}

void BaChPosCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_POS) == 0) return;
  const ModBaBlockItem& b = ModBaBlockSpg;
  for (SGN16 c : {b.Sollwert2, b.Sollwert, b.Sak, b.Sak2, b.Fipo2}) SysSwq2ContTo(Inst(), c);
  SysLagereglerContTo(Inst(), b.Lageregler);
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwModeChCtrl & ~MODECH_POS);
}

void BaChTorqLim() {
  if ((stGlobDat.uwModeChCtrl & MODECH_TLIM) == 0) return;
  SysMBegContTo(Inst(), ModBaBlockSpg.MBegSwq);
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwModeChCtrl & ~MODECH_TLIM);
}

UNS16 RdSeepCtrlPar(UNS16 x) {
  const UNS16 w = PowerUnitWord(21);
  if (w <= 9900) return x;
  const UNS32 r = static_cast<UNS32>(x) * 5660u / w;
  return static_cast<UNS16>(r > 32767 ? 32767 : r);
}

void PowerStageGate(BOOLEAN boEnable) {
  stm32f4::GPIOE()->BSRR = boEnable ? (1u << (2 + 16)) : (1u << 2);
}

// Enable and disable by CMD_RF once the drive is initialised: the mode in
// force is entered, the pulses are released and the gate drive is enabled;
// on withdrawal the gates are disabled and the pulses inhibited. While
// disabled the speed controller's integrators are held.
void RGraph() {
  if (stGlobDat.uwPoweron == 0) return;
  const bool rf = (RT_Ctrl.ulControl & CMD_RF) != 0;
  const bool was = stGlobDat.uwControlAlt != 0;
  stGlobDat.uwControlAlt = rf ? 1 : 0;
  if (rf && !was && (RT_Stat.ulState & Q_ERROR) == 0) {
    DrvAwm(1, 2, stGlobDat.uwAktBa, 0);
    DrvAwm(1, 3, 0, 0);
    stGlobDat.uwDzReglerStat = static_cast<UNS16>(stGlobDat.uwDzReglerStat & ~1);
    PulseFreigeben();
    PowerStageGate(1);
    SetStatusBits(RT_Stat.ulState, Q_RF);
  } else if ((RT_Stat.ulState & Q_RF) && (!rf || (RT_Stat.ulState & Q_ERROR))) {
    PowerStageGate(0);
    PwmDisable();
    stGlobDat.uwDzReglerStat |= 1;
    ClearStatusBits(RT_Stat.ulState, Q_RF | Q_RF_START);
  }
  if ((RT_Stat.ulState & Q_RF) == 0) stGlobDat.uwDzReglerStat |= 1;
}

// Run-up after a parameter download: the drive initialisation in the
// background, then the zero-torque mode row, then Q_SYS_START until
// sysfw withdraws CMD_SYS_START.
void SystemHochlauf() {
  ST_MONITOR& m = stMonitor;
  const bool start = (RT_Ctrl.ulControl & CMD_SYS_START) != 0;
  switch (m.uwHlCase) {
    case 0:
      if (start) m.uwHlCase = 1;
      break;
    case 1:
      if (InitAntrieb() != 0) break;
      DrvAwm(3, 2, BA_ROW_TORQUE0, 0);
      DrvAwm(1, 3, 0, 0);
      stGlobDat.uwAktBa = 0;
      SetStatusBits(RT_Stat.ulState, Q_SYS_START);
      m.uwHlCase = 5;
      break;
    case 5:
      if (!start) {
        ClearStatusBits(RT_Stat.ulState, Q_SYS_START);
        m.uwHlCase = 0;
      }
      break;
    default:
      m.uwHlCase = 0;
      break;
  }
}

}  // namespace ctlfw
