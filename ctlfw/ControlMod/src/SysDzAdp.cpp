// SysDzAdp: speed-dependent scaling of the speed-controller gains.
#include "ControlMod/src/SysDzAdp.h"

namespace ctlfw {

// Scales the unadapted gains in stSysDzAdp by the actual speed and publishes them in SysDzAdp.
// SysDzAdpInit connects the inputs. SysDzAdpUpDate loads the limits and factors and must run
// before the first step, because they are all 0 until then.
constinit _ASys_SysDzAdp SysDzAdp[1] = {};
constinit SysDzAdpItems ISysDzAdp_0 = {};
SysDzAdpItems* const ISysDzAdp[1] = {&ISysDzAdp_0};
constinit PF_MODSTEP pfSysDzAdpDoStep[1] = {SysDzAdpDoStep_0};
constinit ST_SYSDZADP stSysDzAdp = {};

void DzAdaptionReset(_AMod_DzAdaption& m) {
  m.Out.ErrorStat = 0;
  // The value is a divisor in DzAdaptionStep, so 0 is replaced by 1.
  m.Loc.KiAdp = m.Const.KiAdp != 0 ? m.Const.KiAdp : SGN16(1);
}

void DzAdaptionStep(_AMod_DzAdaption& m) {
  const SGN64 n = *m.In.DzIstwertAbs;
  const SGN64 u = m.Const.AdpGrU, o = m.Const.AdpGrO;
  const SGN64 kp0 = *m.In.Kp, ki0 = *m.In.Ki;
  SGN64 sp = 0, si = 0;
  if (u > o) {
    m.Out.ErrorStat |= 3;
  } else if (u != o && n < o) {
    const SGN64 f = (static_cast<SGN64>(m.Const.KpAdp) * 16384) / 1000;
    if (f * kp0 > 536854527) m.Out.ErrorStat = 1;
    // Slope of Kp per speed unit, times 256. Kp 1000, KpAdp 500 and limits 100 and 300 give f =
    // 8192 and sp = -640; at speed 200 the gain becomes 750, at 100 or less 500.
    sp = SDiv64((kp0 * 256) * (f - 16384), o - u) >> 14;
    if (sp > 32767 || sp < -32767) {
      m.Out.ErrorStat |= 1;
      sp = 0;
    }
    // KiAdp divides where KpAdp multiplies: 500 doubles Ki at low speed.
    SGN64 t = SDiv64(1000 * ki0, m.Loc.KiAdp);
    if (t > 32766) {
      m.Out.ErrorStat |= 2;
      t = 32767;
    }
    si = SDiv64((t - ki0) * 256, o - u);
    if (si > 32767 || si < -32767) {
      m.Out.ErrorStat |= 2;
      si = 0;
    }
  }
  const SGN64 delta = n > u ? o - n : o - u;
  m.Out.Kp = static_cast<SGN16>(LlLimit((sp * delta + kp0 * 256) >> 8, 1, 32767));
  m.Out.Ki = static_cast<SGN16>(LlLimit((si * delta + ki0 * 256) >> 8, 0, 32767));
}

void SysDzAdpDoStep_0() {
  _AMod_DzAdaption& m = ISysDzAdp_0.ModDzAdaption;
  DzAdaptionStep(m);
  SysDzAdp[0].Out = {m.Out.Kp, m.Out.Ki, m.Out.ErrorStat};
}

void SysDzAdpInit(SGN16 Inst) {
  _AMod_DzAdaption& m = ISysDzAdp[Inst]->ModDzAdaption;
  m.In.DzIstwertAbs = SysDzAdp[Inst].In.DzIstwertAbs;
  m.In.Kp = &stSysDzAdp.uwKp;
  m.In.Ki = &stSysDzAdp.uwKi;
}

void SysDzAdpUpDate(SGN16 Inst) {
  _AMod_DzAdaption& m = ISysDzAdp[Inst]->ModDzAdaption;
  const ST_SYSDZADP& s = stSysDzAdp;
  m.Const = {static_cast<SGN16>(s.uwKpAdp), static_cast<SGN16>(s.uwKiAdp), s.uwDzAdpU, s.uwDzAdpO};
  DzAdaptionReset(m);
}

}  // namespace ctlfw
