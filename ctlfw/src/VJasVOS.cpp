/*
 * Holds the DC-link voltage by setting the torque and d currents of an encoderless machine, and
 * supervises its speed. InitVJasVOS hooks the step and the check into stVOSGl, or installs CallRet
 * when the mode is off. While the estimator's angle is inactive, VJasVOS holds the set values at
 * zero and preloads the current controllers once; when it is active, the voltage controller works
 * under a limit that ramps up. Step and check share one error bit in stSlsGl.uwErrorStat, so after
 * the first operating error no other is reported until that bit is cleared.
 */
#include "src/VJasVOS.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/SlsSynchron.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/src/AdWandler.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit ST_VOS stVOS = {};
constinit ST_VOS_GL stVOSGl = {.pfVOS = CallRet, .pfVOSCheck = CallRet};

namespace {

constexpr UNS16 ERR_VOS_BETRIEB = 1, ERR_VOS_KONFIG = 2;
constexpr SGN16 ID_LIMIT = 1100;
constexpr SGN32 PRELOAD_LIMIT = 0x1FFFC000;

// A supply-unit error during operation, reported once until the estimator
// clears its status word.
void VosError(UNS16 info, SGN32 value) {
  if (stSlsGl.uwErrorStat & VOS_ERROR) return;
  WriteErrorFifo(SONDER_FKT, ERR_VOS_BETRIEB, WARNING_AW_MODUL, info, value, 0);
  stSlsGl.uwErrorStat |= VOS_ERROR;
}

void ConfigError(UNS16 klasse, UNS16 info) { WriteErrorFifo(SONDER_FKT, ERR_VOS_KONFIG, klasse, info, 0, 0); }

// The DC-link voltage controller with the additional d current (closed loop).
void VoltageControl(SGN32 L) {
  ST_VOS& v = stVOS;
  const ST_PARAMETER& p = stParameter;
  if ((p.uwId34189 & VOS_MPP) == 0) v.uwUzSoll = p.uwId33300;
  // The factor 1774 / 1024 is about the square root of 3: a value of 4000 demands at least 6929 +
  // 300 = 7229, whatever the set value.
  const SGN32 umin = static_cast<SGN32>((static_cast<SGN64>(FormalPar.slId33180) * 1774) >> 10) + 300;
  // The minimum applies at once, and so does a lower set value; other increases are ramped by 25 a
  // step.
  if (umin > v.uwUzSoll)
    v.uwUzSollIntern = static_cast<UNS16>(Limit(umin, 0, 65535));
  else
    v.uwUzSollIntern =
        static_cast<UNS16>(static_cast<SGN32>(v.uwUzSollIntern) + 25 < v.uwUzSoll ? v.uwUzSollIntern + 25 : v.uwUzSoll);
  const SGN64 diff = static_cast<SGN32>(v.uwUzSollIntern) - static_cast<SGN32>(stSysMst.uwDcVolt);
  const SGN32 e = Sat32((diff * v.ulInvVoltScale) >> 12);
  // The integrator gets the same limit as the output, so it cannot wind up while L is small.
  const SGN64 lim = static_cast<SGN64>(L) * 65536;
  v.slIntLim = static_cast<SGN32>(LlLimit(v.slIntLim + static_cast<SGN64>(e) * stSysMst.uwKiU, -lim, lim));
  const SGN64 y0 = ((static_cast<SGN64>(e) * stSysMst.uwKpU) >> 9) + (v.slIntLim >> 16);
  const SGN32 y = static_cast<SGN32>(LlLimit(y0, -L, L));
  // Below zero Uq the machine generates with a positive torque current.
  *SysMst[0].In.MSoll = static_cast<SGN16>(SysMst[0].Out.UqSoll < 0 ? y : -y);
  SGN16 i = static_cast<SGN16>(p.uwId33301);
  if (i > v.swIdMax) {
    i = v.swIdMax;
    VosError(4, 0);
  }
  if (i < v.swIdMin) {
    i = v.swIdMin;
    VosError(5, 0);
  }
  // L bounds the d current too, so it fades in with the ramp.
  const SGN32 d = Limit(-(static_cast<SGN32>(i) * stSysMst.swKsqK) >> 8, -L, L);
  v.swIdSoll = static_cast<SGN16>(d);
  stSysMst.swIdAdd = v.swIdSoll;
}

// The first step with the pulses on: the current controllers start at a
// voltage vector of ulUmax against the current that flows, so that a
// spinning machine's EMF does not drive a current surge.
void PreloadCurrentControllers() {
  const SGN32 a = stAdWandler.swAdResult[AD_IU], b = stAdWandler.swAdResult[AD_IV];
  const SGN32 alpha = (a * 0x6000) >> 15;
  const SGN32 beta = static_cast<SGN16>((static_cast<SGN32>(stSysMst.swFakt1) * a + stSysMst.swFakt2 * b) >> 15);
  const SGN32 s = SysMst[0].Out.SinPhi, c = SysMst[0].Out.CosPhi;
  // The limit is 32767 x 2^14, which keeps d and q within 16 bits and d * d + q * q below 2^31.
  const SGN32 q = Limit(c * beta - s * alpha, -PRELOAD_LIMIT, PRELOAD_LIMIT) >> 14;
  const SGN32 d = Limit(c * alpha + s * beta, -PRELOAD_LIMIT, PRELOAD_LIMIT) >> 14;
  const SGN32 mag = SqrtTab(d * d + q * q);
  if (mag <= 100) return;
  // Signed and 64 bits wide, because negating the unsigned ulUmax would wrap. For u = 1000, d =
  // 300, q = 400 and mag = 500 the preload is -600 and -800.
  const SGN64 u = stVOS.ulUmax;
  stSysIRegler.swUdSls = static_cast<SGN16>(-u * d / mag);
  stSysIRegler.swUqSls = static_cast<SGN16>(-u * q / mag);
  SysIRegler_TaskIReglerTempSls(0);
}

}  // namespace

