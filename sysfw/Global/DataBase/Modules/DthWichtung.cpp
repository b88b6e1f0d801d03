// Scaling of positions, velocities, accelerations and torques, the fixed
// conversion rows, and the element conversion used by the element jobs.
#include "Global/DataBase/Modules/DthWichtung.h"

#include <bit>
#include <initializer_list>

#include "Global/System/Modules/SysError.h"

namespace sysfw {

namespace {

constexpr UNS32 ID_P32 = IdP(32), ID_P185 = IdP(185), ID_P3 = IdP(3), ID_P4 = IdP(4), ID_P133 = IdP(133);
constexpr UNS32 ID_P1292 = IdP(1292);

// A missing input is reported once with its number.
bool Load(UNS32 id, UNS16 set, SGN32* pv) {
  const SGN32* p = DthRamValue(id, set);
  if (!p) {
    QDX_SetError(ERR_SRC_DTH, 7, KONFIG_FEHLER, id, 0, 0, 0);
    return false;
  }
  *pv = *p;
  return true;
}

// Writes the same decimals, unit and flags to both rows of a pair, so a later lookup may read them
// from either row. The factors themselves are filled in afterwards by CalcWichtung.
void Present(ST_SCALING* pstRows, UNS16 a, UNS16 b, BOOLEAN scaling, BOOLEAN mulShift, SGN32 komma, UNS16 unit) {
  for (UNS16 i : {a, b}) {
    pstRows[i].boScaling = scaling;
    pstRows[i].boMulShift = mulShift;
    pstRows[i].swScalFactor = 1;
    pstRows[i].uwKomma = static_cast<UNS16>(komma);
    pstRows[i].uwUnit = unit;
  }
}

// A fixed row means value * mul / 2^shift. ulMul and slOffset keep what the reset in
// DthCheckScalingRows gave them, because the multiply-shift path works with udMul and ulDiv.
void Fixed(ST_SCALING& r, UNS64 mul, UNS32 shift) {
  r.boScaling = 1;
  r.boMulShift = 1;
  r.udMul = mul;
  r.ulDiv = shift;
}

// Builds one multiply-shift row from Z/N.
bool ShiftRow(ST_SCALING& r, UNS64 z, UNS64 n) {
  const UNS64 q = z / n;
  // With q below 2^30 a shift of 2 still fits 32 bits, so the loop below ends with a usable shift.
  // Larger ratios are refused.
  if (q >= (UNS64{1} << 30)) return false;
  UNS32 s = 31;
  while (s > 2 && (q << s) > 0xFFFFFFFFull) --s;
  r.udMul = (z << s) / n;
  r.ulMul = static_cast<UNS32>(r.udMul);
  r.ulDiv = s;
  // One less than the divisor 2^s. Added before the right shift, it turns rounding down into
  // rounding up; DthWichtungRows uses it to choose the rounding direction.
  r.slOffset = static_cast<SGN32>((UNS64{1} << s) - 1);
  return true;
}

}  // namespace

// Ten to the power n for n from 1 to 9; 10^9 is the largest power of ten that fits 32 bits. Any
// other n gives 1, which is also the result for a non-negative exponent passed in negated.
UNS32 POW(SGN32 n) {
  if (n < 1 || n > 9) return 1;
  UNS32 v = 1;
  for (SGN32 i = 0; i < n; ++i) v *= 10u;
  return v;
}

// Euclid's algorithm: the pair (12, 18) runs through (18, 12) and (12, 6) to (6, 0) and returns 6.
// If b is 0 the result is a, so it is zero just when both inputs are.
UNS64 GGT(UNS64 a, UNS64 b) {
  while (b != 0) {
    const UNS64 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Factor 100 with exponent -3 becomes 10 with -2, then 1 with -1, and stops there. The value is
// unchanged, but the smaller numbers leave more room in the later products. A factor of 0 leaves
// the exponent alone.
UNS16 GetFaktExp(UNS16 uwFaktor, SGN16* pswExp) {
  // Trailing decimal zeros move into the exponent while it stays negative.
  while (uwFaktor != 0 && uwFaktor % 10u == 0 && *pswExp + 1 < 0) {
    uwFaktor = static_cast<UNS16>(uwFaktor / 10u);
    ++*pswExp;
  }
  return uwFaktor;
}

// Tests bit 0x40 of the type word, so LoadeWichtung must already have replaced the ident number in
// uwi by the type.
BOOLEAN GetriebeAktiv(UNS16 uwKind, const ST_WICHTUNG* pstW) {
  if (uwKind != 1 && uwKind != 3) return 0;
  if (!(pstW->uwi & 0x40u)) return 0;
  // Above 16383 means that bit 14 or 15 is set, the same bits that make DthCheckScalingRows read
  // S-0-0117 instead of S-0-0116.
  if (pstW->uwID32800 > 16383) return 0;
  const UNS16 enc = pstW->uwID32953;
  // The top four bits must be 0 or equal the lowest four: 0x0005 and 0x2002 pass, 0x2001 does not.
  return ((enc >> 12) & 0xFu) == 0 || ((enc >> 12) & 0xFu) == (enc & 0xFu);
}

// uwi is input and output: the caller puts in the ident number of the type parameter and finds the
// type word there afterwards. Returns 0 on success, otherwise the ident number that could not be
// read. The record is changed after all three reads have succeeded, so a failure leaves it as it
// was.
UNS32 LoadeWichtung(ST_WICHTUNG* pstW, UNS16 uwSet) {
  // Type, factor and exponent follow each other, except for the torque
  // (S-0-0086 with S-0-0093 and S-0-0094).
  const UNS32 idTyp = pstW->uwi;
  const UNS32 idFak = idTyp == IdS(86) ? IdS(93) : idTyp + 1;
  SGN32 t = 0, f = 0, e = 0;
  if (!Load(idTyp, uwSet, &t)) return idTyp;
  if (!Load(idFak, uwSet, &f)) return idFak;
  if (!Load(idFak + 1, uwSet, &e)) return idFak + 1;
  pstW->uwi = static_cast<UNS16>(t);
  pstW->swExp = static_cast<SGN16>(e);
  pstW->uwBase = GetFaktExp(static_cast<UNS16>(f), &pstW->swExp);
  // Must follow GetFaktExp, which may have raised the exponent. An exponent of -3 gives the
  // divisor 1000.
  pstW->ulIExp = POW(-pstW->swExp);
  return 0;
}

// Turns the ratio udTempZ/udTempN into the set-point row and its inverse into the actual row.
// Returns 0 on success and 1 on failure, the reverse of the weighting methods. A zero on either
// side is refused here, which is how a zero feed constant or nominal torque in a denominator ends
// as a scaling error.
UNS16 CalcWichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSoll, UNS16 uwIst) {
  UNS64 z = pstW->udTempZ, n = pstW->udTempN;
  if (z == 0 || n == 0) return 1;
  const UNS64 g = GGT(z, n);
  if (g > 1) {
    z /= g;
    n /= g;
  }
  // Checked after reduction, so large products with a common divisor still pass. The 31-bit limit
  // keeps z << 31 within 64 bits in ShiftRow, and a 32-bit value times ulMul within a signed
  // 64-bit product in DthWichtungRows.
  if (z > 0x7FFFFFFFu || n > 0x7FFFFFFFu || uwSoll > 19) return 1;
  ST_SCALING& soll = pstRows[uwSoll];
  ST_SCALING& ist = pstRows[uwIst];
  if (uwSoll == EN_SCAL_POSITION_SOLL) {
    soll.ulMul = static_cast<UNS32>(z);
    soll.ulDiv = static_cast<UNS32>(n);
    soll.udMul = z;
    soll.slOffset = 0;
    ist.ulMul = static_cast<UNS32>(n);
    ist.ulDiv = static_cast<UNS32>(z);
    ist.udMul = n;
    ist.slOffset = 0;
    return 0;
  }
  if (uwSoll == EN_SCAL_SPEED_IPO_SOLL || uwSoll == EN_SCAL_SPEED_SOLL || uwSoll == EN_SCAL_TORQUE_SOLL ||
      uwSoll == EN_SCAL_ACCEL_SOLL) {
    return (ShiftRow(soll, z, n) && ShiftRow(ist, n, z)) ? 0 : 1;
  }
  return 1;
}

namespace {

// Presents a set-point/actual row pair and, when scaled, computes its factors
// from Z/N; factors that do not fit are scaling error ulCode. Positions use
// multiply/divide, the other kinds multiply/shift.
UNS16 SetRows(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSoll, UNS16 uwIst, bool scaled, SGN32 komma, UNS16 unit,
              UNS64 z, UNS64 n, UNS32 ulCode) {
  Present(pstRows, uwSoll, uwIst, scaled ? 1 : 0, uwSoll == EN_SCAL_POSITION_SOLL ? 0 : 1, komma, unit);
  // Z and N are stored for unscaled kinds too. They stay in the record after the call, and
  // IPOwichtung computes its rows from the pair the velocity step left here.
  pstW->udTempZ = z;
  pstW->udTempN = n;
  if (scaled && CalcWichtung(pstW, pstRows, uwSoll, uwIst) != 0) {
    QDX_SetError(ERR_SRC_BAV, ulCode, KONFIG_FEHLER, 1, 0, 0, 0);
    return 0;
  }
  return 1;
}

}  // namespace

UNS16 Lagewichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet) {
  pstW->uwi = static_cast<UNS16>(IdS(76));
  if (LoadeWichtung(pstW, uwSet) != 0) return 0;
  const UNS16 t = pstW->uwi;
  const UNS16 method = t & 7u;
  const bool param = t & 0x08u, inch = t & 0x30u;
  // Kept for Beschleunigungswichtung, which demands the same setting of this bit in the
  // acceleration type.
  pstW->boWichtLast = (t & 0x40u) ? 1 : 0;
  const bool gear = GetriebeAktiv(1, pstW);
  const UNS64 R = pstW->ulLageAufl, F = pstW->ulID123, GI = pstW->ulID121, GO = pstW->ulID122;
  const UNS64 f = pstW->uwBase, E = pstW->ulIExp;
  UNS64 z = 1, n = 1;
  SGN32 komma = 0;
  UNS16 unit = 19;
  bool scaled = true;
  if (method == 0 && !param && !inch) {
    komma = 0;
    unit = 19;
    if (gear) {
      z = GI;
      n = GO;
    } else {
      scaled = false;
    }
  } else if (method == 1) {
    unit = inch ? 3 : 4;
    if (!param) {
      komma = inch ? 6 : 7;
      z = inch ? 254 * R : R;
      n = inch ? 1000 * F : F;
      if (gear) {
        z *= GI;
        n *= GO;
      }
    } else {
      komma = -pstW->swExp;
      if (R == 0) {  // no division by a missing resolution
        QDX_SetError(ERR_SRC_BAV, 150, KONFIG_FEHLER, 1, 0, 0, 0);
        return 0;
      }
      z = f * (inch ? 254000u : 10000000u);
      // The integer division truncates, and if E * F is smaller than R it gives 0, which
      // CalcWichtung refuses. Factor 1 with exponent -7 gives z/n = 10000000 / (10000000 * F / R),
      // the ratio R/F of the preset metric case apart from truncation.
      n = E * F / R;
      if (gear && GO != 0) z = z * GI / GO;
    }
  } else if (method == 2 && !inch) {
    unit = 18;
    UNS64 d = 3600000;
    if (!param) {
      komma = 4;
    } else {
      const UNS32 s79 = pstW->ulID79;
      // Above 3600000000 the next decimal step of 360 no longer fits 32 bits.
      if (s79 % 360u != 0 || s79 > 3600000000u) {
        QDX_SetError(ERR_SRC_BAV, 150, KONFIG_FEHLER, 1, 0, 0, 0);
        return 0;
      }
      komma = 0;
      // Counts the decimal steps from 360 up to the resolution. For 3600000 the limit grows four
      // times, giving 4 decimals and d = 3600000, the same as the preset case. A resolution of 0
      // passes the check above and is refused later as a zero denominator.
      for (UNS64 lim = 360; s79 > lim; lim *= 10) ++komma;
      d = s79;
    }
    z = gear ? GI * R : R;
    n = gear ? GO * d : d;
  } else {
    QDX_SetError(ERR_SRC_BAV, 155, KONFIG_FEHLER, 0, 0, 0, 0);
    return 0;
  }
  return SetRows(pstW, pstRows, EN_SCAL_POSITION_SOLL, EN_SCAL_POSITION_IST, scaled, komma, unit, z, n, 150);
}

UNS16 Drehzahlwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet) {
  pstW->uwi = static_cast<UNS16>(IdS(44));
  if (LoadeWichtung(pstW, uwSet) != 0) return 0;
  const UNS16 t = pstW->uwi;
  const UNS16 method = t & 7u;
  const bool param = t & 0x08u, inch = t & 0x10u, perSec = t & 0x20u;
  const UNS64 F = pstW->ulID123, f = pstW->uwBase, E = pstW->ulIExp;
  if ((t & 0x40u) || (method != 1 && method != 2) || (method == 1 && !param && perSec)) {
    QDX_SetError(ERR_SRC_BAV, 147, KONFIG_FEHLER, 0, 0, 0, 0);
    return 0;
  }
  UNS64 z = 0, n = 0;
  SGN32 komma = 0;
  UNS16 unit = 0;
  bool scaled = true;
  if (method == 1 && !param) {
    komma = inch ? 5 : 6;
    unit = inch ? 39 : 22;
    z = inch ? 1000000 : 100000;
    n = F;
  } else if (method == 1) {
    komma = -pstW->swExp;
    unit = inch ? (perSec ? 37 : 39) : (perSec ? 40 : 22);
    // 600000 is 60 times 10000, which turns a per-second value into a per-minute one. In the
    // metric case factor 1 with exponent -6 gives 10000 / (F / 10), the preset ratio 100000 / F
    // with 6 decimals.
    z = f * (perSec ? 600000u : 10000u);
    n = F * E / (inch ? 254000u : 10000000u);
  } else if (param) {
    komma = -pstW->swExp;
    unit = perSec ? 5 : 24;
    z = f * (perSec ? 600000u : 10000u);
    n = E;
  } else {
    komma = perSec ? 6 : 4;
    unit = perSec ? 5 : 24;
    // Per second, 6/10 is the parameter case with factor 1 and exponent -6: 600000 / 1000000. Per
    // minute with 4 decimals the ratio is 1, so no scaling is needed.
    z = perSec ? 6 : 1;
    n = perSec ? 10 : 1;
    scaled = perSec;
  }
  return SetRows(pstW, pstRows, EN_SCAL_SPEED_SOLL, EN_SCAL_SPEED_IST, scaled, komma, unit, z, n, 151);
}

