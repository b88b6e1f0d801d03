// Control-record computation (single precision unless a line says double;
// results truncated toward zero through FloatToInt).
#include "src/SysInitFct.h"

#include "ControlMod/src/ModLib.h"
#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysDzAdp.h"
#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "ControlMod/src/SysVorst.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/Bav.h"
#include "src/BavMath.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/FixLimit.h"
#include "src/MechIdent.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {

constexpr FLOAT32 kPi = 3.14159265358979f;

const ST_PARAMETER& P() { return stParameter; }
// Bits 4 to 7 of ID 32953 pick the motor model. This reads the stored parameter, whereas
// InitSysMotormodel takes its mode from the argument m.
UNS16 Nibble() { return P().uwId32953 & 0xF0; }
FLOAT32 W21() { return static_cast<FLOAT32>(PowerUnitWord(21)); }
FLOAT32 I110() { return static_cast<FLOAT32>(P().ulId110); }
FLOAT32 F(UNS32 x) { return static_cast<FLOAT32>(x); }
UNS16 Tc() { return P().uwId2; }

// Only enters the error in the FIFO. The caller has to return by itself, and info tells apart the
// places that share one code.
void Report(UNS16 code, SGN32 info = 0) { WriteErrorFifo(BAV, code, KONFIG_FEHLER, info, 0, 0); }

// The order of the arguments matters: a NaN in a fails the comparison and yields b, so the callers
// pass the computed value first and the cap second.
FLOAT32 MinF(FLOAT32 a, FLOAT32 b) { return a < b ? a : b; }

// Speed loop: no encoder in U/f and in the asynchronous sensorless test modes.
bool WithoutEncoder() { return Nibble() == 0x20 || (Nibble() == 0x50 && P().uwId34190 != 0); }

}  // namespace

// ---- step 1 ---------------------------------------------------------------------

SGN16 InitAntriebStep1() {
  const ST_PARAMETER& p = P();
  SetfIRoot(p.uwId111, p.uwId32769);
  stSysMst.uwIsqNenn = P_IsqNenn(p.ulId110);
  const SGN16 isqn = static_cast<SGN16>(stSysMst.uwIsqNenn);
  // Bit 1 of ID 85 turns the sign only in this copy. stSysMst.uwIsqNenn stays positive, and later
  // steps scale by it and divide by it.
  stSysVorst.swIsqNenn = (p.uwId85 & 2) ? static_cast<SGN16>(-isqn) : isqn;

  stSysMst.uwKRho = E_KRho(p.uwId32774);
  stSysMst.swKsqK = E_KsqK(p.ulId110, p.uwId85);
  stSysMst.uwIsdNenn = F_IsdNenn(p.uwId32769, p.ulId110);
  stSysMBeg.uwIsdNenn = stSysMst.uwIsdNenn;
  stSysMBeg.uwIsdNenn1 = F_IsdNenn(p.uwId32770, p.ulId110);
  stSysMBeg.uwKpSi = F_KpSi(p.uwId32769, p.uwId32770, p.ulId110, p.ulId32772);
  stSysMst.uwIsdGr = F_IsdGr(p.uwId111, p.ulId110);
  stSysMst.uwKRot = F_KRot(p.uwId32774);
  stSysMst.uwKpFlux = F_KpFl();
  stSysMst.uwKiFlux = F_KiFl(p.uwId32774);

  // Pole numbers 1 to 255 are accepted. On any other value the step ends here with -1: the fields
  // above are already written, those below keep their old contents.
  if (p.uwId32775 == 0 || p.uwId32775 >= 256) {
    WriteErrorFifo(BAV, INIT_ERR_POLE, FATAL_ERROR, 7, 0, 0);
    return -1;
  }
  stSysMst.uwPolFaktor = static_cast<UNS16>(p.uwId32775 * K_PF_MGG);
  stSysMBeg.uwFreqNenn = F_DzlNenn(p.ulId32772);
  stSysMBeg.uwFreqNenn1 = F_DzlNenn1(p.ulId32772, p.uwId32769, p.uwId32770);
  stSysMBeg.ulServiceBits = p.ulId32773;
  stSysMst.swKsqA = E_KsqA(p.uwId32777, p.ulId110, p.uwId85);

  // Torque limits: out of order they are not taken; a positive limit below
  // 0 or a negative one above 0 counts as 0 (zero must stay inside them).
  SGN16 mp = 0, mn = 0;
  // A result of 2 means the pair is unusable, so the norm and all three limits become 0. A result
  // of 1 sets the same error bit but goes on with the corrected pair.
  const UNS16 r = LimitPair<SGN16>(p.swId82, p.swId83, &mp, &mn);
  if (r == 2) {
    stGlobDat.uwIsqNorm = 0;
    stSysMBeg.swMbegP = stSysMBeg.swMbegN = stSysMBeg.swMbegA = 0;
    SetStatusBits(stHwCheck.uwErrorSW1, ERRSW1_TORQUE_LIM);
  } else {
    if (r == 1) SetStatusBits(stHwCheck.uwErrorSW1, ERRSW1_TORQUE_LIM);
    stSysMBeg.swMbegP = F_IsqGrP(mp);
    stSysMBeg.swMbegN = F_IsqGrN(mn);
    stSysMBeg.swMbegA = F_KmGA(mp, mn);
  }

  stSysIRegler.uwDcVoltMax = PowerUnitWord(27);
  stSysIRegler.ulID32773 = p.ulId32773;
  stSysDzr.uwId43 = p.uwId43;
  if (p.uwId34239 == 0) {
    // This is what the formula below gives for 95: 95 x 16384 / 100 = 15564, and 15564 squared is
    // 242238096.
    stSysMst.ulUF_StromReduz = 242238096;
  } else {
    // x 163.84; a limit beyond 32 bits (ID 34239 from 400 %) is never
    // reached by the squared current: the largest.
    const SGN64 v = static_cast<SGN64>(p.uwId34239) * 16384 / 100;
    // The square needs 64 bits: for 400 the value is 65536, whose square 2^32 is just past the
    // largest UNS32.
    const SGN64 q = v * v;
    stSysMst.ulUF_StromReduz = q > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<UNS32>(q);
  }
  stSysDzr.swKDzlsA = D_KDzlAn1(p.uwId43, p.slId32778);
  D_KpDzl(p.ulId110);
  // The speed loop's copy of the service bits loses bit 18 in every mode except 0x20. The copy in
  // stSysIRegler above keeps it.
  stSysDzr.ulID32773 = Nibble() == 0x20 ? p.ulId32773 : (p.ulId32773 & ~(1u << 18));
  stSysDzr.uwUunten = 6500;
  stSysDzr.uwUoben = 7400;
  // Zero is kept apart to avoid the division. Otherwise the quotient is cut, so 100 gives 409 and
  // anything above 40960 gives 0.
  stSysMst.uwZeitKonst = p.uwId33141 == 0 ? UNS16(0) : static_cast<UNS16>(40960u / p.uwId33141);
  stSysMst.swIdAdd = 0;
  return 0;
}

