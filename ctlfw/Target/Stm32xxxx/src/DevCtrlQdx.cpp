// Operation modes and the enable sequences. The mode table follows the mode
// words; a mode change and the enable sequences are jobs of a mailbox served
// in the 250 us slice, and each slice switches the containers of the systems
// it steps. The ready graph (5 ms) runs the run-up, the mode change and the
// brake release on CMD_RF and the run-down on its withdrawal.
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "Encoder/src/Geber.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysSwq2.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {

// Mode words, one per row. Bits 0-3 give the class (2 torque, 3 speed, 4 position, 5 parallel
// operation), bits 4-5 the torque limit source, bits 16-23 the setpoint source; InitBaBlock()
// turns the other option bits into containers.
constinit ST_BA_LISTE stBaListe = {};
constinit ModBaBlockItem ModBaBlock[BA_ROWS] = {};
// Copy of the target row, filled by LoadTarget(). The BaCh...() functions read this copy, so the
// containers of a change stay the same until its last transition bit has been worked off.
constinit ModBaBlockItem ModBaBlockSpg = {};
constinit ST_BA_BLOCK stBaBlock[BA_ROWS] = {};
constinit ST_BA_BLOCK stBaBlockspg = {};
// uwBaZustand in here has two meanings: 0, 1 or 2 is the class at rest (torque, speed, position),
// a larger value is the step of the job now running. Each job must leave it at 0-2 when it ends,
// or the next job takes it for a step of its own.
constinit ST_AWMDAT stAwmDat = {};
// One mailbox slot per user. DrvAwm() moves a slot from free to pending, AwmMain() from pending to
// a result, and the user's next DrvAwm() call fetches the result and frees the slot.
constinit KOMST stAwmkomst[AWM_SLOTS] = {};
constinit AZAWM st_azawm[AWM_SLOTS] = {};
// Kept between the calls of AwmMain(), so that a job that is still busy is resumed at its own
// slot.
constinit UNS16 uwi_teiln = 0;
constinit GRF stGrf = {};

namespace {

// Transition words {at the start, at the completion} by current and target class.
constexpr UNS16 cBaTbl[3][3][2] = {
    {{0x0000, 0x000D}, {0x000A, 0x0005}, {0x200E, 0xFA01}},
    {{0x0008, 0x0007}, {0x0008, 0x0006}, {0x000C, 0xFA02}},
    {{0x000E, 0x0001}, {0x0008, 0x0007}, {0xE00C, 0xF003}},
};

// Low bits of the transition words, each served and cleared by its BaCh...() function. Example
// torque to speed, {0x000A, 0x0005}: the start word switches the speed containers and the torque
// limit (2 + 8), the completion word then the torque source and the position containers (1 + 4),
// so the speed controller is in place before the torque source turns to it.
constexpr UNS16 MODECH_TORQ = 0x0001, MODECH_SPEED = 0x0002, MODECH_POS = 0x0004, MODECH_TLIM = 0x0008;

void ConfigError(UNS16 code, SGN32 info) { WriteErrorFifo(BAV, code, KONFIG_FEHLER, info, 0, 0); }

bool Komm(UNS16 src) { return src == 0 || src == 60 || src == 65 || src == 67 || src == 68 || src == 72; }

SGN16 Inst() { return static_cast<SGN16>(stInstanz); }

}  // namespace

// Fixed rows behind the ten parameter rows. It must run before InitBaBlock(), which reads these
// words but does not set them. 0x00FF0002 is torque with source 255 (ModMstSwq0); 0x00FF0043 is
// speed with source 255 and the ramp bit 0x40.
void InitBa() {
  stBaListe.ulBaAkt[10] = 0x00FF0002;
  stBaListe.ulBaAkt[11] = 0x00FF0043;
  stBaListe.ulBaAkt[12] = 0x00FF0043;
}

// Resolves each mode word once into container numbers (ModBaBlock) and a class index (stBaBlock),
// so that a mode change in the 250 us slice has nothing left to decode. A faulty setpoint source
// is reported and leaves the container concerned as it was, and the loop goes on.
void InitBaBlock() {
  const ST_PARAMETER& p = stParameter;
  const UNS32 modes[10] = {p.ulId32800, p.ulId32801, p.ulId32802, p.ulId32803, p.ulId32804,
                           p.ulId32805, p.ulId32806, p.ulId32807, p.ulId32808, p.ulId32809};
  for (int i = 0; i < 10; ++i) stBaListe.ulBaAkt[i] = modes[i];
  stGlobDat.uwMod103 = 0;
  for (int i = 0; i < BA_ROWS; ++i) {
    const UNS32 w = stBaListe.ulBaAkt[i];
    // An unused row is skipped and keeps its old entries; only row 0, the main mode, is reported
    // when it is empty.
    if (w == 0) {
      if (i == 0) ConfigError(115, 0);
      continue;
    }
    if ((stBaListe.ulBaAkt[0] & 0xF) != 5) stGlobDat.uwParallelAkt = 0;
    ModBaBlockItem& b = ModBaBlock[i];
    // Defaults for the containers that not each class sets; the class branches below overwrite
    // them where the mode word asks for something else.
    b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqMain;
    b.Iwq = SysLiwBildung_CLrIwq_EMPTY;
    b.Sak2 = SysSwq2_CLrSak2_ModLrNoSak2;
    b.Fipo2 = SysSwq2_CLrFipo2_ModLrFipo2;
    b.Lageregler = SysLageregler_CLRegler_ModLagereg1;
    b.Swq = SysLageregler_CDzrSwq_ModDzrSwq032;
    switch (w & 0x30) {
      case 0x00: b.MBegSwq = SysMBeg_CSwqMBeg_ModSwqMBegFix; break;
      case 0x10: b.MBegSwq = SysMBeg_CSwqMBeg_ModSwqMBegAna; break;
      // An unsupported torque limit source ends the whole pass: the class of this row is not set
      // and the later rows are not resolved.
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
        // In the speed class the torque setpoint comes from the speed controller, and the source
        // in the mode word selects that controller's setpoint instead.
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
        // The row used to stop the drive gets its own ramp, whatever bit 0x40 of its word says.
        b.Rampe = i == BA_ROW_SPEED0 ? SysDzr_CDzRampe_ModDzRampeRF
                  : (w & 0x40)       ? SysDzr_CDzRampe_ModDzRampe
                                     : SysDzr_CDzRampe_LeerDzRampe;
        stBaBlock[i].uwBaIndex = 1;
        break;
      case 4:
        if (src == 1) ConfigError(119, i);  // then taken as the pulse input
        if (src == 1 || src == 3) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqImp;
          b.Sollwert2 = SysSwq2_CLrSwq2_EMPTY;
        } else if (src == 60 || src == 65 || src == 67 || src == 72) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqLeer1;
          b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqMain;
        } else if (src == 68) {
          b.Sollwert = SysSwq2_CLrSwq_ModSwqLeer1;
          b.Sollwert2 = SysSwq2_CLrSwq2_ModSwqIpo;
        } else {
          ConfigError(118, i);
        }
        // A position row runs the whole cascade: torque from the speed controller, and speed from
        // the position controller (ModDzrSwqLr).
        b.MstSwq = SysDzr_CMstSwq_ModMstSwqDzr;
        b.Swq = SysLageregler_CDzrSwq_ModDzrSwqLr;
        b.DzFipo = SysDzr_CDzFipo_LeerDzFipo;
        b.Rampe = SysDzr_CDzRampe_LeerDzRampe;
        b.Sak = (w & 0x800) ? SysSwq2_CLrSak_ModLrSak : SysSwq2_CLrSak_ModLrNoSak;
        b.Sak2 = (w & 0x200) ? SysSwq2_CLrSak2_ModLrSak2 : SysSwq2_CLrSak2_ModLrNoSak2;
        // Two conditions: bit 0x400 of the mode word asks for the filter and bit 31 of ulId32773
        // must not forbid it.
        b.Fipo2 = ((w & 0x400) && (stParameter.ulId32773 & 0x80000000u) == 0) ? SysSwq2_CLrFipo2_ModLrFipo2
                                                                              : SysSwq2_CLrFipo2_ModLrNoFipo2;
        stBaBlock[i].uwBaIndex = 2;
        break;
      // No class index is set here. The flag makes BaChTorqCtrl() install ModMstSwqPara in place
      // of the row's own torque source.
      case 5: stGlobDat.uwParallelAkt = 1; break;
      default: ConfigError(116, i); break;
    }
  }
}

