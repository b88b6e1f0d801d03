// SysDzr: fine interpolator, ramp, PID speed controller (two variants, a
// relay and the U/f placeholder), cyclic torque-ripple compensation, four
// biquad sections, two lags and the torque-setpoint sources.
#include "ControlMod/src/SysDzr.h"

#include "ControlMod/src/SysMst.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "src/Bav.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {

// Computes one step of the speed loop as a chain in which each stage reads the output of the stage
// before it through pointers set by SysDzrInit. The interpolator, the ramp, the controller and the
// setpoint source are containers whose DoStep depends on the selected module, while the filters
// between controller and source are called directly. SysDzrInit must come first and leaves the
// containers on the empty module; SysDzrUpDate then loads the constants from stSysDzr and
// stSysMst, and SysDzrContTo selects the modules.
void DoStepModDzFipo();
void DoStepLeerDzFipo();
void RampeEntry(void* me);
void RampeReset(void* me);
void DoStepModDzRampe();
void DoStepModDzRampeRF();
void DoStepLeerDzRampe();
void PidNeuReset(void* me);
void PidAltReset(void* me);
void UfSteuerReset(void* me);
void DoStepModDzRegler();
void DoStepModDzReglerAlt();
void DoStepModDzRelay();
void DoStepModUfSteuer();
void DoStepMstSwqAna();
void DoStepMstSwqKomm();
void DoStepMstSwqDzr();
void DoStepMstSwq0();
void DoStepMstSwqPara();

}  // namespace

constinit _ASys_SysDzr SysDzr[1] = {};
constinit ST_SYSDZR stSysDzr = {};
constinit SGN16 swList2[256] = {};

// Handlers belong only to modules that sit in a container. The cyclic filter, the biquads and the
// two lags have none, because SysDzrDoStep_0 calls their step functions by name.
constinit SysDzrItems ISysDzr_0 = {
    .CDzFipo = {},
    .ModDzFipo = {.DoStep = DoStepModDzFipo},
    .LeerDzFipo = {.DoStep = DoStepLeerDzFipo},
    .CDzRampe = {},
    .ModDzRampe = {.Reset = RampeReset, .DoStep = DoStepModDzRampe, .Entry = RampeEntry},
    .ModDzRampeRF = {.Reset = RampeReset, .DoStep = DoStepModDzRampeRF, .Entry = RampeEntry},
    .LeerDzRampe = {.DoStep = DoStepLeerDzRampe},
    .CDzRegler = {},
    .ModDzRegler = {.Reset = PidNeuReset, .DoStep = DoStepModDzRegler},
    .ModDzReglerAlt = {.Reset = PidAltReset, .DoStep = DoStepModDzReglerAlt},
    .ModDzRelay = {.DoStep = DoStepModDzRelay},
    .ModUfSteuer = {.Reset = UfSteuerReset, .DoStep = DoStepModUfSteuer},
    .ModDzCyclicFilter = {},
    .ModFirIirFilter = {},
    .ModDzFilter1 = {},
    .ModDzFilter2 = {},
    .CMstSwq = {},
    .ModMstSwqAna = {.DoStep = DoStepMstSwqAna},
    .ModMstSwqKomm = {.DoStep = DoStepMstSwqKomm},
    .ModMstSwqDzr = {.DoStep = DoStepMstSwqDzr},
    .ModMstSwq0 = {.DoStep = DoStepMstSwq0},
    .ModMstSwqPara = {.DoStep = DoStepMstSwqPara},
};

SysDzrItems* const ISysDzr[1] = {&ISysDzr_0};
constinit PF_MODSTEP pfSysDzrDoStep[1] = {SysDzrDoStep_0};

// SysDzrContTo uses its argument as the row index, so the rows must stay in the order of
// SysDzrCCombine. A new module needs its row and its enum value at the same place.
constinit const SysDzrContItem SysDzrContList[1][kSysDzrContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysDzr_0.CDzFipo, &_AModEmpty},
    {&ISysDzr_0.CDzFipo, &ISysDzr_0.ModDzFipo},
    {&ISysDzr_0.CDzFipo, &ISysDzr_0.LeerDzFipo},
    {&ISysDzr_0.CDzRampe, &_AModEmpty},
    {&ISysDzr_0.CDzRampe, &ISysDzr_0.ModDzRampe},
    {&ISysDzr_0.CDzRampe, &ISysDzr_0.ModDzRampeRF},
    {&ISysDzr_0.CDzRampe, &ISysDzr_0.LeerDzRampe},
    {&ISysDzr_0.CDzRegler, &_AModEmpty},
    {&ISysDzr_0.CDzRegler, &ISysDzr_0.ModDzRegler},
    {&ISysDzr_0.CDzRegler, &ISysDzr_0.ModDzReglerAlt},
    {&ISysDzr_0.CDzRegler, &ISysDzr_0.ModDzRelay},
    {&ISysDzr_0.CDzRegler, &ISysDzr_0.ModUfSteuer},
    {&ISysDzr_0.CMstSwq, &_AModEmpty},
    {&ISysDzr_0.CMstSwq, &ISysDzr_0.ModMstSwqAna},
    {&ISysDzr_0.CMstSwq, &ISysDzr_0.ModMstSwqKomm},
    {&ISysDzr_0.CMstSwq, &ISysDzr_0.ModMstSwqDzr},
    {&ISysDzr_0.CMstSwq, &ISysDzr_0.ModMstSwq0},
    {&ISysDzr_0.CMstSwq, &ISysDzr_0.ModMstSwqPara},
}};

