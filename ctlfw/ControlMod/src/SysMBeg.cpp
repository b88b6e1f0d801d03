// SysMBeg: torque-limit sources, motor-model limit stages, voltage-limit
// reduction and the standstill limits.
#include "ControlMod/src/SysMBeg.h"

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Diag.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {
// Forms the positive and negative torque limits in four stages run in a fixed order by
// SysMBegDoStep_0. The first container supplies the source limits, fixed or from an analog value,
// and the second fits them to the motor model and may set a flux reference. SpGrenzeStep then
// narrows them near the voltage limit, and FricStep replaces them by separate limits at
// standstill. Each stage reads its predecessor's output through pointers set in SysMBegInit, so
// another order would work with values of the previous step. SysMBegUpDate loads the constants,
// and the two task functions refresh some of them during operation.
void DoStepSwqFix();
void DoStepSwqAna();
void DoStepAsync();
void DoStepAsyncReg();
void DoStepUF();
void DoStepSync();
void DoStepSyncFs();
}  // namespace

constinit _ASys_SysMBeg SysMBeg[1] = {};
constinit ST_SYSMBEG stSysMBeg = {};

constinit SysMBegItems ISysMBeg_0 = {
    .CSwqMBeg = {},
    .ModSwqMBegFix = {.DoStep = DoStepSwqFix},
    .ModSwqMBegAna = {.DoStep = DoStepSwqAna},
    .CMBeg = {},
    .ModMBegAsync = {.DoStep = DoStepAsync},
    .ModMBegAsyncReg = {.DoStep = DoStepAsyncReg},
    .ModMBegUF = {.DoStep = DoStepUF},
    .ModMBegSync = {.DoStep = DoStepSync},
    .ModMBegSyncFs = {.DoStep = DoStepSyncFs},
    .ModMBegSpGrenze = {{&NullPtr.sw, &NullPtr.sw, &NullPtr.sw, &NullPtr.sw, &NullPtr.sw, &NullPtr.sw, &NullPtr.sw},
                        {},
                        {}},
    .ModMBegFric = {{&NullPtr.sl, &NullPtr.sw, &NullPtr.sw}, {}, {}, {}},
};

SysMBegItems* const ISysMBeg[1] = {&ISysMBeg_0};
constinit PF_MODSTEP pfSysMBegDoStep[1] = {SysMBegDoStep_0};

// Each row concerns one container only: rows 1 to 3 set the limit source and rows 4 to 9 the motor
// stage. A complete setup therefore takes two calls of SysMBegContTo.
constinit const SysMBegContItem SysMBegContList[1][kSysMBegContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysMBeg_0.CSwqMBeg, &_AModEmpty},
    {&ISysMBeg_0.CSwqMBeg, &ISysMBeg_0.ModSwqMBegFix},
    {&ISysMBeg_0.CSwqMBeg, &ISysMBeg_0.ModSwqMBegAna},
    {&ISysMBeg_0.CMBeg, &_AModEmpty},
    {&ISysMBeg_0.CMBeg, &ISysMBeg_0.ModMBegAsync},
    {&ISysMBeg_0.CMBeg, &ISysMBeg_0.ModMBegAsyncReg},
    {&ISysMBeg_0.CMBeg, &ISysMBeg_0.ModMBegUF},
    {&ISysMBeg_0.CMBeg, &ISysMBeg_0.ModMBegSync},
    {&ISysMBeg_0.CMBeg, &ISysMBeg_0.ModMBegSyncFs},
}};