// ---- Mailbox ----

UNS16 DrvAwm(UNS16 uw_user, UNS16 uw_job, UNS16 uw_banr, UNS16 uw_art) {
  if (uw_user >= AWM_SLOTS) return AWM_FAIL;
  // Written on each call, also while the job is pending: this is how a caller asks a running job
  // to abort. Job number and row, in contrast, are taken over only when the slot is free.
  st_azawm[uw_user].uwInfo = uw_art;
  KOMST& k = stAwmkomst[uw_user];
  // The caller repeats the same call until the result is no longer AWM_BUSY. The first call enters
  // the job, and the call that sees a result frees the slot, so a result is delivered once and one
  // more call would start the job again.
  switch (k.ub_hscode) {
    case AWM_FREE: {
      // The slot is entered with interrupts masked: the 250 us slice that
      // serves it may pre-empt a slower caller.
      const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
      k.ub_auft = static_cast<UNS08>(uw_job);
      k.puw_blkadr = &st_azawm[uw_user];
      st_azawm[uw_user].uwAktBa = uw_banr;
      // Set after the other fields, since this state is what makes AwmMain() read them.
      k.ub_hscode = AWM_PENDING;
      stm32f4::RestoreIrq(primask);
      return AWM_BUSY;
    }
    case AWM_PENDING: return AWM_BUSY;
    case AWM_DONE: k.ub_hscode = AWM_FREE; return AWM_OK;
    case AWM_FAILED: k.ub_hscode = AWM_FREE; return AWM_FAIL;
    // The job ended with a code of its own, which AwmMain() has already written to the error
    // memory; the caller just gets 42, which is neither OK, busy nor failed.
    default: k.ub_hscode = AWM_FREE; return 42;
  }
}

namespace {

// Looks at slot 1 whichever slot is being served. The request stands until the next DrvAwm() call
// for slot 1 overwrites it.
bool Abort() { return st_azawm[1].uwInfo == 1; }

// The job of a slot, 0xFFFE for one that is not served.
constexpr UNS16 AWM_PASS = 0xFFFE;

// Carries out one step of a job. The jobs are step sequences that return AWM_BUSY between steps,
// so that none of them waits inside the 250 us slice.
UNS16 RunJob(UNS16 slot, UNS08 job) {
  switch (job) {
    case 0:
    case 6: return AWM_OK;
    case AWM_JOB_BA1: return Ba_manager1(slot);
    case AWM_JOB_BA2: return Ba_manager2();
    case AWM_JOB_HOCHLAUF: return Hochlauf(slot);
    case AWM_JOB_TIEFLAUF: return Tieflauf();
    case AWM_JOB_HLMANAGER: return Ba_hlmanager();
    case AWM_JOB_DZR0: return Dzr0();
    default: return AWM_PASS;
  }
}

}  // namespace

// Serves the pending slots in ascending order. Several jobs may finish in one call, but a busy one
// ends the call, and the slots behind it wait until it is done. As the jobs share stAwmDat, this
// keeps two of them from interleaving their steps.
void AwmMain() {
  for (; uwi_teiln < AWM_SLOTS; ++uwi_teiln) {
    KOMST& k = stAwmkomst[uwi_teiln];
    if (k.ub_hscode != AWM_PENDING) continue;
    stAwmDat.boAuftAktiv = 1;
    const UNS16 r = RunJob(uwi_teiln, k.ub_auft);
    // The slot stays pending and the slots behind it are still served.
    if (r == AWM_PASS) continue;
    if (r == AWM_BUSY) return;  // served first again next time
    if (r == AWM_FAIL) {
      k.ub_hscode = AWM_FAILED;
    } else if (r == AWM_OK) {
      k.ub_hscode = AWM_DONE;
    } else {
      WriteErrorFifo(AW1, r, WARNING_AW_MODUL, 1, 0, 0);
      k.ub_hscode = AWM_ERROR;
    }
  }
  uwi_teiln = 0;
  stAwmDat.boAuftAktiv = 0;
}

// ---- Mode change ----