constinit const SysDzrAdrListItem SysDzrAdrList[1][2] = {{
    {32823, &ISysDzr_0.CDzRampe.Out.Out},
    {0xFFFF, &NullPtr},
}};

namespace {

SysDzrItems& I() { return ISysDzr_0; }

constexpr SGN16 Sat16(SGN32 x) { return static_cast<SGN16>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x)); }
constexpr SGN32 Clamp64To32(SGN64 x) {
  // The minimum is written as -2147483647 - 1 because 2147483648 does not fit in a 32-bit int.
  return x > 2147483647LL ? 2147483647
                          : (x < -2147483648LL ? static_cast<SGN32>(-2147483647 - 1) : static_cast<SGN32>(x));
}

// ---- fine interpolator ------------------------------------------------------

void DoStepModDzFipo() {
  _ACont_BaseFipo& c = I().CDzFipo;
  _AMod_Fipo& m = I().ModDzFipo;
  // A new segment starts only in the step where both sync counters match. It is measured from the
  // value reached so far and not from the previous setpoint, so a remainder of the division or of
  // the saturation is made up in the next segment. With one step per segment, a jump of 40000
  // gives 32767 now and leaves 7233.
  if (*c.In.Sync1 == m.Const.Sync1 && *c.In.Sync2 == m.Const.Sync2) {
    // A change of more than 32767 units per step would wrap the 16-bit step
    // and reverse the speed: the step saturates and the rest follows later.
    const SGN64 diff = static_cast<SGN64>(*c.In.In) - m.Loc.FipoAkt;
    const SGN64 q = SDiv64(diff, m.Const.SchrAnzahl);
    m.Loc.SchrWeite = static_cast<SGN16>(q > 32767 ? 32767 : (q < -32768 ? -32768 : q));
    m.Loc.SchrZaehler = static_cast<SGN16>(m.Const.SchrAnzahl);
    // A difference too small for one unit per step is taken over at once; with a step width of 0
    // it would never be reached.
    if (m.Loc.SchrWeite == 0) m.Loc.FipoAkt = *c.In.In;
  }
  // After the last step of a segment the output holds its value until the next sync match.
  if (m.Loc.SchrZaehler > 0) {
    m.Loc.SchrZaehler = static_cast<SGN16>(m.Loc.SchrZaehler - 1);
    m.Loc.FipoAkt += m.Loc.SchrWeite;
    c.Out.Out = m.Loc.FipoAkt;
  }
}

void DoStepLeerDzFipo() { I().CDzFipo.Out.Out = *I().CDzFipo.In.In; }

// ---- ramp -------------------------------------------------------------------

void RampeEntry(void* me) {
  auto* m = static_cast<_AMod_Rampe1*>(me);
  const _ACont_BaseRampe& c = I().CDzRampe;
  // The ramp starts from the setpoint itself or, for the other values of bits 4 to 7, from
  // In.Start, which SysDzrInit connects to the actual speed. In the second case the output begins
  // where the drive is and not at 0.
  m->Loc.RampeAkt = (m->Const.ID32953 & 0xF0) == 0x40 ? *c.In.In : *c.In.Start;
}

void RampeReset(void* me) {
  auto* m = static_cast<_AMod_Rampe1*>(me);
  m->Loc.RampeAkt = 0;
  m->Loc.KHl = 0;
}