namespace {

SysMBegItems& I() { return ISysMBeg_0; }

SGN16 Lim16383(SGN32 x) { return static_cast<SGN16>(Limit(x, -16383, 16383)); }

void DoStepSwqFix() {
  _ACont_BaseSwqMBeg& c = I().CSwqMBeg;
  c.Out.MGrP = *c.In.MGrP;
  c.Out.MGrN = *c.In.MGrN;
}

void DoStepSwqAna() {
  _ACont_BaseSwqMBeg& c = I().CSwqMBeg;
  // The sign of the analog value does not matter. With -8192 and a gain of 16384 the result is
  // 8192 * 16384 >> 15 = 4096, giving limits of 4096 and -4096.
  const SGN32 m = Limit((Abs32(*c.In.MGrAkt) * I().ModSwqMBegAna.Const.MGrA) >> 15, -16383, 16383);
  c.Out.MGrP = static_cast<SGN16>(m);
  c.Out.MGrN = static_cast<SGN16>(-m);
}

// The factor k has 8 fraction bits, so 256 leaves the limits as they are. With 512, a limit of
// 6000 becomes 12000, while -10000 would become -20000 and is held at -16383.
void LimitsByFlux(SGN32 k) {
  _ACont_BaseMBeg& c = I().CMBeg;
  c.Out.MBegP = Lim16383((k * *c.In.MBegPSwq) >> 8);
  c.Out.MBegN = Lim16383((k * *c.In.MBegNSwq) >> 8);
}

void DoStepAsync() {
  _ACont_BaseMBeg& c = I().CMBeg;
  const auto& k = I().ModMBegAsync.Const;
  const SGN32 udc = *c.In.UDc;
  const SGN32 n = Abs32(*c.In.FreqIst);
  // Both corner frequencies move in proportion to the DC voltage, with 5660 as the reference. A
  // corner of 1000 drops to 500 at 2830.
  const SGN32 f1 = (static_cast<SGN32>(k.FreqNenn1) * udc) / 5660;
  const SGN32 f0 = (static_cast<SGN32>(k.FreqNenn) * udc) / 5660;
  SGN32 flux = 0;
  // Three ranges: above f1 the flux falls with 1/n but not below 64, between f0 and f1 it falls
  // along a straight line, and below that it stays at its rated value. At a DC voltage of 0 both
  // corners are 0, so the division by udc in the middle range is not reached.
  if (n > f1) {
    flux = SDiv32(static_cast<SGN32>(k.IsdNenn1) * f1, n);
    if (flux < 64) flux = 64;
  } else if (n > f0) {
    flux = ((static_cast<SGN32>(k.IsdNenn) * 32) - (n - f0) * SDiv32(5660 * static_cast<SGN32>(k.KSt), udc)) / 32;
  } else {
    flux = k.IsdNenn;
  }
  c.Out.FluxRef = static_cast<SGN16>(flux);
  // Weaker flux needs more current for the same torque, so the limits grow by rated flux over
  // actual flux. With 4096 and 2048 the factor is 512, twice the limit. The divisor is at least
  // 256, which bounds the factor and prevents a division by 0.
  const SGN32 kk = (k.Id32953 & 0xF0) == 0x50 ? 256 : (static_cast<SGN32>(k.IsdNenn) * 256) / (flux > 256 ? flux : 256);
  LimitsByFlux(kk);
  // Must follow LimitsByFlux, which would write the limits again; the flux reference is kept.
  if (*c.In.DzReglerStat & 0x0080) c.Out.MBegP = c.Out.MBegN = 0;
}

void DoStepAsyncReg() {
  _ACont_BaseMBeg& c = I().CMBeg;
  // Takes the flux from the input instead of computing it, and leaves Out.FluxRef alone.
  const SGN32 f = *c.In.FluxRef;
  LimitsByFlux((static_cast<SGN32>(I().ModMBegAsyncReg.Const.IsdNenn) * 256) / (f > 256 ? f : 256));
}

void DoStepUF() {
  _ACont_BaseMBeg& c = I().CMBeg;
  // The source limits are ignored here; both outputs are fully open.
  c.Out.MBegP = 16383;
  c.Out.MBegN = -16383;
  c.Out.FluxRef = static_cast<SGN16>(I().ModMBegUF.Const.IsdNenn);
}

// Expects g to be zero or positive, as it forms the range from -g to g for both limits.
void PassLimited(SGN32 g) {
  _ACont_BaseMBeg& c = I().CMBeg;
  c.Out.MBegP = static_cast<SGN16>(Limit(*c.In.MBegPSwq, -g, g));
  c.Out.MBegN = static_cast<SGN16>(Limit(*c.In.MBegNSwq, -g, g));
}

void DoStepSync() {
  _ACont_BaseMBeg& c = I().CMBeg;
  const _AMod_MBegSync& m = I().ModMBegSync;
  const SGN32 udc = *c.In.UDc;
  const SGN32 n = Abs32(*c.In.FreqIst);
  const SGN32 fk = (udc * static_cast<SGN32>(m.Const.FreqKnick)) / 5660;
  // Below the knee, or with the function switched off, the source limits pass unchanged. This also
  // keeps n - fk from being negative in MBegSyncLimit.
  if (n < fk || m.Const.Schalter == 0) {
    c.Out.MBegP = *c.In.MBegPSwq;
    c.Out.MBegN = *c.In.MBegNSwq;
    return;
  }
  PassLimited(MBegSyncLimit(m, n, udc));
}

void DoStepSyncFs() {
  _ACont_BaseMBeg& c = I().CMBeg;
  const auto& k = I().ModMBegSyncFs.Const;
  const SGN32 udc = *c.In.UDc;
  const SGN32 n = Abs32(*c.In.FreqIst);
  const SGN32 fk = (udc * static_cast<SGN32>(k.FreqKnick)) / 5660;
  if (n >= fk && k.Schalter != 0) {
    // The limit falls with 1/n from Mmax at the knee. With a knee of 1000 and Mmax of 8000, a
    // frequency of 2000 allows 4000.
    PassLimited(SDiv32(fk * static_cast<SGN32>(k.Mmax), n));
  } else {
    c.Out.MBegP = *c.In.MBegPSwq;
    c.Out.MBegN = *c.In.MBegNSwq;
  }
}

void SpGrenzeStep(_AMod_MBegSpGrenze& m) {
  // The three voltages must belong together, so no interrupt may write them between the reads.
  // Restoring the saved mask, instead of simply enabling, keeps interrupts off for a caller that
  // had them off.
  const UNS32 primask = stm32f4::GetPrimask();
  stm32f4::DisableIrq();
  const SGN32 ud = *m.In.UdSoll, uq = *m.In.UqSoll, umax = *m.In.Umax;
  stm32f4::SetPrimask(primask);
  // Each square is converted before the addition, because the sum of two could exceed the signed
  // range; the cap then keeps it valid for the signed argument of SqrtTab.
  UNS32 r2 = static_cast<UNS32>(ud * ud) + static_cast<UNS32>(uq * uq);
  if (r2 > 0x3FFFFFFFu) r2 = 0x3FFFFFFFu;
  const SGN32 us = Limit(SqrtTab(static_cast<SGN32>(r2)), 1, umax);
  // 973/1024 is about 95 percent, where the reduction begins.
  const SGN32 u95 = (973 * umax) >> 10;
  const SGN32 kp = *m.In.MGrPKennl, kn = *m.In.MGrNKennl;
  SGN32 p = kp, n = kn;
  if (us > u95) {
    // k falls from about 1024 at the threshold to 0 at full voltage. With umax 10000 the threshold
    // is 9501; at 9800 k is about 410, so a limit of 8000 shrinks to about 3200.
    const SGN32 k = SDiv32((umax - us) * 1024, umax - u95);
    const SGN32 hi = (k * kp) >> 10, lo = (k * kn) >> 10;
    // Each limit is moved only if it lies outside the shrunken range. With limits of -2000 and
    // -8000 and k at one half, the range is -4000 to -1000: -2000 stays and -8000 becomes -4000.
    p = Limit(kp, lo, hi);
    n = Limit(kn, lo, hi);
  }
  // First-order filter with 14 fraction bits that closes 2048/16384, one eighth, of the gap per
  // step. From 0 towards 8000 it gives 1000, then 1875.
  m.Loc.FiltIntP += (p - m.Loc.MGrP) * 2048;
  m.Loc.MGrP = static_cast<SGN16>(m.Loc.FiltIntP >> 14);
  m.Loc.FiltIntN += (n - m.Loc.MGrN) * 2048;
  m.Loc.MGrN = static_cast<SGN16>(m.Loc.FiltIntN >> 14);
  // The unfiltered limit is clamped to the filtered range. A smaller limit thus acts at once,
  // while a larger one is released only as fast as the filter follows.
  m.Out.MBegP = static_cast<SGN16>(Limit(kp, m.Loc.MGrN, m.Loc.MGrP));
  m.Out.MBegN = static_cast<SGN16>(Limit(kn, m.Loc.MGrN, m.Loc.MGrP));
}

void FricStep(_AMod_MBegFric& m) {
  const SGN32 d = *m.In.DeltaPosCmd;
  // Standstill means a commanded position change of at most 4 in either direction.
  if ((m.Const.Switch & 1) != 0 && Abs32(d) <= 4) {
    m.Loc.FiltIntP += (m.Loc.VarTorqLimP - m.Out.TorqLimP) * static_cast<SGN32>(m.Loc.KFilt);
    m.Out.TorqLimP = static_cast<SGN16>(m.Loc.FiltIntP >> 14);
    m.Loc.FiltIntN += (m.Loc.VarTorqLimN - m.Out.TorqLimN) * static_cast<SGN32>(m.Loc.KFilt);
    m.Out.TorqLimN = static_cast<SGN16>(m.Loc.FiltIntN >> 14);
  } else {
    m.Out.TorqLimP = *m.In.TorqLimP;
    m.Out.TorqLimN = *m.In.TorqLimN;
    // The filters are preloaded with the present limits, so the change to the standstill limits
    // starts from there without a jump.
    m.Loc.FiltIntP = m.Out.TorqLimP * 16384;
    m.Loc.FiltIntN = m.Out.TorqLimN * 16384;
  }
}

void FricReset(_AMod_MBegFric& m) {
  const auto& k = m.Const;
  // Crossed limits are reported and not taken over; the previous working values remain in force.
  if (k.VarTorqLimP < k.VarTorqLimN) {
    SetStatusBits(stHwCheck.uwErrorSW1, 0x0080);
    return;
  }
  // The parameters are per mille of the rated current: 500 with a rated value of 8000 gives 4000.
  m.Loc.VarTorqLimP = static_cast<SGN16>(static_cast<SGN32>(k.VarTorqLimP) * stSysMst.uwIsqNenn / 1000);
  m.Loc.VarTorqLimN = static_cast<SGN16>(static_cast<SGN32>(k.VarTorqLimN) * stSysMst.uwIsqNenn / 1000);
  // KFilt/16384 is the share of the gap closed per step: a time of 4 gives 4096, a quarter. A time
  // of 0 takes over the limit in one step, and a time above 16384 would divide to 0 and freeze the
  // filter, hence the minimum of 1.
  m.Loc.KFilt = k.VarTorqLimT == 0 ? 16384 : static_cast<UNS16>(16384 / k.VarTorqLimT > 0 ? 16384 / k.VarTorqLimT : 1);
  m.Loc.FiltIntP = m.Loc.FiltIntN = 0;
}

// The switch acts from the next step, but limits and time take effect only through FricReset,
// which must follow.
void FricConsts(_AMod_MBegFric& m) {
  // P-0-0536 (switch), P-0-0537..0539 (standstill limits, per mille, and their time).
  m.Const = {static_cast<UNS16>(stParameter.swId33304), stParameter.swId33305, stParameter.swId33306,
             static_cast<UNS16>(stParameter.swId33307)};
}

}  // namespace