// Must run directly after Drehzahlwichtung: it copies the velocity row's presentation and uses the
// Z and N that step left in the record, which Momentwichtung overwrites.
UNS16 IPOwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 /*uwSet*/) {
  const ST_SCALING& v = pstRows[EN_SCAL_SPEED_SOLL];
  for (UNS16 i : {UNS16(EN_SCAL_SPEED_IPO_SOLL), UNS16(EN_SCAL_SPEED_IPO_IST)}) {
    pstRows[i].swScalFactor = v.swScalFactor;
    pstRows[i].uwKomma = v.uwKomma;
    pstRows[i].uwUnit = v.uwUnit;
    pstRows[i].boScaling = v.boScaling;
    pstRows[i].boMulShift = v.boMulShift;
  }
  // The interpolator's velocity is taken from the type left in the work
  // record by the velocity step.
  bool calc = v.boScaling != 0;
  if ((pstW->uwi & 7u) == 2 && GetriebeAktiv(3, pstW)) {
    pstW->udTempZ *= pstW->ulID121;
    pstW->udTempN *= pstW->ulID122;
    pstRows[EN_SCAL_SPEED_IPO_SOLL].boScaling = 1;
    pstRows[EN_SCAL_SPEED_IPO_IST].boScaling = 1;
    calc = true;
  }
  if (calc && CalcWichtung(pstW, pstRows, EN_SCAL_SPEED_IPO_SOLL, EN_SCAL_SPEED_IPO_IST) != 0) {
    QDX_SetError(ERR_SRC_BAV, 152, KONFIG_FEHLER, 1, 0, 0, 0);
    return 0;
  }
  return 1;
}