// Moves RampeAkt towards the setpoint by at most one step per call, for both ramp modules, which
// differ only in their constants. Status bit 0x0080 replaces the starting point by slStart_IstDrz,
// 0x0020 blocks acceleration but still lets the speed fall, and 0x0010 forces everything to 0. The
// sums are formed in 64 bits, so they cannot overflow near the ends of the 32-bit range.
void RampeStep(_AMod_Rampe1& m) {
  _ACont_BaseRampe& c = I().CDzRampe;
  const auto& k = m.Const;
  const UNS16 s = *c.In.DzReglerStat;
  // Deceleration reduced with rising DC-link voltage.
  m.Loc.KTl = k.KTl;
  if ((k.ID32773 & (1u << 18)) != 0) {
    const SGN32 v = *c.In.DcVoltage;
    if (v < k.Uunten) {
      m.Loc.KTl = k.KTl;
    } else if (v > k.Uoben) {
      m.Loc.KTl = 0;
    } else {
      // Share of the deceleration step that is left, times 65536. With Uunten 600, Uoben 800 and a
      // voltage of 700, f is 32768 and the step is halved. Above Uoben the step is 0 and the speed
      // is held until the voltage falls.
      const SGN64 f = SDiv64(static_cast<SGN64>(k.Uoben - v) << 16, static_cast<SGN64>(k.Uoben) - k.Uunten);
      m.Loc.KTl = Clamp64To32((f * k.KTl) >> 16);
    }
  }
  const SGN64 x = *c.In.In;
  SGN64 y = m.Loc.RampeAkt;
  if (s & 0x0080) y = *c.In.slStart_IstDrz;
  SGN64 yn = y;
  UNS16 r = 0;
  if (x == y) {
    // Reaching the setpoint clears the acceleration step, so the next acceleration below
    // SanftSchwelle builds up from 0 again.
    m.Loc.KHl = 0;
    r = 0;
  } else if ((y >= 0 && (x < 0 || x < y)) || (y < 0 && x > y)) {
    // Towards zero with the deceleration step, not past the setpoint.
    if (y >= 0) {
      // A setpoint on the other side of zero also comes through here, so the step that crosses
      // zero still has the size of KTl.
      yn = y - m.Loc.KTl;
      if (yn < x) yn = x;
    } else {
      yn = y + m.Loc.KTl;
      if (yn > x) yn = x;
    }
    r = 2;
  } else {
    r = m.Loc.DzAlt != y ? 1 : 0;
    if ((s & 0x0020) == 0) {
      const SGN64 ay = y < 0 ? -y : y;
      // Below the threshold the acceleration step grows by KSanftHl per call up to KHl: 10 and 100
      // give 10, 20, 30 and so on, with the full step at the tenth call. From the threshold on the
      // full step applies at once; a threshold of 0 therefore switches the soft start off.
      if (ay < static_cast<SGN64>(k.SanftSchwelle)) {
        const SGN64 h = static_cast<SGN64>(m.Loc.KHl) + k.KSanftHl;
        m.Loc.KHl = h > k.KHl ? k.KHl : static_cast<SGN32>(h);
      } else {
        m.Loc.KHl = k.KHl;
      }
      if (x > y) {
        yn = y + m.Loc.KHl;
        if (yn > x) yn = x;
      } else {
        yn = y - m.Loc.KHl;
        if (yn < x) yn = x;
      }
    }
  }
  if (s & 0x0010) {
    // The stored state is cleared together with the output, so the ramp starts from 0 once the bit
    // is gone.
    c.Out.Out = m.Loc.RampeAkt = m.Loc.KHl = m.Loc.DzAlt = 0;
  } else {
    const SGN32 v = Clamp64To32(yn);
    c.Out.Out = m.Loc.RampeAkt = m.Loc.DzAlt = v;
  }
  c.Out.RampStat = r;
}

void DoStepModDzRampe() { RampeStep(I().ModDzRampe); }
void DoStepModDzRampeRF() { RampeStep(I().ModDzRampeRF); }
void DoStepLeerDzRampe() { I().CDzRampe.Out.Out = *I().CDzRampe.In.In; }

// ---- speed controllers ---------------------------------------------------------

void PidNeuReset(void* me) { static_cast<_AMod_PIDReglerNeu*>(me)->Loc = {}; }
// Clears the integrator only. RegelDiffAlt keeps its value, so the next D term is measured from
// the last difference, unlike after PidNeuReset.
void PidAltReset(void* me) {
  auto* m = static_cast<_AMod_PIDRegler*>(me);
  m->Loc.IntAlt = 0;
}
// The module has no state of its own and clears the container's output. SysDzrUpDate calls this
// whichever controller is selected, so a parameter update sets the controller output to 0.
void UfSteuerReset(void*) { I().CDzRegler.Out.Out = 0; }

void DoStepModDzRegler() {
  _ACont_BaseDzRegler& c = I().CDzRegler;
  _AMod_PIDReglerNeu& m = I().ModDzRegler;
  const UNS16 s = *c.In.DzReglerStat;
  const SGN64 lo = *c.In.LimU, hi = *c.In.LimO;
  const SGN64 e = static_cast<SGN64>(*c.In.Soll) - *c.In.Ist;
  // FfP acts on the P term alone and FfI on the integrator alone; the D term sees the plain
  // difference, so a jump in the feed-forward gives no D kick.
  const SGN64 p = ((e + *c.In.FfP) * *c.In.Kp) >> 16;
  const SGN64 d = ((e - m.Loc.RegelDiffAlt) * *c.In.Kd) >> 16;
  m.Loc.RegelDiffAlt = Clamp64To32(e);
  const SGN32 ki = *c.In.Ki;
  if ((s & 0x0001) != 0 || ki == 0) {
    m.Loc.IntLim = 0;
  } else {
    // The integrator carries 23 fractional bits: a difference of 1024 with Ki 8192 adds 8388608,
    // which is one output unit per step. It is held within the output limits, so it does not wind
    // up while the output is limited and starts to come back as soon as its input changes sign.
    m.Loc.IntLim = LlLimit(m.Loc.IntLim + (e + *c.In.FfI) * ki, lo << 23, hi << 23);
  }
  c.Out.Out = static_cast<SGN16>(LlLimit(p + d + (m.Loc.IntLim >> 23), lo, hi));
  if (s & 0x0008) {
    // One-shot reset requested by the device control.
    m.Loc.IntLim = 0;
    c.Out.Out = 0;
    // Clearing the bit in stGlobDat keeps one request from resetting the controller again in later
    // steps.
    ClearStatusBits(stGlobDat.uwDzReglerStat, 0x0008);
  }
  c.Out.AnzSoll = *c.In.Soll;
  c.Out.AnzIst = *c.In.Ist;
}