// Beyond the last interval, and for a step width of 0 at a low DC voltage,
// the limit is the table's last entry: the fraction spans one interval at
// most, so the interpolation never runs past entry 20.
SGN32 MBegSyncLimit(const _AMod_MBegSync& m, SGN32 n, SGN32 udc) {
  const SGN32 fk = (udc * static_cast<SGN32>(m.Const.FreqKnick)) / 5660;
  const SGN32 s = (static_cast<SGN32>(m.Const.Schrittweite) * udc) / 5660;
  const UNS16* t = m.Const.MGrenzTab;
  const SGN32 x = n - fk;
  // Past this check i is at most 19, so t[i + 1] stays within the table's 21 entries.
  if (s <= 0 || x >= 20 * s) return t[20];
  const SGN32 i = x / s;
  const SGN32 r = x - i * s;
  // Position within the interval with 16 fraction bits; the shift needs 64 bits once r exceeds
  // 32767. With fk 1000, s 100 and n 1250, i is 2 and f is 32768, so entries of 8000 and 7000 give
  // 7500.
  const SGN32 f = static_cast<SGN32>((static_cast<SGN64>(r) << 16) / s);
  return t[i] + static_cast<SGN32>((static_cast<SGN64>(f) * (static_cast<SGN32>(t[i + 1]) - t[i])) >> 16);
}

