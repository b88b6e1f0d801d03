#include "src/Diag.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysVorst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/src/Stm32_HwAbstraction.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/EfLogic.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

using namespace stm32f4;

constinit ST_HWCHECK stHwCheck = {.pfHwc1 = CallRet, .pfHwc5 = CallRet};

void RetHwCheck() {
  stHwCheck.pfHwc1 = CallRet;
  stHwCheck.pfHwc5 = CallRet;
}
void SetHwCheck() {
  ST_HWCHECK& h = stHwCheck;
  h.uwHwc1 = h.uwHwc1_2 = h.uwSwc1 = h.uwErrorSW1 = h.uwErrorSW1_250 = 0;
  h.uwHwc5 = h.uwHwc5_2 = h.uwErrorSW5 = 0;
  h.pfHwc5 = HwCheck5;
}

namespace {

constexpr UNS16 HWC5_ARMED = 0xAFE7 & ~HWC_EF;  // the enable inputs wait for sysfw's enable request
constexpr UNS16 HWC5_2_ARMED = 0x0C0F;
constexpr UNS16 TRPZ_CALLS = 2;  // active calls only counted

bool LineActive(GPIO_TypeDef* port, UNS32 line) {
  return (EXTI()->PR & (1u << line)) != 0 || ((port->IDR >> line) & 1u) == 0;
}

// One comparator input: reported once with the pulses off; without the
// timer's break input the report says so.
void FaultInput(GPIO_TypeDef* port, UNS32 line, UNS16 bit, UNS16 mod, UNS16 code, SGN32 breakInfo) {
  ST_HWCHECK& h = stHwCheck;
  if (LineActive(port, line) && (h.uwHwc5 & bit)) {
    ClearStatusBits(h.uwHwc5, bit);
    PwmDisaErr();
    const std::uint32_t primask = SaveAndDisableIrq();
    WriteErrorFifo(mod, code, ERROR_AW_MODUL, 0, 0, 0);
    if ((TIM1()->BDTR & TIM_BDTR_BKE) == 0) WriteErrorFifo(AZ, 16, ERROR_AW_MODUL, breakInfo, 0, 0);
    RestoreIrq(primask);
    ClearStatusBits(h.uwHwc5_2, HWC_TRPZ);
  }
  EXTI()->PR = 1u << line;
}

}  // namespace

void BvsError() { FaultInput(GPIOB(), 6, HWC_BVS, AZ, 33, 101); }
void BzoError() { FaultInput(GPIOB(), 7, HWC_BZO, AZ, 35, 102); }
void BphError() { FaultInput(GPIOB(), 8, HWC_BPH, AW1, 30, 103); }

void TripzoneError() {
  ST_HWCHECK& h = stHwCheck;
  if (!LineActive(GPIOE(), 15)) return;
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

void HwCheck5() {
  ST_HWCHECK& h = stHwCheck;
  if ((h.uwHwc5 & 0x8000) == 0) {
    h.uwHwc5 = HWC5_ARMED;
    h.uwHwc5_2 = HWC5_2_ARMED;
    InitFastHdxChk();
    h.uwTrpzMerker = 0;
  }
  TripzoneError();
  BphError();
  BzoError();
  BvsError();
  // The fast gate-driver trip cut the pulses: an error, so that sysfw
  // withdraws the enable.
  if (GetHdxInfo() != 0 && (h.uwHwc5_2 & HWC2_HDX)) {
    ClearStatusBits(h.uwHwc5_2, HWC2_HDX);
    WriteErrorFifo(AW1, 16, ERROR_AW_MODUL, 1, 5, 0);
  }
}

namespace {
// One limit of the setpoint supervision, reported and replaced when it
// reaches 2^30 in magnitude.
SGN32 SetValLimit(FLOAT32 x, bool positive, SGN32 info) {
  if (positive ? x >= 1073741824.0f : x <= -1073741824.0f) {
    WriteErrorFifo(BAV, 172, KONFIG_FEHLER, info, 0, 0);
    return positive ? 0x40000000 : static_cast<SGN32>(0xC0000000u);
  }
  return F2S32(x);
}
}  // namespace

// Limits of the position increment and of its change per cycle.
void InitSetValChk() {
  const ST_PARAMETER& p = stParameter;
  ST_SYSVORST& v = stSysVorst;
  if (p.ulId136 == 0 && p.slId137 == 0) {
    v.slSetValVelP = 0x3FFFFFFF;
    v.slSetValVelN = static_cast<SGN32>(0xC0000001u);
    v.slSetValAccP = 0x3FFFFFFF;
    v.slSetValAccN = static_cast<SGN32>(0xC0000001u);
    return;
  }
  const FLOAT32 c = static_cast<FLOAT32>(p.uwId2) * static_cast<FLOAT32>(p.ulId116);
  v.slSetValVelP = SetValLimit(c * static_cast<FLOAT32>(p.slId38) * 1.6666666666666666e-12f, true, 1);
  v.slSetValVelN = SetValLimit(c * static_cast<FLOAT32>(p.slId39) * 1.6666666666666666e-12f, false, 2);
  v.slSetValAccP = SetValLimit(c * static_cast<FLOAT32>(p.ulId136) * 1e-9f, true, 3);
  v.slSetValAccN = SetValLimit(c * static_cast<FLOAT32>(p.slId137) * 1e-9f, false, 4);
}

}  // namespace ctlfw