// ---- motor model selection ----------------------------------------------------------

void InitSysMotormodel(UNS16 m) {
  // The upper nibble of m chooses the set of modules, while bit 24 of ID 34225, element 22 of ID
  // 34090 and bit 27 of ID 32773 choose variants within it. For a nibble from 0x80 on no branch
  // applies, and only the steps after the chain run.
  const ST_PARAMETER& p = P();
  const bool x = (p.ulId34225 & (1u << 24)) != 0;
  const bool relay = p.uwId34090[22] == 1;
  const bool s = (p.ulId32773 & (1u << 27)) != 0;
  const SGN16 i = static_cast<SGN16>(stInstanz);
  stSysMst.uwId32953 = m;
  auto iregPi = [&] {
    SysIReglerContTo(i, x ? SysIRegler_CReglerId_ModReglerIdAlt : SysIRegler_CReglerId_ModReglerId);
    SysIReglerContTo(i, x ? SysIRegler_CReglerIq_ModReglerIqAlt : SysIRegler_CReglerIq_ModReglerIq);
  };
  auto dzr = [&](bool withRelay) {
    // The relay is tested first and so wins over the Alt regulator. Mode 0x60 passes false and
    // therefore never gets the relay.
    SysDzrContTo(i, withRelay && relay ? SysDzr_CDzRegler_ModDzRelay
                    : x                ? SysDzr_CDzRegler_ModDzReglerAlt
                                       : SysDzr_CDzRegler_ModDzRegler);
  };
  const UNS16 n = m & 0xF0;
  // Mode 0x50 has two meanings. If the low four bits of ID 34190 are 0 it is handled like mode
  // 0x00, otherwise it takes the U/f branch with ModGetParams as motor model.
  const bool ufTest = n == 0x50 && (p.uwId34190 & 0x0F) != 0;
  if (n == 0x00 || (n == 0x50 && !ufTest)) {
    SysStromreglerContTo(i, SysStromregler_CIRegler_ModIRegler);
    dzr(true);
    SysMstContTo(i, SysMst_CMotorMod_ModAsyncModel);
    SysMBegContTo(i, SysMBeg_CMBeg_ModMBegAsync);
    iregPi();
  } else if (n == 0x10 || n == 0x30 || n == 0x40) {
    SysStromreglerContTo(i, s ? SysStromregler_CIRegler_ModSrZustand : SysStromregler_CIRegler_ModIRegler);
    dzr(true);
    if (n == 0x10) {
      SysMstContTo(i, SysMst_CMotorMod_ModSyncModel);
      SysMBegContTo(i, SysMBeg_CMBeg_ModMBegSync);
    } else {
      SysMstContTo(i, x && n == 0x30 ? SysMst_CMotorMod_ModSyncModelFsAlt : SysMst_CMotorMod_ModSyncModelFs);
      SysMBegContTo(i, SysMBeg_CMBeg_ModMBegSyncFs);
    }
    iregPi();
  } else if (ufTest || n == 0x20) {
    // This branch leaves out iregPi, so the Id and Iq regulator selection stays as it was before
    // the call.
    SysStromreglerContTo(i, SysStromregler_CIRegler_ModIReglerLeer);
    SysDzrContTo(i, SysDzr_CDzRegler_ModUfSteuer);
    SysMstContTo(i, ufTest ? SysMst_CMotorMod_ModGetParams : SysMst_CMotorMod_ModUfGenerator);
    SysMBegContTo(i, SysMBeg_CMBeg_ModMBegUF);
  } else if (n == 0x60) {
    SysStromreglerContTo(i, SysStromregler_CIRegler_ModIRegler);
    dzr(false);
    SysMstContTo(i, SysMst_CMotorMod_ModAsyncModelReg);
    SysMBegContTo(i, SysMBeg_CMBeg_ModMBegAsyncReg);
    iregPi();
  } else if (n == 0x70) {
    SysStromreglerContTo(i, SysStromregler_CIRegler_ModIRegler);
    SysDzrContTo(i, SysDzr_CDzRegler_ModUfSteuer);
    SysMstContTo(i, SysMst_CMotorMod_ModOpenLoop);
    SysMBegContTo(i, SysMBeg_CMBeg_ModMBegUF);
    iregPi();
  }
  // Has to follow the chain, because it replaces the current regulator, motor model and PI
  // selection made there. The speed regulator and SysMBeg selections of the mode remain.
  if (stGlobDat.uwParallelAkt != 0) {
    SysStromreglerContTo(i, SysStromregler_CIRegler_ModIRegler);
    SysMstContTo(i, SysMst_CMotorMod_ModParallelSlave);
    iregPi();
  }
  SysMstContTo(i, SysMst_CStromregler_ModUNull);
  stSysDzr.uwDzReglerStatus = 0;
}

// ---- step 2 ---------------------------------------------------------------------

void InitRichtNeg(SGN16 Inst) {
  const bool neg = (P().ulId32773 & (1u << 16)) != 0;
  // Only this field belongs to the instance. The stSysMst fields below are shared, and calling the
  // function for both instances writes the same values twice.
  _stSysLiwBildung[Inst].swMotorRicht = neg ? SGN16(-1) : SGN16(1);
  stSysMst.swMotorRicht = neg ? SGN16(-1) : SGN16(1);
  // 51347 and 37158 are the 16-bit patterns of -14189 and -28378, so the two directions differ
  // only in the sign of both factors.
  stSysMst.swFakt1 = neg ? 14189 : static_cast<SGN16>(static_cast<UNS16>(51347));
  stSysMst.swFakt2 = neg ? SGN16(28378) : static_cast<SGN16>(static_cast<UNS16>(37158));
}