namespace {

// A class index above 2 counts as torque, which keeps the index into cBaTbl within its three rows
// and columns.
UNS16 ClassOf(UNS16 row) { return stBaBlock[row].uwBaIndex > 2 ? 0 : stBaBlock[row].uwBaIndex; }

// Loads a target row and the transition pair from the present class.
void LoadTarget(UNS16 from, UNS16 row) {
  // Call it while uwBaZustand still holds the old class, as that picks the transition pair. From
  // class 1 to a position row, for example, the pair is {0x000C, 0xFA02}: position containers and
  // torque limit first, speed containers at the completion.
  stBaBlockspg = stBaBlock[row];
  ModBaBlockSpg = ModBaBlock[row];
  stAwmDat.puwBaTbl = cBaTbl[from][ClassOf(row)];
}

UNS16 TargetClass() { return stBaBlockspg.uwBaIndex > 2 ? 0 : stBaBlockspg.uwBaIndex; }

void ClearBaSteuer() { ClearStatusBits(stGlobDat.uwBaSteuer, 1); }

// The second half of a mode change: position switches and the completion word.
void CompleteChange() {
  // The job has already set uwBaZustand to the target class, so this asks whether the new mode is
  // a position mode.
  if (stAwmDat.uwBaZustand == 2) {
    stLageDat.uwLrSwg = 1;
    SetStatusBits(stSysSwq2.uwSchalter, 0x0080);
  } else {
    stLageDat.uwLrSwg = 0;
  }
  stLageDat.uwLrSchalter = stBaBlockspg.uwLrSchalter;
  // Added to the word, not assigned, so that transition bits of the start word that are not yet
  // served survive.
  SetStatusBits(stGlobDat.uwModeChCtrl, stAwmDat.puwBaTbl[1]);
  SetStatusBits(stGlobDat.uwBaSteuer, 1);
}

// A job that ends out of one of its own states leaves the class it switched to.
UNS16 EndJob(UNS16 r) {
  // Needed on an abort or an unexpected step; a step number left behind would be read as a step by
  // the next job.
  if (stAwmDat.uwBaZustand > 2) stAwmDat.uwBaZustand = TargetClass();
  return r;
}

}  // namespace

// First half of a mode change, in two calls. The first empties the setpoint input of the present
// class and loads the target; the second issues the start word and takes over the new class. The
// completion word is left to Ba_manager2() or, with a brake to release, to Ba_hlmanager().
UNS16 Ba_manager1(UNS16 slot) {
  ST_AWMDAT& a = stAwmDat;
  ClearBaSteuer();
  if (a.uwBaZustand <= 2) {
    const UNS16 from = a.uwBaZustand;
    a.uwBaZustandSpg = from;
    if (Abort()) return AWM_FAIL;
    // In torque mode the torque source is emptied, otherwise the speed setpoint, so the old
    // setpoint no longer acts while the containers change.
    if (from == 0)
      SysDzrContTo(Inst(), SysDzr_CMstSwq_EMPTY);
    else
      SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
    // A row number outside the table falls back to row 0.
    const UNS16 r = st_azawm[slot].uwAktBa < BA_ROWS ? st_azawm[slot].uwAktBa : 0;
    stGlobDat.uwAktBa = r;
    LoadTarget(from, r);
    a.uwBaZustand = 3;
    return AWM_BUSY;
  }
  if (a.uwBaZustand == 3) {
    if (Abort()) {
      // The start word has not been issued yet, so the old class still holds.
      a.uwBaZustand = a.uwBaZustandSpg;
      return AWM_FAIL;
    }
    // Bits collected in uwHlFlag are handed over together with the start word. Interrupts are
    // masked so that a bit set between reading and clearing the flag is not lost.
    const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
    stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwHlFlag | a.puwBaTbl[0]);
    stGlobDat.uwHlFlag = 0;
    stm32f4::RestoreIrq(primask);
    a.uwBaZustand = TargetClass();
    return AWM_OK;
  }
  return EndJob(AWM_FAIL);
}

// Second half of a mode change. It follows a finished Ba_manager1(), which has already set
// uwBaZustand to the new class.
UNS16 Ba_manager2() {
  if (Abort()) return AWM_FAIL;
  if (stAwmDat.puwBaTbl == nullptr) return AWM_OK;  // no change was started
  // In speed and position mode the completion waits until uwPgt in the master's block is 0; torque
  // mode does not wait.
  if (stAwmDat.uwBaZustand != 0 && RT_Ctrl.uwPgt != 0) return AWM_BUSY;
  CompleteChange();
  return AWM_OK;
}

// Change to the zero-speed row in a single job: the second call issues the start word and the
// completion word together, without the wait on uwPgt that Ba_manager2() has.
UNS16 Dzr0() {
  ST_AWMDAT& a = stAwmDat;
  if (Abort()) return EndJob(AWM_FAIL);
  if (a.uwBaZustand <= 2) {
    const UNS16 from = a.uwBaZustand;
    a.uwBaZustandSpg = from;
    ClearBaSteuer();
    if (from == 0)
      SysDzrContTo(Inst(), SysDzr_CMstSwq_EMPTY);
    else
      SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
    stGlobDat.uwAktBa = BA_ROW_SPEED0;
    LoadTarget(from, BA_ROW_SPEED0);
    a.uwBaZustand = 3;
    return AWM_BUSY;
  }
  const std::uint32_t primask = stm32f4::SaveAndDisableIrq();
  stGlobDat.uwModeChCtrl = static_cast<UNS16>(stGlobDat.uwHlFlag | a.puwBaTbl[0]);
  stGlobDat.uwHlFlag = 0;
  stm32f4::RestoreIrq(primask);
  a.uwBaZustand = TargetClass();
  CompleteChange();
  return AWM_OK;
}

// ---- Enable sequences ----

