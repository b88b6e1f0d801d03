/*
 * Estimates the speed of an induction motor without an encoder, from the currents and voltages in
 * SysMst[0].Out. SlsAsyncInit must run first: it clears the shared state and derives scaled motor
 * constants and controller gains from the parameters. SlsAsyncAuswertung then forms the stator
 * frequency from the back-EMF, corrects it, subtracts the slip and hands over the speed in slDiw.
 * AnisoDetect takes the integrator and the slip from there, measures the slip by the integrator's
 * oscillation and feeds its result back through slKW2_korr, which the next speed evaluation uses.
 */
#include "Encoder/src/SlsAsynchron.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/Bav.h"
#include "src/Parameter.h"

namespace ctlfw {

constinit SLS_ASYC_OBS_ITEM SlsAsyncObs = {};
constinit SLS_ASYC_OBS_GL_ITEM SlsAsyncObsGl = {};
constinit ST_BEOBACHTER Beobachter = {};
constinit ANISOTROPIE Anisotropie = {};
constinit ST_WINKELFEHLER Winkelfehler = {};

namespace {

constexpr UNS16 DZR_FLYING = 0x0080;  // uwDzReglerStat: the ramp starts from the observer's speed
constexpr UNS16 SLS_34189_FLYING = 0x0001, SLS_34189_ADAPT = 0x0002;

// First-order filter x += (in - x) k / 16384, the state kept 16384 times finer.
SGN32 Lp(SGN64& acc, SGN32 in, SGN32 k) {
  // The finer state keeps what the shift drops, so small differences still add up. From 0, with in
  // = 1000 and k = 2560, acc becomes 2560000 and the result 156.
  acc += (static_cast<SGN64>(in) - (acc >> 14)) * k;
  return static_cast<SGN32>(acc >> 14);
}

SGN32 Lim(SGN64 x, SGN32 lo, SGN32 hi) { return static_cast<SGN32>(x < lo ? lo : (x > hi ? hi : x)); }
SGN64 Abs(SGN64 x) { return x < 0 ? -x : x; }

// The state filters of the observer, kept between the steps.
struct Filters {
  SGN64 ix, iy, flux, uhx, uhy, w1, wm;
};
constinit Filters F = {};

// Discards the extremes and half periods collected so far; the last accepted slip sl_W2Mess and
// the adaptation's integrator stay.
void ResetMeasurement() {
  ANISOTROPIE& a = Anisotropie;
  a.sl_Max = a.sl_Min = 0;
  a.uw_SeiteZeit = 0;
  a.uw_HalbPeriode[0] = a.uw_HalbPeriode[1] = 0;
  a.uw_Periode = 0;
  a.bo_Stoerung = 1;  // the next half period is the first whole one
}

// The stator voltage model of one axis: the voltage two steps old less the
// resistive and the leakage drop.
SGN32 AxisEmf(SGN16 u2, SGN16 i, SGN16 i1) {
  const SLS_ASYC_OBS_ITEM& s = SlsAsyncObs;
  const SGN64 r = (static_cast<SGN64>(s.slR1) * i) >> 16;
  const SGN64 l = (static_cast<SGN64>(s.slSigma) * ((static_cast<SGN64>(s.slL1Diff) * (i - i1)) >> 12)) >> 12;
  return Lim(u2 - r - l, -32767, 32767);
}

}  // namespace

void SlsAsyncInit() {
  const ST_PARAMETER& p = stParameter;
  SLS_ASYC_OBS_ITEM& s = SlsAsyncObs;
  ST_BEOBACHTER& b = Beobachter;
  ANISOTROPIE& a = Anisotropie;
  s = {};
  b = {};
  a = {};
  F = {};
  SlsAsyncObsGl = {};
  const FLOAT64 I = static_cast<FLOAT64>(p.ulId110);
  const FLOAT64 V = PowerUnitWord(21) == 0 ? 1.0 : static_cast<FLOAT64>(PowerUnitWord(21));
  const FLOAT64 Rs = p.uwId34233, Rr = p.uwId34185, Ls = p.uwId34186, Lr = p.uwId34187, Lh = p.uwId34188;
  s.slR1 = static_cast<SGN32>(I * Rs * 3.707276 / V);
  s.slSigma = Lr * Ls == 0 ? 0 : static_cast<SGN32>((Lr * Ls - Lh * Lh) / (Lr * Ls) * 4096.0);
  s.slL1Diff = static_cast<SGN32>(I * Ls * 0.3707276 / V);
  const FLOAT64 kw1 = Lh == 0 || I == 0 ? 0.0 : Lr * 1.1800626e11 * V / (Lh * Lh) / I;
  s.slKW1 = static_cast<SGN32>(kw1 > 2147483647.0 ? 2147483647.0 : kw1);
  s.slKW2 = s.slKW2_korr = Lr == 0 ? 0 : static_cast<SGN32>(Rr * 667544.0 / Lr);
  const UNS16 pp = static_cast<UNS16>(p.uwId32775 / 2);
  // Replaces the division by pp in the speed evaluation: uwId32775 = 4 gives pp = 2 and a factor
  // of 8192, which halves the frequency after the shift by 14. Values below 2 give factor 0 and so
  // speed 0.
  s.slPolfaktor = pp == 0 ? 0 : 16384 / pp;
  // The correction controller's gains.
  const FLOAT64 g = Lr == 0 ? 0.0 : Lh * Lh * p.uwId32769 * 1.41e-10 / Lr;
  b.sl_P_Anteil = static_cast<SGN32>(g * p.uwId34191);
  b.sl_I_Anteil = static_cast<SGN32>(g * p.uwId34192);
  if (b.sl_P_Anteil == 0 && b.sl_I_Anteil == 0) {
    b.sl_P_Anteil = 625;
    b.sl_I_Anteil = 97656;
  }
  // The slip measurement's period limits by the rated power.
  const FLOAT64 P = p.uwId32768 * static_cast<FLOAT64>(p.uwId111) * 1.732e-4;
  a.uw_PeriodeMin = P <= 1000 ? 100 : (P <= 3000 ? 125 : 166);
  a.uw_PeriodeMax = P <= 1000 ? 2501 : 4987;
  s.ulNmax = p.ulId113 / 143;
  s.uwMaxStartTime = static_cast<UNS16>(p.uwId32774 * 1.6384);
  s.ulVoltScale = 5u * PowerUnitWord(21) / 2u;
  s.slW1_Integrierer_Begr = 251320;
  a.uw_Amplitudenfakt = 4;
  a.sl_I_Anteil_m = 100;
  a.sl_I_yMax = 16384;
  a.sl_I_yMin = 6;
  a.sl_Integrierer_nan = 100000000;
  a.sl_Korrekturfaktor_u = 1000000;
  Winkelfehler.sl_Messzeit_s = 10;
  ResetMeasurement();
}

void SlsAsyncAuswertung(EncBaseData_t* vp) {
  SLS_ASYC_OBS_ITEM& s = SlsAsyncObs;
  ST_BEOBACHTER& b = Beobachter;
  const auto& o = SysMst[0].Out;
  // 1. The flux-frame currents and the flux, filtered; the flux at least 1.
  s.swIxInFilt = static_cast<SGN16>(Lp(F.ix, o.IdIst, 2560));
  s.swIyInFilt = static_cast<SGN16>(Lp(F.iy, o.IqIst, 2560));
  SGN32 flux = Lp(F.flux, o.Flux, 2560);
  if (flux < 1) flux = 1;
  s.swFluxInFilt = static_cast<SGN16>(flux);
  // 2. The start, and the flying start from the observer's speed.
  const bool released = (o.PwmStatus & PWMSTAT_MODEL_READY) != 0;
  if ((RT_Stat.ulState & Q_RF) || (RT_Ctrl.ulControl & CMD_RF)) {
    // Holds the slip measurement in reset for the first 5001 ticks, about 0.31 s.
    if (s.uwStartTime < 5001) {
      ++s.uwStartTime;
      ResetMeasurement();
    }
    if ((stParameter.uwId34189 & SLS_34189_FLYING) && (!released || s.uwStartTime < 1600)) {
      SlsAsyncObsGl.slStart_IstDrz = Sat32(143LL * s.slWmFilt);
      SetStatusBits(stGlobDat.uwDzReglerStat, DZR_FLYING);
    } else {
      ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_FLYING);
    }
  } else {
    // Clearing the currents makes the slip zero at once, while the flux, voltage and frequency
    // filters run on.
    F.ix = F.iy = 0;
    s.swIxInFilt = s.swIyInFilt = 0;
    s.uwStartTime = 0;
    ResetMeasurement();
    ClearStatusBits(stGlobDat.uwDzReglerStat, DZR_FLYING);
  }
  // 3. The stator voltage model.
  const SGN32 ea = AxisEmf(s.swUalpha2, o.Ialpha, s.swIalpha1);
  const SGN32 eb = AxisEmf(s.swUbeta2, o.Ibeta, s.swIbeta1);
  s.slEMKalpha = ea;
  s.slEMKbeta = eb;
  s.slEMKalphaFilt = (ea + 3 * s.slEMKalphaFilt) / 4;
  s.slEMKbetaFilt = (eb + 3 * s.slEMKbetaFilt) / 4;
  // The history moves on only after AxisEmf has used the old values, and the older voltage is
  // overwritten first. A voltage stored in swUalpha1 now is in swUalpha2 after the next tick and
  // enters the model in the one after that.
  s.swIalpha1 = o.Ialpha;
  s.swIbeta1 = o.Ibeta;
  s.swUalpha2 = s.swUalpha1;
  s.swUbeta2 = s.swUbeta1;
  s.swUalpha1 = o.Ualpha;
  s.swUbeta1 = o.Ubeta;
  // 4. Into the flux frame of the current loop's model.
  const SGN32 c = o.CosPhi, sn = o.SinPhi;
  const SGN32 uhx =
      static_cast<SGN32>((static_cast<SGN64>(s.slEMKalphaFilt) * c + static_cast<SGN64>(s.slEMKbetaFilt) * sn) >> 15);
  const SGN32 uhy =
      static_cast<SGN32>((static_cast<SGN64>(s.slEMKbetaFilt) * c - static_cast<SGN64>(s.slEMKalphaFilt) * sn) >> 15);
  s.swUhxFilt = static_cast<SGN16>(Lp(F.uhx, uhx, 2560));
  s.swUhyFilt = static_cast<SGN16>(Lp(F.uhy, uhy, 160));
  // 5. The stator frequency from the flux-normal voltage.
  const SGN32 w1 = Sat32(static_cast<SGN64>(s.swUhyFilt) * s.slKW1 / flux);
  s.slW1Filt = Lp(F.w1, w1, 320);
  // 1534/1024 is about 1.498; step 7 takes the factor out again with 4194/1000 x 163/1024, about
  // 0.668.
  const SGN32 w1mHz = Sat32(static_cast<SGN64>(s.slW1Filt) * 1534 / 1024);
  b.sl_omega1_Filter_mHz = w1mHz;
  // 6. The correction: the flux-aligned voltage driven to zero.
  b.sl_uhx_Filter_cV = Lim((static_cast<SGN64>(s.swUhxFilt) * s.ulVoltScale) >> 14, -28950, 28950);
  b.sl_uhy_Filter_cV = static_cast<SGN32>((static_cast<SGN64>(s.swUhyFilt) * s.ulVoltScale) >> 14);
  // The added 100 keeps the divisor away from zero and weakens the correction at low voltage: uhx
  // = 50 and uhy = 900 give -50 x 10^6 / 1000 = -50000, a ratio of -0.05.
  b.sl_Divisor = b.sl_uhy_Filter_cV + (b.sl_uhy_Filter_cV >= 0 ? 100 : -100);
  const SGN32 err = Lim(-static_cast<SGN64>(b.sl_uhx_Filter_cV) * 1000000 / b.sl_Divisor, -300000, 300000);
  b.sl_uhx_Regelabweichung_uV = err;
  const SGN64 aw = Abs(w1mHz);
  // The correction may reach 62.5 % of the stator frequency, and proportionally less below 20000,
  // down to none at standstill. For w1mHz = 10000 the limit is 6250 x 10000 / 20000 = 3125.
  const SGN64 v1 = (Abs(10LL * w1mHz) / 16) * (aw < 20000 ? aw : 20000) / 20000;
  b.sl_Integrationsgrenze_u = Sat32(v1 * 512);
  // 16000 ticks make a second, so sl_I_Anteil acts per second. The integrator's limit is 512 times
  // the output's, matching the shift by 9, so it can't wind up beyond what the output can use.
  b.sl_Integrierer_u = Lim(static_cast<SGN64>(b.sl_Integrierer_u) + static_cast<SGN64>(err) * b.sl_I_Anteil / 16000,
                           -b.sl_Integrationsgrenze_u, b.sl_Integrationsgrenze_u);
  const SGN64 v1c = v1 > 2147483647LL ? 2147483647LL : v1;
  b.sl_Delta_Omega = Lim((static_cast<SGN64>(b.sl_Integrierer_u) + static_cast<SGN64>(err) * b.sl_P_Anteil) >> 9,
                         static_cast<SGN32>(-v1c), static_cast<SGN32>(v1c));
  b.sl_omega1_korrigiert_mHz = Sat32(static_cast<SGN64>(w1mHz) + b.sl_Delta_Omega);
  // 7. Less the slip of the torque current: the mechanical frequency.
  s.slW1Korr = Sat32(((static_cast<SGN64>(b.sl_omega1_korrigiert_mHz) * 4194 / 1000) * 163) >> 10);
  const SGN32 w2 = Sat32(static_cast<SGN64>(s.slKW2_korr) * s.swIyInFilt / flux);
  b.slW2_mHz = w2;
  s.slWmFilt = Lp(F.wm, Sat32(static_cast<SGN64>(s.slW1Korr) - w2), 160);
  // 8. The speed, limited during the start.
  SGN32 n = Sat32((static_cast<SGN64>(s.slWmFilt) * s.slPolfaktor) >> 14);
  // The limit ends as soon as the start time is over or the model reports ready.
  if (s.uwStartTime < s.uwMaxStartTime && !released) {
    const SGN32 m = static_cast<SGN32>(s.ulNmax > 2147483647u ? 2147483647u : s.ulNmax);
    n = Lim(n, -m, m);
  }
  // Here slDiw carries the speed itself, not a difference of positions as in SinusgeberAuswertung.
  vp->slDiw = n;
  SlsAsyncObsGl.slWmFilt = n;
  SlsAsyncObsGl.slW1Korr = s.slW1Korr;
}

