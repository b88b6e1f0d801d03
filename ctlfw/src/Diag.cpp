/*
 * Watches the drive for hardware, encoder, speed, temperature and overload faults and reports them
 * to the error FIFO, switching the pulses off for the serious ones. SetHwCheck clears the enable
 * words and hooks in HwCheck1 for the 1 ms slice and HwCheck5 for the 5 ms slice. The first call
 * of each finds bit 15 clear and arms its word from the parameters. A check that fires clears its
 * own enable bit, so it stays silent until the words are armed again. Error bits collected
 * elsewhere arrive in the uwError words of stHwCheck, which tables turn into reports.
 * InitSetValChk separately works out the limits of the setpoint supervision.
 */
#include "src/Diag.h"

#include <span>

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysVorst.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Bav.h"
#include "src/EfLogic.h"
#include "src/Error.h"
#include "src/FixLimit.h"
#include "src/IgbtTemp.h"
#include "src/Parameter.h"
#include "src/Temperature.h"

namespace ctlfw {

using namespace stm32f4;

// Both pointers have a target from the start, so neither is null before SetHwCheck.
constinit ST_HWCHECK stHwCheck = {.pfHwc1 = CallRet, .pfHwc5 = CallRet};

// Only the calls are unhooked; the enable words keep their state until SetHwCheck clears them.
void RetHwCheck() {
  stHwCheck.pfHwc1 = CallRet;
  stHwCheck.pfHwc5 = CallRet;
}
void SetHwCheck() {
  ST_HWCHECK& h = stHwCheck;
  // Zero also clears bit 15, which makes the next HwCheck1 and HwCheck5 arm themselves again.
  // uwErrorHW is not touched here.
  h.uwHwc1 = h.uwHwc1_2 = h.uwSwc1 = h.uwErrorSW1 = h.uwErrorSW1_250 = 0;
  h.uwHwc5 = h.uwHwc5_2 = h.uwSwc5 = h.uwErrorSW5 = 0;
  // Hooked in last, so that after RetHwCheck no slice starts a check on words that are only half
  // cleared.
  h.pfHwc1 = HwCheck1;
  h.pfHwc5 = HwCheck5;
}

// A set bit passes at once, a cleared one only after a delay. Each call that sees the source set
// starts the count again.
void BinFilter(const UNS32* pulQuelle, UNS32* pulZiel, UNS32 ulBitNr, UNS16 uwKonst, UNS16* puwFiltZaehl) {
  if (*pulQuelle & ulBitNr) {
    *pulZiel |= ulBitNr;
    *puwFiltZaehl = 0;
  } else if (*pulZiel & ulBitNr) {
    // With uwKonst = 5, five calls without the signal are counted and the sixth clears the target
    // bit.
    if (*puwFiltZaehl < uwKonst) {
      ++*puwFiltZaehl;
    } else {
      *pulZiel &= ~ulBitNr;
      *puwFiltZaehl = 0;
    }
  } else {
    *puwFiltZaehl = 0;
  }
}

namespace {

constexpr UNS16 HWC5_ARMED = 0xAFE7;
constexpr UNS16 HWC5_2_ARMED = 0x0C0F;
constexpr UNS16 TRPZ_CALLS = 2;  // active calls only counted

bool LineActive(GPIO_TypeDef* port, UNS32 line) {
  // The inputs are active low. The pending flag catches a pulse that was already over when the pin
  // is read.
  return (EXTI()->PR & (1u << line)) != 0 || ((port->IDR >> line) & 1u) == 0;
}

// One comparator input: reported once with the pulses off; without the
// timer's break input the report says so.
void FaultInput(GPIO_TypeDef* port, UNS32 line, UNS16 bit, UNS16 mod, UNS16 code, SGN32 breakInfo) {
  ST_HWCHECK& h = stHwCheck;
  // The enable bit is tested with the input, so a lasting fault costs one report and not one per
  // call.
  if (LineActive(port, line) && (h.uwHwc5 & bit)) {
    ClearStatusBits(h.uwHwc5, bit);
    PwmDisaErr();
    // Interrupts are locked so that the entry and its companion about the break input stand next
    // to each other in the FIFO.
    const std::uint32_t primask = SaveAndDisableIrq();
    WriteErrorFifo(mod, code, ERROR_AW_MODUL, 0, 0, 0);
    if ((TIM1()->BDTR & TIM_BDTR_BKE) == 0) WriteErrorFifo(AZ, 16, ERROR_AW_MODUL, breakInfo, 0, 0);
    RestoreIrq(primask);
    // The cause is now known, so TripzoneError need not report the same trip again without one.
    ClearStatusBits(h.uwHwc5_2, HWC_TRPZ);
  }
  // A pending flag is cleared by writing 1 to it. A plain assignment is needed: with |= the other
  // flags read as 1 would be written back and lost.
  EXTI()->PR = 1u << line;
}

}  // namespace

void BvsError() { FaultInput(GPIOB(), 6, HWC_BVS, AZ, 33, 101); }
void BzoError() { FaultInput(GPIOB(), 7, HWC_BZO, AZ, 35, 102); }
void BphError() { FaultInput(GPIOB(), 8, HWC_BPH, AW1, 30, 103); }

void TripzoneError() {
  ST_HWCHECK& h = stHwCheck;
  // An inactive call leaves the count alone, so the active calls need not follow each other
  // directly.
  if (!LineActive(GPIOE(), 15)) return;
  // The first two active calls only count and the third reports. The flag stays pending meanwhile,
  // so a short pulse is not lost, and FaultInput has time to name the cause and withdraw HWC_TRPZ.
  if (h.uwTrpzMerker < TRPZ_CALLS) {
    ++h.uwTrpzMerker;
    return;
  }
  if (h.uwHwc5_2 & HWC_TRPZ) {
    ClearStatusBits(h.uwHwc5_2, HWC_TRPZ);
    PwmDisaErr();
    WriteErrorFifo(AZ, 16, ERROR_AW_MODUL, 0, 0, 0);
  }
  h.uwTrpzMerker = 0;
  EXTI()->PR = 1u << 15;
}

namespace {

// Bit 15 is no check but the mark that a word has been armed. uwHwc5_2 has no such mark, as it is
// armed together with uwHwc5.
constexpr UNS16 ARMED = 0x8000;
constexpr UNS16 HWC1_ARMED = 0xCA05, HWC1_ENC_ARMED = 0xCA0D;
constexpr UNS16 SWC1_ARMED = 0x80FF, SWC5_ARMED = 0x8003;
constexpr UNS16 ENC_KIND_13 = 13;
constexpr UNS16 NMAX_GRACE = 2;           // 5 ms calls of overspeed tolerated after an encoder change
constexpr UNS16 WARN_TIME_DEFAULT = 800;  // 4 s in 5 ms calls
constexpr UNS16 BT_HOLD = 5;              // calls a dropped temperature signal is held
constexpr SGN16 ITK_MAX_DEFAULT = 1400, ITK_MAX_HIGH = 150;
constexpr SGN16 ITK_DERATE_FROM = 850, ITK_DERATE_TO = 950;  // power-unit I2t derating, 0.1 degC
constexpr UNS32 SERVICE_SPEED_CHECK = 0x00300000, SERVICE_NX_INHIBIT = 0x00200000;
constexpr UNS32 SERVICE_ENC_CHECKS = 0x00000001, SERVICE_MOTOR_I2T = 0x00004000;
constexpr UNS32 GLOB_SERVICE_ITK_HIGH = 0x1000;
constexpr UNS16 IGBT_PWM_KHZ = 8;

// Error codes of the checks.
constexpr UNS16 ERR_ENC_SIGNAL = 6, ERR_ENC = 7, ERR_LRDIFF = 14, ERR_NMAX = 15, ERR_HDX = 16, ERR_IGBT = 17,
                ERR_NX = 22, ERR_SETVAL = 59, ERR_POS_INC = 29, ERR_ITK = 42, ERR_ITE = 43, ERR_ITK_WARN = 46,
                ERR_ITE_WARN = 47, ERR_STOP = 52, ERR_I2TU_WARN = 53, ERR_I2TU = 54, ERR_I2TM_WARN = 55, ERR_I2TM = 56,
                ERR_I2TE_WARN = 87, ERR_I2TE = 88;

void Report(UNS16 mod, UNS16 code, UNS16 cls, SGN32 info, SGN32 info2 = 0) {
  WriteErrorFifo(mod, code, cls, info, info2, 0);
}
// A check fires once: its enable bit is cleared and the fault reported.
bool Fires(UNS16& enable, UNS16 bit, bool fault) {
  if (!fault || (enable & bit) == 0) return false;
  ClearStatusBits(enable, bit);
  return true;
}

// Encoder fault: the pulses go off, unless the sensorless estimate has
// taken the drive over and carries on.
void EncoderFault() {
  // The status bit is set even when the estimate carries on and the pulses stay on.
  SetStatusBits(RT_Stat.ulState, Q_ENC_ERR);
  if ((stSlsGl.uwStatus & SLS_ACTIVE) == 0) PwmDisaErr();
}

bool SensorlessAsync() { return (stParameter.uwId32953 & 0xF0) == 0x20; }
bool EncKind13() { return (stParameter.uwId32953 & 0xF) == ENC_KIND_13; }

void ArmHwCheck1() {
  ST_HWCHECK& h = stHwCheck;
  const ST_GLOBDAT& g = stGlobDat;
  h.uwHwc1 = HWC1_ARMED;
  if ((stParameter.ulId32773 & SERVICE_ENC_CHECKS) && g.uwParallelAkt == 0) {
    // This assigns the whole word, so it has to come before the lines that add single checks.
    if ((g.uwPargeber & 0x152) || (g.uwPargeber2 & 2)) h.uwHwc1 = HWC1_ENC_ARMED;
    if (g.uwPargeber & 0x004) h.uwHwc1 |= HWC1_ENC2;
    if (g.uwPargeber & 0x300) h.uwHwc1 |= HWC1_FPGA;
    if (g.uwPargeber2 & 2) {
      h.uwHwc1 |= HWC1_ENC_SIGNAL | HWC1_ENC_FPGA2;
      // The signal check is enabled with a clean slate: an encoder signal error left from before
      // would otherwise fire in this same call.
      ClearStatusBits(h.uwErrorHW, 0x0004);
    } else if (g.uwPargeber & 0x200) {
      h.uwHwc1 |= HWC1_ENC_SIGNAL;
      ClearStatusBits(h.uwErrorHW, 0x0004);
    }
    if (g.uwPargeber & 0x088) h.uwHwc1 |= 0x0020;
  }
  if (EncKind13()) h.uwHwc1_2 |= 3;
  // The model reads P-0-1292 up to element 33 and P-0-1293 up to element 12.
  static_assert(sizeof DevicePar.uwId34060 / sizeof DevicePar.uwId34060[0] > 33);
  static_assert(sizeof DevicePar.uwId34061 / sizeof DevicePar.uwId34061[0] > 12);
  // The model gets both lists from element 2 on. uwIgbtTempActiv also decides whether I2t weights
  // overloads at low frequency.
  h.uwIgbtTempActiv =
      Init_T_Igbt(&DevicePar.uwId34060[2], &DevicePar.uwId34061[2], &stIgbtConst, stParameter.ulId110, IGBT_PWM_KHZ);
  // When the model refuses its data the reason goes out as info and the temperature check stays
  // disabled.
  if (stIgbtConst.uwErr != 0)
    Report(AW1, ERR_IGBT, ERROR_AW_MODUL, stIgbtConst.uwErr);
  else
    h.uwHwc1 |= HWC1_IGBT;
}

// The junction model's three phases; the hottest device plus the heat sink
// is the displayed IGBT temperature. True when it reached the limit.
bool IgbtOverTemp() {
  const UNS16 us = Cal_Us_Igbt(stSysMst.uwDcVolt, &stIgbtConst);
  // Starts at the lowest value so that negative rises count as well.
  SGN16 rise = -32768;
  for (int k = 0; k < 3; ++k) {
    const SGN16 i = stAdWandler.swAdResult[k];
    // The magnitude is scaled by 64192 / 65536, about 0.98: 1000 becomes 979.
    const UNS16 mag = static_cast<UNS16>((static_cast<UNS32>(i < 0 ? -i : i) * 64192u) >> 16);
    // Each phase owns two neighbouring entries of stIgbt, from 2 * k on, and the first argument
    // tells the direction of the current.
    const SGN16 t = Cal_T_Igbt(i < 0 ? 1 : 0, mag, us, &stIgbt[2 * k], &stIgbtConst);
    if (t > rise) rise = t;
  }
  const SGN16 tj = static_cast<SGN16>(rise + TemperatureGl.swTempItk);
  FormalPar.swId34215 = tj;
  return tj > stIgbtConst.sw_TempGrenz;
}

// The software checks of the 1 ms slice: plausibility errors other code
// collected in uwErrorSW1.
struct SwCheck {
  UNS16 bit, mod, code, cls;
  SGN32 info;
  // True when the pulses must go off before the entry is written.
  bool inhibit;
};
constexpr SwCheck kSwChecks1[] = {
    {ERRSW1_KP, BAV, 18, KONFIG_FEHLER, 0, false},
    {ERRSW1_KI, BAV, 15, KONFIG_FEHLER, 0, false},
    {ERRSW1_TORQUE_LIM, BAV, 33, KONFIG_FEHLER, 0, true},
    {ERRSW1_FRIC_LIM, BAV, 33, KONFIG_FEHLER, 1, true},
    {ERRSW1_SPEED_LIM, BAV, 177, KONFIG_FEHLER, 0, true},
    {ERRSW1_SETVAL_VEL, AW1, ERR_SETVAL, WARNING_AW_MODUL, 1, false},
    {ERRSW1_SETVAL_ACC, AW1, ERR_SETVAL, WARNING_AW_MODUL, 2, false},
    {ERRSW1_POS_INC, AW1, ERR_POS_INC, ERROR_AW_MODUL, 0, false},
};
constexpr SwCheck kSwChecks5[] = {
    {0x0001, BAV, 16, KONFIG_FEHLER, 0, false},
    {0x0002, BAV, 17, KONFIG_FEHLER, 0, false},
};

void SoftwareChecks(UNS16& enable, UNS16 errors, std::span<const SwCheck> checks) {
  for (const SwCheck& c : checks) {
    // The error bits are only read here; the cleared enable bit is what prevents a second report.
    if (!Fires(enable, c.bit, (errors & c.bit) != 0)) continue;
    if (c.inhibit) PwmDisaErr();
    Report(c.mod, c.code, c.cls, c.info);
  }
}

}  // namespace

void HwCheck1() {
  ST_HWCHECK& h = stHwCheck;
  if ((h.uwHwc1 & ARMED) == 0) ArmHwCheck1();

  const UNS32 st = RT_Stat.ulState;
  // One limit switch is normal operation; both at once cannot be plausible.
  if (Fires(h.uwHwc1, HWC1_STOP, (st & Q_STOP_POS) && (st & Q_STOP_NEG))) Report(AW1, ERR_STOP, WARNING_AW_MODUL, 0);
  if (Fires(h.uwHwc1, HWC1_LRDIFF, (SysLageregler[0].Out.Error & LR_ERROR_LRDIFF_EXC) != 0))
    Report(AW1, ERR_LRDIFF, ERROR_AW_MODUL, 0);
  if (h.uwHwc1 & HWC1_ENC) {
    // Two error bits share one enable bit, so the first found is the only one reported, with info
    // 1 or 20.
    if (h.uwErrorHW & 0x0001) {
      ClearStatusBits(h.uwHwc1, HWC1_ENC);
      EncoderFault();
      Report(AW1, ERR_ENC, ERROR_AW_MODUL, 1);
    } else if (h.uwErrorHW & 0x0008) {
      ClearStatusBits(h.uwHwc1, HWC1_ENC);
      EncoderFault();
      Report(AW1, ERR_ENC, ERROR_AW_MODUL, 20);
    }
  }
  if (Fires(h.uwHwc1, HWC1_ENC2, (h.uwErrorHW & 0x0002) != 0)) {
    EncoderFault();
    Report(AW1, ERR_ENC, ERROR_AW_MODUL, 7);
  }
  if (h.uwErrorHW & 0x0004) {
    // Cleared even while the check is disabled, so that an old signal error cannot fire once it is
    // enabled.
    ClearStatusBits(h.uwErrorHW, 0x0004);
    if (Fires(h.uwHwc1, HWC1_ENC_SIGNAL, true)) {
      EncoderFault();
      Report(AW1, ERR_ENC_SIGNAL, ERROR_AW_MODUL, 2, 20);
    }
  }
  if (h.uwHwc1 & HWC1_FPGA) {
    bool fault = (h.uwFpgaStatus & 3) == 3;
    // Only the first of the two status bits is set: this is counted, not reported. A fault needs
    // both.
    if ((stGlobDat.uwPargeber & 0x100) && (h.uwFpgaStatus & 1) && (h.uwFpgaStatus & 2) == 0) ++h.uwTestCrcZaehlerAbs;
    if (Fires(h.uwHwc1, HWC1_FPGA, fault)) {
      // With the estimate running beside the encoder it is asked to take over.
      SetStatusBits(RT_Stat.ulState, Q_ENC_ERR);
      if (stSlsGl.uwStatus & SLS_EMK_OK)
        SetStatusBits(stSlsGl.uwStatus, SLS_TAKE_OVER_REQ);
      else
        PwmDisaErr();
      Report(AW1, ERR_ENC_SIGNAL, ERROR_AW_MODUL, 3, 20);
    }
  }
  if (Fires(h.uwHwc1, HWC1_ENC_FPGA2, (h.uwErrorHW & 0x0010) != 0)) {
    EncoderFault();
    Report(AW1, ERR_ENC_SIGNAL, ERROR_AW_MODUL, 3, 20);
  }
  // IgbtOverTemp has to stand before Fires: it advances the model and the displayed temperature in
  // each call, even after the check has fired.
  if (h.uwIgbtTempActiv == 1 && IgbtOverTemp() && Fires(h.uwHwc1, HWC1_IGBT, true)) {
    PwmDisaErr();
    Report(AW1, ERR_IGBT, ERROR_AW_MODUL, 2);
    // The software checks are left out for this call; their bits are not cleared here, so the next
    // call looks at them.
    return;
  }

  if ((h.uwSwc1 & ARMED) == 0) h.uwSwc1 = SWC1_ARMED;
  SoftwareChecks(h.uwSwc1, h.uwErrorSW1, kSwChecks1);
}

namespace {

void ArmHwCheck5() {
  ST_HWCHECK& h = stHwCheck;
  const ST_PARAMETER& p = stParameter;
  h.uwHwc5 = HWC5_ARMED;
  h.uwHwc5_2 = HWC5_2_ARMED;
  InitFastHdxChk();
  h.uwTrpzMerker = 0;
  // Without these three parameters the third I2t model has no rating to compare with, so its
  // warning and error are disabled.
  if (p.uwId34193 == 0 && p.uwId34194 == 0 && p.uwId34195 == 0)
    ClearStatusBits(h.uwHwc5_2, HWC2_I2TE_WARN | HWC2_I2TE_ERR);
  // After an encoder change the first overspeed calls are forgiven. The request bit is used up, so
  // the next arming starts without grace.
  if (h.uwGbWechsel & 1) {
    h.uwNmaxCnt = h.uwNxCnt = NMAX_GRACE;
    ClearStatusBits(h.uwGbWechsel, 1);
  } else {
    h.uwNmaxCnt = h.uwNxCnt = 0;
  }
  // In mode 0x20 both overspeed checks are off, whatever the service bits say.
  if (SensorlessAsync()) ClearStatusBits(h.uwHwc5, HWC_NMAX | HWC_NX);
  if ((p.ulId32773 & SERVICE_SPEED_CHECK) == 0) ClearStatusBits(h.uwHwc5, HWC_NX);
  h.swItkMax = ITK_MAX_DEFAULT;
  const UNS16 w22 = PowerUnitWord(22);
  if (w22 & SEEP1_ITK_ANALOG) {
    // Element 39 is the device EEPROM's word 37, inside the list.
    static_assert(39 < sizeof DevicePar.uwId34060 / sizeof DevicePar.uwId34060[0]);
    // Element 34 holds the limit only when uwId34048 is 4 and the element is filled; otherwise
    // element 39 does.
    const UNS16 uwLimit = (p.uwId34048 == 4 && PowerUnitWord(34) != 0) ? PowerUnitWord(34) : PowerUnitWord(39);
    h.swItkMax = GetTempMax(uwLimit);
    // The limit is raised by 15.0 degC only if the thermal data are present, the stored tuning
    // word allows it and the service bit asks for it.
    if ((w22 & SEEP1_THERMAL_DATA) && (StoredTuningWord(11) & 3) == 1 && (p.ulId32901 & GLOB_SERVICE_ITK_HIGH))
      h.swItkMax = static_cast<SGN16>(h.swItkMax + ITK_MAX_HIGH);
  }
  // The parameter counts in units of two calls, 10 ms: 400 gives 800 calls, the same 4 s as the
  // default.
  h.uwTimeValue = p.uwId32943 != 0 ? static_cast<UNS16>(2 * p.uwId32943) : WARN_TIME_DEFAULT;
  // Only the last decimal digit of swId34166 tells whether there is a sensor. The encoder kind
  // then decides between the sensor check and the binary motor signal.
  if (static_cast<UNS16>(p.swId34166) % 10 != TEMP_NO_SENSOR)
    h.uwHwc5_2 |= EncKind13() ? UNS16(HWC2_TEMP_SENSOR | HWC2_TEMP_ANALOG) : UNS16(HWC2_BTM | HWC2_TEMP_ANALOG);
}

// Overspeed against the two limits; true when it reported and stopped.
bool Overspeed() {
  ST_HWCHECK& h = stHwCheck;
  const UNS16 n = stGlobDat.uwDiwAnz[0];
  const SGN16 f = SysMst[0].Out.RotorFreq;
  // The rotor frequency is a second measure beside the encoder speed, and its one limit uwFmax
  // serves both checks.
  const bool fHigh = (f < 0 ? -f : f) > h.uwFmax;
  if (n > h.uwNmax || fHigh) {
    // The grace counts overspeed calls, not time: a call below the limit uses none of it.
    if (h.uwNmaxCnt > 0) {
      --h.uwNmaxCnt;
    } else if (Fires(h.uwHwc5, HWC_NMAX, true)) {
      PwmDisaErr();
      Report(AW1, ERR_NMAX, ERROR_AW_MODUL, 0);
      return true;
    }
  }
  // Also reached with the speed above uwNmax, while that check is still in its grace or has
  // already fired.
  if (n > h.uwNx || fHigh) {
    if (h.uwNxCnt > 0) {
      --h.uwNxCnt;
    } else if (Fires(h.uwHwc5, HWC_NX, true)) {
      if (stParameter.ulId32773 & SERVICE_NX_INHIBIT) PwmDisaErr();
      Report(AW1, ERR_NX, ERROR_AW_MODUL, 0);
      return true;
    }
  }
  return false;
}

// Power stage too hot: a warning, and the error after the warning time
// whatever the temperature does meanwhile.
void PowerStageTemperature() {
  ST_HWCHECK& h = stHwCheck;
  if (h.uwZstWarn == 1) {
    // Loaded with 800, the countdown reaches 0 in the 800th call after the warning, which is 4 s
    // later.
    if (h.uwWarnTime > 0) --h.uwWarnTime;
    if (h.uwWarnTime == 0) {
      Report(AW1, h.uwErrorNr, ERROR_AW_MODUL, 0);
      h.uwZstWarn = 0;
    }
    return;
  }
  // Depending on the power unit, either the measured temperature or the filtered binary signal
  // decides; that signal is low when hot.
  const bool hot =
      (PowerUnitWord(22) & SEEP1_ITK_ANALOG) ? TemperatureGl.swTempItk > h.swItkMax : (h.ulHwStatFilt & CMD_BTW) == 0;
  // The enable bit is used up by the warning, so there is no second warning or countdown until the
  // next arming.
  if (Fires(h.uwHwc5, HWC_ITK, hot)) {
    Report(AW1, ERR_ITK_WARN, WARNING_AW_MODUL, 0);
    h.uwWarnTime = h.uwTimeValue;
    h.uwErrorNr = ERR_ITK;
    h.uwZstWarn = 1;
  }
}

void MotorTemperature() {
  ST_HWCHECK& h = stHwCheck;
  const bool hot = (TemperatureGl.swTempIte > TemperatureGl.swNormAbIte && (h.uwHwc5_2 & HWC2_TEMP_ANALOG)) ||
                   ((h.ulHwStatFilt & CMD_BTM) == 0 && (h.uwHwc5_2 & HWC2_BTM));
  if (!hot) {
    // Cooling down cancels the countdown, unlike for the power stage; the next hot call starts it
    // from the full time.
    h.uwZstWarn2 = 0;
    return;
  }
  // The first hot call only loads the time, so the warning needs two in a row. Once the error has
  // been reported its enable bit is clear and the state stays 0.
  if (h.uwZstWarn2 == 0) {
    h.uwWarnTime2 = h.uwTimeValue;
    if (h.uwHwc5_2 & HWC2_ITE_ERR) h.uwZstWarn2 = 1;
    return;
  }
  if (Fires(h.uwHwc5_2, HWC2_ITE_WARN, true)) Report(AW1, ERR_ITE_WARN, WARNING_AW_MODUL, 0);
  if (h.uwWarnTime2 > 0) --h.uwWarnTime2;
  // With a time of 800 the error comes in the 801st hot call in a row, the first having only
  // loaded it.
  if (h.uwWarnTime2 == 0) {
    if (Fires(h.uwHwc5_2, HWC2_ITE_ERR, true)) Report(AW1, ERR_ITE, ERROR_AW_MODUL, 0);
    h.uwZstWarn2 = 0;
  }
}

SGN32 SumNotBelow0(SGN32 sum, SGN32 d) {
  // Added in 64 bits and then limited. The floor of 0 means that a long light load earns no credit
  // for a later overload.
  const SGN64 s = static_cast<SGN64>(sum) + d;
  return s < 0 ? 0 : (s > INT32_MAX ? INT32_MAX : static_cast<SGN32>(s));
}
UNS16 Display(SGN32 sum, UNS32 div) { return div == 0 ? UNS16(0) : static_cast<UNS16>(static_cast<UNS32>(sum) / div); }

// The three I2t integrators over the square of the current vector.
void I2t() {
  ST_HWCHECK& h = stHwCheck;
  const SGN32 id = SysMst[0].Out.IdFilt, iq = SysMst[0].Out.IqFilt;
  // The sum is formed unsigned because two squares of full-scale values can reach 2^31, which no
  // longer fits an SGN32. A current of 16384 alone gives 4096.
  const SGN32 z = static_cast<SGN32>((static_cast<UNS32>(id * id) + static_cast<UNS32>(iq * iq)) >> 16);
  const SGN16 itk = TemperatureGl.swTempItk;

  ST_I2TCHECKU& u = stI2tCheckU;
  SGN32 d = 0;
  if (itk > ITK_DERATE_FROM) {
    // 85 to 95 degC: the rated current falls linearly to 0.
    SGN32 r = static_cast<SGN32>(static_cast<SGN64>(ITK_DERATE_TO - itk) * u.slInenn / 100);
    if (r < 0) r = 0;
    const SGN32 n = r < u.slInenn ? r : u.slInenn;
    // The derated current is squared here, so half the current leaves a quarter of the permitted
    // load.
    d = z - static_cast<SGN32>((static_cast<SGN64>(n) * n) >> 16);
  } else {
    d = z - u.slInenn2;
  }
  const SGN16 fel = SysMst[0].Out.StatFreqEl;
  // Near standstill one device carries the current for long, so an overload counts uwDcFakt times.
  // Recovery, with d below 0, is not speeded up, and with the junction model running the weighting
  // is left out.
  if (h.uwIgbtTempActiv == 0 && (fel < 0 ? -fel : fel) < u.uwFreqMin && d > 0) d *= u.uwDcFakt;
  u.slSum = SumNotBelow0(u.slSum, d);
  FormalPar.uwId33101 = Display(u.slSum, u.ulDivAnz);
  if (Fires(h.uwHwc5, HWC_I2TU_WARN, u.slSum > u.slWarn)) Report(AW1, ERR_I2TU_WARN, WARNING_AW_MODUL, 0);
  if (Fires(h.uwHwc5, HWC_I2TU_ERR, u.slSum > u.slError)) {
    // Of the three integrators only this one switches the pulses off itself; the other two just
    // report.
    PwmDisaErr();
    Report(AW1, ERR_I2TU, ERROR_AW_MODUL, 0);
  }

  if (stParameter.ulId32773 & SERVICE_MOTOR_I2T) {
    ST_I2TCHECK& m = stI2tCheck;
    SGN32 i = m.uwInMot;
    // With uwInull set, the permitted current falls linearly with speed: 8000 at standstill and
    // swIdiff = 2000 leave 7000 at half the nominal speed. With uwInull = 0 the fixed uwInMot
    // applies.
    if (m.uwInull != 0) {
      const UNS16 nn = stGlobDat.uwDzlNenn;
      i = m.uwInull - (nn != 0 ? static_cast<SGN32>(stGlobDat.uwDiwAnz[0]) * m.swIdiff / nn : 0);
      if (i < 0) i = 0;
    }
    // The difference is halved before it is summed, so slWarn, slError and ulDivAnz of this model
    // must be in the same measure.
    m.slSum = SumNotBelow0(m.slSum, (z - ((i * i) >> 16)) >> 1);
    FormalPar.uwId33102 = Display(m.slSum, m.ulDivAnz);
    if (m.slSum > m.slWarn) {
      // The status bit follows the sum in both directions, while the warning entry is written
      // once.
      SetStatusBits(RT_Stat.uwRealTimeBits, I2T_MOTOR);
      if (Fires(h.uwHwc5, HWC_I2TM_WARN, true)) Report(AW1, ERR_I2TM_WARN, WARNING_AW_MODUL, 0);
    } else {
      ClearStatusBits(RT_Stat.uwRealTimeBits, I2T_MOTOR);
    }
    if (Fires(h.uwHwc5, HWC_I2TM_ERR, m.slSum > m.slError)) Report(AW1, ERR_I2TM, ERROR_AW_MODUL, 0);
  }

  ST_I2TCHECKE& e = stI2tCheckE;
  // This model compares with a fixed square, without derating or dependence on speed.
  e.slSum = SumNotBelow0(e.slSum, z - e.slInenn2);
  FormalPar.uwId34197 = Display(e.slSum, e.ulDivAnz);
  if (Fires(h.uwHwc5_2, HWC2_I2TE_WARN, e.slSum > e.slWarn)) Report(AZ, ERR_I2TE_WARN, WARNING_AW_MODUL, 0);
  if (Fires(h.uwHwc5_2, HWC2_I2TE_ERR, e.slSum > e.slError)) {
    e.uwTest = 0;
    Report(AZ, ERR_I2TE, ERROR_AW_MODUL, 2);
  }
}

}  // namespace

void HwCheck5() {
  ST_HWCHECK& h = stHwCheck;
  if ((h.uwHwc5 & ARMED) == 0) ArmHwCheck5();
  // Both filters run before the temperature checks, which read ulHwStatFilt. The signals are low
  // when hot, so a short dropout must not look like overheating.
  BinFilter(&RT_Ctrl.ulControl, &h.ulHwStatFilt, CMD_BTM, BT_HOLD, &h.uwBtmZaehl);
  BinFilter(&RT_Ctrl.ulControl, &h.ulHwStatFilt, CMD_BTW, BT_HOLD, &h.uwBtwZaehl);
  TripzoneError();
  BphError();
  BzoError();
  BvsError();
  // A call that reports overspeed ends here. The check that fired is then disabled, so the
  // following calls get through to the I2t sums again.
  if (Overspeed()) return;
  PowerStageTemperature();
  MotorTemperature();
  I2t();
  if ((h.uwSwc5 & ARMED) == 0) h.uwSwc5 = SWC5_ARMED;
  SoftwareChecks(h.uwSwc5, h.uwErrorSW5, kSwChecks5);
  // The fast gate-driver trip cut the pulses: an error, so that sysfw
  // withdraws the enable.
  if (GetHdxInfo() != 0 && (h.uwHwc5_2 & HWC2_HDX)) {
    ClearStatusBits(h.uwHwc5_2, HWC2_HDX);
    WriteErrorFifo(AW1, ERR_HDX, ERROR_AW_MODUL, 1, 5, 0);
  }
}

namespace {
// One limit of the setpoint supervision, reported and replaced when it
// reaches 2^30 in magnitude.
SGN32 SetValLimit(FLOAT32 x, bool positive, SGN32 info) {
  if (positive ? x >= 1073741824.0f : x <= -1073741824.0f) {
    WriteErrorFifo(BAV, 172, KONFIG_FEHLER, info, 0, 0);
    // 0xC0000000 read as signed is -2^30, the mirror image of the positive limit.
    return positive ? 0x40000000 : static_cast<SGN32>(0xC0000000u);
  }
  return F2S32(x);
}
}  // namespace

// Limits of the position increment and of its change per cycle.
void InitSetValChk() {
  const ST_PARAMETER& p = stParameter;
  ST_SYSVORST& v = stSysVorst;
  // With both acceleration parameters 0 the supervision is opened as wide as it goes, to 2^30 - 1
  // on either side, for the velocity as well.
  if (p.ulId136 == 0 && p.slId137 == 0) {
    v.slSetValVelP = 0x3FFFFFFF;
    v.slSetValVelN = static_cast<SGN32>(0xC0000001u);
    v.slSetValAccP = 0x3FFFFFFF;
    v.slSetValAccN = static_cast<SGN32>(0xC0000001u);
    return;
  }
  // Formed in floating point, as the product of cycle time and resolution can exceed 32 bits.
  const FLOAT32 c = static_cast<FLOAT32>(p.uwId2) * static_cast<FLOAT32>(p.ulId116);
  // An uwId2 of 1000, a resolution of 1048576 and an slId38 of 30000000 give an increment of about
  // 52429 per cycle.
  v.slSetValVelP = SetValLimit(c * static_cast<FLOAT32>(p.slId38) * 1.6666666666666666e-12f, true, 1);
  v.slSetValVelN = SetValLimit(c * static_cast<FLOAT32>(p.slId39) * 1.6666666666666666e-12f, false, 2);
  v.slSetValAccP = SetValLimit(c * static_cast<FLOAT32>(p.ulId136) * 1e-9f, true, 3);
  v.slSetValAccN = SetValLimit(c * static_cast<FLOAT32>(p.slId137) * 1e-9f, false, 4);
}

}  // namespace ctlfw