UNS16 Momentwichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet) {
  pstW->uwi = static_cast<UNS16>(IdS(86));
  if (LoadeWichtung(pstW, uwSet) != 0) return 0;
  const UNS16 t = pstW->uwi;
  const UNS16 method = t & 7u;
  const bool param = t & 0x08u, imp = t & 0x10u;
  const UNS64 MN = pstW->uwID32771, F = pstW->ulID123, f = pstW->uwBase, E = pstW->ulIExp;
  UNS64 z = 1, n = 1;
  SGN32 komma = 1;
  UNS16 unit = 17;
  bool scaled = true;
  // Drops the fraction. Single precision and the constant 3.141 are part of the resulting factors,
  // so a switch to double or a longer pi would change them.
  auto tr = [](float x) { return static_cast<UNS64>(x); };
  if (method == 0) {
    scaled = false;
  } else if (method == 2) {
    if (param) {
      komma = -pstW->swExp;
      unit = imp ? 43 : 21;
      // Factor 1 with exponent -2 gives 10000 / (MN * 100), the preset ratio 100 / MN with 2
      // decimals. The other unit meets its preset at exponent -1.
      z = imp ? f * 11298428u : f * 10000u;
      n = imp ? E * MN * 10000u : MN * E;
    } else {
      komma = imp ? 1 : 2;
      unit = imp ? 43 : 21;
      z = imp ? 11298428u : 100u;
      n = imp ? MN * 100000u : MN;
    }
  } else if (method == 1) {
    unit = imp ? 42 : 20;
    if (param) {
      komma = -pstW->swExp;
      z = imp ? F * f * 44482u : F * f;
      n = imp ? tr(float(MN * 20000000u) * 3.141f * float(E)) : tr(float(MN * E) * 3.141f * 2000.0f);
    } else {
      komma = imp ? 1 : 0;
      z = imp ? F * 44482u : F;
      n = imp ? tr(float(MN * 200000000u) * 3.141f) : tr(float(MN * 2000u) * 3.141f);
    }
  } else {
    QDX_SetError(ERR_SRC_BAV, 148, KONFIG_FEHLER, 0, 0, 0, 0);
    return 0;
  }
  return SetRows(pstW, pstRows, EN_SCAL_TORQUE_SOLL, EN_SCAL_TORQUE_IST, scaled, komma, unit, z, n, 153);
}

