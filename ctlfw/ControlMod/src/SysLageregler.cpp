// SysLageregler: proportional position controller, display and windows of the
// position loop, speed-setpoint sources and the speed-setpoint limitation.
#include "ControlMod/src/SysLageregler.h"

#include "ControlMod/src/SysDzr.h"
#include "ControlMod/src/SysSwq2.h"
#include "common/SpiLink.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {
// Declared ahead so that the initializer of ISysLageregler_0 can take their addresses.
void DoStepLagereg1();
void DoStepLeerLRegler();
void DoStepDzrSwqKomm();
void DoStepDzrSwqLr();
void DoStepDzrSwq0();
void DoStepDzrSwqImpuls();
void DoStepDzrSwqAna();
}  // namespace

constinit _ASys_SysLageregler SysLageregler[1] = {};
constinit ST_SYSLAGEREGLER stSysLageregler = {};

// The inputs of ModLageAnzeige have no defaults in their type, so eleven sl and three uw pointers
// are listed here to keep them valid before SysLagereglerInit.
constinit SysLagereglerItems ISysLageregler_0 = {
    .CLRegler = {},
    .ModLagereg1 = {.DoStep = DoStepLagereg1},
    .ModLeerLRegler = {.DoStep = DoStepLeerLRegler},
    .ModLageAnzeige = {{&NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl,
                        &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.sl, &NullPtr.uw, &NullPtr.uw, &NullPtr.uw},
                       {},
                       {},
                       {}},
    .CDzrSwq = {},
    .ModDzrSwqKomm = {.DoStep = DoStepDzrSwqKomm},
    .ModDzrSwqLr = {.DoStep = DoStepDzrSwqLr},
    .ModDzrSwq032 = {.DoStep = DoStepDzrSwq0},
    .ModDzrSwqImpuls = {.DoStep = DoStepDzrSwqImpuls},
    .ModDzrSwqAna = {.DoStep = DoStepDzrSwqAna},
    .ModDzBeg = {},
};

SysLagereglerItems* const ISysLageregler[1] = {&ISysLageregler_0};
constinit PF_MODSTEP pfSysLagereglerDoStep[1] = {SysLagereglerDoStep_0};

// Indexed by SysLagereglerCCombine, so row order and enumerators must change together; row 5, for
// example, selects the position controller as speed source.
constinit const SysLagereglerContItem SysLagereglerContList[1][kSysLagereglerContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysLageregler_0.CLRegler, &ISysLageregler_0.ModLagereg1},
    {&ISysLageregler_0.CLRegler, &ISysLageregler_0.ModLeerLRegler},
    {&ISysLageregler_0.CDzrSwq, &_AModEmpty},
    {&ISysLageregler_0.CDzrSwq, &ISysLageregler_0.ModDzrSwqKomm},
    {&ISysLageregler_0.CDzrSwq, &ISysLageregler_0.ModDzrSwqLr},
    {&ISysLageregler_0.CDzrSwq, &ISysLageregler_0.ModDzrSwq032},
    {&ISysLageregler_0.CDzrSwq, &ISysLageregler_0.ModDzrSwqImpuls},
    {&ISysLageregler_0.CDzrSwq, &ISysLageregler_0.ModDzrSwqAna},
}};

// Both numbers lead to the same variable, the position difference after modulo folding.
constinit const SysLagereglerAdrListItem SysLagereglerAdrList[1][3] = {{
    {189, &ISysLageregler_0.ModLageAnzeige.Out.LrDiffReal},
    {32824, &ISysLageregler_0.ModLageAnzeige.Out.LrDiffReal},
    {0xFFFF, &NullPtr},
}};

