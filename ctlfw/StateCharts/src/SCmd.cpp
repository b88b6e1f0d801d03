/*
 * Runs one service command at a time as a chart of step functions, with SCmdDoStep as the state
 * and SCmdData shared with the poll and the ready graph. SCmdPollState starts a command; the steps
 * check the encoder type, ask for the service enable through uwRfControl, align the rotor, store a
 * result where the command has one, wait for the enable to go and put the motor model back.
 * Failures end in a step that calls PwmDisaErr and sets uwStatus for a later poll. SCmdInit must
 * come first, because the steps write through the pointers it stores.
 */
#include "StateCharts/src/SCmd.h"

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Kommandierung.h"
#include "src/Parameter.h"

namespace ctlfw {

// Before the first drive initialisation the chart is not ready: a poll then
// answers failed without running the command.
constinit SCmdDataItem SCmdData = {.uwStatus = SCMD_ERROR};
void (*SCmdDoStep)() = SCmdDoStep_WartenAufStart;

namespace {

constexpr UNS32 SCMD_WAITTIME_1 = 4000;   // 1 s
constexpr UNS32 SCMD_TIMEOUT_1 = 240000;  // 60 s
constexpr UNS32 SCMD_TIMEOUT_2 = 480000;  // 120 s
constexpr UNS16 SCMD_MODUL = 22, SCMD_GEBERABBRUCH = 16, SCMD_GEBERTIMEOUT = 17;
constexpr UNS32 SERVICE_BEWEG_ARM = 0x10000000;  // P-0-0005 bit 28: alignment with little motion
constexpr UNS32 LOAD_MODEL_FS_ALT = 0x01000000;  // P-0-1457 bit 24
constexpr UNS16 CMD_OK = 0, CMD_REFUSED = 2;

// Only selects the function for the next slice; the current step runs on, so it must return where
// nothing more may happen.
void Next(void (*state)()) { SCmdDoStep = state; }

// Set while the chart has the soft commutation in the motor-model container:
// only then does its end put the synchronous model back (a refused command
// leaves the model of the drive initialisation, an asynchronous one too).
bool boModelTaken = false;

// An error of the chart: reported with class 4, then the error state.
void Error(UNS16 code, UNS16 info) {
  SCmdDataItem& d = SCmdData;
  d.uwModul = SCMD_MODUL;
  d.uwError = code;
  d.uwInfo1 = info;
  d.uwInfo2 = d.uwInfo3 = 0;
  Next(SCmdDoStep_Fehlermeldung);
}
// The info number tells which wait ran out: 1 the service enable, 2 sysfw's withdrawal of the
// enable in 60837, 3 the end of the service enable, 4 the commutation.
void Timeout(UNS16 info) {
  SCmdData.ulTime = 0;
  Error(SCMD_GEBERTIMEOUT, info);
}

void ZeroSoftKomm() {
  stSysMst.swIdSoftKomm = 0;
  stSysMst.swIqSoftKomm = 0;
  stSysMst.uwWinkSoftKomm = 0;
}

// The high half-byte of the type picks the model to restore, the low one the permitted commands.
// Type 0x32 gives SCMD_FS_SYN_MODEL and permits ABGLEICH_SYNC and AUSRICHTEN_ROTOR; type 0x11
// gives SCMD_SYN_MODEL and permits AUSRICHTEN_ROTOR and SET_ID32959.
UNS16 SCmdCeckTyp() {
  SCmdDataItem& d = SCmdData;
  switch (d.uwGeberType & 0xF0) {
    case 0x10: d.uwModell = SCMD_SYN_MODEL; break;
    case 0x30: d.uwModell = SCMD_FS_SYN_MODEL; break;
    default: return CMD_REFUSED;
  }
  switch (d.uwGeberType & 0x0F) {
    case 2:
    case 7:
    case 10:
    case 12:
    case 13: return (d.uwCmd == ABGLEICH_SYNC || d.uwCmd == AUSRICHTEN_ROTOR) ? CMD_OK : CMD_REFUSED;
    case 1:
    case 4:
    case 8: return (d.uwCmd == AUSRICHTEN_ROTOR || d.uwCmd == SET_ID32959) ? CMD_OK : CMD_REFUSED;
    default: return CMD_REFUSED;
  }
}

void SCmdSetModell(UNS16 m) {
  if (m == SCMD_FS_SYN_MODEL)
    SysMstContTo(0, (stParameter.ulId34225 & LOAD_MODEL_FS_ALT) ? SysMst_CMotorMod_ModSyncModelFsAlt
                                                                : SysMst_CMotorMod_ModSyncModelFs);
  else
    SysMstContTo(0, SysMst_CMotorMod_ModSyncModel);
}

// The alignment's offset in the commutation angle's unit: per pole pair.
UNS16 AlignOffset() {
  // With uwId32775 = 8 there are 4 pairs, and an offset of 16384 becomes 4096. Values 0 and 1 give
  // no pair and return 0 instead of dividing by zero.
  const UNS16 pairs = static_cast<UNS16>(stParameter.uwId32775 / 2);
  return pairs == 0 ? UNS16(0) : static_cast<UNS16>(st_rotpos.uw_offset / pairs);
}

void ModelBack() {
  if (boModelTaken) SCmdSetModell(SCmdData.uwModell);
  boModelTaken = false;
}

}  // namespace

void SCmdDoStep_CheckGeber() {
  SCmdDataItem& d = SCmdData;
  // Both refusals come before the model is replaced, so boModelTaken is still false and the error
  // step leaves the model alone.
  if (d.uwRfStatus == 1) {
    Error(SCMD_GEBERABBRUCH, 1);
    return;
  }
  d.ulTime = 0;
  if (SCmdCeckTyp() != CMD_OK) {
    Error(SCMD_GEBERABBRUCH, 2);
    return;
  }
  d.uwRfControl = 2;
  ZeroSoftKomm();
  SysMstContTo(0, SysMst_CMotorMod_ModSoftKomm);
  boModelTaken = true;
  if (d.uwCmd == ABGLEICH_SYNC || d.uwCmd == SET_ID32959) d.uwInitKomm = 1;
  Next(SCmdDoStep_WartenAufRF);
}

void SCmdDoStep_WartenAufRF() {
  SCmdDataItem& d = SCmdData;
  if (d.uwRfStatus == 2) {
    d.ulTime = 0;
    Next(SCmdDoStep_RotorAusrichten);
  } else if (d.ulTime >= SCMD_TIMEOUT_1) {
    Timeout(1);
  } else {
    ++d.ulTime;
  }
}

void SCmdDoStep_RotorAusrichten() {
  SCmdDataItem& d = SCmdData;
  *d.puwResOffset = 0;
  // The alignment is called once per step until it answers 0 for done or 2 for failed. The old
  // resolver offset is already erased, even if the command then fails.
  UNS16 r = 0;
  if ((stParameter.ulId32773 & SERVICE_BEWEG_ARM) && d.uwCmd != AUSRICHTEN_ROTOR) {
    r = RotorAusrichtenBewegArm();
    d.uwBewegArm = 1;
  } else {
    r = RotorAusrichten();
    d.uwBewegArm = 0;
  }
  if (r == 2) {
    Error(SCMD_GEBERABBRUCH, 3);
  } else if (r == 0) {
    if (d.uwCmd == ABGLEICH_SYNC) {
      Next(SCmdDoStep_GeberAufNullSetzen);
    } else if (d.uwCmd == SET_ID32959) {
      Next(SCmdDoStep_ResolverOffsetSetzen);
    } else {
      d.ulTime = 0;
      ClearStatusBits(RT_Stat.ulState, Q_CMD_REQ);
      Next(SCmdDoStep_WartenAufRfInaktiv);
    }
  }
}

void SCmdDoStep_GeberAufNullSetzen() {
  SCmdDataItem& d = SCmdData;
  if (d.uwRfStatus != 2) {
    Error(SCMD_GEBERABBRUCH, 3);
    return;
  }
  EncBaseData_t* e = stEncConfigData_Kom.pEncBaseData;
  UNS16 r = 0;
  if (d.uwBewegArm == 1) {
    // The offset counts as a fraction of 65536: 16384 with an ulMpU of 1000000 gives 250000. That
    // product exceeds 32 bits, hence the 64-bit arithmetic.
    const UNS32 p = e == nullptr ? 0u : static_cast<UNS32>((static_cast<UNS64>(AlignOffset()) * e->ulMpU) >> 16);
    r = EncoderSetPos(&stEncConfigData_Kom, SETPOS_SOLL, p, 0);
  } else {
    r = EncoderSetPos(&stEncConfigData_Kom, SETPOS_NULL, 0, 0);
  }
  if (r == 0)
    Next(SCmdDoStep_RfInaktiv);
  else if (r == 2)
    Next(SCmdDoStep_Fehler);  // the encoder framework reported its own error
}

void SCmdDoStep_ResolverOffsetSetzen() {
  SCmdDataItem& d = SCmdData;
  if (d.uwRfStatus != 2) {
    Error(SCMD_GEBERABBRUCH, 3);
    return;
  }
  // An angle of 1000 gives 64535. After the alignment with little motion the offset is added, say
  // 4096, and 68631 wraps to 3095 in the 16-bit result.
  UNS32 o = 65535u - *d.puwKommWinkel;
  if (d.uwBewegArm == 1) o += AlignOffset();
  *d.puwResOffset = static_cast<UNS16>(o);
  Next(SCmdDoStep_RfInaktiv);
}

void SCmdDoStep_RfInaktiv() {
  SCmdDataItem& d = SCmdData;
  d.uwRfControl = 0;
  if (d.uwRfStatus == 0) {
    d.ulTime = 0;
    Next(SCmdDoStep_RotorAusrichtenEnde);
  } else if (d.ulTime >= SCMD_TIMEOUT_1) {
    Timeout(3);
  } else {
    ++d.ulTime;
  }
}

// 60837: the enable stays until sysfw takes CMD_RF away.
void SCmdDoStep_WartenAufRfInaktiv() {
  SCmdDataItem& d = SCmdData;
  if (d.uwRfStatus == 0) {
    d.ulTime = 0;
    Next(SCmdDoStep_RotorAusrichtenEnde);
  } else if (d.ulTime >= SCMD_TIMEOUT_2) {
    Timeout(2);
  } else {
    ++d.ulTime;
  }
}

void SCmdDoStep_RotorAusrichtenEnde() {
  SCmdDataItem& d = SCmdData;
  // Reached only after uwRfStatus was seen at 0, so on this path the model is switched back once
  // the enable has gone.
  ZeroSoftKomm();
  ModelBack();
  if (d.uwInitKomm == 1) {
    d.ulTime = 0;
    Next(SCmdDoStep_WaitOnSecond);
  } else {
    Next(SCmdDoStep_Ende);
  }
}

void SCmdDoStep_WaitOnSecond() {
  SCmdDataItem& d = SCmdData;
  if (d.ulTime >= SCMD_WAITTIME_1) {
    d.ulTime = 0;
    Next(SCmdDoStep_InitKommutierung);
  } else {
    ++d.ulTime;
  }
}

void SCmdDoStep_InitKommutierung() {
  SCmdDataItem& d = SCmdData;
  const UNS16 r = InitKommutierung(&d.uwError);
  if (r == 0) {
    Next(SCmdDoStep_Ende);
  } else if (r == 2) {
    d.uwModul = AW1;
    d.uwError = 6;
    d.uwInfo1 = st_abspos.uwErrInfo;
    d.uwInfo2 = 4;
    d.uwInfo3 = st_abspos.uwErrInfo3;
    Next(SCmdDoStep_Fehlermeldung);
  } else if (d.ulTime >= SCMD_TIMEOUT_1) {
    Timeout(4);
  } else {
    ++d.ulTime;
  }
}

void SCmdDoStep_Ende() {
  SCmdData.uwRfControl = 0;
  SCmdData.uwStatus = SCMD_END;
  Next(SCmdDoStep_WartenAufStart);
}

void SCmdDoStep_Fehlermeldung() {
  const SCmdDataItem& d = SCmdData;
  WriteErrorFifo(d.uwModul, d.uwError, ERROR_AW_MODUL, d.uwInfo1, d.uwInfo2, d.uwInfo3);
  Next(SCmdDoStep_Fehler);
}

void SCmdDoStep_Fehler() {
  SCmdDataItem& d = SCmdData;
  // An error can arrive with the enable still on, so PwmDisaErr comes before the currents are
  // zeroed and the model is exchanged.
  PwmDisaErr();
  ZeroSoftKomm();
  d.uwRfControl = 0;
  ModelBack();
  d.uwStatus = SCMD_ERROR;
  Next(SCmdDoStep_WartenAufStart);
}

void SCmdDoStep_WartenAufStart() {}

void SCmdInit(UNS16 uwType, UNS16* puwROffset, UNS16* puwKWinkel, UNS16* puwKOffset) {
  SCmdDataItem& d = SCmdData;
  d.uwGeberType = uwType;
  // The pointers are kept, so their targets must stay valid. A non-null puwROffset also tells
  // SCmdPollState that the chart is initialised.
  d.puwResOffset = puwROffset;
  d.puwKommWinkel = puwKWinkel;
  d.puwKommOffset = puwKOffset;
  d.uwStatus = SCMD_WAIT;
  boModelTaken = false;  // the drive initialisation has set the model
  Next(SCmdDoStep_WartenAufStart);
}

// After SCmdInit a result is handed out once: fetching it returns the chart to SCMD_WAIT, and a
// further poll starts a command anew, so the caller must stop at done or failed. uwCmd is taken
// only in SCMD_WAIT; a poll for another command meanwhile gets the running one's answer.
UNS16 SCmdPollState(UNS16 uwCmd) {
  SCmdDataItem& d = SCmdData;
  switch (d.uwStatus) {
    case SCMD_WAIT:
      d.uwCmd = uwCmd;
      d.uwStatus = SCMD_ACTIV;
      Next(SCmdDoStep_CheckGeber);
      return SCMD_POLL_BUSY;
    case SCMD_ACTIV: return SCMD_POLL_BUSY;
    case SCMD_END: d.uwStatus = SCMD_WAIT; return SCMD_POLL_DONE;
    default:
      // Failed, or not initialised yet: failed (the chart stays unready then).
      if (d.puwResOffset != nullptr) d.uwStatus = SCMD_WAIT;
      return SCMD_POLL_FAILED;
  }
}

}  // namespace ctlfw