UNS16 Beschleunigungswichtung(ST_WICHTUNG* pstW, ST_SCALING* pstRows, UNS16 uwSet) {
  pstW->uwi = static_cast<UNS16>(IdS(160));
  if (LoadeWichtung(pstW, uwSet) != 0) return 0;
  const UNS16 t = pstW->uwi;
  const UNS16 method = t & 7u;
  const bool param = t & 0x08u, inch = t & 0x30u;
  const UNS64 F = pstW->ulID123, f = pstW->uwBase, E = pstW->ulIExp;
  // Needs boWichtLast from Lagewichtung, so the position step has to run first. The alternative
  // length unit is accepted just with parameter scaling and not with method 2.
  if (((t & 0x40u) ? 1u : 0u) != pstW->boWichtLast || (inch && (method == 2 || !param))) {
    QDX_SetError(ERR_SRC_BAV, 149, KONFIG_FEHLER, 0, 0, 0, 0);
    return 0;
  }
  UNS64 z = 0, n = 0;
  SGN32 komma = 0;
  UNS16 unit = 0;
  bool scaled = true;
  if (method == 2) {
    if (param) {
      komma = -pstW->swExp;
      unit = 23;
      z = f * 1000u;
      n = static_cast<UNS64>(float(2 * E) * 3.141f);
    } else {
      komma = 3;
      unit = 25;
      z = n = 1;
      scaled = false;
    }
  } else if (param) {
    komma = -pstW->swExp;
    unit = inch ? 38 : 41;
    // Factor 1 with exponent -6 gives 10000000000 / (F * 1000000), the preset ratio 10000 / F with
    // 6 decimals.
    z = inch ? f * 254000000u : f * 10000000000ull;
    n = F * E;
  } else {
    komma = 6;
    unit = 41;
    z = 10000;
    n = F;
  }
  return SetRows(pstW, pstRows, EN_SCAL_ACCEL_SOLL, EN_SCAL_ACCEL_IST, scaled, komma, unit, z, n, 154);
}