namespace {

SysLagereglerItems& I() { return ISysLageregler_0; }

// Selects the cam pair of difference and correction value. Controller and display both ask here in
// each step, so they switch over together.
bool CamDiff() { return (stParameter.uwId34090[10] & 0x0001) != 0; }

// Turns the position difference into a speed setpoint: modulo correction, distance check,
// feed-forward, gain, then sign.
void DoStepLagereg1() {
  _ACont_BaseLRegler& c = I().CLRegler;
  const auto& k = I().ModLagereg1.Const;
  const bool cam = CamDiff();
  // 64 bits leave headroom for the subtractions and the gain product below.
  SGN64 d = cam ? *c.In.LrDiffCam : *c.In.LrDiff;
  const SGN64 s = cam ? *c.In.SakCam : *c.In.Sak1;
  // Takes off a single modulo length, towards zero: with Modulo 3600, a difference of 3700 becomes
  // 100 and -3700 becomes -100. It requires bit 7 of Id76 and a clear bit 8 in Schalter.
  if ((k.Id76 & 0x80) != 0 && (*c.In.Schalter & 0x0100) == 0 && (d >= k.Modulo || d <= -static_cast<SGN64>(k.Modulo)))
    d = d >= 0 ? d - k.Modulo : d + k.Modulo;
  // The bit is judged anew in each step and therefore not latched.
  c.Out.Error = static_cast<UNS16>(c.Out.Error & ~LR_ERROR_LRDIFF_EXC);
  const SGN64 ds = d - s;
  // The unsigned cast undoes the signed storage of LrDiffExc, so thresholds from 2^31 upward keep
  // their value.
  if ((*c.In.Schalter & 0x2000) != 0 && (ds < 0 ? -ds : ds) > static_cast<SGN64>(static_cast<UNS32>(k.LrDiffExc)) &&
      (stSysSwq2.uwSchalter & 0x0100) != 0) {
    // Excessive following distance: no position correction.
    c.Out.Error |= LR_ERROR_LRDIFF_EXC;
    d = 0;
  }
  // Added after the distance check, so the cam feed-forward still acts when the correction has
  // been set to zero.
  if (stParameter.uwId34090[10] & 0x0010) d += *c.In.PosFfCam250;
  // Klage is scaled by 65536: a difference of 1000 with Klage 32768 gives 500. Saturation prevents
  // a wrap into the opposite direction.
  SGN32 n = Sat32((d * k.Klage) >> 16);
  if (k.Id55 & 0x000C) n = -n;
  c.Out.Nsoll = n;
  c.Out.LrDiff = static_cast<SGN32>(d);
}

void DoStepLeerLRegler() {
  _ACont_BaseLRegler& c = I().CLRegler;
  c.Out.LrDiff = 0;
  c.Out.Nsoll = 0;
}

// Derives the displayed positions, runs the trigger handshake and sets the window bits,
// independently of which position controller is active.
void LageAnzeigeStep(_AMod_LageAnzeige& m) {
  const auto& k = m.Const;
  const bool cam = CamDiff();
  const SGN32 d = cam ? *m.In.LrDiffCam : *m.In.LrDiff;
  const SGN32 s = cam ? *m.In.SakCam : *m.In.Sak1;
  // Unsigned arithmetic makes the 32-bit wrap of position values well defined.
  const SGN32 delta = static_cast<SGN32>(static_cast<UNS32>(d) - static_cast<UNS32>(s));
  m.Out.XsRealCont = static_cast<SGN32>(static_cast<UNS32>(*m.In.Xi) + static_cast<UNS32>(delta));
  m.Out.LrDiffReal = (k.Id76 & 0x80) ? SMod32(delta, k.Modulo) : delta;
  m.Out.LrDiff = d;
  // Handshake: state 0 waits for the trigger, state 2 captures one step later, and state 3 holds
  // TriggOut until TriggQuit answers. The captured values stay unchanged until the next capture.
  switch (m.Loc.Zustand) {
    case 0:
      if (*m.In.Trigger & 1) m.Loc.Zustand = 2;
      break;
    case 2:
      // Besides the actual difference, the setpoint travel of DxSwq1 times SercTime is taken off.
      m.Out.Dxs2Pi = *m.In.Xs2Pi - *m.In.Xi2Pi - delta - *m.In.DxSwq1 * static_cast<SGN32>(k.SercTime);
      m.Out.XsFipo = *m.In.Xs;
      m.Out.XsReal = *m.In.XiRef + delta;
      m.Loc.Trigger = 0;
      m.Out.TriggOut = 1;
      m.Loc.Zustand = 3;
      break;
    case 3:
      if (*m.In.TriggQuit != 0) {
        m.Out.TriggOut = 0;
        m.Loc.Zustand = 0;
      }
      break;
    default: m.Loc.Zustand = 0; break;
  }
  // Widening first lets the magnitude of the most negative 32-bit value be represented.
  const SGN64 a = delta < 0 ? -static_cast<SGN64>(delta) : delta;
  UNS16 st = static_cast<UNS16>(m.Out.Status & ~(0x0040 | 0x0400 | 0x0200));
  if (a < k.InPos) st |= 0x0040;
  if (a < k.DSync) st |= 0x0400;
  const SGN64 am = a - k.Modulo;
  // A distance near one full modulo length counts as near zero: with Modulo 3600 and WSync 10, a =
  // 3595 is inside the window.
  if (a < k.WSync || (am < 0 ? -am : am) < k.WSync) st |= 0x0200;
  m.Out.Status = st;
}

// Bit 1 of Id43 inverts the additive setpoint; bit 0 concerns only the commanded one.
SGN32 AddDz(UNS16 id43) {
  const SGN32 a = *I().CDzrSwq.In.DzAdd;
  return (id43 & 2) ? -a : a;
}

void DoStepDzrSwqKomm() {
  _ACont_BaseDzrSwq& c = I().CDzrSwq;
  const UNS16 id43 = I().ModDzrSwqKomm.Const.Id43;
  const SGN32 n = (id43 & 1) ? -*c.In.DzSwKomm : *c.In.DzSwKomm;
  c.Out.Out = n + AddDz(id43);
}

// DzSwLage gets no inversion here, because DoStepLagereg1 has already applied its sign through
// Id55.
void DoStepDzrSwqLr() {
  _ACont_BaseDzrSwq& c = I().CDzrSwq;
  c.Out.Out = *c.In.DzSwLage + AddDz(I().ModDzrSwqLr.Const.Id43);
}

// These sources also drop the additive setpoint.
void DoStepDzrSwq0() { I().CDzrSwq.Out.Out = 0; }
void DoStepDzrSwqImpuls() { I().CDzrSwq.Out.Out = 0; }

void DoStepDzrSwqAna() {
  _ACont_BaseDzrSwq& c = I().CDzrSwq;
  const auto& k = I().ModDzrSwqAna.Const;
  // The analog value is scaled by twice KDzlA: KDzlA 100 and an input of 50 give 10000 before
  // offset and additive setpoint.
  c.Out.Out = *c.In.DzAdd + k.Offset + 2 * (static_cast<SGN32>(k.KDzlA) * *c.In.DzSwAna);
}

}  // namespace