void DoStepModDzReglerAlt() {
  _ACont_BaseDzRegler& c = I().CDzRegler;
  _AMod_PIDRegler& m = I().ModDzReglerAlt;
  const UNS16 s = *c.In.DzReglerStat;
  const SGN64 lo = *c.In.LimU, hi = *c.In.LimO;
  const SGN64 e = static_cast<SGN64>(*c.In.Soll) - *c.In.Ist;
  const SGN64 d = ((e - m.Loc.RegelDiffAlt) * *c.In.Kd) >> 16;
  m.Loc.RegelDiffAlt = Clamp64To32(e);
  // P and D are limited first, and the integrator then gets only the range they leave. With an
  // upper limit of 1000 and pd = 800 it can add at most 200, so the sum stays within the limits
  // without a final clamp.
  const SGN64 pd = LlLimit(((e * *c.In.Kp) >> 16) + d, lo, hi);
  const SGN64 ae = e < 0 ? -e : e;
  // The magnitude is shifted and the sign put back afterwards, so both directions round alike: a
  // product of 100 gives 0, whereas -100 >> 7 would give -1. With 16 fractional bits in IntAlt and
  // this shift by 7, Ki has the same scale as in DoStepModDzRegler.
  const SGN64 mag = Sat32(((ae > 16777215 ? 16777215 : ae) * *c.In.Ki) >> 7);
  const SGN64 delta = e < 0 ? -mag : mag;
  if ((s & 0x0001) != 0 || *c.In.Ki == 0) {
    m.Loc.IntAlt = 0;
  } else {
    m.Loc.IntAlt = Clamp64To32(LlLimit(m.Loc.IntAlt + delta, (lo - pd) * 65536, (hi - pd) * 65536));
  }
  c.Out.Out = static_cast<SGN16>(pd + (m.Loc.IntAlt >> 16));
  c.Out.AnzSoll = *c.In.Soll;
  c.Out.AnzIst = *c.In.Ist;
}

void DoStepModDzRelay() {
  _ACont_BaseDzRegler& c = I().CDzRegler;
  // Two-point control around zero speed: above the threshold the output is -m, below its negative
  // it is +m, and in between the last output stays, which forms the hysteresis. The parameter
  // counts in units of 1000, so 50 means a speed value of 50000. Setpoint and torque limits have
  // no influence on the output.
  const SGN64 t = 1000LL * stParameter.uwId34090[20];
  const SGN32 ist = *c.In.Ist;
  const SGN16 m = static_cast<SGN16>(stParameter.uwId34090[21]);
  if (ist > t)
    c.Out.Out = static_cast<SGN16>(-m);
  else if (ist < -t)
    c.Out.Out = m;
  c.Out.AnzSoll = *c.In.Soll;
  c.Out.AnzIst = ist;
}

void DoStepModUfSteuer() {
  _ACont_BaseDzRegler& c = I().CDzRegler;
  // The output stays 0 with this module, while setpoint and actual speed are still passed on for
  // display.
  c.Out.Out = 0;
  c.Out.AnzSoll = *c.In.Soll;
  c.Out.AnzIst = *c.In.Ist;
}

// ---- torque-setpoint sources -------------------------------------------------------

bool Async(UNS16 id32953) {
  // Decides by bits 4 to 7 whether the two external sources below correct their setpoint for the
  // flux.
  const UNS16 n = id32953 & 0xF0;
  return n == 0x00 || n == 0x50 || n == 0x60;
}

SGN16 Lim16384(SGN32 m) { return static_cast<SGN16>(Limit(m, -16384, 16384)); }

void DoStepMstSwqAna() {
  _ACont_BaseMstSwq& c = I().CMstSwq;
  const auto& k = I().ModMstSwqAna.Const;
  // KsqA is a factor with 15 fractional bits: an input of 16384 and KsqA 16384 give 8192 before
  // MSwAdd is added.
  SGN32 m = *c.In.MSwAdd + ((static_cast<SGN32>(*c.In.MSwAna) * k.KsqA) >> 15);
  // The setpoint rises as the flux falls below IsdNenn: with IsdNenn 1000 and a flux of 500 it
  // doubles. The correction covers MSwAdd too and comes before the limit, so the result still
  // stays within 16384.
  if (Async(k.Id32953)) m = SDiv32(m * static_cast<SGN32>(k.IsdNenn), *c.In.Flux);
  c.Out.MSoll = Lim16384(m);
  c.Out.ModeId = 1;
}

void DoStepMstSwqKomm() {
  _ACont_BaseMstSwq& c = I().CMstSwq;
  const auto& k = I().ModMstSwqKomm.Const;
  // Same path as the analog source, but KsqK has 8 fractional bits: 256 means a factor of 1.
  SGN32 m = *c.In.MSwAdd + ((static_cast<SGN32>(*c.In.MSwKomm) * k.KsqK) >> 8);
  if (Async(k.Id32953)) m = SDiv32(m * static_cast<SGN32>(k.IsdNenn), *c.In.Flux);
  c.Out.MSoll = Lim16384(m);
  c.Out.ModeId = 2;
}