void InitDzRampe(UNS16) {
  const ST_PARAMETER& p = P();
  ST_SYSDZR& d = stSysDzr;
  const FLOAT32 f = F(p.ulId113) * 1.25f;
  const FLOAT32 hl = f / F(p.slId32780);
  d.slFaktHl = F2S32(hl);
  if (p.uwId32991 != 0) {
    // Example: ID 113 = 3000 and ID 32780 = 10 give f = 3750 and hl = 375. With ID 32991 = 100, s
    // is 375 x 375 x 100 / 300000 = 46.875, stored as 46.
    const FLOAT32 s = hl * hl * 100.0f / (F(p.ulId113) * F(p.uwId32991));
    // The lower bound of 1 keeps a very small result distinct from 0, the value written when ID
    // 32991 is 0. The upper bound keeps the conversion within 32 bits.
    d.slFaktSanftHl = s < 1.0f ? 1 : (s >= 2147483648.0f ? static_cast<SGN32>(2147483647) : F2S32(s));
    d.ulSanftSchwelle = F2U32(F(p.uwId32991) * F(p.ulId113) * 0.01f);
  } else {
    d.slFaktSanftHl = 0;
    d.ulSanftSchwelle = 0;
  }
  d.slFaktTl = F2S32(f / F(p.ulId32781));
  // Zero would be a division by zero, so it gets a fixed 50000 instead.
  d.slFaktTRF = p.uwId32782 == 0 ? 50000 : F2S32(f / F(p.uwId32782));
}

UNS16 InitDzFilter(UNS16 uwT, UNS16 uwK) {
  // A time of 0 gets the fixed value 16384 instead of a division. Otherwise the result is uwK /
  // uwT within 1 to 32767: with uwK = 20480, a time of 500 gives 40 and a time of 30000 gives 1
  // instead of 0.
  if (uwT == 0) return 16384;
  const UNS32 k = static_cast<UNS32>(uwK) / uwT;
  return static_cast<UNS16>(k < 1 ? 1 : (k > 32767 ? 32767 : k));
}

void InitCyclicFilter() {
  const ST_PARAMETER& p = P();
  ST_SYSDZR& d = stSysDzr;
  // Needs uwIsqNenn from step 1, as a factor for the two limits and as the divisor for swKAnzeige.
  // With 8000, an element 2 of 50 gives uwMaxAdd = 400, and swKAnzeige becomes 128.
  const FLOAT32 isqn = F(stSysMst.uwIsqNenn);
  d.uwHarm1 = p.uwId32916[5];
  d.uwHarm2 = p.uwId32916[8];
  d.uwSchalter = p.uwId34227;
  d.uwMaxAdd = F2U16(isqn * F(p.uwId32916[2]) * 0.001f);
  d.uwMaxDelta = F2U16(isqn * F(p.uwId32916[3]) * 0.001f);
  d.swKAnzeige = F2S16(1.024e6f / isqn);
}

namespace {
// 16384 with a shift of 14 is a gain of exactly 1; all other coefficients are 0, so the section
// hands its input through unchanged.
constexpr BIQUAD_CONST kPassThrough = {16384, 0, 0, 0, 0, 14};

FLOAT32 ListFloat(int k) {
  FLOAT32 f = 0.0F;
  // The list stores floats as raw bit patterns in signed words. Copying the bytes keeps the
  // pattern; a cast would convert the integer's value instead.
  __builtin_memcpy(&f, &stParameter.slId34238[k], sizeof f);
  return f;
}
}  // namespace

// Section 1 is a notch from frequency and band width; sections 2-4 come from
// the float list. A notch frequency from 4000 Hz (half the sampling rate) on
// is refused like the other bad values: above it x passes pi/2, the
// cotangent series fails and the section is unstable; at it the first
// coefficient is 2.0, which the 16-bit section cannot hold.
void InitDzFirIirFilter() {
  const ST_PARAMETER& p = P();
  BIQUAD_CONST s1 = kPassThrough;
  const UNS16 f1 = p.uwId32932, f2 = p.uwId32933;
  if (f1 != 0) {
    // The frequency must be 40 to 3999 and the width at least 5 but below the frequency. A refusal
    // returns before the first write to stFirIir, so all four sections keep their previous
    // coefficients.
    if (f1 < 40 || f2 < 5 || f2 >= f1 || f1 >= 4000) {
      Report(INIT_ERR_NOTCH);
      return;
    }
    const FLOAT32 x = F(f1) * kPi / 8000.0f;
    // Series for cot(x), cut after the ninth power. At 2000 Hz x is pi/4 and k comes out as 1.
    const FLOAT32 k = 1.0f / x - x / 3.0f - PotFkt(3, x) / 45.0f - 2.0f * PotFkt(5, x) / 945.0f -
                      PotFkt(7, x) / 4725.0f - 2.0f * PotFkt(9, x) / 93555.0f;
    const FLOAT32 q = k * F(f2) / F(f1);
    const FLOAT32 k2 = k * k;
    const FLOAT32 d = 1.0f / (k2 + 1.0f + q);
    // Example: 2000 Hz with a width of 200 gives k2 = 1, q = 0.1 and d = 1 / 2.1, hence Alpha0 =
    // Alpha2 = 15603, Alpha1 = Beta1 = 0 and Beta2 = 14823.
    s1.Alpha0 = s1.Alpha2 = F2S16((k2 + 1.0f) * 16384.0f * d);
    // The middle coefficients carry a factor of 2 in the notch formula, hence 32768 where the
    // others have 16384.
    s1.Alpha1 = s1.Beta1 = F2S16((1.0f - k2) * 32768.0f * d);
    s1.Beta2 = F2S16((k2 + 1.0f - q) * 16384.0f * d);
    s1.Shift = 14;
  }
  stSysDzr.stFirIir[0] = s1;
  for (int s = 0; s < 3; ++s) {
    // Each section takes six list elements, five coefficients and the shift, starting at 1, 7 and
    // 13. Element 0 is not used here.
    const int e = 1 + 6 * s;
    BIQUAD_CONST b = kPassThrough;
    // Tested as an integer: an all-zero first word marks an unused section, which stays a
    // pass-through whatever its other five elements hold.
    if (p.slId34238[e] != 0) {
      b.Alpha0 = F2S16(ListFloat(e) * 16384.0f);
      b.Alpha1 = F2S16(ListFloat(e + 1) * 16384.0f);
      b.Alpha2 = F2S16(ListFloat(e + 2) * 16384.0f);
      b.Beta1 = F2S16(ListFloat(e + 3) * 16384.0f);
      b.Beta2 = F2S16(ListFloat(e + 4) * 16384.0f);
      b.Shift = F2U16(ListFloat(e + 5));
    }
    stSysDzr.stFirIir[s + 1] = b;
  }
}