// Rebuilds the whole table. The reset comes first, so an early return for a missing input leaves
// unscaled rows behind rather than values from an earlier run.
UNS16 DthCheckScalingRows(ST_SCALING* pstRows, UNS16 uwSet) {
  for (UNS32 i = 0; i < EN_SCAL_MAX; ++i) {
    pstRows[i] = ST_SCALING{};
    pstRows[i].boMulShift = 1;
    pstRows[i].ulMul = 1;
    pstRows[i].ulDiv = 1;
    pstRows[i].udMul = 1;
  }
  ST_WICHTUNG w{};
  w.udTempZ = w.udTempN = 1;
  SGN32 v32 = 0, r = 0, f = 0, mn = 0, enc = 0, gi = 0, go = 0, s79 = 0;
  if (!Load(ID_P32, uwSet, &v32)) return DTH_SCALING_FAILED;
  w.uwID32800 = static_cast<UNS16>(v32);
  if (!Load((v32 & 0xC000) ? IdS(117) : IdS(116), uwSet, &r) || !Load(IdS(123), uwSet, &f) ||
      !Load(ID_P3, uwSet, &mn) || !Load(ID_P185, uwSet, &enc) || !Load(IdS(121), uwSet, &gi) ||
      !Load(IdS(122), uwSet, &go) || !Load(IdS(79), uwSet, &s79)) {
    return DTH_SCALING_FAILED;
  }
  w.ulLageAufl = static_cast<UNS32>(r);
  w.ulID123 = static_cast<UNS32>(f);
  w.uwID32771 = static_cast<UNS16>(mn);
  w.uwID32953 = static_cast<UNS16>(enc);
  w.ulID121 = static_cast<UNS32>(gi);
  w.ulID122 = static_cast<UNS32>(go);
  w.ulID79 = static_cast<UNS32>(s79);

  UNS16 ok = 1;
  // The five steps share the record w and depend on this order. The &= runs the later ones even
  // after a failure, so one pass reports the errors of several kinds.
  ok &= Lagewichtung(&w, pstRows, uwSet);
  ok &= Drehzahlwichtung(&w, pstRows, uwSet);
  ok &= IPOwichtung(&w, pstRows, uwSet);
  ok &= Momentwichtung(&w, pstRows, uwSet);
  ok &= Beschleunigungswichtung(&w, pstRows, uwSet);

  SGN32 i110 = 0, i111 = 0, p133 = 0, p4 = 0;
  // S-0-0110 and ID_P133 are read from set 0 whatever set is being checked; the other two follow
  // uwSet.
  if (!Load(IdS(110), 0, &i110) || !Load(IdS(111), uwSet, &i111) || !Load(ID_P133, 0, &p133) ||
      !Load(ID_P4, uwSet, &p4)) {
    return DTH_SCALING_FAILED;
  }
  Fixed(pstRows[EN_SCAL_ANALOG_VOLTAGE], 4194, 16);
  // X: word 19 of the device EEPROM list (byte 42 counted from its header).
  UNS32 x = 0;
  const UNS16 k1292 = DthRamIndex(ID_P1292);
  if (k1292 != DTH_NOT_FOUND && stDthPar.stParBlk[k1292].pvListe[0]) {
    const UNS08* l = static_cast<const UNS08*>(stDthPar.stParBlk[k1292].pvListe[0]);
    const UNS16 len = static_cast<UNS16>(l[0] | (l[1] << 8));
    // The length stands low byte first in the first two bytes and must cover bytes 42 and 43. If
    // the list is absent or shorter, x stays 0 and both voltage rows get the multiplier 0.
    if (len >= 44) x = static_cast<UNS32>(l[42] | (l[43] << 8));
  }
  // Given as bit patterns to fix the exact floats; a decimal literal could round to a neighbouring
  // value and change the multiplier.
  const float kSqrt3 = std::bit_cast<float>(0x3FDDB3D9u);
  const float kDiv = std::bit_cast<float>(0x47B504F7u);
  Fixed(pstRows[EN_SCAL_VOLTAGE], static_cast<UNS64>(float(x) * kSqrt3 * 65536.0f / kDiv), 16);
  Fixed(pstRows[EN_SCAL_VOLTAGE_AB], x, 16);
  const SGN64 I = i110;
  Fixed(pstRows[EN_SCAL_CURRENT_OLD], static_cast<UNS64>((I << 24) / 1638400), 24);
  // Multipliers here are scaled by 2^24, so this row is I / 16384. For I = 100 it gets 102400,
  // while the old-format row above gets 1024, a hundredth of it.
  Fixed(pstRows[EN_SCAL_CURRENT], static_cast<UNS64>((I << 24) >> 14), 24);
  Fixed(pstRows[EN_SCAL_CURRENT_PHASE_OLD], static_cast<UNS64>((I << 24) / 77240), 24);
  Fixed(pstRows[EN_SCAL_CURRENT_PHASE], static_cast<UNS64>((I << 24) / 7724), 24);
  Fixed(pstRows[EN_SCAL_CURRENT_AB], static_cast<UNS64>((I * 234881024) / 163840), 24);
  if (static_cast<UNS32>(p133) & 0x8000u) {
    Fixed(pstRows[EN_SCAL_ANALOG_VOLTAGE], 131072, 16);
    // p4 / 10000 is an integer division, so p4 below 10000 gives a nominal power of 0. With mn =
    // 100 and p4 = 30000000 the result is 3141.6, Pn is 3141 and the power row's multiplier
    // 10682722.
    const double pn = double(float(mn & 0xFFFF)) * 6.2832 * double(float(static_cast<SGN32>(p4 / 10000))) / 600.0;
    const SGN64 Pn = static_cast<SGN64>(static_cast<float>(pn));
    // Without a nominal power the power row stays unused rather than divide by 0.
    if (Pn != 0) Fixed(pstRows[EN_SCAL_POWER], static_cast<UNS64>((SGN64{2000} << 24) / Pn), 24);
  }
  Fixed(pstRows[EN_SCAL_SIGNAL], 1236, 16);
  const UNS32 u111 = static_cast<UNS32>(i111);
  if (u111 == 0) {
    // The torque-control row divides by the motor's nominal current.
    QDX_SetError(ERR_SRC_BAV, 153, KONFIG_FEHLER, 16, 0, 0, 0);
    ok = 0;
  } else {
    // With equal currents q is 10240000, and shifted right by 14 that is 625. Over 2^10 this is
    // the factor 10000 / 16384.
    const float q = float(i110) / float(u111) * 10000.0f * 1024.0f;
    Fixed(pstRows[EN_SCAL_TORQUE_CONTROL], static_cast<UNS64>(static_cast<SGN64>(q) >> 14), 10);
  }
  return ok ? 0 : DTH_SCALING_FAILED;
}