namespace {

constexpr UNS16 HL_TUNE_STEPS = 20000;  // 5 s of 250 us steps
constexpr UNS16 DZR_HOLD = 0x0001;      // uwDzReglerStat: run-up active, integrators held

bool ErrorPending() { return (RT_Stat.ulState & Q_ERROR) != 0; }
bool RfCommanded() { return (RT_Ctrl.ulControl & CMD_RF) != 0; }

// Both current axes get the same gains. They take effect through SysIReglerUpDate(), so do not
// write the fields alone.
void SetGains(UNS16 kp, UNS16 ki) {
  ST_SYSIREGLER& r = stSysIRegler;
  r.uwIdKp = r.uwIqKp = kp;
  r.uwIdKi = r.uwIqKi = ki;
  SysIReglerUpDate(Inst());
}

void LoadStoredGains() { SetGains(RdSeepCtrlPar(StoredTuningWord(4)), RdSeepCtrlPar(StoredTuningWord(5))); }

// A tuned gain as the power unit's list stores it (the inverse of RdSeepCtrlPar).
UNS16 StoreGain(UNS16 x) {
  // Word 21 of the power unit also gives the DC-link gain in InitAdScaling(). Up to 9900 gains are
  // stored unchanged, above that they are scaled: with 11320 a gain of 1000 is stored as 2000, and
  // RdSeepCtrlPar() makes 1000 of it again. Beyond 32767 the stored value is clamped, and the way
  // back no longer gives the same gain.
  const UNS16 w = PowerUnitWord(21);
  if (w <= 9900) return x;
  const UNS32 r = static_cast<UNS32>(x) * w / 5660u;
  return static_cast<UNS16>(r > 32767 ? 32767 : r);
}

// Puts the normal current controller back and resets the tuning state; each exit from a tuning
// that did not finish has to pass here.
void StopTuning() {
  ST_SYSSTROMREGLER& s = stSysStromregler;
  SysStromreglerContTo(Inst(), SysStromregler_CIRegler_ModIRegler);
  s.uwStatBits = static_cast<UNS16>(s.uwStatBits & ~STROMREG_SELFTUNE);
  s.uwAbglStat = 0;
}

bool KommFindingNeeded() {
  const UNS16 enc = stParameter.uwId32953;
  const UNS16 kind = enc & 0xF;
  // Runs once: uwSwkMerk is set after a successful finding. The mask 0xD0 ignores bit 0x20, so
  // encoder types 0x10 and 0x30 both qualify.
  return st_rotpos.uwSwkMerk == 0 && (enc & 0xD0) == 0x10 && stGlobDat.uwParallelAkt == 0 &&
         (kind == 0 || kind == 9 || kind == 5);
}

// The run-up's end: integrators free, the class of the row it switched to.
UNS16 HlDone() {
  ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
  stAwmDat.uwBaZustand = TargetClass();
  return AWM_OK;
}

// The run-up fails: back to the class it switched to (or torque once the
// gains were touched), integrators held.
UNS16 HlFail(UNS16 state) {
  stAwmDat.uwBaZustand = state;
  return AWM_FAIL;
}

}  // namespace