void InitSpannungsvorsteuerung() {
  const ST_PARAMETER& p = P();
  ST_SYSIREGLER& r = stSysIRegler;
  // Cleared first, so that with bit 26 off, or in a mode without a branch below, no feedforward
  // gain of an earlier run stays active.
  r.ulKLd = r.ulKLq = 0;
  r.uwKEmk = r.uwKRs = 0;
  if ((p.ulId32773 & (1u << 26)) == 0) return;
  const UNS16 n = Nibble();
  const FLOAT32 w21 = W21(), i110 = I110();
  if (n == 0x10 || n == 0x30) {
    r.ulKLd = F2U32(MinF(F(p.uwId34045) * i110 * kPi * 4.634095f / w21, 4194303.0f));
    r.ulKLq = F2U32(MinF(F(p.uwId34046) * i110 * kPi * 4.634095f / w21, 4194303.0f));
    // ID 34234 has priority when it is set; otherwise the EMF gain is derived from ID 32771
    // divided by ID 111. Both ways divide by the pole number.
    const FLOAT32 emk = p.uwId34234 != 0 ? F(p.uwId34234) * 401324.4f / F(p.uwId32775) / w21
                                         : F(p.uwId32771) * 2.42641567e10f / F(p.uwId111) / F(p.uwId32775) / w21;
    r.uwKEmk = F2U16(MinF(emk, 65535.0f));
  } else if (n == 0x50) {
    // The bracket is 1 - a x a / (b x c) with a = ID 34188 and b, c = ID 34187 and ID 34186: for
    // 900, 1000 and 1000 it is 0.19. Both axes share the result.
    const FLOAT32 l = MinF(10.0f / w21 * F(p.uwId34186) * i110 * kPi *
                               (1.0f - F(p.uwId34188) * F(p.uwId34188) / (F(p.uwId34187) * F(p.uwId34186))) * 4.634095f,
                           4194303.0f);
    r.ulKLd = r.ulKLq = F2U32(l);
    const FLOAT32 emk = F(p.uwId32769) * 0.0062831855f * 1.41421f * (F(p.uwId34188) * 0.0001f) *
                        (F(p.uwId32775) * 0.5f) * 166.666667f * 1.2247474f * (F(p.uwId34188) / F(p.uwId34186)) *
                        (401324.4f / F(p.uwId32775)) / w21;
    r.uwKEmk = F2U16(MinF(emk, 65535.0f));
  } else {
    return;
  }
  r.uwKRs = F2U16(MinF(i110 * F(p.uwId34233) * 3.707276f / w21, 65535.0f));
}

namespace {
FLOAT32 ExpTaylor(FLOAT32 T, FLOAT32 lo, FLOAT32 hi) {
  // The limits keep a time of 0 away from the division and keep x small enough for the short
  // series. At the lowest limit, 300, x is -0.208 and the first omitted term is only about 1e-7.
  const FLOAT64 t = T < lo ? lo : (T > hi ? hi : T);
  const FLOAT64 x = -62.5 / t;
  return static_cast<FLOAT32>(1.0 + x + x * x / 2.0 + x * x * x / 6.0 + x * x * x * x / 24.0 +
                              x * x * x * x * x / 120.0);
}
}  // namespace

FLOAT32 expTaylor1(FLOAT32 T) { return ExpTaylor(T, 300.0f, 2000.0f); }
FLOAT32 expTaylor2(FLOAT32 T) { return ExpTaylor(T, 500.0f, 3000.0f); }

void InitZustandsrueck() {
  const ST_PARAMETER& p = P();
  ST_SYSSTROMREGLER& s = stSysStromregler;
  const FLOAT32 w21 = W21(), a = 1.0f / w21, i = I110();
  // One axis: its two time constants, its own value l, that of the other axis, and pointers to the
  // five gains to fill. The loop can so use one set of formulas for d and q; only the kreuz gain
  // uses lOther.
  struct AXIS {
    UNS16 t1, t2, l, lOther;
    SGN32 *k1, *m, *k2, *kreuz, *antiW;
  };
  const AXIS axes[2] = {
      {p.uwId34246, p.uwId34247, p.uwId34045, p.uwId34046, &s.slK1_d, &s.slM_d, &s.slK2_d, &s.slKkreuz_d, &s.slAntiW_d},
      {p.uwId34248, p.uwId34249, p.uwId34046, p.uwId34045, &s.slK1_q, &s.slM_q, &s.slK2_q, &s.slKkreuz_q, &s.slAntiW_q},
  };
  for (const AXIS& x : axes) {
    // expTaylor1 limits its time to 2000, so 1 - e1 stays at about 0.03 or more and the division
    // by it for antiW is defined. Only i and l need their own test for 0.
    const FLOAT32 e1 = expTaylor1(F(x.t1)), e2 = expTaylor2(F(x.t2));
    const FLOAT32 l = F(x.l);
    *x.k1 = F2S32((l * 0.16f * (e1 + e2 - 2.0f) + F(p.uwId34233) * 0.001f) * a * 926.819f * i);
    *x.m = F2S32((1.0f - e1) * a * 37.072f * i * l);
    *x.k2 = F2S32((1.0f - e2) * (1.0f - e1) * i * l * a * 9.26819f);
    *x.kreuz = F2S32(-14.558439f * a * i * F(x.lOther));
    *x.antiW = (i == 0.0f || l == 0.0f) ? 0 : F2S32(w21 * 441.9417f / (i * l) / (1.0f - e1));
  }
  // A pole number of 0 (reported by step 1) leaves no EMF gain.
  s.slKemk_q = p.uwId32775 == 0 ? 0 : F2S32(1605298.0f / w21 * F(p.uwId34234) / F(p.uwId32775));
}