void AnisoDetect() {
  if ((stParameter.uwId32953 & 0xF0) != 0x50) return;
  ANISOTROPIE& a = Anisotropie;
  ST_BEOBACHTER& b = Beobachter;
  SLS_ASYC_OBS_ITEM& s = SlsAsyncObs;
  // 1. The model slip, filtered; the speed setpoint constant for 4 s.
  a.sll_W2Model_Int += (static_cast<SGN64>(b.slW2_mHz) - (a.sll_W2Model_Int >> 16)) * 640;
  a.sl_W2Model_Filt = static_cast<SGN32>(a.sll_W2Model_Int >> 16);
  const SGN32 ramp = SysDzr[0].Out.DzSollRampe;
  if (ramp == b.slDzSollRampeOld && Abs(ramp) > 9999) {
    if (a.uw_SollKonstZeit < 65535) ++a.uw_SollKonstZeit;
  } else {
    a.uw_SollKonstZeit = 0;
  }
  b.slDzSollRampeOld = ramp;
  a.bo_SollKonst = a.uw_SollKonstZeit > 4000;
  // 2. The observer's integrator, fast and slow: their difference is the
  // oscillation without its offset.
  const SGN64 integ = b.sl_Integrierer_u;
  a.sll_Fast_Int += (integ - (a.sll_Fast_Int >> 16)) * 640;
  const SGN64 fast = a.sll_Fast_Int >> 16;
  const SGN64 slow0 = a.sll_Slow_Int >> 16;
  // Follows a large offset change about five times faster (163 against 32), so the oscillation is
  // soon centred on zero again.
  a.sll_Slow_Int += (fast - slow0) * (Abs(fast - slow0) > 600 ? 163 : 32);
  const SGN32 osc = Sat32(static_cast<SGN64>(a.uw_Amplitudenfakt) * (fast - (a.sll_Slow_Int >> 16)) / 4);
  a.sl_Schwingung = osc;
  // 3. Extremes with their decay; a half period at each change of side.
  a.sl_Max = osc > a.sl_Max ? osc : a.sl_Max - static_cast<SGN32>(Abs(a.sl_Max) * 3 / 2048);
  a.sl_Min = osc < a.sl_Min ? osc : a.sl_Min + static_cast<SGN32>(Abs(a.sl_Min) * 3 / 2048);
  const SGN16 side = osc >= 0 ? SGN16(1) : SGN16(-1);
  // A side must have lasted more than 10 ms to count as a half period; a shorter one only restarts
  // the time below.
  if (side != a.sw_Seite && a.uw_SeiteZeit > 10) {
    a.uw_HalbPeriode[1] = a.uw_HalbPeriode[0];
    a.uw_HalbPeriode[0] = a.uw_SeiteZeit;
    const bool whole = a.uw_HalbPeriode[1] != 0;
    if (whole) {
      const UNS16 sum = static_cast<UNS16>(a.uw_HalbPeriode[0] + a.uw_HalbPeriode[1]);
      a.uw_Periode = static_cast<UNS16>(a.uw_Periode == 0 ? sum : (a.uw_Periode + sum) / 2);
    }
    if (whole && a.uw_Periode >= a.uw_PeriodeMin && a.uw_Periode <= a.uw_PeriodeMax && !a.bo_Stoerung &&
        a.bo_SollKonst) {
      // 2 pi x 10^6 over the period in ms gives mrad/s: 500 ms give 12566, accepted for a model
      // slip from 3142 to 50264.
      const SGN32 w2 = 6283185 / a.uw_Periode * (s.swFluxInFilt < 0 ? -1 : 1);
      const SGN64 m = Abs(a.sl_W2Model_Filt);
      // More than a factor 4 away from the model: not the slip.
      if (Abs(w2) * 4 >= m && Abs(w2) <= 4 * m) a.sl_W2Mess = w2;
    }
    a.bo_Stoerung = 0;
    a.uw_SeiteZeit = 0;
  }
  if (side != a.sw_Seite) a.uw_SeiteZeit = 0;
  a.sw_Seite = side;
  if (a.uw_SeiteZeit < 65535) ++a.uw_SeiteZeit;
  // The same filter constant as for the model slip, so both lag alike when the adaptation compares
  // them.
  a.sll_W2Mess_Int += (static_cast<SGN64>(a.sl_W2Mess) - (a.sll_W2Mess_Int >> 16)) * 640;
  a.sl_W2Mess_Filt = static_cast<SGN32>(a.sll_W2Mess_Int >> 16);
  // 4. The amplitude factor by the peak-to-peak value.
  const SGN64 pp = static_cast<SGN64>(a.sl_Max) - a.sl_Min;
  const UNS16 f = pp > 609999 ? 2 : (pp >= 140000 ? 4 : 8);
  if (f != a.uw_Amplitudenfakt) {
    a.uw_Amplitudenfakt = f;
    // Extremes and half periods taken at the old scale don't fit the new one.
    ResetMeasurement();
  }
  // 5. The rotor time constant's adaptation.
  if (stParameter.uwId34189 & SLS_34189_ADAPT) {
    if (a.sl_W2Mess != 0) {
      SGN32 iy = s.swIyInFilt < 0 ? -s.swIyInFilt : s.swIyInFilt;
      iy = iy < a.sl_I_yMin ? a.sl_I_yMin : (iy > a.sl_I_yMax ? a.sl_I_yMax : iy);
      // Relates the slip error to the torque current. 12000 measured against 10000 modelled at iy
      // = 8192 gives d = 4000, which adds 2500 to the integrator; from 100000000 the factor
      // becomes 1000025. The larger slKW2_korr raises the model slip towards the measured one.
      const SGN64 d = (static_cast<SGN64>(a.sl_W2Mess_Filt) - a.sl_W2Model_Filt) * 16384 / iy;
      // The limits keep the factor between 0.5 and 2.
      a.sl_Integrierer_nan =
          Lim(static_cast<SGN64>(a.sl_Integrierer_nan) + a.sl_I_Anteil_m * d / 160, 50000000, 200000000);
    }
    a.sl_Korrekturfaktor_u = a.sl_Integrierer_nan / 100;
    s.slKW2_korr = Sat32(static_cast<SGN64>(s.slKW2) * a.sl_Korrekturfaktor_u / 1000000);
  } else {
    // With the adaptation off nothing learned remains: the constant returns to its value from the
    // parameters and the integrator to factor 1.
    s.slKW2_korr = s.slKW2;
    a.sl_Integrierer_nan = 100000000;
    a.sl_Korrekturfaktor_u = 1000000;
  }
}

}  // namespace ctlfw