void DoStepMstSwqDzr() {
  _ACont_BaseMstSwq& c = I().CMstSwq;
  // The filtered controller output gets neither a scale factor nor the flux correction, only the
  // additive setpoint and the limit.
  c.Out.MSoll = Lim16384(static_cast<SGN32>(*c.In.MSwDzr) + *c.In.MSwAdd);
  c.Out.ModeId = 3;
}

void DoStepMstSwq0() {
  _ACont_BaseMstSwq& c = I().CMstSwq;
  // MSwAdd is ignored here as well, so this source gives no torque setpoint at all.
  c.Out.MSoll = 0;
  c.Out.ModeId = 4;
}

void DoStepMstSwqPara() {
  _ACont_BaseMstSwq& c = I().CMstSwq;
  // Taken over as it is, without MSwAdd and without the limit of 16384; the value must already fit
  // in 16 bits.
  c.Out.MSoll = static_cast<SGN16>(*c.In.IsqParallel);
  c.Out.ModeId = 5;
}

// ---- filters ------------------------------------------------------------------------

void Pt1Step(_AMod_Pt1Glied& m) {
  // Each step covers KFilt / 16384 of the distance to the input. With KFilt 4096 and an input of
  // 1000 the output goes from 0 to 250 and then 437. FVerz keeps the 14 fractional bits, so small
  // differences add up instead of being lost.
  m.Loc.FVerz += (static_cast<SGN32>(*m.In.In) - m.Out.Out) * static_cast<SGN32>(m.Const.KFilt);
  m.Out.Out = static_cast<SGN16>(Limit(m.Loc.FVerz >> 14, m.Const.LimU, m.Const.LimO));
}

void CyclicFilterReset(_AMod_CyclicFilter& m) {
  // MaxDelta is the divisor of the fade in CyclicFilterStep, and this floor keeps it away from 0.
  // Loc is left alone, so the learned coefficients survive a parameter update.
  if (m.Const.MaxDelta < 100) m.Const.MaxDelta = 100;
}

// One harmonic: the coefficient pair learns from g and contributes its term.
SGN32 Harmonic(SGN32 harm, UNS16 winkel, SGN32 g, SGN32& p, SGN32& pRest, SGN32& q, SGN32& qRest) {
  // The mask reduces the multiplied angle to one turn and the shift divides it into 128 table
  // steps. Angle 16384 with harmonic 2 gives 64, half a turn. The cosine is read 32 entries
  // further on, a quarter turn, so the index goes up to 159.
  const UNS32 j = ((static_cast<UNS32>(harm) * winkel) & 0xFFFFu) >> 9;
  const SGN32 s = SINTAB[j] >> 10;
  const SGN32 c = SINTAB[j + 32] >> 10;
  // The remainder holds 24 fractional bits, and only whole units move into the coefficient. This
  // also works for negative values: -1 gives a carry of -1 and a remainder of 16777215, which
  // together are still -1. Very slow learning is therefore not lost to rounding.
  pRest += c * g;
  p = Limit(p + (pRest >> 24), -1000, 1000);
  pRest &= 0xFFFFFF;
  qRest += s * g;
  q = Limit(q + (qRest >> 24), -1000, 1000);
  qRest &= 0xFFFFFF;
  return p * c + q * s;
}

}  // namespace