// Run-up, one step per call. Steps 3 and 4 switch to the requested row, 5 chooses the current
// controller gains, 6 and 7 tune and store them if the stored ones do not fit, 8 enables the
// pulses, 9 and 14 find the commutation angle, and 80 waits for the motor model. It ends through
// HlDone() or with AWM_FAIL, upon which RGraph() switches the pulses off.
UNS16 Hochlauf(UNS16 slot) {
  ST_AWMDAT& a = stAwmDat;
  ST_SYSSTROMREGLER& s = stSysStromregler;
  switch (a.uwBaZustand) {
    case 0:
    case 1:
    case 2: {
      if (Abort()) return AWM_FAIL;
      // Holds the speed controller's integrators during the run-up; HlDone() releases them.
      SetStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
      if (a.uwBaZustand == 0)
        SysDzrContTo(Inst(), SysDzr_CMstSwq_EMPTY);
      else if (a.uwBaZustand == 1)
        SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
      // A row number outside the table means zero torque here, not row 0 as in Ba_manager1().
      const UNS16 row = st_azawm[slot].uwAktBa < BA_ROWS ? st_azawm[slot].uwAktBa : BA_ROW_TORQUE0;
      LoadTarget(a.uwBaZustand, row);
      ClearBaSteuer();
      a.uwBaZustand = 3;
      return AWM_BUSY;
    }
    case 3:
      if (Abort()) return EndJob(AWM_FAIL);
      // The start word goes out one slice before the completion word of step 4, so the containers
      // change in two stages.
      stGlobDat.uwModeChCtrl = static_cast<UNS16>(a.puwBaTbl[0] | 0x2000);
      a.uwBaZustand = 4;
      return AWM_BUSY;
    case 4:
      // An error pending before the gains are set ends the run-up as failed:
      // the drive must not go on to the brake release.
      if (Abort() || ErrorPending()) return HlFail(TargetClass());
      SetStatusBits(stGlobDat.uwModeChCtrl, a.puwBaTbl[1]);
      SetStatusBits(stGlobDat.uwBaSteuer, 1);
      a.uwBaZustand = 5;
      return AWM_BUSY;
    case 5: {
      const bool own = (s.uwStatBits & 0x0002) != 0;  // gains from the parameters
      // Stored gains are valid for the configuration they were tuned with: words 6 and 7 must
      // match the present status word and rated frequency. Encoder type 0x20 takes the stored
      // gains without this test.
      const bool fits = (StoredTuningWord(6) == stGlobDat.uwSRParStat && StoredTuningWord(7) == stSysMBeg.uwFreqNenn) ||
                        (stParameter.uwId32953 & 0xF0) == 0x20;
      if (fits) {
        if (!own) LoadStoredGains();
      } else if (!own) {
        if (Abort()) {
          LoadStoredGains();
          return HlFail(0);
        }
        // The tuning starts from zero gains. Stromreglerabgleich() answers 1 while it is running
        // and 0 when it has finished, so anything but 1 on this first call means that it did not
        // start.
        SetGains(0, 0);
        s.uwAbglStat = 0;
        a.uwHlZaehl = 0;
        if (Stromreglerabgleich() != 1) return HlFail(0);
        a.uwBaZustand = 6;
        return AWM_BUSY;
      }
      if (Abort() || ErrorPending()) return HlFail(0);
      a.uwBaZustand = 8;
      return AWM_BUSY;
    }
    case 6:
      if (Abort()) {
        StopTuning();
        SetGains(0, 0);
        return HlFail(0);
      }
      // An error, the enable withdrawn or the time-out: the tuning has no
      // gains to give, so the run-up fails rather than release with zero gains.
      if (ErrorPending() || !RfCommanded()) {
        StopTuning();
        SetGains(0, 0);
        return HlFail(0);
      }
      // 20000 calls in the 250 us slice are 5 s.
      if (++a.uwHlZaehl > HL_TUNE_STEPS) {
        StopTuning();
        PwmDisaErr();
        WriteErrorFifo(AW1, RGRF_TUNETOUT, ERROR_AW_MODUL, 0, 0, 0);
        SetGains(0, 0);
        return HlFail(0);
      }
      if (Stromreglerabgleich() != 0) return AWM_BUSY;
      // Takes over the result of the tuning; step 7 then reads it back from stSysIRegler.
      SetGains(s.uwKp, s.uwKi);
      a.uwBaZustand = 7;
      return AWM_BUSY;
    case 7: {
      UNS16* w = DevicePar.uwId34061;
      // Same layout as step 5 reads: gains in words 4 and 5, the configuration they belong to in
      // words 6 and 7.
      w[4] = StoreGain(stSysIRegler.uwIqKp);
      w[5] = StoreGain(stSysIRegler.uwIqKi);
      w[6] = stGlobDat.uwSRParStat;
      w[7] = stSysMBeg.uwFreqNenn;
      // Names the changed list and raises Q_CMD_REQ to the master.
      stGlobDat.uwListId = 34061;
      SetStatusBits(RT_Stat.ulState, Q_CMD_REQ);
      a.uwBaZustand = 8;
      return AWM_BUSY;
    }
    case 8:
      if (Abort()) return HlFail(TargetClass());
      // The gains must be set by now, as the current controller works from here on.
      PulseFreigeben();
      if (KommFindingNeeded()) {
        a.uwBaZustand = 9;
        return AWM_BUSY;
      }
      // With the model ready the run-up ends in this slice; otherwise step 80 waits for the bit
      // without enabling the pulses again.
      if (stGlobDat.uwPwmStatus & PWMSTAT_MODEL_READY) return HlDone();
      a.uwBaZustand = 80;
      return AWM_BUSY;
    case 9:
      if (Abort()) return HlFail(TargetClass());
      // The finding is made with no offset and the soft commutation container; step 14 puts the
      // normal motor model back.
      st_rotpos.uw_offset = 0;
      SysMstContTo(Inst(), SysMst_CMotorMod_ModSoftKomm);
      a.uwBaZustand = 14;
      return AWM_BUSY;
    case 14: {
      if (Abort()) return HlFail(TargetClass());
      // Result 1 means still running, 2 failed; otherwise the angle is in uw_offset.
      const UNS16 r = (stParameter.ulId32773 & (1u << 28)) ? RotorAusrichtenBewegArm() : RotorAusrichten();
      if (r == 1) return AWM_BUSY;
      if (r == 2) {
        ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
        a.uwBaZustand = TargetClass();
        WriteErrorFifo(AW1, 58, ERROR_AW_MODUL, 20, 0, 0);
        return AWM_FAIL;
      }
      // The found angle per pole pair against the commutation input's angle now.
      const UNS16 pairs = static_cast<UNS16>(stParameter.uwId32775 >> 1);
      // Without a pole pair the result is 0, which avoids a division by zero. The difference below
      // wraps at 16 bits: with uwId32775 = 8 and an offset of 20000, found is 5000; at a present
      // angle of 6000 the offset becomes 64536, that is -1000.
      const UNS16 found = pairs < 1 ? UNS16(0) : static_cast<UNS16>(st_rotpos.uw_offset / pairs);
      stGeber.uwKommOffset = static_cast<UNS16>(found - stEncConfigData_Kom.pEncBaseData->uwKomm);
      SysMstContTo(Inst(), (stParameter.uwId32953 & 0xF0) == 0x10 ? SGN16(SysMst_CMotorMod_ModSyncModel)
                           : (stParameter.ulId34225 & (1u << 24)) ? SGN16(SysMst_CMotorMod_ModSyncModelFsAlt)
                                                                  : SGN16(SysMst_CMotorMod_ModSyncModelFs));
      // Keeps KommFindingNeeded() from asking for another finding at the next run-up.
      st_rotpos.uwSwkMerk = 1;
      SetStatusBits(RT_Stat.ulState, Q_SWK);
      return HlDone();
    }
    case 80:
      if (Abort()) return HlFail(TargetClass());
      if (stGlobDat.uwPwmStatus & PWMSTAT_MODEL_READY) return HlDone();
      return AWM_BUSY;
    default: return HlFail(TargetClass());
  }
}

namespace {

// Brake closed (0), still closing (1), or failed to close (2: Q_BRAKE_ERR).
UNS16 BrakeClosed() {
  // pfQuitTl() returns 0 once the brake is closed. On a closing error the job is put into step 7,
  // where Tieflauf() stays busy until it is aborted.
  if (HoldBrCtrlGl.pfQuitTl() == 0) return 0;
  if (HoldBrCtrlGl.uwCtrlState & HOBR_CLOSE_ERR) {
    SetStatusBits(RT_Stat.ulState, Q_BRAKE_ERR);
    SetStatusBits(HoldBrCtrlGl.uwCtrlState, HOBR_TL_ERR);
    stAwmDat.uwBaZustand = 7;
    return 2;
  }
  return 1;
}

UNS16 SpeedAbs() {
  // Encoder type 0x40 is judged by the ramp output instead of the measured speed. The magnitude is
  // formed in unsigned arithmetic, so that the most negative value does not overflow.
  const SGN32 n = (stParameter.uwId32953 & 0xF0) == 0x40 ? SysDzr[0].Out.DzSollRampe : stGlobDat.slNist[0];
  return static_cast<UNS16>((n < 0 ? -static_cast<UNS32>(n) : static_cast<UNS32>(n)) >> 14);
}

bool Turning() {
  const SGN32 n = (stParameter.uwId32953 & 0xF0) == 0x40 ? SysDzr[0].Out.DzSollRampe : stGlobDat.slNist[0];
  // 65536 corresponds to 4 in the units of SpeedAbs(). With uwId32782 at 0 or bit 0x8 of uwId34189
  // set the axis counts as standing, and Tieflauf() goes straight on to the brake.
  return (n > 65536 || n < -65536) && stParameter.uwId32782 != 0 && (stParameter.uwId34189 & 0x8) == 0;
}

}  // namespace