void SysMBegDoStep_0() {
  SysMBegItems& i = I();
  i.CSwqMBeg.DoStep();
  i.CMBeg.DoStep();
  SpGrenzeStep(i.ModMBegSpGrenze);
  FricStep(i.ModMBegFric);
  SysMBeg[0].Out = {i.CMBeg.Out.FluxRef, i.ModMBegFric.Out.TorqLimP, i.ModMBegFric.Out.TorqLimN};
}

void SysMBegInit(SGN16 Inst) {
  SysMBegItems& i = *ISysMBeg[Inst];
  const auto& in = SysMBeg[Inst].In;
  // The fixed limits are read straight from stSysMBeg, so a change there acts in the next step
  // without SysMBegUpDate. The analog gain, in contrast, is a copy.
  i.CSwqMBeg.In = {in.MGrAkt, &stSysMBeg.swMbegP, &stSysMBeg.swMbegN};
  i.CMBeg.In = {in.FreqIst, in.UDc, &i.CSwqMBeg.Out.MGrP, &i.CSwqMBeg.Out.MGrN, in.IDiff, in.FluxRef, in.DzReglerStat};
  i.ModMBegSpGrenze.In = {&i.CMBeg.Out.MBegP,
                          &i.CMBeg.Out.MBegN,
                          &i.CSwqMBeg.Out.MGrP,
                          &i.CSwqMBeg.Out.MGrN,
                          in.UdSoll,
                          in.UqSoll,
                          in.Umax};
  i.ModMBegFric.In = {in.DeltaPosCmd, &i.ModMBegSpGrenze.Out.MBegP, &i.ModMBegSpGrenze.Out.MBegN};
  ModLibSwitch(AsCont(i.CSwqMBeg), &_AModEmpty);
  i.CSwqMBeg.Init(&i.CSwqMBeg);
  i.ModSwqMBegFix.Container = &i.CSwqMBeg;
  i.ModSwqMBegAna.Container = &i.CSwqMBeg;
  ModLibSwitch(AsCont(i.CMBeg), &_AModEmpty);
  i.CMBeg.Init(&i.CMBeg);
  i.ModMBegAsync.Container = &i.CMBeg;
  i.ModMBegAsyncReg.Container = &i.CMBeg;
  i.ModMBegUF.Container = &i.CMBeg;
  i.ModMBegSync.Container = &i.CMBeg;
  i.ModMBegSyncFs.Container = &i.CMBeg;
}