// Adds two corrections to the controller output: the departure of a learned torque list from its
// mean, and the sum of up to two harmonics whose coefficients are adapted while running. The list
// lives in stParameter.swId34285, with the 256 angle cells at index 2 to 257 and the mean at 258.
void CyclicFilterStep(_AMod_CyclicFilter& m) {
  const auto& k = m.Const;
  m.Out.Status = static_cast<SGN16>(m.Out.Status & ~1);
  // Status bit 0 is a pulse of one step, given when switch bit 0 goes from 1 to 0.
  if (((k.Schalter ^ m.Loc.SchalterAlt) & 1) != 0 && (k.Schalter & 1) == 0) {
    stParameter.swId34285[0] = 518;  // the learned list becomes valid
    m.Out.Status = static_cast<SGN16>(m.Out.Status | 1);
  }
  m.Loc.SchalterAlt = k.Schalter;
  const UNS16 w = *m.In.Winkel;
  const UNS16 i = static_cast<UNS16>((w >> 8) + 2);
  SGN16* const t = stParameter.swId34285;
  const SGN32 soll = *m.In.Soll;
  if (k.Schalter & 2) {
    // Running averages: a cell takes 1/16 of the new value and the mean 1/256. A cell of 100 with
    // a setpoint of 260 becomes 110.
    t[i] = static_cast<SGN16>((15 * t[i] + soll) >> 4);
    t[258] = static_cast<SGN16>((255 * t[258] + soll) >> 8);
    MarkOffsetListChanged();
  }
  const SGN32 mean = t[258];
  // Subtracting the mean leaves only the ripple, so the list adds no constant torque: a cell of
  // 120 with a mean of 100 adds 20.
  const SGN32 u = (k.Schalter & 4) ? soll + t[i] - mean : soll;
  if (k.Schalter & 0x10) swList2[w >> 8] = static_cast<SGN16>((15 * swList2[w >> 8] + soll) >> 4);
  // LastOut comes from the previous step, because the harmonics are only computed below from this
  // step's value.
  m.Out.Out = static_cast<SGN16>(u + m.Loc.LastOut);
  const SGN32 err = u - m.Loc.I0;
  // Measure for how steady the torque is: it falls from MaxDelta to 0 as the value moves away from
  // its learned mean I0. With MaxDelta 1000 and a departure of 250, 75 percent of the harmonics'
  // share is used.
  m.Loc.Delta = Limit(k.MaxDelta - Abs32(err), 0, k.MaxDelta);
  // Learning gain by speed. It is 0 up to a shifted speed of 6, so nothing is learned at
  // standstill, and grows by 1 per unit up to 819.
  const SGN32 kk = Limit(Abs32(*m.In.Ist >> 14) - 6, 0, 819);
  const SGN32 g = Limit(err, -8000, 8000) * kk;
  SGN32 h1 = 0, h2 = 0;
  if (k.Harm1 != 0) h1 = Harmonic(k.Harm1, w, g, m.Loc.a, m.Loc.aRest, m.Loc.b, m.Loc.bRest);
  if (k.Harm2 != 0) h2 = Harmonic(k.Harm2, w, g, m.Loc.c, m.Loc.cRest, m.Loc.d, m.Loc.dRest);
  m.Loc.I0Rest += 50 * g;
  m.Loc.I0 += m.Loc.I0Rest >> 24;
  m.Loc.I0Rest &= 0xFFFFFF;
  // Without a harmonic's share (none configured) nothing is scaled.
  const SGN32 h = (h1 + h2) >> 6;
  const SGN64 lo = h == 0 ? 0 : SDiv64(static_cast<SGN64>(h) * m.Loc.Delta, k.MaxDelta);
  m.Loc.LastOut = static_cast<SGN32>(LlLimit(lo, -k.MaxAdd, k.MaxAdd));
  // Display value of the whole correction; KAnzeige 1024 shows it unscaled.
  m.Out.MAdd = static_cast<SGN16>(((m.Loc.LastOut + t[i] - mean) * k.KAnzeige) >> 10);
  m.Loc.Winkel = w;
  m.Loc.Index = i;
}

void FirIirFilterReset(_AMod_FirIirFilter& m) { m.Loc = {}; }

void FirIirFilterStep(_AMod_FirIirFilter& m) {
  // Index points to the newest sample in all rings. Adding 3 and 2 before the mask steps back by
  // one and two without going negative: for n = 0 the older samples are at 3 and 2.
  const UNS16 n = static_cast<UNS16>((m.Loc.Index + 1) & 3);
  const UNS16 n1 = static_cast<UNS16>((n + 3) & 3), n2 = static_cast<UNS16>((n + 2) & 3);
  m.Loc.Index = n;
  // The input ring of a section is also the output history of the section before it, so only the
  // last section needs a ring of its own.
  SGN16* const rings[4] = {m.Loc.F1_In, m.Loc.F2_In, m.Loc.F3_In, m.Loc.F4_In};
  rings[0][n] = *m.In.In;
  SGN32 y = 0;
  for (int s = 0; s < 4; ++s) {
    const BIQUAD_CONST& f = m.Const.F[s];
    const SGN16* x = rings[s];
    const bool last = s == 3;
    // A section with Alpha0 alone needs no products when it passes its input
    // on (Alpha0 = 1 << Shift, unused) or gives 0 (not set up yet).
    const bool plain = (f.Alpha1 | f.Alpha2 | f.Beta1 | f.Beta2) == 0;
    // Alpha0 16384 with Shift 14 is such a pass-through. The rings are written in these cases too,
    // so the histories stay current for the sections that do calculate.
    if (plain && f.Alpha0 == 0) {
      y = 0;
    } else if (plain && f.Shift < 15 && f.Alpha0 == (1 << f.Shift)) {
      y = x[n];
    } else {
      // Every factor fits in 32 bits: each product is one 32 x 32 -> 64 multiply.
      const SGN32 y1 = last ? m.Loc.F4_Out[n1] : rings[s + 1][n1];
      const SGN32 y2 = last ? m.Loc.F4_Out[n2] : rings[s + 1][n2];
      // The feedback terms are subtracted, so Beta1 and Beta2 carry the signs of the denominator.
      // Alpha0 and Alpha1 of 8192 with Shift 14 and the rest 0 give the mean of the last two
      // inputs.
      const SGN64 sum = static_cast<SGN64>(f.Alpha0) * x[n] + static_cast<SGN64>(f.Alpha1) * x[n1] +
                        static_cast<SGN64>(f.Alpha2) * x[n2] - static_cast<SGN64>(f.Beta1) * y1 -
                        static_cast<SGN64>(f.Beta2) * y2;
      y = Clamp64To32(sum >> (f.Shift & 63));
    }
    // Only the last section keeps 32 bits. The others are narrowed to 16 bits without a limit, so
    // the coefficients must keep the values between sections in that range.
    if (last)
      m.Loc.F4_Out[n] = y;
    else
      rings[s + 1][n] = static_cast<SGN16>(y);
  }
  m.Out.Out = static_cast<SGN16>(Limit(y, m.Const.LimU, m.Const.LimO));
}