// Run-down, one step per call: change to the zero-speed row, decelerate, close the brake, then
// switch the pulses off. The job borrows uwBaZustand for its steps and leaves it at the class of
// the zero-speed row.
UNS16 Tieflauf() {
  ST_AWMDAT& a = stAwmDat;
  if (Abort()) return EndJob(AWM_FAIL);
  switch (a.uwBaZustand) {
    case 0:
    case 1:
    case 2: {
      if (stParameter.uwId34118 & 0x2) {
        // The brake applied before the deceleration.
        if (HoldBrCtrlGl.pfQuitTl() != 0) {
          ClearStatusBits(HoldBrCtrlGl.uwCtrlState, HOBR_RELEASE);
          const UNS16 b = BrakeClosed();
          // The step is not advanced, so this branch runs again in each slice until the brake is
          // closed; the deceleration does not begin before.
          if (b != 0) return AWM_BUSY;
        }
      }
      const UNS16 row = BA_ROW_SPEED0;  // row 7 serves sensorless operation, not built
      SetStatusBits(RT_Stat.ulState, Q_TL_RFINACT);
      a.uwLageMerk = 0;
      if (a.uwBaZustand == 0) {
        SysDzrContTo(Inst(), SysDzr_CMstSwq_EMPTY);
      } else if (a.uwBaZustand == 1) {
        SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
      } else {
        SysLagereglerContTo(Inst(), SysLageregler_CDzrSwq_EMPTY);
        // Remembers that the drive comes from position mode; step 3 then adds 0x2000 to the start
        // word.
        a.uwLageMerk = 1;
      }
      LoadTarget(a.uwBaZustand, row);
      ClearBaSteuer();
      a.uwBaZustand = 3;
      return AWM_BUSY;
    }
    case 3:
      stGlobDat.uwModeChCtrl = static_cast<UNS16>(a.puwBaTbl[0] | (a.uwLageMerk ? 0x2000 : 0));
      a.uwBaZustand = 4;
      return AWM_BUSY;
    case 4:
      SetStatusBits(stGlobDat.uwModeChCtrl, a.puwBaTbl[1]);
      SetStatusBits(stGlobDat.uwBaSteuer, 1);
      a.uwTiefCase = 0;
      a.uwBaZustand = 5;
      return AWM_BUSY;
    case 5:
      if (stParameter.ulId32773 & 0x4) {
        // Supervised deceleration: after 0.5 s the speed must have fallen.
        if (a.uwTiefCase == 0) {
          a.uwTiefDiw = SpeedAbs();
          a.uwTiefZaehl = 0;
          // The first pass records the starting speed, later ones count: 2000 slices of 250 us are
          // 0.5 s. The comparison is made once and trips when the speed is above the recorded one.
          a.uwTiefCase = 1;
        } else if (a.uwTiefCase == 1 && ++a.uwTiefZaehl >= 2000) {
          a.uwTiefCase = 2;
          if (SpeedAbs() > a.uwTiefDiw) {
            PwmDisaErr();
            WriteErrorFifo(AW1, RGRF_TLERR, ERROR_AW_MODUL, 1, 0, 0);
            ClearStatusBits(RT_Stat.ulState, Q_TL_RFINACT);
            a.uwBaZustand = TargetClass();
            // Reported as done, as the pulses are already off; RGraph() then ends the run-down in
            // the usual way.
            return AWM_OK;
          }
        }
      }
      if (Turning()) return AWM_BUSY;
      a.uwBaZustand = 6;
      [[fallthrough]];
    case 6: {
      // The order matters: first withdraw the release, then wait for the brake, then switch off
      // the pulses. The other way round the axis would have neither torque nor brake while the
      // brake is still closing.
      ClearStatusBits(HoldBrCtrlGl.uwCtrlState, HOBR_RELEASE);
      const UNS16 b = BrakeClosed();
      if (b != 0) return AWM_BUSY;
      ClearStatusBits(RT_Stat.ulState, Q_TL_RFINACT);
      PwmDisable();
      a.uwBaZustand = TargetClass();
      return AWM_OK;
    }
    case 7: return AWM_BUSY;  // the brake did not close: until aborted
    default: return EndJob(AWM_FAIL);
  }
}

// Releases the brake and then does the completion that Ba_manager1() left open, so the target
// mode's setpoint path is closed after the brake has answered.
UNS16 Ba_hlmanager() {
  if (Abort()) return AWM_FAIL;
  HoldBrCtrlGlItem& br = HoldBrCtrlGl;
  // A release that failed ends the job as failed, before and after the wait.
  if (br.uwCtrlState & HOBR_OPEN_ERR) return AWM_FAIL;
  SetStatusBits(br.uwCtrlState, HOBR_RELEASE);
  // Waits for the brake while the enable is commanded. If the enable is withdrawn the wait ends
  // too and the change is completed; RGraph() then starts the run-down.
  if (br.pfQuitHl() == 0 && RfCommanded()) return AWM_BUSY;
  if (br.uwCtrlState & HOBR_OPEN_ERR) return AWM_FAIL;
  CompleteChange();
  return AWM_OK;
}

// This function and the three below each serve one bit of uwModeChCtrl and clear it after the
// switch. They take their containers from ModBaBlockSpg, so a bit may be set only after
// LoadTarget().
void BaChTorqCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_TORQ) == 0) return;
  SysDzrContTo(Inst(), stGlobDat.uwParallelAkt ? SGN16(SysDzr_CMstSwq_ModMstSwqPara) : ModBaBlockSpg.MstSwq);
  ClearStatusBits(stGlobDat.uwModeChCtrl, MODECH_TORQ);
}

void BaChSpeedCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_SPEED) == 0) return;
  SysLagereglerContTo(Inst(), ModBaBlockSpg.Swq);
  SysDzrContTo(Inst(), ModBaBlockSpg.DzFipo);
  SysDzrContTo(Inst(), ModBaBlockSpg.Rampe);
  ClearStatusBits(stGlobDat.uwModeChCtrl, MODECH_SPEED);
}

void BaChPosCtrl() {
  if ((stGlobDat.uwModeChCtrl & MODECH_POS) == 0) return;
  const ModBaBlockItem& b = ModBaBlockSpg;
  // The container number itself tells SysSwq2ContTo() which of the five places is meant.
  for (SGN16 c : {b.Sollwert2, b.Sollwert, b.Sak, b.Sak2, b.Fipo2}) SysSwq2ContTo(Inst(), c);
  SysLagereglerContTo(Inst(), b.Lageregler);
  ClearStatusBits(stGlobDat.uwModeChCtrl, MODECH_POS);
}