void InitFfSalv() {
  const ST_PARAMETER& p = P();
  const FLOAT32 tc = F(Tc());
  // Delay in cycles with 16 fractional bits: 1000 at a cycle time of 2000 is half a cycle, 32768.
  stSysSwq2.ulKPosDelay = F2U32(F(p.uwId33192) / tc * 65536.0f);
  stSysVorst.uwFfVelGain = F2U16(F(p.uwId33190) * 0.8192f);
  stSysVorst.ulFfVelDelay = F2U32(F(p.uwId33191) / tc * 65536.0f);
}

void InitTAddCmdFipo() {
  const SGN16 i = static_cast<SGN16>(stInstanz);
  if (P().ulId34225 & (1u << 17)) {
    SysVorstContTo(i, SysVorst_CMswFipo_ModMswFipo);
    // One step per 250 us of the cycle, so a cycle time of 2000 gives 8. Without the interpolator
    // the count is 1.
    stSysVorst.uwTAddCmdFipoSteps = static_cast<UNS16>(Tc() / 250);
  } else {
    SysVorstContTo(i, SysVorst_CMswFipo_NoMswFipo);
    stSysVorst.uwTAddCmdFipoSteps = 1;
  }
}

void InitVelAddCmd() {
  const ST_PARAMETER& p = P();
  const FLOAT64 k = 6.144e14 / (static_cast<FLOAT64>(p.ulId116) * Tc());
  // Double precision, since the product of ID 116 and the cycle time can exceed 32 bits. Example:
  // 3600000 and 2000 give 85333. A zero divisor gives infinity, which like any result too large is
  // stored as 0x80000000.
  stSysVorst.ulKSpeedDPos = k > 2147483647.0 || k != k ? 0x80000000u : F2U32(k);
  stSysVorst.swKAnteil = F2S16(F(p.uwId33174) * 4.096f);
}

void InitLastmodell() {
  const ST_PARAMETER& p = P();
  ST_SYSVORST& v = stSysVorst;
  const UNS32 mode = p.ulId34225;
  v.ulSchalter = mode;
  v.ulServiceBits = p.ulId32773;
  const bool b0 = mode & 1, b2 = mode & 4, b3 = mode & 8;
  // Bits 0, 2 and 3 choose alternatives, so at most one of them may be set.
  const bool clash = (b0 && b2) || (b0 && b3) || (b2 && b3);
  // Bit 16 switches the load model off without a report, even if the mode bits clash. A clash
  // alone is reported and has the same effect: all four model terms are 0.
  if ((mode & (1u << 16)) || clash) {
    if (clash && !(mode & (1u << 16))) Report(INIT_ERR_LAST, 1);
    v.swMreibung = v.swMhalten = v.swMlinear = 0;
    v.ulMtraege = 0;
    return;
  }
  const UNS32 isqn = stSysMst.uwIsqNenn;
  const UNS32 mn = p.uwId32771;
  v.slReibSchwelle = 400000;
  // Example: isqn = 8000, ID 34221 = 500 and mn = 1000 give 4000, then 400, then 400 x 256 / 3125
  // = 32. The first product of two 16-bit values always fits in 32 bits.
  v.swMreibung = static_cast<SGN16>(UDiv32(UDiv32(isqn * p.uwId34221, mn), 10) * 256 / 3125);
  const SGN32 h = SDiv32(static_cast<SGN32>(isqn) * p.swId34223, static_cast<SGN32>(mn));
  v.swMhalten = static_cast<SGN16>(Limit(h, -16384, 16384));
  // ID 32772 is first cut to whole ten-thousands. With isqn = 8000, ID 34222 = 500, mn = 1000 and
  // ID 32772 = 30000000, the steps are 400, 1638400, 546 and finally 447.
  const UNS64 lin =
      static_cast<UNS64>(UDiv32(UDiv32(UDiv32(isqn * p.uwId34222, mn), 10) * 4096, p.ulId32772 / 10000)) * 8192 / 10000;
  v.swMlinear = static_cast<SGN16>(lin > 32767 ? 32767 : lin);
  FLOAT32 t = 0.0F;
  // With bit 2 the factor does not depend on the cycle time; in the other modes it is divided by
  // it.
  if (mode & 4)
    t = F(isqn) * F(p.ulId34224) * 1.02944e-4f / F(mn);
  else
    t = F(isqn) * F(p.ulId34224) * 0.171573f / (F(mn) * F(Tc()));
  // The test t != t catches a NaN, which the size comparison alone would let through to the
  // conversion.
  v.ulMtraege = (t > 2147483647.0f || t != t) ? 0x80000000u : F2U32(t);
}

void InitPosCmdFilter() {
  const ST_PARAMETER& p = P();
  ST_SYSVORST& v = stSysVorst;
  const SGN16 i = static_cast<SGN16>(stInstanz);
  const UNS32 tc = Tc();
  // The filter is on only from a product of 2000. A time constant of 0 always ends here, which
  // keeps the division for b below defined.
  if (static_cast<UNS32>(p.uwId32894) * tc < 2000) {
    v.ulKPos = v.ulKSpeed = v.ulKAccel = 0;
    v.slKPosInt = v.slKSpeedInt = 0;
    SysVorstContTo(i, SysVorst_CPosCmdFilter_ModNoPosCmdFilter);
    return;
  }
  v.slKPosInt = v.slKSpeedInt = static_cast<SGN32>(tc * 1024 / 1000);
  // 3b, 3b² and b³ are the coefficients of (s + b)³, so the filter has three equal real poles.
  // With ID 32894 = 100 and a cycle time of 2000, the gains are 386, 24 and 1; the added 0.5 turns
  // truncation into rounding.
  const FLOAT64 b = 2.0 * 3.141592653589793 / p.uwId32894;
  v.ulKPos = F2U32(3.0 * b * tc * 1.024 + 0.5);
  v.ulKSpeed = F2U32(3.0 * b * b * tc * 1.024 + 0.5);
  v.ulKAccel = F2U32(b * b * b * tc * 2.048 + 0.5);
  SysVorstContTo(i, SysVorst_CPosCmdFilter_ModPosCmdFilter);
}

void InitParallel() {
  // For a cycle time of 2000 this gives 32, and slVorFakt below becomes 65536 - 3072 = 62464.
  stSysMst.uwCountInit = F2U16(F(Tc()) * 0.016f);
  stSysMst.slVorFakt = F2S32(F(Tc()) * 32.768f) - 3072;
}