// Applies direction release, minimum speed and limits in this order, then derives the status
// windows from the limited setpoint.
void DzBegrenzungStep(_AMod_DzBegrenzung& m) {
  const auto& k = m.Const;
  const SGN32 g = k.DzGrFix;
  // Both variable limits are first confined to the fixed limit, so no wiring of GrDzPos or GrDzNeg
  // can exceed DzGrFix.
  const SGN32 p = Limit(*m.In.GrDzPos, -g, g);
  const SGN32 n = Limit(*m.In.GrDzNeg, -g, g);
  SGN32 v = *m.In.DzSollwert;
  const UNS32 hw = *m.In.HwSchalter;
  // The bits act as releases: a direction passes only while its bit is set.
  if ((v > 0 && (hw & CMD_STOP_POS) == 0) || (v < 0 && (hw & CMD_STOP_NEG) == 0)) v = 0;
  if (static_cast<UNS32>(Abs32(v)) < k.DzMinSls) v = 0;
  const SGN32 out = Limit(v, n, p);
  UNS16 st = 0;
  // Compared with v after the two zeroing steps, so the bit reports only the limits: v 5000 with p
  // 3000 sets it, a blocked direction alone does not.
  if (out != v) st |= 0x0020;
  m.Out.Out = out;
  const SGN64 ist = *m.In.DzIstwert;
  const SGN64 e = static_cast<SGN64>(out) - ist;
  if ((e < 0 ? -e : e) < k.NFenster) st |= 0x0001;
  const SGN64 ai = ist < 0 ? -ist : ist;
  if (ai < k.N0Fenster) st |= 0x0002;
  if (ai < k.Nx) st |= 0x0004;
  m.Out.Status = st;
}

// The position controller runs before the speed source that reads its Nsoll, and the limitation
// runs last; otherwise the setpoint would lag by a step.
void SysLagereglerDoStep_0() {
  SysLagereglerItems& i = I();
  i.CLRegler.DoStep();
  LageAnzeigeStep(i.ModLageAnzeige);
  i.CDzrSwq.DoStep();
  DzBegrenzungStep(i.ModDzBeg);
  auto& out = SysLageregler[0].Out;
  out.DzSoll = i.ModDzBeg.Out.Out;
  out.DzStatus = i.ModDzBeg.Out.Status;
  out.Error = i.CLRegler.Out.Error;
  const auto& la = i.ModLageAnzeige.Out;
  out.Status = la.Status;
  out.TriggOut = la.TriggOut;
  out.Dxs2Pi = la.Dxs2Pi;
  out.XsFipo = la.XsFipo;
  out.XsReal = la.XsReal;
  out.XsRealCont = la.XsRealCont;
  out.LrDiffReal = la.LrDiffReal;
  out.LrDiff = la.LrDiff;
}