void BaChTorqLim() {
  if ((stGlobDat.uwModeChCtrl & MODECH_TLIM) == 0) return;
  SysMBegContTo(Inst(), ModBaBlockSpg.MBegSwq);
  ClearStatusBits(stGlobDat.uwModeChCtrl, MODECH_TLIM);
}

UNS16 RdSeepCtrlPar(UNS16 x) {
  // Inverse of StoreGain(), with the same limit of 9900; both must be changed together.
  const UNS16 w = PowerUnitWord(21);
  if (w <= 9900) return x;
  const UNS32 r = static_cast<UNS32>(x) * 5660u / w;
  return static_cast<UNS16>(r > 32767 ? 32767 : r);
}

// ---- Ready graph ----

namespace {

constexpr UNS16 RG_OFF = 0, RG_WAIT_ERR = 1, RG_RUNUP = 2, RG_BRAKE_ROW = 3, RG_BRAKE_ROW2 = 4, RG_MODE = 5,
                RG_RELEASE = 6, RG_SWITCH_OFF = 7, RG_SWITCH_OFF_ABORT = 8, RG_SERVICE = 9, RG_SERVICE_ON = 10,
                RG_RUNUP_ABORT = 11;
constexpr UNS16 RG_WAIT_ERR_TICKS = 1499;  // 7.5 s
constexpr UNS16 RG_RUNUP_TICKS = 2999;     // 15 s
// Must be slot 1, the slot Abort() looks at.
constexpr UNS16 RG_USER = 1;

void RgError(UNS16 mod, UNS16 code, UNS16 cls, SGN32 info) {
  WriteErrorFifo(mod, code, cls, info, 0, 0);
  stGrf.uwRcase = RG_OFF;
  SCmdData.uwRfStatus = 0;
}

}  // namespace

// Sequence of the enable: wait for freedom from errors, run-up, an optional zero-speed stage for
// the brake, mode change, brake release, and the run-down on loss of the enable or an error. The
// work is done by mailbox jobs in the 250 us slice; each state repeats its DrvAwm() call until the
// job has ended.
void RGraph() {
  if (stGlobDat.uwPoweron == 0) return;
  GRF& g = stGrf;
  const UNS32 st = RT_Stat.ulState;
  const bool rf = RfCommanded();
  // An enable needs a rising edge, remembered on each pass. After a switch-off by an error the
  // command must therefore be withdrawn and given again.
  const bool rising = rf && stGlobDat.uwControlAlt == 0;
  stGlobDat.uwControlAlt = rf ? 1 : 0;

  UNS16 arg = 0;
  // With the drive enabled, an error or a withdrawn command leads to the run-down. If slot 1 still
  // has a job, that job is asked to abort through arg instead; the run-down passes a constant 0
  // and so is not cut short by this.
  if ((st & Q_RF) && ((st & Q_ERROR) || !rf)) {
    if (g.uwRcase == RG_SERVICE_ON) {
      PwmDisaErr();
      SCmdData.uwRfStatus = 0;
      g.uwRcase = RG_SWITCH_OFF;
    } else if (stAwmkomst[RG_USER].ub_hscode == AWM_FREE) {
      g.uwRcase = RG_SWITCH_OFF;
    } else {
      arg = 1;
    }
  }

  switch (g.uwRcase) {
    case RG_OFF:
      if (rising && (st & Q_ERROR) == 0) {
        g.uwRcase = RG_WAIT_ERR;
        g.uwRtime = 0;
      }
      // Off: the speed controller's integrators are held.
      if ((st & Q_RF) == 0) SetStatusBits(stGlobDat.uwDzReglerStat, DZR_HOLD);
      break;
    case RG_WAIT_ERR:
      // 1500 passes of 5 ms are 7.5 s.
      if (++g.uwRtime > RG_WAIT_ERR_TICKS) {
        RgError(AZ, RGRF_TOUTERR, ERROR_AZ_MODUL, 0);
      } else if ((st & Q_ERROR) == 0) {
        g.uwRcase = RG_RUNUP;
        g.uwRtime = 0;
      }
      break;
    case RG_RUNUP: {
      SetStatusBits(RT_Stat.ulState, Q_RF_START);
      // The time stands still while uw_komsteuer is negative. On a time-out the job is still
      // pending; RG_RUNUP_ABORT tells it to stop in the next pass.
      if (st_rotpos.uw_komsteuer >= 0 && ++g.uwRtime > RG_RUNUP_TICKS) {
        PwmDisaErr();
        WriteErrorFifo(AW1, RGRF_HLTOUT, ERROR_AW_MODUL, 0, 0, 0);
        g.uwRcase = RG_RUNUP_ABORT;
        break;
      }
      const UNS16 r = DrvAwm(RG_USER, AWM_JOB_HOCHLAUF, BA_ROW_TORQUE0, arg);
      if (r == AWM_BUSY) break;
      if (r == AWM_FAIL) {
        PwmDisaErr();
        WriteErrorFifo(AW1, RGRF_HLTOUT, ERROR_AW_MODUL, 1, 0, 0);
        g.uwRcase = RG_RUNUP_ABORT;
      } else if (r != AWM_OK) {
        RgError(AZ, RGRF_DEFAULT, ERROR_AZ_MODUL, 7);
      } else if (SCmdData.uwRfControl == 2) {
        g.uwRcase = RG_SERVICE;
      } else {
        // Saves the wanted row, because the zero-speed stage overwrites uwAktBa in Ba_manager1();
        // it is restored after RG_BRAKE_ROW2.
        stAwmDat.uwAktBa = stGlobDat.uwAktBa;
        g.uwRcase = RG_BRAKE_ROW;
      }
      break;
    }
    case RG_BRAKE_ROW:
    case RG_BRAKE_ROW2:
    case RG_MODE:
    case RG_RELEASE: {
      UNS16 r = 0;
      if (g.uwRcase == RG_BRAKE_ROW) {
        // Without an opening delay the zero-speed stage is skipped. With one, the speed controller
        // is already holding the axis at zero when the brake opens.
        if (HoldBrCtrlGl.uwOpDelay == 0) {
          g.uwRcase = RG_MODE;
          break;
        }
        r = DrvAwm(RG_USER, AWM_JOB_BA1, BA_ROW_SPEED0, arg);
      } else if (g.uwRcase == RG_BRAKE_ROW2) {
        r = DrvAwm(RG_USER, AWM_JOB_BA2, 0, arg);
      } else if (g.uwRcase == RG_MODE) {
        r = DrvAwm(RG_USER, AWM_JOB_BA1, (stParameter.ulId32773 & 0x20) ? BA_ROW_SPEED0 : stGlobDat.uwAktBa, arg);
      } else {
        r = DrvAwm(RG_USER, AWM_JOB_HLMANAGER, 0, arg);
      }
      if (r == AWM_BUSY) break;
      if (r == AWM_FAIL) {
        // The failed job has freed the slot, so the run-down can be entered in the next pass.
        g.uwRcase = RG_SWITCH_OFF;
      } else if (r != AWM_OK) {
        RgError(AZ, RGRF_DEFAULT, ERROR_AZ_MODUL, g.uwRcase == RG_RELEASE ? 2 : 1);
      } else if (g.uwRcase == RG_BRAKE_ROW) {
        g.uwRcase = RG_BRAKE_ROW2;
      } else if (g.uwRcase == RG_BRAKE_ROW2) {
        stGlobDat.uwAktBa = stAwmDat.uwAktBa;
        g.uwRcase = RG_MODE;
      } else if (g.uwRcase == RG_MODE) {
        g.uwRcase = RG_RELEASE;
      } else {
        // From here on Q_RF marks the drive as enabled, and the check at the top of this function
        // watches over it.
        SetStatusBits(RT_Stat.ulState, Q_RF);
        g.uwRcase = RG_OFF;
        SCmdData.uwRfStatus = 1;
      }
      break;
    }
    case RG_SERVICE:
      SCmdData.uwRfStatus = 2;
      SetStatusBits(RT_Stat.ulState, Q_RF);
      g.uwRcase = RG_SERVICE_ON;
      break;
    case RG_SERVICE_ON:
      // Service operation lasts as long as uwRfControl is not 0; an error or a lost enable is
      // already caught above.
      if (rf && (st & Q_ERROR) == 0 && SCmdData.uwRfControl != 0) break;
      PwmDisaErr();
      SCmdData.uwRfStatus = 0;
      g.uwRcase = RG_SWITCH_OFF;
      break;
    case RG_SWITCH_OFF: {
      const UNS16 r = DrvAwm(RG_USER, AWM_JOB_TIEFLAUF, BA_ROW_SPEED0, 0);
      if (r == AWM_BUSY) break;
      if (r == AWM_OK) {
        if (HoldBrCtrlGl.uwCtrlState & HOBR_TL_ERR)
          ClearStatusBits(HoldBrCtrlGl.uwCtrlState, HOBR_TL_ERR);
        else
          ClearStatusBits(RT_Stat.ulState, Q_RF | Q_RF_START);
        SCmdData.uwRfStatus = 0;
        g.uwRcase = RG_OFF;
      } else {
        g.uwRcase = RG_SWITCH_OFF_ABORT;
      }
      break;
    }
    case RG_SWITCH_OFF_ABORT:
      PwmDisaErr();
      // The failed run-down has already freed its slot, so this enters a new job with the abort
      // request. It fails at once, and the state ends when that result has been fetched.
      if (DrvAwm(RG_USER, AWM_JOB_TIEFLAUF, BA_ROW_SPEED0, 1) == AWM_BUSY) break;
      ClearStatusBits(RT_Stat.ulState, Q_RF | Q_RF_START);
      RgError(AZ, RGRF_DEFAULT, ERROR_AZ_MODUL, 3);
      break;
    case RG_RUNUP_ABORT:
      PwmDisaErr();
      // Covers both ways in: after a time-out the pending run-up receives the abort request, after
      // a failure a new job is entered and ends at once on the same request.
      if (DrvAwm(RG_USER, AWM_JOB_HOCHLAUF, BA_ROW_SPEED0, 1) == AWM_BUSY) break;
      ClearStatusBits(RT_Stat.ulState, Q_RF_START);
      SCmdData.uwRfStatus = 0;
      g.uwRcase = RG_OFF;
      break;
    default: RgError(AZ, RGRF_DEFAULT, ERROR_AZ_MODUL, 0); break;
  }
}