void InitOpenLoop() {
  const UNS16 r = P().uwId34094;
  if (r == 0) {
    stSysMst.uwDeltaIdSoll = 4096;
    return;
  }
  // Example: ID 34094 = 100 and ID 110 = 10000 give 41. Results below 1 become 1, so that a small
  // setting does not turn into 0, the value used for results beyond 16 bits.
  const FLOAT32 x = F(r) * 4194.304f / I110();
  stSysMst.uwDeltaIdSoll = x > 65536.0f ? UNS16(0) : (x < 1.0f ? UNS16(1) : F2U16(x));
}

void InitSpannungsregler() {
  const ST_PARAMETER& p = P();
  ST_SYSMST& m = stSysMst;
  const FLOAT32 w21 = W21();
  m.uwKpU = F2U16(MinF(F(p.uwId34148) * 15.677243f * w21 / I110(), 32767.0f));
  // Built from the stored, already capped uwKpU, so it must follow the line above: uwKpU = 1000
  // and ID 34149 = 40 give 2000. An ID 34149 of 0 means no integral part.
  m.uwKiU = p.uwId34149 == 0 ? UNS16(0) : F2U16(MinF(F(m.uwKpU) * 80.0f / F(p.uwId34149), 32767.0f));
  m.uwSpgRes = F2U16(MinF(F(p.uwId34266) * 53508.3f / w21, 32767.0f));
  m.swIm = static_cast<SGN16>(-F_IsdNenn(p.uwId32769, p.ulId110));
  m.swIm1 = static_cast<SGN16>(-F_IsdNenn(p.uwId32770, p.ulId110));
}

void InitStromregler() {
  ST_PARAMETER& p = stParameter;
  ST_SYSIREGLER& r = stSysIRegler;
  ST_SYSSTROMREGLER& s = stSysStromregler;
  // Only the value 8 is accepted. Any other is overwritten with 0 in the parameter itself, which
  // is why p is not const here, and the regulator gains stay untouched.
  if (p.uwId34048 != 8) {
    p.uwId34048 = 0;
    Report(INIT_ERR_PWM);
    return;
  }
  // With none of the four proportional gains set, words 4 and 5 of the stored tuning serve both
  // axes, without adaptation. Bit 1 of uwStatBits is cleared here and set when gains come from the
  // parameters.
  if (p.uwId34151 == 0 && p.uwId34152 == 0 && p.uwId34049 == 0 && p.uwId34051 == 0) {
    r.uwIdKp = r.uwIqKp = RdSeepCtrlPar(StoredTuningWord(4));
    r.uwIdKi = r.uwIqKi = RdSeepCtrlPar(StoredTuningWord(5));
    r.uwIqStgKp = r.uwIqStgKi = 0;
    s.uwStatBits = static_cast<UNS16>(s.uwStatBits & ~0x0002);
    return;
  }
  const FLOAT32 w21 = W21(), i110 = I110();
  // ID 34151 is ten times finer than ID 34049 and wins when both are set.
  const FLOAT32 kpq = (p.uwId34151 != 0 ? F(p.uwId34151) * 0.088205f : F(p.uwId34049) * 0.88205f) * i110 / w21;
  // Written as a negated range so that a NaN is refused too. From here on each failed check
  // returns at once, and what was written before it stays.
  if (!(kpq >= 1.0f && kpq <= 18733.0f)) {
    Report(INIT_ERR_IREG, 0);
    return;
  }
  r.uwIqKp = F2U16(kpq);
  s.uwStatBits |= 0x0002;
  if (p.uwId34177 > p.uwId34178) {
    Report(INIT_ERR_IREG, 8);
    return;
  }
  // Peak current relative to ID 110, with 16384 as 1.0. Example: 30000 over 10000 gives 49152, and
  // a lower threshold of 20 % lies at 9830.
  const FLOAT32 pk = F(p.uwId109) / i110 * 16384.0f;
  const FLOAT32 su = pk * F(p.uwId34177) * 0.01f;
  r.uwIqAdpSchwU = F2U16(MinF(su, 16384.0f));
  r.uwIqAdpSchwO = F2U16(MinF(pk * F(p.uwId34178) * 0.01f, 16384.0f));
  const FLOAT32 e = pk - MinF(su, 16384.0f);
  if (e > 0.001f) {
    // Slope by which the gain falls from kpq to ID 34179 percent of it between the lower threshold
    // and the peak current. With kpq = 1000, 50 % and the example above, 500 / 39321.6 x 32768
    // gives 416.
    const FLOAT32 g = (kpq - kpq * F(p.uwId34179) * 0.01f) / e * 32768.0f;
    if (g > 32767.0f) {
      Report(INIT_ERR_IREG, 6);
      return;
    }
    r.uwIqStgKp = F2U16(g);
  } else {
    // The threshold is at or above the peak current, so there is no range left to adapt over.
    r.uwIqStgKp = 0;
  }
  if (p.uwId34050 == 0) {
    r.uwIqKi = 0;
  } else {
    const FLOAT32 kiq = kpq * 5.0f / F(p.uwId34050);
    if (kiq > 18733.0f) {
      Report(INIT_ERR_IREG, 1);
      return;
    }
    r.uwIqKi = F2U16(kiq);
    if (e > 0.001f) {
      // The reduction Ki / ID 34180 x ID 34179 is 0 without ID 34179; with
      // it and no ID 34180 the slope has no value (its error).
      const bool boNoBase = p.uwId34180 == 0 && p.uwId34179 != 0;
      const FLOAT32 red = p.uwId34179 == 0 || boNoBase ? 0.0f : kiq / F(p.uwId34180) * F(p.uwId34179);
      const FLOAT32 g = (kiq - red) / e * 32768.0f;
      if (boNoBase || g > 32767.0f) {
        Report(INIT_ERR_IREG, 7);
        return;
      }
      r.uwIqStgKi = F2U16(g);
    } else {
      r.uwIqStgKi = 0;
    }
  }
  // The d axis follows the same rules as the q axis but has no current-dependent slope. Its
  // reports use info 3 and 4 where the q axis uses 0 and 1.
  const FLOAT32 kpd = (p.uwId34152 != 0 ? F(p.uwId34152) * 0.088205f : F(p.uwId34051) * 0.88205f) * i110 / w21;
  if (!(kpd >= 1.0f && kpd <= 18733.0f)) {
    Report(INIT_ERR_IREG, 3);
    return;
  }
  r.uwIdKp = F2U16(kpd);
  s.uwStatBits |= 0x0002;
  if (p.uwId34052 == 0) {
    r.uwIdKi = 0;
  } else {
    const FLOAT32 kid = kpd * 5.0f / F(p.uwId34052);
    if (kid > 18733.0f) {
      Report(INIT_ERR_IREG, 4);
      return;
    }
    r.uwIdKi = F2U16(kid);
  }
}

