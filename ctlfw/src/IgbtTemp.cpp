#include "src/IgbtTemp.h"

#include "src/Parameter.h"

namespace ctlfw {

constinit ST_IGBT_CONST stIgbtConst = {};
constinit ST_IGBT_DATA stIgbt[6] = {};

namespace {
constexpr UNS32 GLOB_SERVICE_IGBT_MODEL = 0x0200;  // the model is demanded
SGN16 S16(SGN32 x) { return static_cast<SGN16>(x); }
// The low 16 bits of a 32-bit product, as a signed number (the product may wrap).
SGN16 MulS16(UNS16 k, SGN32 x) { return static_cast<SGN16>(static_cast<UNS32>(k) * static_cast<UNS32>(x)); }
SGN32 Mul32(UNS16 k, UNS32 x) { return static_cast<SGN32>(static_cast<UNS32>(k) * x); }
}  // namespace

// Both lists are passed from their first element behind the two lengths;
// their words are named as the lists count them, lengths included.
UNS16 Init_T_Igbt(const UNS16* stSeep1, const UNS16* stSeep2, ST_IGBT_CONST* pstIgbt, UNS32 ulImaxU, UNS16 fPwm) {
  constexpr int kHead = 2;
  auto w1 = [stSeep1](int n) { return stSeep1[n - kHead]; };
  auto w2 = [stSeep2](int n) { return stSeep2[n - kHead]; };
  ST_IGBT_CONST& k = *pstIgbt;
  k.sw_Temp = 0;
  const UNS16 a = w1(22), b = w2(11);
  if ((a & SEEP1_THERMAL_DATA) == 0 || (b & SEEP2_THERMAL_VALID) == 0) {
    k.uwErr = (stParameter.ulId32901 & GLOB_SERVICE_IGBT_MODEL) ? 3 : 0;
    return 0;
  }
  if (a & SEEP1_THERMAL_INVALID) {
    k.uwErr = 1;
    return 0;
  }
  k.sw_TempGrenz = static_cast<SGN16>((w1(32) >> 8) * 10);
  k.uw_U_0 = static_cast<UNS16>((w1(32) & 0xFF) * 10);
  k.uw_R_ons = static_cast<UNS16>(static_cast<UNS32>(w1(33)) * (ulImaxU >> 2) / 313u);
  k.uw_k_schalt = static_cast<UNS16>(w2(12) * 13u * fPwm);
  k.uw_irc = w2(8);
  k.uw_ic = w2(9);
  k.uw_r = w2(10);
  k.uw_irck = w2(2);
  k.uw_ick = w2(3);
  return 1;
}

UNS16 Cal_Us_Igbt(UNS16 uwUz, const ST_IGBT_CONST* pstIgbt) {
  return static_cast<UNS16>((static_cast<UNS32>(uwUz) * pstIgbt->uw_k_schalt) >> 16);
}

SGN16 Cal_T_Igbt(UNS16 bVorz, UNS16 uw_i, UNS16 uw_U_s, ST_IGBT_DATA* pstIgbt, const ST_IGBT_CONST* pstIgbtConst) {
  const ST_IGBT_CONST& k = *pstIgbtConst;
  ST_IGBT_DATA& a = pstIgbt[bVorz == 1 ? 1 : 0];
  ST_IGBT_DATA& p = pstIgbt[bVorz == 1 ? 0 : 1];

  // The passive device only cools; both nodes step from their old values.
  const SGN32 pc = p.uw_Rest_C + p.sl_T;
  const SGN32 pck = p.uw_Rest_Ck + p.sl_Tk;
  p.sl_T -= MulS16(k.uw_irc, pc >> 10);
  p.uw_Rest_C = static_cast<UNS16>(pc & 0x3FF);
  p.sl_Tk -= MulS16(k.uw_irck, pck >> 16);
  p.uw_Rest_Ck = static_cast<UNS16>(pck);

  const UNS16 u = static_cast<UNS16>(uw_U_s + k.uw_U_0 + ((static_cast<UNS32>(uw_i) * k.uw_R_ons) >> 16));
  const UNS16 pw = static_cast<UNS16>((4u * uw_i * u) >> 16);
  a.uw_U = u;
  a.uw_P = pw;

  // The remainders carry what each shift drops into the next step.
  const UNS32 h = static_cast<UNS32>(k.uw_ic) * pw + a.uw_Rest_R;
  const SGN32 c = a.uw_Rest_C + a.sl_T;
  a.sl_T += S16(static_cast<SGN32>(h >> 10)) - MulS16(k.uw_irc, c >> 10);
  a.uw_Rest_R = static_cast<UNS16>(h & 0x3FF);
  a.uw_Rest_C = static_cast<UNS16>(c & 0x3FF);

  const UNS32 hk = static_cast<UNS32>(k.uw_ick) * pw + a.uw_Rest_Rk;
  const SGN32 ck = a.uw_Rest_Ck + a.sl_Tk;
  a.sl_Tk += static_cast<SGN32>(hk >> 16) - MulS16(k.uw_irck, ck >> 16);
  a.uw_Rest_Rk = static_cast<UNS16>(hk);
  a.uw_Rest_Ck = static_cast<UNS16>(ck);

  a.sl_Trx = Mul32(k.uw_r, pw);
  a.sl_Tx = a.sl_T < 0 ? -a.sl_T : a.sl_T;
  a.sl_Tkx = a.sl_Tk < 0 ? -a.sl_Tk : a.sl_Tk;
  return S16(
      static_cast<SGN32>(static_cast<UNS32>(a.sl_T) + static_cast<UNS32>(a.sl_Trx) + static_cast<UNS32>(a.sl_Tk)) >> 9);
}

}  // namespace ctlfw