// Run-up after a parameter download: the drive initialisation in the
// background, the zero-torque row, then Q_SYS_START until sysfw withdraws
// CMD_SYS_START.
namespace {

[[gnu::noinline]] void SystemHochlaufStep(bool start) {
  ST_MONITOR& m = stMonitor;
  switch (m.uwHlCase) {
    case 0:
      if (start) m.uwHlCase = 1;
      break;
    case 1:
      // InitAntrieb() is called again in each pass until it returns 0.
      if (InitAntrieb() != 0) break;
      m.uwHlCase = 2;
      break;
    case 2:
      // Slot 3 keeps this job apart from the slot of the ready graph. Any result other than busy
      // leads on.
      if (DrvAwm(3, AWM_JOB_BA1, BA_ROW_TORQUE0, 0) == AWM_BUSY) break;
      m.uwHlCase = 3;
      break;
    case 3:
      if (DrvAwm(1, AWM_JOB_BA2, 0, 0) == AWM_BUSY) break;
      // Ba_manager1() has left the zero-torque row here. Row 0, the main mode, becomes the row
      // that the ready graph switches to after its run-up.
      stGlobDat.uwAktBa = 0;
      m.uwHlCase = 4;
      break;
    case 4:
      SetStatusBits(RT_Stat.ulState, Q_SYS_START);
      m.uwHlCase = 5;
      break;
    case 5:
      // Handshake: Q_SYS_START stays set until the command is withdrawn, and only then can a new
      // start begin.
      if (!start) {
        ClearStatusBits(RT_Stat.ulState, Q_SYS_START);
        m.uwHlCase = 0;
      }
      break;
    default: m.uwHlCase = 0; break;
  }
}

}  // namespace

// Returns whether a step was carried out. The two resting cases, idle without a command and
// started with the command still set, return false without entering the step function.
bool SystemHochlauf() {
  const UNS32 ctl = RT_Ctrl.ulControl;
  // The usual passes: not asked to start, or started and still asked to run.
  const UNS16 c = stMonitor.uwHlCase;
  if (c == 0) {
    if ((ctl & CMD_SYS_START) == 0) return false;
  } else if (c == 5 && (ctl & CMD_SYS_START) != 0) {
    return false;
  }
  SystemHochlaufStep((ctl & CMD_SYS_START) != 0);
  return true;
}

}  // namespace ctlfw