void InitMbegTab() {
  const ST_PARAMETER& p = P();
  ST_SYSMBEG& m = stSysMBeg;
  // Without ID 34167 only the switch is cleared; the table and the other values keep their old
  // contents.
  if (p.uwId34167 == 0) {
    m.uwSchalter = 0;
    return;
  }
  m.uwSchalter = 1;
  const FLOAT32 ke = F(p.uwId32771) * 61.24f / F(p.uwId111);
  const FLOAT32 p2 = F(p.uwId32775) * F(p.uwId32775) * 0.25f;
  const FLOAT32 l2 = F(p.uwId34167) * F(p.uwId34167) * 1e-8f;
  const FLOAT32 c = l2 * p2;
  const FLOAT32 i = F(p.uwId32771 < p.uwId109 ? p.uwId32771 : p.uwId109) * 0.001f;
  const FLOAT32 e = ke * ke + i * i * c;
  const FLOAT32 r = F(p.uwId34164) * 0.01f;
  // Positive root f of (ke f + r i)² + c (i f)² = 350², where 122500 is 350 squared: the highest
  // frequency at which the current i can still be driven.
  const FLOAT32 fk = (2.0f * SqrtFkt(e * 122500.0f - c * r * r * i * i * i * i) - i * 2.0f * ke * r) / (2.0f * e);
  m.uwFreqKnick = F2U16(fk * 5.215f);
  // The table runs from the knee fk to 350 / ke in 19 equal steps, so its 20 points include both
  // ends.
  const FLOAT32 h = (350.0f / ke - fk) / 19.0f;
  m.uwSchrittweite = F2U16(h * 5.215f);
  for (int j = 0; j < 20; ++j) {
    const FLOAT32 f = fk + F(static_cast<UNS32>(j)) * h;
    const FLOAT32 g = f * f * c + r * r;
    // The same equation as for fk, now solved for the current at the given frequency. At the last
    // point ke x f is 350, the two terms cancel and the limit reaches 0.
    const FLOAT32 t = (2.0f * SqrtFkt(g * 122500.0f - f * f * f * f * ke * ke * p2 * l2) - 2.0f * ke * r * f) /
                      (g * 2.0f) * 1.6384e7f / I110();
    m.uwMgrenz[j] = F2U16(MinF(t, 16384.0f));
  }
  // A 21st entry closes the table with 0 after the 20 computed points.
  m.uwMgrenz[20] = 0;
  m.uwMmax = F2U16(MinF(F(p.uwId109) * 16384.0f / I110(), 16384.0f));
}

SGN16 InitAntriebStep2() {
  const ST_PARAMETER& p = P();
  const SGN16 inst = static_cast<SGN16>(stInstanz);
  InitRichtNeg(0);
  InitRichtNeg(1);

  ST_SYSDZR& d = stSysDzr;
  d.slOffset = p.slId32779;
  SGN32 np = 0, nn = 0;
  const UNS16 r = LimitPair<SGN32>(p.slId38, p.slId39, &np, &nn);
  if (r != 0) SetStatusBits(stHwCheck.uwErrorSW1, ERRSW1_SPEED_LIM);
  // An unusable pair leaves the previous speed limits in force; a corrected one is taken, though
  // the error bit is set for both.
  if (r != 2) {
    d.slGrenzDzlPos = np;
    d.slGrenzDzlNeg = nn;
  }
  d.ulNFenster = static_cast<UNS32>(p.slId157);
  d.ulNx = static_cast<UNS32>(p.slId125);
  d.ulN0Fenster = static_cast<UNS32>(p.slId124);
  d.uwSync1 = 0;
  d.uwSync2 = 1;
  d.uwFipoSchrAnzahl = static_cast<UNS16>(Tc() / 125);

  InitDzRampe(Tc());
  InitCyclicFilter();
  InitDzFirIirFilter();
  d.uwKFilt1 = InitDzFilter(p.uwId32928, 20480);
  d.uwKFilt2 = InitDzFilter(p.uwId32929, 20480);
  d.swLimO = 16383;
  d.swLimU = -16383;
  stSysDzAdp.uwKpAdp = p.uwId211;
  stSysDzAdp.uwKiAdp = p.uwId212;
  stSysDzAdp.uwDzAdpU = static_cast<UNS16>(p.uwId209 >> 14);
  stSysDzAdp.uwDzAdpO = static_cast<UNS16>(p.uwId210 >> 14);

  InitSpannungsvorsteuerung();
  stSysMst.uwUmax = F2U16(F(p.uwId34235) * 15.948f);
  InitZustandsrueck();
  InitFfSalv();
  InitTAddCmdFipo();

  for (int k = 0; k < 2; ++k) {
    // Splits the delay into whole 250 us steps and a weight for the rest. For 300, c is 1.2, so
    // the whole part is 1 and the weight is (1 - 0.2) x 4096 = 3276; a delay without remainder
    // gets the full 4096.
    const FLOAT32 c = F(p.uwId34090[2 + k]) * 0.004f;
    const UNS16 whole = F2U16(c);
    const SGN16 frac = F2S16((1.0f - (c - F(whole))) * 4096.0f);
    if (k == 0) {
      stSysVorst.uwTAddCmdCycDel = whole;
      stSysVorst.swTAddCmdFakt = frac;
    } else {
      stSysVorst.uwVAddCmdCycDel = whole;
      stSysVorst.swVAddCmdFakt = frac;
    }
  }

  InitVelAddCmd();
  InitLastmodell();
  InitPosCmdFilter();
  stSysVorst.uwFipoSteps = static_cast<UNS16>(Tc() / 250);
  InitSetValChk();
  InitOpenLoop();
  KtAdapInit();
  MechAdaptInit();
  stSysMst.swIdIqFilt = 102;
  d.ulDzMinSls = SL_DzMin();
  stSysMst.ulKDzl = SL_KDzl(p.uwId32775);

  // These values are computed only for operation without encoder; in other modes they keep their
  // previous contents.
  if (WithoutEncoder()) {
    const FLOAT32 w21 = W21();
    stSysMst.uwUMin = F2U16(F(p.uwId32935) * 53508.2f / w21);
    stSysMst.slKRpmVolt = SL_KRpmVolt(p.uwId32768, p.ulId32772);
    stSysMst.sl_Rs = SL_KRs(p.uwId34164);
    stSysMst.swKAmp = static_cast<SGN16>(2 * SL_KAmp(p.ulId110, 0x80000));
    stSysMst.ulKomp = F2U32(46340950.0f / w21);
    stSysMst.ulVScale = F2U32(5.368709e9f / w21);
  }

  // A refused current regulator setting is only reported: the function returns nothing, so step 2
  // carries on and still returns 0.
  InitStromregler();
  InitSpannungsregler();

  ST_SYSLAGEREGLER& l = stSysLageregler;
  l.ulInPos = static_cast<UNS32>(p.slId57);
  l.ulDSync = static_cast<UNS32>(p.slId32952);
  l.ulWSync = static_cast<UNS32>(p.slId228);
  l.uwId55 = p.uwId55;
  l.ulLrDiffExc = static_cast<UNS32>(p.slId159);
  for (ST_SYSLIWBILDUNG& s : _stSysLiwBildung) {
    s.slSwEndPos = p.slId49;
    s.slSwEndNeg = p.slId50;
    s.uwId55 = p.uwId55;
    s.uwId76 = p.uwId76;
  }
  _stSysLiwBildung[1].uwRefSteuer = static_cast<UNS16>(p.uwId32926 | p.uwId147);

  SysSwq2ContTo(inst, (p.uwId76 & 0x80) ? SysSwq2_CLrModFilt2_ModModuloFilt2 : SysSwq2_CLrModFilt2_ModModuloNoFilt2);
  InitMbegTab();
  return 0;
}