// The calls follow the signal path, so a setpoint change passes through all stages within one
// step. A stage moved ahead of its source would work on the value of the previous step.
void SysDzrDoStep_0() {
  SysDzrItems& i = I();
  i.CDzFipo.DoStep();
  i.CDzRampe.DoStep();
  i.CDzRegler.DoStep();
  CyclicFilterStep(i.ModDzCyclicFilter);
  FirIirFilterStep(i.ModFirIirFilter);
  Pt1Step(i.ModDzFilter1);
  Pt1Step(i.ModDzFilter2);
  i.CMstSwq.DoStep();
  auto& out = SysDzr[0].Out;
  out.MSoll = i.CMstSwq.Out.MSoll;
  out.DzSollRampe = i.CDzRampe.Out.Out;
  out.MSollAddCycl = i.ModDzCyclicFilter.Out.MAdd;
  out.Status = i.ModDzCyclicFilter.Out.Status;
  out.RecInFilter = i.ModDzCyclicFilter.Out.RecInFilter;
  out.RampStat = i.CDzRampe.Out.RampStat;
  out.AnzDzSoll = i.CDzRegler.Out.AnzSoll;
  out.AnzDzIst = i.CDzRegler.Out.AnzIst;
  out.AnzDzRegOut = i.CDzRegler.Out.Out;
  out.AnzFiltOut = i.ModDzFilter2.Out.Out;
  out.ModeId = i.CMstSwq.Out.ModeId;
}

void SysDzrInit(SGN16 Inst) {
  SysDzrItems& i = *ISysDzr[Inst];
  const auto& in = SysDzr[Inst].In;
  // The pointers are copied, so the links in SysDzr[Inst].In must be set before this runs, and a
  // later change of a link has no effect until it runs again.
  i.CDzFipo.In = {in.DzSoll, in.Sync1, in.Sync2};
  i.CDzRampe.In = {&i.CDzFipo.Out.Out, in.DzIstwert, in.slStart_IstDrz, in.DzReglerStat,
                   in.uwDcVolt,        in.IsqIst,    in.IsdIst};
  i.CDzRegler.In = {
      &i.CDzRampe.Out.Out, in.DzIstwert, in.VelFfP, in.VelFfI, in.IntSet, in.Kp, in.Ki, in.Kd, in.LimO, in.LimU,
      in.DzReglerStat};
  i.ModDzCyclicFilter.In = {&i.CDzRegler.Out.Out, in.DzIstwert, in.KWinkel};
  i.ModFirIirFilter.In.In = &i.ModDzCyclicFilter.Out.Out;
  i.ModDzFilter1.In.In = &i.ModFirIirFilter.Out.Out;
  i.ModDzFilter2.In.In = &i.ModDzFilter1.Out.Out;
  i.CMstSwq.In = {in.IsqParallel, in.MSwAna, in.MSwKomm, &i.ModDzFilter2.Out.Out, in.MSwAdd, in.Flux};

  // The container gets the empty module before its Init is called, and each module then gets the
  // pointer back to its container.
  ModLibSwitch(AsCont(i.CDzFipo), &_AModEmpty);
  i.CDzFipo.Init(&i.CDzFipo);
  i.ModDzFipo.Container = &i.CDzFipo;
  i.LeerDzFipo.Container = &i.CDzFipo;
  ModLibSwitch(AsCont(i.CDzRampe), &_AModEmpty);
  i.CDzRampe.Init(&i.CDzRampe);
  i.ModDzRampe.Container = &i.CDzRampe;
  i.ModDzRampeRF.Container = &i.CDzRampe;
  i.LeerDzRampe.Container = &i.CDzRampe;
  ModLibSwitch(AsCont(i.CDzRegler), &_AModEmpty);
  i.CDzRegler.Init(&i.CDzRegler);
  i.ModDzRegler.Container = &i.CDzRegler;
  i.ModDzReglerAlt.Container = &i.CDzRegler;
  i.ModDzRelay.Container = &i.CDzRegler;
  i.ModUfSteuer.Container = &i.CDzRegler;
  ModLibSwitch(AsCont(i.CMstSwq), &_AModEmpty);
  i.CMstSwq.Init(&i.CMstSwq);
  i.ModMstSwqAna.Container = &i.CMstSwq;
  i.ModMstSwqKomm.Container = &i.CMstSwq;
  i.ModMstSwqDzr.Container = &i.CMstSwq;
  i.ModMstSwq0.Container = &i.CMstSwq;
  i.ModMstSwqPara.Container = &i.CMstSwq;
}

namespace {
void FilterConsts(SysDzrItems& i) {
  const ST_SYSDZR& s = stSysDzr;
  i.ModDzFilter1.Const = {s.swLimO, s.swLimU, s.uwKFilt1};
  i.ModDzFilter2.Const = {s.swLimO, s.swLimU, s.uwKFilt2};
}
}  // namespace