// Takes over the input pointers, which must be wired before the call, and leaves both containers
// with the empty module.
void SysLagereglerInit(SGN16 Inst) {
  SysLagereglerItems& i = *ISysLageregler[Inst];
  const auto& in = SysLageregler[Inst].In;
  // The lists are positional and mostly of one pointer type, so the compiler would not notice two
  // swapped entries.
  i.CLRegler.In = {in.LrDiff, in.LrDiffCam, in.Sak1,   in.SakCam, in.PosFfCam250, in.Xi,  in.Xi2Pi,
                   in.Xs,     in.Xs2Pi,     in.DxSwq1, in.XiRef,  in.Schalter,    in.Pgt, in.Trigger};
  i.ModLageAnzeige.In = {in.LrDiff, in.LrDiffCam, in.Xi,     in.Xi2Pi, in.Xs,  in.Xs2Pi,   in.Sak1,
                         in.SakCam, in.Tot1,      in.DxSwq1, in.XiRef, in.Pgt, in.Trigger, in.TriggQuit};
  i.CDzrSwq.In = {&i.CLRegler.Out.Nsoll, in.DzSwKomm, in.DzAdd, in.DzSwAna};
  // The variable speed limits are read straight from stSysDzr, so a change there acts in the next
  // step without an update call.
  i.ModDzBeg.In = {&i.CDzrSwq.Out.Out, in.DzIstwert, &stSysDzr.slGrenzDzlPos, &stSysDzr.slGrenzDzlNeg, in.HwSchalter};

  ModLibSwitch(AsCont(i.CLRegler), &_AModEmpty);
  i.CLRegler.Init(&i.CLRegler);
  i.ModLagereg1.Container = &i.CLRegler;
  i.ModLeerLRegler.Container = &i.CLRegler;
  ModLibSwitch(AsCont(i.CDzrSwq), &_AModEmpty);
  i.CDzrSwq.Init(&i.CDzrSwq);
  i.ModDzrSwqKomm.Container = &i.CDzrSwq;
  i.ModDzrSwqLr.Container = &i.CDzrSwq;
  i.ModDzrSwq032.Container = &i.CDzrSwq;
  i.ModDzrSwqImpuls.Container = &i.CDzrSwq;
  i.ModDzrSwqAna.Container = &i.CDzrSwq;
}

// Refreshes gain, distance threshold and synchronization windows during operation; modulo, sign
// and InPos need SysLagereglerUpDate.
void SysLageregler_TaskLrTemp(SGN16 Inst) {
  SysLagereglerItems& i = *ISysLageregler[Inst];
  const ST_SYSLAGEREGLER& s = stSysLageregler;
  i.ModLagereg1.Const.Klage = static_cast<SGN32>(s.ulKlage);
  i.ModLagereg1.Const.LrDiffExc = static_cast<SGN32>(s.ulLrDiffExc);
  i.ModLageAnzeige.Const.DSync = static_cast<SGN32>(s.ulDSync);
  i.ModLageAnzeige.Const.WSync = static_cast<SGN32>(s.ulWSync);
}

// Leaves DzMinSls and DzGrFix alone; these are loaded only by SysLagereglerUpDate.
void SysLageregler_TaskDzBegTemp(SGN16 Inst) {
  SysLagereglerItems& i = *ISysLageregler[Inst];
  const ST_SYSDZR& d = stSysDzr;
  i.ModDzBeg.Const.NFenster = d.ulNFenster;
  i.ModDzBeg.Const.N0Fenster = d.ulN0Fenster;
  i.ModDzBeg.Const.Nx = d.ulNx;
  i.ModDzrSwqAna.Const = {d.slOffset, d.swKDzlsA};
}

// Loads the complete parameter set into the modules.
void SysLagereglerUpDate(SGN16 Inst) {
  SysLagereglerItems& i = *ISysLageregler[Inst];
  const ST_SYSLAGEREGLER& s = stSysLageregler;
  const ST_SYSDZR& d = stSysDzr;
  i.CLRegler.Reset(&i.CLRegler);
  i.ModLagereg1.Const = {static_cast<SGN32>(s.ulKlage), static_cast<SGN32>(s.ulLrDiffExc), s.slModulo, s.uwId55,
                         s.uwId76};
  i.ModLageAnzeige.Const = {static_cast<SGN32>(s.ulInPos),
                            static_cast<SGN32>(s.ulDSync),
                            static_cast<SGN32>(s.ulWSync),
                            s.slModulo,
                            s.uwSercTime,
                            s.uwId76};
  // Puts the trigger handshake back to state 0, so a capture in progress is abandoned.
  i.ModLageAnzeige.Loc = {};
  i.CDzrSwq.Reset(&i.CDzrSwq);
  i.ModDzrSwqKomm.Const.Id43 = d.uwId43;
  i.ModDzrSwqLr.Const.Id43 = d.uwId43;
  i.ModDzrSwqAna.Const = {d.slOffset, d.swKDzlsA};
  i.ModDzBeg.Const = {d.ulNFenster, d.ulN0Fenster, d.ulNx, d.ulDzMinSls, d.slDzGrFix};
}

// Rejects a bad instance or row with -1 before the table is read.
SGN16 SysLagereglerContTo(SGN16 Inst, SGN16 c) {
  if (Inst != 0 || c < 0 || c >= kSysLagereglerContRows) return -1;
  return ModLibContTo(SysLagereglerContList[Inst][c]);
}

}  // namespace ctlfw
