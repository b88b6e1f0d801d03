// Motor models of the container CMotorMod: field-oriented models for
// synchronous and asynchronous motors (with field weakening), parallel slave,
// soft commutation, open-loop start, and the voltage-mode U/f generator.
#include "ControlMod/src/SysMst.h"

namespace ctlfw {

namespace {

_ACont_BaseMotorMod& Mm() { return ISysMst_0.CMotorMod; }

// Angle increment of the encoder and the filtered rotor frequency (x8).
SGN32 AngleStep(UNS16& kWinkelAlt, SGN32& pt1Alt1) {
  _ACont_BaseMotorMod& c = Mm();
  const UNS16 w = *c.In.Winkel;
  const SGN32 d = static_cast<SGN16>(static_cast<UNS16>(w - kWinkelAlt));
  kWinkelAlt = w;
  pt1Alt1 += (d - (pt1Alt1 >> 16)) << 12;
  c.Out.RotorFreq = static_cast<SGN16>(pt1Alt1 >> 13);
  c.Out.Winkel = w;
  return d;
}

UNS16 SyncPhi(SGN32 vorsteuer, SGN32 d, UNS16 winkel, UNS16 polFaktor) {
  const SGN32 ext = static_cast<SGN32>((static_cast<SGN64>(vorsteuer) * d) >> 16);
  return static_cast<UNS16>(((ext + static_cast<SGN16>(winkel)) * static_cast<SGN32>(polFaktor)) >> 8);
}

void SyncAngle(SGN32 vIn, SGN32 vOut, SGN32 d, UNS16 polFaktor) {
  _ACont_BaseMotorMod& c = Mm();
  const UNS16 w = *c.In.Winkel;
  c.Out.PhiOut = SyncPhi(vOut, d, w, polFaktor);
  c.Out.PhiIn = SyncPhi(vIn, d, w, polFaktor);
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// Stator voltage magnitude filtered with gain 1/8; returns the voltage reserve.
SGN32 VoltageReserve(SGN32& isum, UNS16 spgRes) {
  _ACont_BaseMotorMod& c = Mm();
  const SGN32 ud = *c.In.Usd;
  const SGN32 uq = *c.In.Usq;
  UNS32 r2 = static_cast<UNS32>(ud * ud) + static_cast<UNS32>(uq * uq);
  if (r2 > 0x3FFFFFFFu) r2 = 0x3FFFFFFFu;  // the table root takes radicands below 2^30
  const SGN32 us = SqrtTab(static_cast<SGN32>(r2));
  isum += (us - (isum >> 16)) << 13;
  return (*c.In.Umax - spgRes) - (isum >> 16);
}

struct FLUXSTATE {
  SGN32& Pt1Alt;
  SGN32& PiAlt;
  SGN32& Pt1Alt1;
  UNS32& Rho;
  UNS16& KWinkelAlt;
  UNS16& PhiElAlt;
};

// Rotor flux as a lag of the d current, flux controller, slip and angle.
void FluxModel(const FLUXSTATE& s, SGN32 fluxRef, UNS16 isdGr, UNS16 kRot, UNS16 kp, UNS16 ki, UNS16 kRho,
               UNS16 polFaktor, SGN32 vIn, SGN32 vOut) {
  _ACont_BaseMotorMod& c = Mm();
  s.Pt1Alt = Limit(s.Pt1Alt + (*c.In.IsdIst - c.Out.Flux) * static_cast<SGN32>(kRot), 4194304, 1073741824);
  c.Out.Flux = static_cast<SGN16>(s.Pt1Alt >> 16);
  const SGN32 e = fluxRef - c.Out.Flux;
  if (Abs32(e) <= 162)
    c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
  else
    c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
  const SGN32 gr = isdGr;
  s.PiAlt = Limit(s.PiAlt + e * static_cast<SGN32>(ki), -gr * 4096, gr * 4096);
  c.Out.IsdRef = static_cast<SGN16>(Limit((e * static_cast<SGN32>(kp) + s.PiAlt) >> 12, -gr, gr));

  const SGN32 d = AngleStep(s.KWinkelAlt, s.Pt1Alt1);
  // The flux is held at 64 or more, so the slip division never sees 0.
  const SGN32 slip = SDiv32(static_cast<SGN32>(kRho) * *c.In.IsqBeg, c.Out.Flux);
  s.Rho += static_cast<UNS32>((polFaktor >> 1) * d + slip);
  const UNS16 phi = static_cast<UNS16>(s.Rho >> 7);
  const SGN32 delta = static_cast<SGN16>(static_cast<UNS16>(phi - s.PhiElAlt));
  s.PhiElAlt = phi;
  c.Out.PhiOut = static_cast<UNS16>(phi + ((static_cast<SGN64>(vOut) * delta) >> 16));
  c.Out.PhiIn = static_cast<UNS16>(phi + ((static_cast<SGN64>(vIn) * delta) >> 16));
}

}  // namespace

// ---- asynchronous motor --------------------------------------------------------

void _AMod_AsyncModel_Reset(void* me) {
  auto* m = static_cast<_AMod_AsyncModel*>(me);
  m->Loc.Pt1Alt = 0;
  m->Loc.PiAlt = 0;
}

void _AMod_AsyncModel_DoStep_ModAsyncModel_0() {
  _AMod_AsyncModel& m = ISysMst_0.ModAsyncModel;
  auto& k = m.Const;
  FluxModel({m.Loc.Pt1Alt, m.Loc.PiAlt, m.Loc.Pt1Alt1, m.Loc.Rho, m.Loc.KWinkelAlt, m.Loc.PhiElAlt},
            *Mm().In.FluxRef, k.IsdGr, k.KRot, k.Kp, k.Ki, k.KRho, k.PolFaktor, k.VorsteuerIn, k.VorsteuerOut);
}

void _AMod_AsyncModelReg_Reset(void* me) {
  auto* m = static_cast<_AMod_AsyncModelReg*>(me);
  m->Loc.Pt1Alt = 0;
  m->Loc.PiAlt = 0;
}

void _AMod_AsyncModelReg_DoStep_ModAsyncModelReg_0() {
  _AMod_AsyncModelReg& m = ISysMst_0.ModAsyncModelReg;
  auto& k = m.Const;
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  const SGN32 p = Limit(Mpy9(e, k.KpU), im, -im);
  m.Loc.IntU = Limit(m.Loc.IntU + static_cast<SGN32>(k.KiU) * e, (im - p) * 65536, (-im - p) * 65536);
  const SGN32 f = p + (m.Loc.IntU >> 16);
  FluxModel({m.Loc.Pt1Alt, m.Loc.PiAlt, m.Loc.Pt1Alt1, m.Loc.Rho, m.Loc.KWinkelAlt, m.Loc.PhiElAlt}, f, k.IsdGr,
            k.KRot, k.Kp, k.Ki, k.KRho, k.PolFaktor, k.VorsteuerIn, k.VorsteuerOut);
}

// ---- synchronous motor -------------------------------------------------------

void _AMod_SyncModel_DoStep_ModSyncModel_0() {
  _AMod_SyncModel& m = ISysMst_0.ModSyncModel;
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(m.Const.VorsteuerIn, m.Const.VorsteuerOut, d, m.Const.PolFaktor);
  Mm().Out.IsdRef = 0;
}

void _AMod_SyncModelFsNeu_Reset(void* me) {
  auto* m = static_cast<_AMod_SyncModelFsNeu*>(me);
  m->Loc.IntLim = 0;
  m->Loc.IdSls = 0;
}

void _AMod_SyncModelFsNeu_Entry(void* me) {
  auto* m = static_cast<_AMod_SyncModelFsNeu*>(me);
  // Sensorless: the first increment after the switch equals the estimate.
  if ((m->Const.Id32953 & 0xF0) == 0x40)
    m->Loc.KWinkelAlt = static_cast<UNS16>(*Mm().In.Winkel - (Mm().Out.RotorFreq >> 3));
}

void _AMod_SyncModelFsNeu_DoStep_ModSyncModelFs_0() {
  _AMod_SyncModelFsNeu& m = ISysMst_0.ModSyncModelFs;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(k.VorsteuerIn, k.VorsteuerOut, d, k.PolFaktor);
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  const SGN32 l = SDiv32(Abs32(*c.In.IsqBeg) * k.Im1, k.IsqNenn);
  const SGN32 p = (e * static_cast<SGN32>(k.KpU)) >> 9;
  m.Loc.IntLim = Limit(m.Loc.IntLim + e * static_cast<SGN32>(k.KiU), im * 65536, l * 65536);
  const SGN32 idFw = Limit(p + (m.Loc.IntLim >> 16), im, l);
  if (m.Loc.IdSls < -20)
    m.Loc.IdSls = static_cast<SGN16>(m.Loc.IdSls + 20);
  else
    m.Loc.IdSls = static_cast<SGN16>(m.Loc.IdSls - 20 > 0 ? m.Loc.IdSls - 20 : 0);
  c.Out.IsdRef = static_cast<SGN16>(Limit(Limit(m.Loc.IdSls + idFw, im, 16384) + *c.In.IdAdd, -16384, 16384));
}

void _AMod_SyncModelFs_Reset(void* me) {
  auto* m = static_cast<_AMod_SyncModelFs*>(me);
  m->Loc.Diff = 0;
  m->Loc.IntLim = 0;
}

void _AMod_SyncModelFs_DoStep_ModSyncModelFsAlt_0() {
  _AMod_SyncModelFs& m = ISysMst_0.ModSyncModelFsAlt;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 d = AngleStep(m.Loc.KWinkelAlt, m.Loc.Pt1Alt1);
  SyncAngle(k.VorsteuerIn, k.VorsteuerOut, d, k.PolFaktor);
  const SGN32 e = VoltageReserve(m.Loc.Isum, k.SpgRes);
  const SGN32 im = k.Im;
  const SGN32 l = SDiv32(Abs32(*c.In.IsqBeg) * k.Im1, k.IsqNenn);
  const SGN32 p = Limit(Mpy9(e, k.KpU), im, l);
  m.Loc.IntLim = Limit(m.Loc.IntLim + static_cast<SGN32>(k.KiU) * e, (im - p) * 65536, (l - p) * 65536);
  c.Out.IsdRef = static_cast<SGN16>(p + (m.Loc.IntLim >> 16));
}

// ---- parallel slave, soft commutation, open loop --------------------------------

void _AMod_ParallelSlave_DoStep_ModParallelSlave_0() {
  _AMod_ParallelSlave& m = ISysMst_0.ModParallelSlave;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const UNS16 pgt = *c.In.Pgt;
  if (pgt == 0 && m.Loc.PgtAlt != 0) {
    const UNS16 w = static_cast<UNS16>(*c.In.WinkParallel);
    const SGN32 delta = static_cast<SGN16>(static_cast<UNS16>(w - m.Loc.WinkelAlt));
    m.Loc.Schritt = SDiv32(delta, k.CountInit);
    m.Loc.Rest = delta - m.Loc.Schritt * k.CountInit;
    m.Loc.WinkelAlt = w;
    m.Loc.WinkelAbs = w;
  }
  m.Loc.PgtAlt = pgt;
  SGN32 s = m.Loc.Schritt;
  if (m.Loc.Rest > 0) {
    s += 1;
    m.Loc.Rest -= 1;
  } else if (m.Loc.Rest < 0) {
    s -= 1;
    m.Loc.Rest += 1;
  }
  m.Loc.WinkelAbs += s;
  const SGN32 a = Mpy10(k.VorFakt, s);
  const SGN32 b = Mpy10(k.VorFakt, s - m.Loc.WinkelDiffAlt);
  m.Loc.WinkelDiffAlt = static_cast<SGN16>(s);
  const SGN32 base = static_cast<SGN16>(m.Loc.WinkelAbs) + a + b;
  c.Out.PhiOut = static_cast<UNS16>(((base + ((static_cast<SGN64>(k.VorsteuerOut) * s) >> 16)) * k.PolFaktor) >> 8);
  c.Out.PhiIn = static_cast<UNS16>(((base + ((static_cast<SGN64>(k.VorsteuerIn) * s) >> 16)) * k.PolFaktor) >> 8);
  c.Out.IsdRef = static_cast<SGN16>(*c.In.IsdParallel);
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

void _AMod_SoftKomm_DoStep_ModSoftKomm_0() {
  _ACont_BaseMotorMod& c = Mm();
  c.Out.IsdRef = *c.In.IdSoftKomm;
  c.Out.PhiIn = *c.In.WinkSoftKomm;
  c.Out.PhiOut = *c.In.WinkSoftKomm;
  c.Out.Winkel = *c.In.WinkSoftKomm;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

void _AMod_OpenLoop_Reset(void* me) {
  auto* m = static_cast<_AMod_OpenLoop*>(me);
  m->Loc.IdSoll = stSysMst.uwIsqNenn;
  m->Loc.IdSollAkt = 0;
  m->Loc.DzSollRampe = Mm().In.DzSollRampe;
}

void _AMod_OpenLoop_DoStep_ModOpenLoop_0() {
  _AMod_OpenLoop& m = ISysMst_0.ModOpenLoop;
  _ACont_BaseMotorMod& c = Mm();
  if ((*c.In.Schalter & Q_RF) == 0) {
    c.Out.IsdRef = 0;
    m.Loc.IdSollAkt = 0;
  } else if (c.Out.IsdRef < m.Loc.IdSoll) {
    m.Loc.IdSollAkt += m.Const.DeltaIdSoll;
    c.Out.IsdRef = static_cast<SGN16>(m.Loc.IdSollAkt >> 12);
  }
  const SGN32 n = *m.Loc.DzSollRampe;
  const SGN32 kdzl = static_cast<SGN32>(m.Const.KDzl);
  m.Loc.WinkelRest += n;
  const SGN32 delta = SDiv32(m.Loc.WinkelRest, kdzl);
  m.Loc.WinkelRest -= static_cast<SGN16>(delta) * kdzl;
  c.Out.Winkel = static_cast<UNS16>(c.Out.Winkel + delta);
  c.Out.RotorFreq = static_cast<SGN16>(((n >> 2) * 229) >> 20);
  c.Out.PhiIn = c.Out.Winkel;
  c.Out.PhiOut = c.Out.Winkel;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// ---- voltage-mode models ------------------------------------------------------

void _AMod_UfGenerator_Reset(void* me) {
  auto* m = static_cast<_AMod_UfGenerator*>(me);
  m->Loc = {};
  _ACont_BaseMotorMod& c = Mm();
  c.Out.PhiIn = 0;
  c.Out.PhiOut = 0;
  c.Out.IsdRef = 0;
  c.Out.Flux = 0;
  c.Out.Error = 0;
  c.Out.DzReglerStat = 0;
  c.Out.DzSoll = 0;
  c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
}

void _AMod_UfGenerator_DoStep_ModUfGenerator_0() {
  _AMod_UfGenerator& m = ISysMst_0.ModUfGenerator;
  _ACont_BaseMotorMod& c = Mm();
  auto& k = m.Const;
  const SGN32 isd = *c.In.IsdIst;
  const SGN32 isq = *c.In.IsqIst;
  const UNS32 i2 = static_cast<UNS32>(isd * isd) + static_cast<UNS32>(isq * isq);
  if (i2 >= k.ulUF_IntStop)
    c.Out.DzReglerStat |= 0x0020;
  else
    c.Out.DzReglerStat &= static_cast<UNS16>(~0x0020);

  if (k.ZeitKonst != 0) {
    m.Loc.Int += static_cast<SGN64>(k.ZeitKonst) * (*c.In.DzSollRampe - m.Loc.DzSollRampe);
    m.Loc.DzSollRampe = static_cast<SGN32>(m.Loc.Int >> 16);
  } else {
    m.Loc.DzSollRampe = *c.In.DzSollRampe;
  }
  const SGN32 n = m.Loc.DzSollRampe;

  SGN32 kRed = 4096;
  if (*c.In.RampStat == 0) {
    const UNS32 den = (i2 >> 12) > 1 ? (i2 >> 12) : 1;
    const UNS32 q = UDiv32(k.ulUF_IntStop & ~0xFFFu, den);
    kRed = q > 4096 ? 4096 : static_cast<SGN32>(q);
  }

  m.Loc.IsqIst_A = (127 * m.Loc.IsqIst_A + isq * k.KAmp) >> 7;
  const SGN32 cc = Mpy20(k.Rs, m.Loc.IsqIst_A);
  const SGN32 y = Mpy20(static_cast<SGN32>(k.KDzl), cc + (cc >> 2));
  const SGN32 f = n + y;
  m.Loc.PhiSt = static_cast<UNS16>(m.Loc.PhiSt + SDiv32(f, static_cast<SGN32>(k.KDzl)));
  c.Out.PhiIn = m.Loc.PhiSt;
  c.Out.PhiOut = m.Loc.PhiSt;
  const UNS32 comp = (k.ulKomp * static_cast<UNS32>(Abs32(cc >> 15))) >> 12;
  c.Out.UdSollUf = static_cast<SGN16>(k.UMin + comp);
  const SGN32 uq = Limit(((f >> 15) * k.KRpmVolt) >> 9, -32752, 32752);
  c.Out.UqSollUf = static_cast<SGN16>((uq * kRed) >> 12);
  c.Out.DzSoll = n;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// The parameter test signals are not built yet: the model holds zero voltage
// at angle 0, as it does for a test mode it does not know.
void _AMod_GetParams_Reset(void* me) {
  auto* m = static_cast<_AMod_GetParams*>(me);
  m->Loc = {};
  _ACont_BaseMotorMod& c = Mm();
  c.Out.PhiIn = 0;
  c.Out.PhiOut = 0;
  c.Out.DzSoll = 0;
  c.Out.PwmStatus &= static_cast<UNS16>(~PWMSTAT_MODEL_READY);
}

void _AMod_GetParams_DoStep_ModGetParams_0() {
  _AMod_GetParams& m = ISysMst_0.ModGetParams;
  _ACont_BaseMotorMod& c = Mm();
  c.Out.UdSollUf = 0;
  c.Out.UqSollUf = 0;
  c.Out.PhiIn = m.Loc.PhiSt;
  c.Out.PhiOut = m.Loc.PhiSt;
  c.Out.PwmStatus |= PWMSTAT_MODEL_READY;
}

// ---- constants and partial updates -----------------------------------------------

void SysMstModelsUpDate(SysMstItems& i) {
  const ST_SYSMST& s = stSysMst;
  {
    auto& k = i.ModAsyncModel.Const;
    k = {s.uwIsdGr, s.uwPolFaktor, s.uwKRot, s.uwKpFlux, s.uwKiFlux, s.uwKRho, s.uwId32953, s.slVorsteuerIn,
         s.slVorsteuerOut};
    i.ModAsyncModel.Reset(&i.ModAsyncModel);
  }
  {
    auto& k = i.ModAsyncModelReg.Const;
    k = {s.uwIsdGr, s.uwPolFaktor, s.uwKRot, s.uwKpFlux, s.uwKiFlux, s.uwKRho, s.slVorsteuerIn, s.slVorsteuerOut,
         s.uwKpU, s.uwKiU, s.uwSpgRes, s.swIm};
    i.ModAsyncModelReg.Reset(&i.ModAsyncModelReg);
  }
  i.ModSyncModel.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor};
  i.ModSyncModelFs.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor, s.uwKpU, s.uwKiU, s.uwSpgRes,
                            s.uwIsqNenn, s.swIm, s.swIm1, s.uwId32953};
  i.ModSyncModelFs.Reset(&i.ModSyncModelFs);
  i.ModSyncModelFsAlt.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.uwPolFaktor, s.uwKpU, s.uwKiU, s.uwSpgRes,
                               s.uwIsqNenn, s.swIm, s.swIm1};
  i.ModSyncModelFsAlt.Reset(&i.ModSyncModelFsAlt);
  i.ModParallelSlave.Const = {s.slVorsteuerIn, s.slVorsteuerOut, s.slVorFakt, s.uwPolFaktor,
                              static_cast<SGN16>(s.uwCountInit)};
  i.ModOpenLoop.Const = {s.ulKDzl, s.uwDeltaIdSoll};
  i.ModOpenLoop.Reset(&i.ModOpenLoop);
  i.ModUfGenerator.Const = {s.ulKDzl,           s.uwUMin, static_cast<SGN16>(s.slKRpmVolt), s.sl_Rs, s.swKAmp,
                            s.ulUF_StromReduz, s.uwZeitKonst, s.ulKomp};
  i.ModUfGenerator.Reset(&i.ModUfGenerator);
  i.ModGetParams.Const = {s.ulKDzl, s.ulVScale, static_cast<SGN16>(s.slKRpmVolt)};
  i.ModGetParams.Reset(&i.ModGetParams);
}

void SysMst_TaskSyncModelFSTemp2(SGN16 Inst) {
  ISysMst[Inst]->ModSyncModel.Loc.KWinkelAlt = stSysMst.uwWinkel;
  ISysMst[Inst]->ModSyncModelFs.Loc.KWinkelAlt = stSysMst.uwWinkel;
}

void SysMst_TaskOpenLoopTemp(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  i.ModOpenLoop.Loc.IdSoll = stSysMst.uwIdSollOpenLoop;
  i.CMotorMod.Out.IsdRef = static_cast<SGN16>(stSysMst.uwIdSollStartOpenLoop);
  i.CMotorMod.Out.Winkel = stSysMst.uwWinkelOpenLoop;
  i.ModOpenLoop.Loc.DzSollRampe = stSysMst.pslDzSollOpenLoop;
}

}  // namespace ctlfw