UNS16 DthCheckScaling(UNS16 uwActParSet) { return DthCheckScalingRows(stApi.stScaling, uwActParSet); }

// ---------------------------------------------------------------------------
// Element conversion
// ---------------------------------------------------------------------------

namespace {

struct ST_CLASS_ROWS {
  UNS16 uwPresent, uwToBus, uwFromBus;
};
// Indexed by the weighting class 1 to 5; entry 0 is a filler. Values to the bus use the actual row
// and values from the bus the set-point row, its inverse.
constexpr ST_CLASS_ROWS stClassRows[6] = {
    {0, 0, 0},
    {EN_SCAL_POSITION_IST, EN_SCAL_POSITION_IST, EN_SCAL_POSITION_SOLL},
    {EN_SCAL_SPEED_IST, EN_SCAL_SPEED_IST, EN_SCAL_SPEED_SOLL},
    {EN_SCAL_SPEED_IPO_SOLL, EN_SCAL_SPEED_IPO_IST, EN_SCAL_SPEED_IPO_SOLL},
    {EN_SCAL_TORQUE_IST, EN_SCAL_TORQUE_IST, EN_SCAL_TORQUE_SOLL},
    {EN_SCAL_ACCEL_SOLL, EN_SCAL_ACCEL_IST, EN_SCAL_ACCEL_SOLL},
};

// 64-by-32 signed division; false when the quotient leaves 32 bits.
bool Divide64(SGN64 num, UNS32 div, SGN64* q) {
  if (div == 0) return false;
  *q = num / static_cast<SGN64>(div);
  return *q >= INT32_MIN && *q <= INT32_MAX;
}

}  // namespace