void SysDzrUpDate(SGN16 Inst) {
  SysDzrItems& i = *ISysDzr[Inst];
  const ST_SYSDZR& s = stSysDzr;
  // Bits of this word choose the ramp's start value and the flux correction, so stSysMst must be
  // filled before this function is called.
  const UNS16 id32953 = stSysMst.uwId32953;
  i.CDzFipo.Reset(&i.CDzFipo);
  i.ModDzFipo.Const = {s.uwSync1, s.uwSync2, s.uwFipoSchrAnzahl};
  i.ModDzFipo.Reset(&i.ModDzFipo);
  i.CDzRampe.Reset(&i.CDzRampe);
  i.ModDzRampe.Const = {s.slFaktHl, s.slFaktTl, s.slFaktSanftHl, s.ulSanftSchwelle,
                        s.uwUoben,  s.uwUunten, s.ulID32773,     id32953};
  i.ModDzRampe.Reset(&i.ModDzRampe);
  // The ramp of the enable sequences has no soft start and no DC dependence.
  i.ModDzRampeRF.Const = {s.slFaktHl, s.slFaktTRF, 0, 0, 0, 0, 0, id32953};
  i.ModDzRampeRF.Reset(&i.ModDzRampeRF);
  i.CDzRegler.Reset(&i.CDzRegler);
  i.ModDzRegler.Reset(&i.ModDzRegler);
  i.ModDzReglerAlt.Reset(&i.ModDzReglerAlt);
  i.ModUfSteuer.Reset(&i.ModUfSteuer);
  auto& cf = i.ModDzCyclicFilter.Const;
  cf = {s.uwMaxAdd, s.uwMaxDelta, s.uwHarm1, s.uwHarm2, s.swKAnzeige, static_cast<SGN16>(s.uwSchalter)};
  // Must follow the assignment above, since it corrects the MaxDelta just loaded.
  CyclicFilterReset(i.ModDzCyclicFilter);
  for (int k = 0; k < 4; ++k) i.ModFirIirFilter.Const.F[k] = s.stFirIir[k];
  i.ModFirIirFilter.Const.LimO = s.swLimO;
  i.ModFirIirFilter.Const.LimU = s.swLimU;
  FirIirFilterReset(i.ModFirIirFilter);
  FilterConsts(i);
  i.ModDzFilter1.Loc.FVerz = 0;
  i.ModDzFilter2.Loc.FVerz = 0;
  i.CMstSwq.Reset(&i.CMstSwq);
  i.ModMstSwqAna.Const = {stSysMst.swKsqA, stSysMst.uwIsdNenn, id32953};
  i.ModMstSwqKomm.Const = {stSysMst.swKsqK, stSysMst.uwIsdNenn, id32953};
}

SGN16 SysDzrContTo(SGN16 Inst, SGN16 c) {
  // An unknown instance or a row outside the table is refused with -1 before the table is read;
  // otherwise the result of ModLibContTo is passed on.
  if (Inst != 0 || c < 0 || c >= kSysDzrContRows) return -1;
  return ModLibContTo(SysDzrContList[Inst][c]);
}

void SysDzr_TaskDzFilterTemp(SGN16 Inst) {
  SysDzrItems& i = *ISysDzr[Inst];
  // Takes over filter constants, ramp steps and the switch while the loop is running, without any
  // reset, so the states carry on and the output does not restart. The ramp of the enable
  // sequences keeps its steps until SysDzrUpDate.
  i.ModDzFilter1.Const.KFilt = stSysDzr.uwKFilt1;
  i.ModDzFilter2.Const.KFilt = stSysDzr.uwKFilt2;
  i.ModDzRampe.Const.KHl = stSysDzr.slFaktHl;
  i.ModDzRampe.Const.KTl = stSysDzr.slFaktTl;
  i.ModDzCyclicFilter.Const.Schalter = static_cast<SGN16>(stSysDzr.uwSchalter);
}

// Preloads the integrator so that the controller output starts at swIqSls.
void SysDzr_TaskDzReglerTemp(SGN16 Inst) {
  SysDzrItems& i = *ISysDzr[Inst];
  const _ACont_BaseDzRegler& c = i.CDzRegler;
  _AMod_PIDReglerNeu& m = i.ModDzRegler;
  // Solves the output equation of DoStepModDzRegler for the integrator: with swIqSls 500, p = 120
  // and d = 0 it must hold 380, stored with 23 fractional bits. RegelDiffAlt is only read, so the
  // next step finds the same D term if the inputs stand still. The feed-forward is not included,
  // and the limits first act in that step.
  const SGN64 e = static_cast<SGN64>(*c.In.Soll) - *c.In.Ist;
  const SGN64 p = (e * *c.In.Kp) >> 16;
  const SGN64 d = ((e - m.Loc.RegelDiffAlt) * *c.In.Kd) >> 16;
  m.Loc.IntLim = (static_cast<SGN64>(stSysDzr.swIqSls) - p - d) * (1LL << 23);
}

}  // namespace ctlfw
