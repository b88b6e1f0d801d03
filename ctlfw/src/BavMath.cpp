// Gain and scale formulas. Single precision unless a line says double;
// every float result reaches its integer through FloatToInt.
#include "src/BavMath.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "src/Bav.h"
#include "src/Error.h"
#include "src/Parameter.h"

namespace ctlfw {

// fIRoot stays 0 until SetfIRoot runs. P_IsqNenn, E_KsqA, E_KsqK, D_KpDzl and the last case of
// A_Km read it, so SetfIRoot has to come before them after each change of the motor currents.
constinit BavMathParamType BavMathParam = {};

namespace {

// The mode stays in bits 4 to 7: the formulas compare with 0x10 or 0x50, not with 1 or 5.
UNS16 ModeNibble() { return stParameter.uwId32953 & 0xF0; }

void Report(UNS16 code, SGN32 info = 0) { WriteErrorFifo(BAV, code, KONFIG_FEHLER, info, 0, 0); }

FLOAT32 F(UNS32 x) { return static_cast<FLOAT32>(x); }
FLOAT32 F(SGN32 x) { return static_cast<FLOAT32>(x); }

}  // namespace

// Newton's iteration; arguments from 20000 on are scaled by 1e-4 first. The
// root of 0 is 0 (the iteration would start with 0 / 0).
FLOAT32 SqrtFkt(FLOAT32 x) {
  if (x == 0.0f) return 0.0f;
  bool scaled = false;
  // The root of x / 10000 is a hundredth of the root of x, hence the factor 100 on return: 250000
  // becomes 25, its root 5 and the result 500.
  if (x >= 20000.0f) {
    x *= 1e-4f;
    scaled = true;
  }
  FLOAT32 a = x;
  for (int i = 0; i < 500; ++i) {
    const FLOAT32 b = (x / a + a) * 0.5f;
    const FLOAT32 d = a - b;
    // The test is on the last step, not on the error, and its tolerance is absolute. A NaN never
    // meets it, so it uses up the 500 rounds and ends in the report below.
    if (d <= 0.01f && d >= -0.01f) return scaled ? b * 100.0f : b;
    a = b;
  }
  Report(BAVM_ERR_SQRT);
  return 0.0f;
}

// Multiplies b in e - 1 further times: e = 3 and b = 2 give 8.
FLOAT32 PotFkt(UNS16 e, FLOAT32 b) {
  FLOAT32 r = b;
  for (UNS16 i = 1; i < e; ++i) r *= b;
  return r;
}

// Only modes 0x00, 0x50 and 0x60 take the magnetising current out, at right angles to the torque
// current: 50 and 30 leave the root of 1600, about 40. In the other modes the whole current
// counts.
FLOAT32 P_IRoot(UNS16 uwIMot, UNS16 uwIMag) {
  const UNS16 n = ModeNibble();
  if (n != 0x00 && n != 0x50 && n != 0x60) return F(static_cast<UNS32>(uwIMot));
  // Checked first, so that the difference of the squares cannot go negative in SqrtFkt.
  if (uwIMot < uwIMag) {
    Report(BAVM_ERR_IROOT, 20);
    return 0.0f;
  }
  const FLOAT32 m = F(static_cast<UNS32>(uwIMot)), g = F(static_cast<UNS32>(uwIMag));
  return SqrtFkt(m * m - g * g);
}

void SetfIRoot(UNS16 uwId111, UNS16 uwId32769) { BavMathParam.fIRoot = P_IRoot(uwId111, uwId32769); }

UNS16 P_IsqNenn(UNS32 ulId110) {
  // 16384 stands for the current ulId110: an fIRoot of 40 against 80 gives 8192.
  const FLOAT32 x = BavMathParam.fIRoot * 16384.0f / F(ulId110);
  // Written as a negated comparison so that the NaN of 0 / 0 is reported too; a plain x > 16384
  // would let it through.
  if (!(x <= 16384.0f)) {
    Report(BAVM_ERR_ISQNENN, 19);
    return 0;
  }
  return F2U16(x);
}

// A rotor time constant below 13 gives no 16-bit gain: 0, as for 0 (the
// time constant itself is reported by F_KRot and F_KiFl).
UNS16 E_KRho(UNS16 uwTr) {
  const UNS32 k = uwTr == 0 ? 0 : K_RHO / uwTr;
  // The smallest time constant that fits is 13, with 834430 / 13 = 64186; 12 would give 69535.
  return k > 0xFFFF ? UNS16(0) : static_cast<UNS16>(k);
}

SGN16 E_KsqA(UNS16 uwId32777, UNS32 ulId110, UNS16 uwId85) {
  FLOAT32 x = BavMathParam.fIRoot * K_SQA * F(static_cast<UNS32>(uwId32777)) / F(ulId110);
  // Bit 0 of uwId85 reverses the sign of the gain, so the range check has to cover both sides.
  if (uwId85 & 1) x = -x;
  if (!(x <= 32767.0f && x >= -32767.0f)) {
    Report(BAVM_ERR_KSQA);
    return 0;
  }
  return F2S16(x);
}

SGN16 E_KsqK(UNS32 ulId110, UNS16 uwId85) {
  FLOAT32 x = BavMathParam.fIRoot * K_SQK / F(ulId110);
  if (uwId85 & 1) x = -x;
  const FLOAT32 a = x < 0.0f ? -x : x;
  // There is a lower bound as well: a gain of magnitude 50 or less is refused, which also catches
  // an fIRoot of 0.
  if (!(a > 50.0f && a < 32767.0f)) {
    Report(BAVM_ERR_KSQK);
    return 0;
  }
  return F2S16(x);
}

SGN16 D_KDzlAn1(UNS16 uwId43, SGN32 slId32778) {
  // Integer division cuts towards 0: 31379000 gives 1000, or -1000 with bit 0 of uwId43 set.
  const SGN32 r = (uwId43 & 1) ? slId32778 / -K_DZA : slId32778 / K_DZA;
  if (Abs32(r) >= 30519) {
    Report(BAVM_ERR_KDZLAN);
    return 0;
  }
  return static_cast<SGN16>(r);
}

void D_KpDzl(UNS32 ulId110) {
  const FLOAT32 x = BavMathParam.fIRoot * 32768.0f / F(ulId110);
  // Saturates without a report, unlike most of its neighbours. An fIRoot equal to ulId110 gives
  // 32768, so the range ends just below twice that ratio.
  stGlobDat.uwKpFakt = x > 65535.0f ? UNS16(65535) : F2U16(x);
}

UNS16 F_DzlNenn(UNS32 ulNenn) {
  const FLOAT64 x = static_cast<FLOAT64>(ulNenn) * 5.4613333e-5;
  if (x > 65535.0) {
    Report(BAVM_ERR_DZLNENN);
    return 0;
  }
  return F2U16(x);
}

UNS16 F_DzlNenn1(UNS32 ulNenn, UNS16 uwIMag, UNS16 uwIMag1) {
  FLOAT64 x = 0.0;
  // With uwIMag above uwIMag1 the factor is 1.5 times as large: 30000000 gives about 1638 for
  // equal currents and about 2458 here.
  if (uwIMag == 0 || uwIMag == uwIMag1)
    x = static_cast<FLOAT64>(ulNenn) * 5.4613333e-5;
  else if (uwIMag > uwIMag1)
    x = static_cast<FLOAT64>(ulNenn) * 8.192e-5;
  else
    x = -1.0;
  // The -1 of the last case, uwIMag below uwIMag1, is caught here and reported like an overflow.
  if (x < 0.0 || x > 65535.0) {
    Report(BAVM_ERR_DZLNENN1);
    return 0;
  }
  return F2U16(x);
}

UNS16 F_IsdNenn(UNS16 uwIMag, UNS32 ulId110) {
  const FLOAT32 x = F(static_cast<UNS32>(uwIMag)) * 16384.0f / F(ulId110);
  // A magnetising current above ulId110 is clipped to full scale without a report.
  return x > 16384.0f ? UNS16(16384) : F2U16(x);
}

UNS16 F_KpSi(UNS16 uwIMag, UNS16 uwIMag1, UNS32 ulId110, UNS32 ulNenn) {
  if (ulNenn == 0 || ulId110 == 0) {
    Report(BAVM_ERR_KPSI);
    return 0;
  }
  // The difference is taken signed, so a uwIMag below uwIMag1 comes out negative and is reported
  // instead of wrapping to a large value. A difference of 10 with ulId110 = 100 and ulNenn =
  // 30000000 gives 64.
  const FLOAT32 x = (F(static_cast<SGN32>(uwIMag) - uwIMag1) * 1.92e10f) / (F(ulNenn) * F(ulId110));
  if (x > 65535.0f || x < 0.0f) {
    Report(BAVM_ERR_KPSI);
    return 0;
  }
  return F2U16(x);
}

namespace {
SGN16 IsqLimit(SGN16 m, UNS16 code) {
  // m counts in thousandths of the rated torque current. With uwIsqNenn = 8192, m = 1500 gives
  // 12288; m = 2000 gives exactly 16384, which passes the check and is then clipped to 16383.
  const SGN32 x = static_cast<SGN32>(m) * stSysMst.uwIsqNenn / 1000;
  if (Abs32(x) > 16384) {
    Report(code);
    return 0;
  }
  return static_cast<SGN16>(Limit(x, -16383, 16383));
}
}  // namespace

SGN16 F_IsqGrP(SGN16 swMP) {
  // This norm is a side effect of the positive limit only and is written even when the limit is
  // then refused. stSysMst.uwIsqNenn must be set before the call.
  stGlobDat.uwIsqNorm = static_cast<UNS16>(static_cast<UNS32>(stSysMst.uwIsqNenn) * 1024 / 1000);
  return IsqLimit(swMP, BAVM_ERR_ISQGRP);
}

SGN16 F_IsqGrN(SGN16 swMN) { return IsqLimit(swMN, BAVM_ERR_ISQGRN); }

UNS16 F_IsdGr(UNS16 uwIMot, UNS32 ulId110) {
  const FLOAT32 x = F(static_cast<UNS32>(uwIMot)) * 16384.0f / F(ulId110);
  // K_IMAGMAX is about 80 % of the full scale of 16384, so the motor current may reach about 0.8
  // times ulId110.
  if (!(x <= static_cast<FLOAT32>(K_IMAGMAX))) {
    Report(BAVM_ERR_ISDGR);
    return 0;
  }
  return F2U16(x);
}

SGN16 F_KmGA(SGN16 swMP, SGN16 swMN) {
  // The larger magnitude of the two limits sets the scale: 1000 and -1500 with uwIsqNenn = 8192
  // give 24576, while a limit of 2000 reaches 32768 and is reported.
  const SGN32 a = Abs32(swMP) > Abs32(swMN) ? Abs32(swMP) : Abs32(swMN);
  const SGN32 x = a * stSysMst.uwIsqNenn / K_MGA;
  if (x >= 32768) {
    Report(BAVM_ERR_KMGA);
    return 0;
  }
  return static_cast<SGN16>(x);
}

UNS16 F_KRot(UNS16 uwTr) {
  // The range also keeps 0 out of the division; inside it the gain runs from 819 down to 2.
  if (uwTr < 50 || uwTr > 15000) {
    Report(BAVM_ERR_KROT);
    return 0;
  }
  return static_cast<UNS16>(K_ROT / uwTr);
}

UNS16 F_KpFl() { return K_FLKP; }

UNS16 F_KiFl(UNS16 uwTr) {
  if (uwTr < 50 || uwTr > 15000) {
    Report(BAVM_ERR_KIFL);
    return 0;
  }
  const UNS32 k = K_FLKI / uwTr;
  return static_cast<UNS16>(k < 1 ? 1 : k);
}

UNS16 A_Km(UNS32 ulId110, UNS16 uwId111, UNS16 uwId32769) {
  // The reciprocal for the torque display is set here as a by-product, whatever becomes of the
  // result below.
  stMoment.uwKMiw = stParameter.uwId34298 == 0 ? UNS16(0) : static_cast<UNS16>(65535u / stParameter.uwId34298);
  const UNS16 n = ModeNibble();
  // Modes 0x10, 0x30 and 0x40 need only the motor current; the others multiply fIRoot by the
  // magnetising current and therefore divide by ulId110 twice.
  FLOAT32 x = 0.0F;
  if (n == 0x10 || n == 0x30 || n == 0x40)
    x = F(static_cast<UNS32>(uwId111)) * K_MANZ_SYNC / F(ulId110);
  else
    x = BavMathParam.fIRoot * K_MANZ_SONST * F(static_cast<UNS32>(uwId32769)) / (F(ulId110) * F(ulId110));
  if (!(x < 32767.0f)) {
    Report(BAVM_ERR_KM);
    return 0;
  }
  return F2U16(x);
}

UNS32 A_Kp(UNS16 uwMNenn) { return uwMNenn == 0 ? 0 : 954929658u / uwMNenn; }

// Without a gain or a time the weights have no value: 0 (a gain of 0 is
// reported by L_KLage).
UNS32 L_KSak(UNS16 uwKv, UNS16 uwWeight, UNS16 uwTime) {
  if (uwKv == 0 || uwTime == 0) return 0;
  FLOAT64 x = static_cast<FLOAT64>(uwWeight) * 1.572864e10 / (static_cast<FLOAT64>(uwKv) * 100.0 * uwTime);
  // With a resolver on the port a fixed share is taken off. A gain and a weight of 100 with a time
  // of 250 give 629145.6, less 58.4.
  if (stEncConfigData_Liw1.uwHwPort == ENC_HW_RES) x -= 14600.0 / uwTime;
  return F2U32(x);
}

UNS32 L_KSakB(UNS16 uwKv, UNS16 uwWeight, UNS16 uwTime) {
  if (uwKv == 0 || uwTime == 0) return 0;
  // Divides by the time once more than L_KSak: the same 100, 100 and 250 give about 2517.
  const FLOAT64 t = uwTime;
  return F2U32(static_cast<FLOAT64>(uwWeight) * 1.572864e10 / (static_cast<FLOAT64>(uwKv) * 100.0 * t * t));
}

SGN32 L_KTot(UNS16 uwTot, UNS16 uwTime) {
  FLOAT64 x = static_cast<FLOAT64>(uwTot) * 262.144 / uwTime;
  // Bit 17 adds as much as a uwTot larger by 250 would: with uwTime = 250, a uwTot of 1000 gives
  // 1048.6, and 1310.7 with the bit.
  if (stParameter.ulId32901 & (1u << 17)) x += 65536.0 / uwTime;
  return F2S32(x);
}

UNS32 L_KLage(UNS16 uwKv) {
  const UNS16 n = ModeNibble();
  // These two modes get a gain of 0 without a report.
  if (n == 0x20 || n == 0x50) return 0;
  const ST_PARAMETER& p = stParameter;
  FLOAT64 r = 0.0;
  if (stGlobDat.uwPargeber & 0x1000) {
    // When the two nibbles are equal the resolution is taken as it is; otherwise it is converted
    // by uwId122 / uwId121.
    if (((p.uwId32953 >> 8) & 0xF) == ((p.uwId32953 >> 12) & 0xF))
      r = static_cast<FLOAT64>(p.ulId117);
    else
      r = static_cast<FLOAT64>(p.uwId122) * static_cast<FLOAT64>(p.ulId117) / static_cast<FLOAT64>(p.uwId121);
  } else {
    r = static_cast<FLOAT64>(p.ulId116);
  }
  // Refuses 0 and NaN. An infinite resolution, from uwId121 = 0, passes, but makes the gain 0 and
  // is reported below with info 2.
  if (!(r >= 0.001)) {
    Report(BAVM_ERR_KLAGE_RES);
    return 0;
  }
  const FLOAT64 x = static_cast<FLOAT64>(uwKv) * 6.5536e8 / r;
  if (x > 2147483647.0) {
    Report(BAVM_ERR_KLAGE, 1);
    // Too large a gain is held at the largest signed value, not replaced by 0.
    return 0x7FFFFFFF;
  }
  const UNS32 k = F2U32(x);
  if (k == 0) Report(BAVM_ERR_KLAGE, 2);
  return k;
}

UNS32 InitImpZahl(UNS32 ulStriche) {
  // The product is formed in 64 bits, as 32 by 16 bits can exceed an UNS32.
  const UNS64 num = static_cast<UNS64>(ulStriche) * stParameter.uwId32961;
  const UNS64 den = stParameter.uwId32960;
  const UNS16 n = ModeNibble();
  // A remainder is reported except in modes 0x00 and 0x60, but the quotient is returned cut down
  // in either case: 1024 x 1 / 3 gives 341.
  if (UMod64(num, den) != 0 && n != 0x00 && n != 0x60) Report(BAVM_ERR_IMPZAHL);
  return static_cast<UNS32>(UDiv64(num, den));
}

SGN32 SL_KRs(UNS16 uwR) { return F2S32(static_cast<FLOAT64>(uwR) * 4993.22); }

SGN32 SL_KAmp(UNS32 ulId110, UNS32 ulBase) { return F2S32(F(ulId110) * 8.631671e-8f * F(ulBase)); }

// Zero divisors (a nominal speed of 0 is reported by F_KpSi) give 0.
SGN32 SL_KRpmVolt(UNS16 uwUNenn, UNS32 ulNenn) {
  if (ulNenn == 0 || PowerUnitWord(21) == 0) return 0;
  return F2S32(F(static_cast<UNS32>(uwUNenn)) * 8.977184e11f / F(ulNenn) / F(static_cast<UNS32>(PowerUnitWord(21))));
}

// A pole number of 0 (reported by the drive initialisation's step 1) gives 0.
UNS32 SL_KDzl(UNS16 uwPole) { return uwPole == 0 ? 0 : F2U32(K_DIWSL / F(static_cast<UNS32>(uwPole))); }

UNS32 SL_DzMin() { return F2U32(K_DZMIN); }

}  // namespace ctlfw