// ---- step 3 and the position setpoint paths ---------------------------------------------

namespace {
SGN32 ModuloOf(UNS16 MaskFlag, UNS16 LiwFlag) {
  // MaskFlag has priority: LiwFlag matters only when it is 0.
  if (MaskFlag) return P().slId103;
  return static_cast<SGN32>(LiwFlag ? P().ulId117 : P().ulId116);
}
}  // namespace

UNS32 LrSwq1Init(UNS16 MaskFlag, UNS16 LiwFlag) {
  const ST_PARAMETER& p = P();
  ST_SYSSWQ2& s = stSysSwq2;
  s.slMultiplikator = p.slId32893;
  // The stored divisor is never 0. The ratio returned below uses the parameter itself, so there a
  // 0 gives a ratio of 0.
  s.ulDivisor = p.ulId32892 == 0 ? 1 : p.ulId32892;
  s.slModulo = ModuloOf(MaskFlag, LiwFlag);
  s.slModuloIn = p.slId32994;
  s.uwId55 = p.uwId55;
  // Ratio ID 32892 / ID 32893 with 2^31 as 1.0: 1 over 2 gives 2^30. Larger ratios and a zero
  // denominator return 2^31. The shifted 32-bit value needs at most 63 bits.
  const UNS64 num = static_cast<UNS64>(p.ulId32892) << 31;
  const UNS64 den = static_cast<UNS64>(static_cast<UNS32>(p.slId32893));
  const UNS64 q = den == 0 ? (1ull << 31) : num / den;
  return static_cast<UNS32>(q > (1ull << 31) ? (1ull << 31) : q);
}

void LrSwq2Init(UNS16 MaskFlag, UNS16 LiwFlag) {
  const ST_PARAMETER& p = P();
  ST_SYSSWQ2& s = stSysSwq2;
  // Number of 250 us steps per cycle, 8 for a cycle time of 2000. Bit 31 of ID 32773 forces a
  // single step.
  const UNS16 n = (p.ulId32773 & 0x80000000u) ? UNS16(1) : static_cast<UNS16>(Tc() / 250);
  s.uwCountInit = n;
  s.ulKSak = L_KSak(p.uwId104, p.uwId296, n);
  s.ulKSakB = L_KSakB(p.uwId104, p.uwId348, n);
  s.slKTot = L_KTot(p.uwId32993, n);
  // A second set of gains for a single step, held beside the set for n steps. Its slKTot1 comes
  // from ID 32992, not from ID 32993.
  s.ulKSak1 = L_KSak(p.uwId104, p.uwId296, 1);
  s.ulKSakB1 = L_KSakB(p.uwId104, p.uwId348, 1);
  s.slKTot1 = L_KTot(p.uwId32992, 1);
  s.ulGrenzZuwachs = p.uwId34182;
  // Both records must hold the same modulo, so they are set together.
  s.slModulo = stSysLageregler.slModulo = ModuloOf(MaskFlag, LiwFlag);
  s.uwSchritt = static_cast<UNS16>(s.slModulo >> 8);
  stSysLageregler.uwId76 = p.uwId76;
  s.uwId55 = p.uwId55;
}

SGN16 InitAntriebStep3(UNS16 MaskFlag, UNS16 LiwFlag) {
  const ST_PARAMETER& p = P();
  SetSwq();
  stSysLageregler.ulKlage = L_KLage(p.uwId104);
  ST_SYSLIWBILDUNG* l = _stSysLiwBildung;
  // With MaskFlag both instances share ID 103 as modulo, but each keeps its own single-turn value.
  // With LiwFlag alone ID 117 serves for everything; with neither, instance 0 uses ID 116 and
  // instance 1 uses ID 117.
  if (MaskFlag) {
    l[0].slModulo = p.slId103;
    l[0].slModuloSingle = static_cast<SGN32>(p.ulId116);
    l[1].slModulo = p.slId103;
    l[1].slModuloSingle = static_cast<SGN32>(p.ulId117);
  } else if (LiwFlag) {
    l[0].slModulo = l[0].slModuloSingle = l[1].slModulo = l[1].slModuloSingle = static_cast<SGN32>(p.ulId117);
  } else {
    l[0].slModulo = l[0].slModuloSingle = static_cast<SGN32>(p.ulId116);
    l[1].slModulo = l[1].slModuloSingle = static_cast<SGN32>(p.ulId117);
  }
  InitSynchronisation(p.uwId2);
  ResetControlModules();
  return 0;
}

}  // namespace ctlfw