void InitVJasVOS() {
  ST_VOS& v = stVOS;
  ST_VOS_GL& g = stVOSGl;
  const ST_PARAMETER& p = stParameter;
  v = {};
  g.uwPwmOnCounter = 0;
  if ((p.uwId34189 & VJ_ALS_VOS) == 0) {
    g.pfVOS = CallRet;
    g.pfVOSCheck = CallRet;
    stSysMst.pslDzSollOpenLoop = &SysDzr[0].Out.DzSollRampe;
    return;
  }
  g.pfVOS = VJasVOS;
  g.pfVOSCheck = VOSCheck250ms;
  v.slOpenLoopSpeed = -static_cast<SGN32>(p.ulId32772);
  stSysMst.pslDzSollOpenLoop = &v.slOpenLoopSpeed;
  if (p.uwId32775 != 2) ConfigError(ERROR_AW_MODUL, 1);
  if (p.uwId32769 != 0 || p.uwId32770 != 0) ConfigError(ERROR_AW_MODUL, 2);
  v.swIdMax = static_cast<SGN16>(p.uwId34090[2]);
  if (v.swIdMax > ID_LIMIT) {
    v.swIdMax = ID_LIMIT;
    ConfigError(WARNING_AW_MODUL, 3);
  }
  // The parameter gives the lower limit as a magnitude: 800 means -800.
  const SGN32 lo = -static_cast<SGN32>(static_cast<SGN16>(p.uwId34090[3]));
  v.swIdMin = static_cast<SGN16>(lo);
  if (lo < -ID_LIMIT) {
    v.swIdMin = -ID_LIMIT;
    ConfigError(WARNING_AW_MODUL, 4);
  }
  // Possible with a negative upper limit: -200 against -100 leaves the single value -200, so the
  // two clamps in VoltageControl cannot contradict each other.
  if (v.swIdMax < v.swIdMin) {
    v.swIdMin = v.swIdMax;
    ConfigError(ERROR_AW_MODUL, 5);
  }
  if (p.uwId32953 != 0x40) ConfigError(ERROR_AW_MODUL, 6);
  const SGN32 e = PowerUnitWord(21) >> 2;
  // Together with the shift by 12 in VoltageControl, a deviation of e becomes 16384: e = 1000
  // gives 67108, and a deviation of 100 becomes 1638. If e is zero, both scales are 0 and the
  // division is skipped.
  v.ulInvVoltScale = e == 0 ? 0u : static_cast<UNS32>(0x4000000 / e);
  v.ulUmax = e == 0 ? 0u : static_cast<UNS32>(static_cast<SGN32>(p.uwId32768) * 11656 / e);
}

void VJasVOS() {
  ST_VOS& v = stVOS;
  const bool s = (stSlsGl.uwStatus & SLS_ACTIVE) != 0;
  // The current limit rises towards 16384 while the angle is in use and
  // falls towards 0 otherwise, 1/64 of the distance a step.
  v.slMSollFiltInt += ((s ? 16384 : 0) - (v.slMSollFiltInt >> 14)) * 256;
  const SGN32 L = v.slMSollFiltInt >> 14;
  if (s) {
    VoltageControl(L);
    return;
  }
  v.slIntLim = 0;
  *SysMst[0].In.MSoll = 0;
  v.swIdSoll = 0;
  stSysMst.swIdAdd = 0;
  // Following the measured voltage lets the set value ramp from there once the angle becomes
  // active.
  v.uwUzSollIntern = stSysMst.uwDcVolt;
  // The counter stops at 100, so the preload runs only on the change from 0 to 1 and not again
  // until the counter is cleared.
  if (stVOSGl.uwPwmOnCounter <= 99 && ++stVOSGl.uwPwmOnCounter == 1) PreloadCurrentControllers();
}

void VOSCheck250ms() {
  ST_VOS& v = stVOS;
  // Moves by 1/32 of the distance a call, and ahead of the returns, so the filter keeps following
  // while nothing is checked.
  v.sllNFiltInt += (static_cast<SGN64>(stGlobDat.slNist[0]) - (v.sllNFiltInt >> 14)) * 512;
  if (stSlsGl.uwErrorStat & VOS_ERROR) return;
  if ((stSlsGl.uwStatus & SLS_ACTIVE) == 0) {
    v.uwVOSCheckCnt = 0;
    return;
  }
  // 200 calls with an active angle pass before the first comparison; losing the angle restarts the
  // count.
  if (v.uwVOSCheckCnt <= 199) {
    ++v.uwVOSCheckCnt;
    return;
  }
  const SGN64 Y = v.sllNFiltInt >> 14;
  // The start turns the machine backwards: forwards it was never caught.
  if (Y > 100000) VosError(1, 0);
  const SGN32 low = static_cast<SGN32>(static_cast<UNS32>(static_cast<UNS64>(Y)));
  const SGN64 y = low < 0 ? -static_cast<SGN64>(low) : low;
  // The permitted band is about 90 to 110 %: a parameter of 1024000 gives k = 1000 and limits of
  // 922000 and 1126000.
  const SGN64 k = stParameter.ulId32772 >> 10;
  if (y > 1126 * k)
    VosError(2, static_cast<SGN32>(y));
  else if (y < 922 * k)
    VosError(3, static_cast<SGN32>(y));
}

}  // namespace ctlfw