// Elements 3 to 7 are attribute, unit, minimum, maximum and value; others return -1. pvData must
// point to an ATTRIBUT for 3, to 16 bits for 4 and to 32 bits for 5 to 7, even if the parameter
// has two bytes.
SGN16 DthWichtungRows(const ST_SCALING* pstRows, void* pvData, const NORMBLK* pstNormBlk, UNS32 ulElement,
                      UNS32 ulRichtung) {
  if (ulElement < 3 || ulElement > 7) return -1;
  const UNS32 cls = pstNormBlk->st_manag_erw.b_wicht();
  const bool scaledClass = cls >= 1 && cls <= 5;
  if (ulElement == 3) {
    if (scaledClass) {
      ATTRIBUT* a = static_cast<ATTRIBUT*>(pvData);
      a->set_b_komma(pstRows[stClassRows[cls].uwPresent].uwKomma & 15u);
    }
    return 0;
  }
  if (ulElement == 4) {
    *static_cast<UNS16*>(pvData) = scaledClass ? pstRows[stClassRows[cls].uwPresent].uwUnit : pstNormBlk->uw_eicode;
    return 0;
  }
  const bool two = pstNormBlk->sl_attribut.b_laenge() == LAENGE_2;
  const bool sgn = pstNormBlk->sl_attribut.b_typ() == TYP_SIGNED;
  SGN32* pv = static_cast<SGN32*>(pvData);
  SGN64 v = 0;
  // The limits come from the parameter block and pvData just receives the result. A two-byte value
  // is widened from its low 16 bits: 0xFFFF becomes -1 if signed and 65535 if unsigned.
  if (ulElement == 5 || ulElement == 6) {
    const SGN32 lim = ulElement == 5 ? pstNormBlk->sl_mini : pstNormBlk->sl_maxi;
    v = two ? (sgn ? SGN64(SGN16(lim)) : SGN64(UNS16(lim))) : (sgn ? SGN64(lim) : SGN64(UNS32(lim)));
  } else {
    v = two ? (sgn ? SGN64(SGN16(*pv)) : SGN64(UNS16(*pv))) : (sgn ? SGN64(*pv) : SGN64(UNS32(*pv)));
  }
  if (scaledClass) {
    const ST_SCALING& r =
        pstRows[ulElement == 7 && ulRichtung == 0 ? stClassRows[cls].uwFromBus : stClassRows[cls].uwToBus];
    if (r.boScaling) {
      if (r.boMulShift) {
        SGN64 p = v * static_cast<SGN64>(r.udMul);
        const bool rounds = (cls == WICHT_MOM && two) ||
                            ((cls == WICHT_GESCHW || cls == WICHT_GESCHW_IPO || cls == WICHT_BESCHL) && !two);
        const bool elem7ToBus = ulElement == 7 && ulRichtung == 1;
        // A right shift rounds down. With this offset, values sent to the bus round away from
        // zero, while received values and limits round towards zero. At a ratio of 10/3, a
        // received 1 becomes 3, and 3 * 0.3 = 0.9 goes back out as 1; without the offset it would
        // return as 0.
        if (rounds && ((elem7ToBus && p > 0) || (!elem7ToBus && p < 0))) p += r.slOffset;
        v = p >> r.ulDiv;
      } else {
        SGN64 q = 0;
        if (!Divide64(v * static_cast<SGN64>(r.ulMul), r.ulDiv, &q)) {
          // The flag limits the warning to one report, since this path can run for many values.
          // The value itself saturates according to the sign of the product.
          if (!stApi.boDivWarn) {
            stApi.boDivWarn = 1;
            QDX_SetError(ERR_SRC_BAV, 150, WARNING_AZ_MODUL, 2, 0, 0, 0);
          }
          q = (v * static_cast<SGN64>(r.ulMul) < 0) ? INT32_MIN : INT32_MAX;
        }
        v = q;
      }
    }
  }
  // Scaling can leave the parameter's own range, so the result is clamped before the cast: 40000
  // in a signed two-byte parameter becomes 32767, and a negative result in an unsigned one becomes
  // 0.
  SGN64 lo = 0, hi = 0;
  if (sgn) {
    lo = two ? -32768 : INT32_MIN;
    hi = two ? 32767 : INT32_MAX;
  } else {
    lo = 0;
    hi = two ? 65535 : 0xFFFFFFFFll;
  }
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  *pv = static_cast<SGN32>(static_cast<UNS32>(v));
  return 0;
}

// Converts with the live table, which DthCheckScaling must have filled beforehand.
SGN16 DthWichtung(void* pvData, const NORMBLK* pstNormBlk, UNS32 ulElement, UNS32 ulRichtung) {
  return DthWichtungRows(stApi.stScaling, pvData, pstNormBlk, ulElement, ulRichtung);
}

}  // namespace sysfw