void SysMBegUpDate(SGN16 Inst) {
  SysMBegItems& i = *ISysMBeg[Inst];
  const ST_SYSMBEG& s = stSysMBeg;
  i.CSwqMBeg.Reset(&i.CSwqMBeg);
  i.ModSwqMBegAna.Const.MGrA = s.swMbegA;
  i.CMBeg.Reset(&i.CMBeg);
  // stSysMst must already hold its values, as this function and FricReset take several constants
  // from it.
  i.ModMBegAsync.Const = {s.uwFreqNenn, s.uwFreqNenn1, s.uwIsdNenn, s.uwIsdNenn1, s.uwKpSi, stSysMst.uwId32953};
  i.ModMBegAsyncReg.Const.IsdNenn = s.uwIsdNenn;
  i.ModMBegUF.Const.IsdNenn = s.uwIsdNenn;
  auto& sy = i.ModMBegSync.Const;
  sy.Schalter = s.uwSchalter;
  sy.FreqKnick = s.uwFreqKnick;
  sy.Schrittweite = s.uwSchrittweite;
  for (int k = 0; k < 21; ++k) sy.MGrenzTab[k] = s.uwMgrenz[k];
  i.ModMBegSyncFs.Const = {s.uwFreqKnick, s.uwMmax, stSysMst.uwPolFaktor, s.uwSchalter};
  // The filtered limits build up again over the following steps instead of continuing from their
  // old level.
  i.ModMBegSpGrenze.Loc.FiltIntP = i.ModMBegSpGrenze.Loc.FiltIntN = 0;
  FricConsts(i.ModMBegFric);
  FricReset(i.ModMBegFric);
}

SGN16 SysMBegContTo(SGN16 Inst, SGN16 c) {
  if (Inst != 0 || c < 0 || c >= kSysMBegContRows) return -1;
  return ModLibContTo(SysMBegContList[Inst][c]);
}

void SysMBeg_TaskMbegSwqTemp(SGN16 Inst) { ISysMBeg[Inst]->ModSwqMBegAna.Const.MGrA = stSysMBeg.swMbegA; }

void SysMBeg_TaskMFricTemp(SGN16 Inst) {
  _AMod_MBegFric& m = ISysMBeg[Inst]->ModMBegFric;
  // The same pair and order as in SysMBegUpDate, but the other stages keep their constants and
  // states.
  FricConsts(m);
  FricReset(m);
}

}  // namespace ctlfw
