// SysMst: the 62.5 us current-loop frame. Motor model, Clarke/Park of the
// measured currents, current controller, inverse Park, DC-link voltage
// limits, inverse Clarke and space-vector PWM with min-max zero sequence.
#include "ControlMod/src/SysMst.h"

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysStromregler.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/Parameter.h"

namespace ctlfw {

namespace {

// Runs one frame of field-oriented current control, from measured phase currents to three PWM
// compare values. The motor model and the current controller are modules in containers, listed in
// SysMstContList, while the other steps are fixed functions that SysMstDoStep_0 calls in order.
// The blocks are joined by pointers set in SysMstInit, so each reads the latest output of its
// source, and a result from a later block reaches an earlier one in the next frame. SysMstUpDate
// loads constants from stSysMst and clears filter states; it has to follow SysMstInit and come
// before the first frame.
void _AMod_Stromregler_Init(void* me);
void _AMod_Stromregler_Entry(void* me);
void _AMod_Stromregler_DoStep_ModStromregler_0();
void _AMod_UNull_DoStep_ModUNull_0();

}  // namespace

void PwmCompareTim1(UNS16 ccr1, UNS16 ccr2, UNS16 ccr3) {
  stm32f4::TIM_TypeDef* t = stm32f4::TIM1();
  t->CCR1 = ccr1;
  t->CCR2 = ccr2;
  t->CCR3 = ccr3;
}
// SvPwmModulate calls through this pointer without a null test, so a replacement must be a real
// function. Constant initialisation makes it valid before any dynamic initialiser runs.
constinit PF_PWMCOMPARE pfPwmCompare = PwmCompareTim1;

constinit _ASys_SysMst SysMst[1] = {};
constinit ST_SYSMST stSysMst = {};

// The DoStep functions take no argument and those in this file work on ISysMst_0 directly, so a
// second instance would need its own set. Operations not named here keep the defaults from the
// head macros; SysMstInit calls Init on every model without a test, so these defaults must be
// callable.
constinit SysMstItems ISysMst_0 = {
    .CMotorMod = {},
    .ModAsyncModel = {.Reset = _AMod_AsyncModel_Reset, .DoStep = _AMod_AsyncModel_DoStep_ModAsyncModel_0},
    .ModAsyncModelReg = {.Reset = _AMod_AsyncModelReg_Reset, .DoStep = _AMod_AsyncModelReg_DoStep_ModAsyncModelReg_0},
    .ModSyncModel = {.DoStep = _AMod_SyncModel_DoStep_ModSyncModel_0},
    .ModSyncModelFs = {.Reset = _AMod_SyncModelFsNeu_Reset,
                       .DoStep = _AMod_SyncModelFsNeu_DoStep_ModSyncModelFs_0,
                       .Entry = _AMod_SyncModelFsNeu_Entry},
    .ModSyncModelFsAlt = {.Reset = _AMod_SyncModelFs_Reset, .DoStep = _AMod_SyncModelFs_DoStep_ModSyncModelFsAlt_0},
    .ModUfGenerator = {.Reset = _AMod_UfGenerator_Reset, .DoStep = _AMod_UfGenerator_DoStep_ModUfGenerator_0},
    .ModGetParams = {.Reset = _AMod_GetParams_Reset, .DoStep = _AMod_GetParams_DoStep_ModGetParams_0},
    .ModParallelSlave = {.DoStep = _AMod_ParallelSlave_DoStep_ModParallelSlave_0},
    .ModSoftKomm = {.DoStep = _AMod_SoftKomm_DoStep_ModSoftKomm_0},
    .ModOpenLoop = {.Reset = _AMod_OpenLoop_Reset, .DoStep = _AMod_OpenLoop_DoStep_ModOpenLoop_0},
    .ModSinCosIn = {},
    .ModTransIn = {},
    .CStromregler = {},
    .ModStromregler = {.Init = _AMod_Stromregler_Init,
                       .DoStep = _AMod_Stromregler_DoStep_ModStromregler_0,
                       .Entry = _AMod_Stromregler_Entry},
    .ModUNull = {.DoStep = _AMod_UNull_DoStep_ModUNull_0},
    .ModSinCosOut = {},
    .ModTransDqAb = {},
    .ModZkAdp = {},
    .ModTransAbUvw = {},
    .ModPwm = {},
};

SysMstItems* const ISysMst[1] = {&ISysMst_0};
constinit PF_MODSTEP pfSysMstDoStep[1] = {SysMstDoStep_0};

// The row number is the SysMstCCombine value, so both must keep the same order. Value 13,
// SysMst_CStromregler_ModStromregler, has to find CStromregler with ModStromregler in row 13.
constinit const SysMstContItem SysMstContList[1][kSysMstContRows] = {{
    {&_AContEmpty, &_AModEmpty},
    {&ISysMst_0.CMotorMod, &_AModEmpty},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModAsyncModel},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModAsyncModelReg},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModSyncModel},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModSyncModelFs},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModSyncModelFsAlt},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModUfGenerator},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModGetParams},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModParallelSlave},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModSoftKomm},
    {&ISysMst_0.CMotorMod, &ISysMst_0.ModOpenLoop},
    {&ISysMst_0.CStromregler, &_AModEmpty},
    {&ISysMst_0.CStromregler, &ISysMst_0.ModStromregler},
    {&ISysMst_0.CStromregler, &ISysMst_0.ModUNull},
}};

// Pairs a number with the address of a live output, so a reader sees the value of the current
// frame. Two numbers may share one address, as the first two rows do. The closing 0xFFFF row
// counts towards the size of 11, which the header repeats.
constinit const SysMstAdrListItem SysMstAdrList[1][11] = {{
    {34283, &ISysMst_0.CMotorMod.Out.Winkel},
    {34244, &ISysMst_0.CMotorMod.Out.Winkel},
    {32827, &ISysMst_0.ModTransIn.Out.Id},
    {33181, &ISysMst_0.ModTransIn.Out.Ialpha},
    {33182, &ISysMst_0.ModTransIn.Out.Ibeta},
    {34212, &ISysMst_0.CStromregler.Out.UqSoll},
    {34213, &ISysMst_0.CStromregler.Out.UdSoll},
    {33113, &ISysMst_0.CStromregler.Out.IqSollBeg},
    {33183, &ISysMst_0.ModTransDqAb.Out.Ualpha},
    {33184, &ISysMst_0.ModTransDqAb.Out.Ubeta},
    {0xFFFF, &NullPtr},
}};

namespace {

// ---- current-controller container modules ---------------------------------

void _AMod_Stromregler_Init(void*) {
  // Copies the pointers, not the values behind them. The container inputs must therefore be wired
  // before this runs, as SysMstInit does, and a later change of c.In would not reach the
  // controller.
  const _ACont_BaseStromregler& c = ISysMst_0.CStromregler;
  auto& in = SysStromregler[0].In;
  in.IdSoll = c.In.IdSoll;
  in.IdIst = c.In.IdIst;
  in.IqSoll = c.In.IqSoll;
  in.IqIst = c.In.IqIst;
  in.UdSollUf = c.In.UdSollUf;
  in.UqSollUf = c.In.UqSollUf;
  in.MBegP = c.In.MBegP;
  in.MBegN = c.In.MBegN;
  in.StatFreqEl = c.In.StatFreqEl;
  in.UdGrenz = c.In.UdGrenz;
  in.UqGrenz = c.In.UqGrenz;
  in.slNist = c.In.slNist;
  in.uwDcVolt = c.In.uwDcVolt;
}

// Every pulse enable starts the controllers from cleared integrators.
void _AMod_Stromregler_Entry(void*) {
  SysIReglerUpDate(static_cast<SGN16>(stInstanz));
  SysStromregler_TaskZstRegRfOn(static_cast<SGN16>(stInstanz));
}

// The controller system keeps its own output record, so its results are copied into the container.
// Blocks further down read only the container and need not know whether this module or ModUNull
// produced the voltage.
void _AMod_Stromregler_DoStep_ModStromregler_0() {
  pfSysStromreglerDoStep[0]();
  auto& out = ISysMst_0.CStromregler.Out;
  out.UdSoll = SysStromregler[0].Out.UdSoll;
  out.UqSoll = SysStromregler[0].Out.UqSoll;
  out.IqSollBeg = SysStromregler[0].Out.IqSollBeg;
  out.Begrenzung = SysStromregler[0].Out.Begrenzung;
}

// Zero voltage while the pulses are inhibited; tracks the current-sensor
// offsets (time constant about 20 ms with K = 200).
SGN16 TrackOffset(SGN32& verz, SGN16 adc, SGN16 offs, SGN16 k) {
  // verz holds the offset with 16 fractional bits, and each call closes k/65536 of the gap between
  // adc and offs. With k = 200 that is about 1/328 per step, and 328 steps of 62.5 us give the 20
  // ms. A gap of 100 adds 20000 to verz, or 0.3 of a count, which would be lost without the
  // fractional bits.
  verz += (static_cast<SGN32>(adc) - offs) * k;
  return static_cast<SGN16>(Limit(verz >> 16, -32768, 32767));
}

void _AMod_UNull_DoStep_ModUNull_0() {
  _ACont_BaseStromregler& c = ISysMst_0.CStromregler;
  _AMod_UNull& m = ISysMst_0.ModUNull;
  c.Out.UdSoll = 0;
  c.Out.UqSoll = 0;
  c.Out.IqSollBeg = 0;
  // The previous output goes in as offs and is then overwritten with the result. This feedback
  // makes the tracking settle, because the correction becomes zero once the offset equals the ADC
  // value.
  c.Out.OffsU = TrackOffset(m.Loc.VerzU, *c.In.IuAdc, c.Out.OffsU, m.Const.Ku);
  c.Out.OffsV = TrackOffset(m.Loc.VerzV, *c.In.IvAdc, c.Out.OffsV, m.Const.Kv);
  c.Out.OffsW = TrackOffset(m.Loc.VerzW, *c.In.IwAdc, c.Out.OffsW, m.Const.Kw);
}

// ---- frame modules -----------------------------------------------------------

void SinCosStep(_AMod_SinCos& m) {
  // During self-tuning the angle stays at the value latched last, so the transform stops turning
  // whatever the motor model delivers. ModSinCosIn and ModSinCosOut each hold their own angle.
  if ((stSysStromregler.uwStatBits & STROMREG_SELFTUNE) == 0) m.Loc.Winkel = *m.In.Winkel;
  const SINCOS sc = SinCos(m.Loc.Winkel);
  m.Out.Sin = sc.Sin;
  m.Out.Cos = sc.Cos;
}

void TransInStep(_AMod_TransIn& m) {
  const SGN32 iu = *m.In.Iu;
  const SGN32 iv = *m.In.Iv;
  // a and b are half of Ialpha and Ibeta, which leaves headroom in the sums below. The doubling
  // happens at the outputs, and for Id and Iq through a shift by 14 instead of 15. For iu = 10000,
  // a is 7500 and Ialpha is 15000; with c = 32767 and s = 0, Id becomes 14999.
  const SGN32 a = static_cast<SGN32>((static_cast<SGN64>(iu) * m.Const.Fakt3) >> 15);
  const SGN32 b = (m.Const.Fakt1 * iu + m.Const.Fakt2 * iv) >> 15;
  const SGN32 s = *m.In.SinPhi;
  const SGN32 c = *m.In.CosPhi;
  m.Out.Ialpha = static_cast<SGN16>(2 * a);
  m.Out.Ibeta = static_cast<SGN16>(2 * b);
  // The sums limited to +-32767 * 16384, then shifted: the same as the shifted
  // sums limited to +-32767, which fit in 32 bits (|a| <= 2^15, |b| <= 2^16).
  m.Out.Id = static_cast<SGN16>(
      Limit(static_cast<SGN32>((static_cast<SGN64>(a) * c + static_cast<SGN64>(b) * s) >> 14), -32767, 32767));
  m.Out.Iq = static_cast<SGN16>(
      Limit(static_cast<SGN32>((static_cast<SGN64>(b) * c - static_cast<SGN64>(a) * s) >> 14), -32767, 32767));
  // First-order low pass whose state carries 14 fractional bits. IdFilt still holds the value of
  // the previous step here, so the order of these two lines matters. Each step closes
  // IdIqFilt/16384 of the gap.
  m.Loc.FVerzId += (m.Out.Id - m.Out.IdFilt) * m.Const.IdIqFilt;
  m.Out.IdFilt = static_cast<SGN16>(m.Loc.FVerzId >> 14);
  m.Loc.FVerzIq += (m.Out.Iq - m.Out.IqFilt) * m.Const.IdIqFilt;
  m.Out.IqFilt = static_cast<SGN16>(m.Loc.FVerzIq >> 14);
}

void TransDqAbStep(_AMod_TransDqAb& m) {
  const SGN32 s = *m.In.SinPhi;
  const SGN32 c = *m.In.CosPhi;
  const SGN32 ud = *m.In.Ud;
  const SGN32 uq = *m.In.Uq;
  // Turns the dq voltage back to the stator frame with the output angle. Sine and cosine must come
  // from the same PhiOut that Winkel points to, otherwise StatFreqEl would describe a different
  // rotation.
  m.Out.Ualpha = static_cast<SGN16>((c * ud - s * uq) >> 15);
  m.Out.Ubeta = static_cast<SGN16>((c * uq + s * ud) >> 15);
  const UNS16 w = *m.In.Winkel;
  // The 16-bit difference read as signed survives the wrap of the angle: from 65530 to 10 the
  // result is +16, not -65520. This holds as long as the angle moves less than half a turn per
  // step.
  const SGN32 d = static_cast<SGN16>(static_cast<UNS16>(w - m.Loc.WinkelAlt));
  m.Loc.WinkelAlt = w;
  // With KFilt = 1024 each step closes 1/16 of the gap, a time constant of about 16 steps or 1 ms.
  m.Loc.FiltInt += (d - m.Out.StatFreqEl) * m.Const.KFilt;
  m.Out.StatFreqEl = static_cast<SGN16>(Limit(m.Loc.FiltInt >> 14, -32767, 32767));
}

// Zero has a sign value of its own. In ZkAdpStep a current of 500 at speed 0 therefore counts as
// unlike signs, while zero current at speed 0 counts as equal.
SGN32 Sign(SGN32 x) { return (x > 0) - (x < 0); }

void ZkAdpStep(_AMod_ZkAdaption& m) {
  // fakt has 12 fractional bits, so 4096 means 1. The limit is divided by the same factor that
  // multiplies the voltages at the end, which keeps the scaled voltage within Const.Umax: with
  // Umax = 28000 and fakt = 8192 the controllers may ask for 14000, and the output is 28000 again.
  const SGN32 fakt = *m.In.UzkFakt;
  const SGN32 ulim = Limit(SDiv32(static_cast<SGN32>(m.Const.Umax) << 12, fakt), -32767, 32767);
  m.Out.Umax = static_cast<SGN16>(ulim);
  // These four bits choose how the voltage circle is shared between d and q. For 0x00, 0x50 and
  // 0x60 the signs of current and speed decide; for the other values q comes first and the limit
  // for d is filtered.
  const UNS16 mode = m.Const.Id32953 & 0xF0;
  const SGN32 ud = *m.In.Ud;
  const SGN32 uq = *m.In.Uq;
  if (mode != 0x00 && mode != 0x50 && mode != 0x60) {
    // 973/1024 is about 95 percent. Keeping q below the full circle guarantees d a share: with
    // ulim = 20000, q gets 19003, which leaves about 6236 for d.
    SGN32 uqg = ulim;
    if ((mode == 0x30 || mode == 0x40) && (stParameter.uwId34189 & 0x0008) == 0) uqg = (973 * ulim) >> 10;
    m.Out.UqGrenz = static_cast<SGN16>(uqg);
    // Both squares fit in 32 bits because ulim is at most 32767. The lower bound of 1 keeps the d
    // limit above zero even when q uses the whole circle.
    const SGN32 r = Limit(SqrtTab(ulim * ulim - uq * uq), 1, ulim);
    // The state has 14 fractional bits, so a shift by 8 closes 1/64 of the gap per step, about 4
    // ms. The filter keeps the d limit from following each change of Uq at once.
    m.Loc.FiltInt += (r - (m.Loc.FiltInt >> 14)) << 8;
    m.Out.UdGrenz = static_cast<SGN16>(m.Loc.FiltInt >> 14);
  } else if (Sign(*m.In.IsqIst) != Sign(*m.In.DzIst)) {
    // Current against the direction of rotation: q may use the full circle and d gets the rest.
    // With ulim = 10000 and uq = 6000, d is left with about 8000. For equal signs the branch below
    // reverses the priority.
    m.Out.UqGrenz = static_cast<SGN16>(ulim);
    m.Out.UdGrenz = static_cast<SGN16>(Limit(SqrtTab(ulim * ulim - uq * uq), 1, ulim));
  } else {
    m.Out.UdGrenz = static_cast<SGN16>(ulim);
    m.Out.UqGrenz = static_cast<SGN16>(Limit(SqrtTab(ulim * ulim - ud * ud), 1, ulim));
  }
  // 94904320 is 23170 * 4096, so each axis ends within +-23170, about 32767/sqrt(2). Both axes at
  // that value give at most 31650 in a phase, which is why the 16-bit results of TransAbUvwStep do
  // not overflow.
  m.Out.Ua = static_cast<SGN16>(Limit(fakt * *m.In.Ua, -94904320, 94904320) >> 12);
  m.Out.Ub = static_cast<SGN16>(Limit(fakt * *m.In.Ub, -94904320, 94904320) >> 12);
}

void TransAbUvwStep(_AMod_TransAbUvw& m) {
  const SGN32 ua = *m.In.Ualpha;
  const SGN32 ub = *m.In.Ubeta;
  // Only W needs multiplications; V follows from the rule that the three phases add up to zero.
  // For ua = 1000 and ub = 0 this gives W = -500 and V = -500.
  m.Out.CompU = static_cast<SGN16>(ua);
  m.Out.CompW = static_cast<SGN16>((m.Const.Fakt1 * ub - m.Const.Fakt2 * ua) >> 15);
  m.Out.CompV = static_cast<SGN16>(-(m.Out.CompU + m.Out.CompW));
}

UNS16 CompareValue(SGN32 v) {
  // Zero voltage gives the middle value 5250, and a higher voltage gives a smaller compare value.
  // The clamp keeps the result between 6 (v = 16368) and 10495 (v = -16368), so it never reaches 0
  // or 10500.
  v = Limit(v, -16368, 16368);
  return static_cast<UNS16>(5250 - ((v * 10500) >> 15));
}

// 16384 is 1 in the format of the filter, so the filtered d limit starts at the same minimum of 1
// that ZkAdpStep enforces and grows from there.
void _AMod_ZkAdaption_Reset(_AMod_ZkAdaption& m) { m.Loc.FiltInt = 16384; }

void _AMod_SvPwm_Reset(_AMod_SvPwm& m) {
  // Exchanging two phases reverses the direction of rotation. Only the pointers are chosen here,
  // so RichtNeg must be loaded beforehand and a new value takes effect only through another reset.
  if (m.Const.RichtNeg == -1) {
    m.Loc.PCompV = m.In.CompW;
    m.Loc.PCompW = m.In.CompV;
  } else {
    m.Loc.PCompV = m.In.CompV;
    m.Loc.PCompW = m.In.CompW;
  }
  // The cap goes into the parameter itself, because SysMstDoStep_0 reads it again in every frame.
  if (stParameter.uwId34184 > 10) stParameter.uwId34184 = 10;
  *m.In.CompU = 0;
  *m.In.CompV = 0;
  *m.In.CompW = 0;
  m.Loc.CompV = 0;
  m.Loc.CompW = 0;
}

}  // namespace

void SvPwmModulate(_AMod_SvPwm& m, SGN16 k, BOOLEAN deadTimeComp) {
  // Both phases are copied first because with RichtNeg = -1 PCompV points to CompW, which is
  // overwritten further down. The results go back into the inputs, so TransAbUvwStep must write
  // fresh values before each call, or the dead-time term would add up from step to step.
  m.Loc.CompV = *m.Loc.PCompV;
  m.Loc.CompW = *m.Loc.PCompW;
  if (deadTimeComp) {
    // Strictly positive current adds, zero or negative subtracts.
    *m.In.CompU = static_cast<SGN16>(*m.In.CompU + (*m.In.Iu > 0 ? k : -k));
    m.Loc.CompV = static_cast<SGN16>(m.Loc.CompV + (*m.In.Iv > 0 ? k : -k));
    m.Loc.CompW = static_cast<SGN16>(m.Loc.CompW + (*m.In.Iw > 0 ? k : -k));
  }
  const SGN32 u = *m.In.CompU;
  const SGN32 v = m.Loc.CompV;
  const SGN32 w = m.Loc.CompW;
  // Centres the three phases by subtracting the mean of the largest and smallest. For 12000, -4000
  // and -8000 the offset is 2000 and the phases become 10000, -6000 and -10000. The voltages
  // between phases do not change, but the peak falls and the clamp is reached later.
  const SGN32 mx = u > v ? (u > w ? u : w) : (v > w ? v : w);
  const SGN32 mn = u < v ? (u < w ? u : w) : (v < w ? v : w);
  // Arithmetic halving: a negative sum must give a negative offset.
  const SGN32 o = (mx + mn) >> 1;
  *m.In.CompU = static_cast<SGN16>(u - o);
  *m.In.CompV = static_cast<SGN16>(v - o);
  *m.In.CompW = static_cast<SGN16>(w - o);
  // The example above gives compare values of 2046, 7173 and 8455. CompareValue clamps only what
  // goes to the timer; the phase values written back stay unclamped.
  m.Out.Ccr1 = CompareValue(u - o);
  m.Out.Ccr2 = CompareValue(v - o);
  m.Out.Ccr3 = CompareValue(w - o);
  pfPwmCompare(m.Out.Ccr1, m.Out.Ccr2, m.Out.Ccr3);
}

void SysMstDoStep_0() {
  SysMstItems& i = ISysMst_0;
  // The model comes first because it supplies both angles and the d setpoint for the rest of the
  // frame. It therefore works with currents and voltages of the previous frame. The voltage limits
  // from ZkAdpStep likewise reach the controller one frame later.
  i.CMotorMod.DoStep();
  SinCosStep(i.ModSinCosIn);
  TransInStep(i.ModTransIn);
  i.CStromregler.DoStep();
  SinCosStep(i.ModSinCosOut);
  TransDqAbStep(i.ModTransDqAb);
  ZkAdpStep(i.ModZkAdp);
  TransAbUvwStep(i.ModTransAbUvw);
  // Dead-time compensation is switched off during self-tuning, so the test voltage is not shifted
  // by the signs of the currents.
  SvPwmModulate(i.ModPwm, static_cast<SGN16>(stParameter.uwId34184),
                (stSysStromregler.uwStatBits & STROMREG_SELFTUNE) == 0);

  // The results are published after the last block has run, so a reader that runs between frames
  // finds values of one and the same frame.
  auto& out = SysMst[0].Out;
  const auto& mm = i.CMotorMod.Out;
  out.PwmStatus = mm.PwmStatus;
  out.Flux = mm.Flux;
  out.DzReglerStat = mm.DzReglerStat;
  out.DzIntSet = mm.DzIntSet;
  out.RotorFreq = mm.RotorFreq;
  out.Winkel = mm.Winkel;
  out.DzSoll = mm.DzSoll;
  out.Error = mm.Error;
  out.IDiff = mm.IDiff;
  out.IsdRef = mm.IsdRef;
  out.IdAmpl = mm.IdAmpl;
  out.IdAmplIst = mm.IdAmplIst;
  out.uwCountElUmdr1 = mm.uwCountElUmdr1;
  out.uwResolverOffset = mm.uwResolverOffset;
  out.slDeltaPosModelFilt = mm.slDeltaPosModelFilt;
  const auto& ti = i.ModTransIn.Out;
  out.IdIst = ti.Id;
  out.IqIst = ti.Iq;
  out.IdFilt = ti.IdFilt;
  out.IqFilt = ti.IqFilt;
  out.Ialpha = ti.Ialpha;
  out.Ibeta = ti.Ibeta;
  const auto& cs = i.CStromregler.Out;
  out.OffsU = cs.OffsU;
  out.OffsV = cs.OffsV;
  out.OffsW = cs.OffsW;
  out.Begrenzung = cs.Begrenzung;
  out.IqSollBeg = cs.IqSollBeg;
  out.UdSoll = cs.UdSoll;
  out.UqSoll = cs.UqSoll;
  out.StatFreqEl = i.ModTransDqAb.Out.StatFreqEl;
  out.Ualpha = i.ModTransDqAb.Out.Ualpha;
  out.Ubeta = i.ModTransDqAb.Out.Ubeta;
  out.Umax = i.ModZkAdp.Out.Umax;
  // Belongs to the output angle PhiOut, not to PhiIn, which was used for the measured currents.
  out.SinPhi = i.ModSinCosOut.Out.Sin;
  out.CosPhi = i.ModSinCosOut.Out.Cos;
}

// Copies the pointers held in SysMst[Inst].In, so the caller has to set them first. Redirecting
// one of them afterwards has no effect until this runs again.
void SysMstInit(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  const auto& sin = SysMst[Inst].In;
  auto& mm = i.CMotorMod;
  auto& cs = i.CStromregler;

  // System inputs into the containers and modules that read them.
  mm.In.DzSoll = sin.DzSoll;
  mm.In.DzSollRampe = sin.DzSollRampe;
  mm.In.Schalter = sin.Schalter;
  mm.In.Control = sin.Control;
  mm.In.Winkel = sin.KWinkel;
  mm.In.FluxRef = sin.FluxRef;
  mm.In.IqSoll = sin.MSoll;
  mm.In.IdSoftKomm = sin.IdSoftKomm;
  mm.In.IqSoftKomm = sin.IqSoftKomm;
  mm.In.WinkSoftKomm = sin.WinkSoftKomm;
  mm.In.IsdParallel = sin.IsdParallel;
  mm.In.WinkParallel = sin.WinkParallel;
  mm.In.Pgt = sin.Pgt;
  mm.In.RampStat = sin.RampStat;
  mm.In.TestSignalSchalter = sin.TestSignalSchalter;
  mm.In.IdAdd = sin.IdAdd;
  cs.In.IuAdc = sin.IuAdc;
  cs.In.IvAdc = sin.IvAdc;
  cs.In.IwAdc = sin.IwAdc;
  cs.In.IqSoll = sin.MSoll;
  cs.In.MBegP = sin.MBegP;
  cs.In.MBegN = sin.MBegN;
  cs.In.slNist = sin.slNist;
  cs.In.uwDcVolt = sin.uwDcVolt;
  // Two phase currents are enough for the transform. The third goes only to the PWM, which needs
  // its sign for the dead-time compensation.
  i.ModTransIn.In.Iu = sin.IuIst;
  i.ModTransIn.In.Iv = sin.IvIst;
  i.ModPwm.In.Iu = sin.IuIst;
  i.ModPwm.In.Iv = sin.IvIst;
  i.ModPwm.In.Iw = sin.IwIst;
  i.ModZkAdp.In.DzIst = sin.slNist;

  // Internal wiring.
  i.ModSinCosIn.In.Winkel = &mm.Out.PhiIn;
  i.ModSinCosOut.In.Winkel = &mm.Out.PhiOut;
  i.ModTransDqAb.In.Winkel = &mm.Out.PhiOut;
  i.ModTransIn.In.SinPhi = &i.ModSinCosIn.Out.Sin;
  i.ModTransIn.In.CosPhi = &i.ModSinCosIn.Out.Cos;
  mm.In.IsdIst = &i.ModTransIn.Out.Id;
  cs.In.IdIst = &i.ModTransIn.Out.Id;
  mm.In.IsqIst = &i.ModTransIn.Out.Iq;
  cs.In.IqIst = &i.ModTransIn.Out.Iq;
  i.ModZkAdp.In.IsqIst = &i.ModTransIn.Out.Iq;
  mm.In.Ialpha = &i.ModTransIn.Out.Ialpha;
  mm.In.Ibeta = &i.ModTransIn.Out.Ibeta;
  mm.In.Ualpha = &i.ModTransDqAb.Out.Ualpha;
  mm.In.Ubeta = &i.ModTransDqAb.Out.Ubeta;
  i.ModZkAdp.In.Ua = &i.ModTransDqAb.Out.Ualpha;
  i.ModZkAdp.In.Ub = &i.ModTransDqAb.Out.Ubeta;
  mm.In.Usd = &cs.Out.UdSoll;
  mm.In.Usq = &cs.Out.UqSoll;
  i.ModTransDqAb.In.Ud = &cs.Out.UdSoll;
  i.ModTransDqAb.In.Uq = &cs.Out.UqSoll;
  i.ModZkAdp.In.Ud = &cs.Out.UdSoll;
  i.ModZkAdp.In.Uq = &cs.Out.UqSoll;
  mm.In.IsqBeg = &cs.Out.IqSollBeg;
  mm.In.Umax = &i.ModZkAdp.Out.Umax;
  cs.In.IdSoll = &mm.Out.IsdRef;
  cs.In.UdSollUf = &mm.Out.UdSollUf;
  cs.In.UqSollUf = &mm.Out.UqSollUf;
  cs.In.StatFreqEl = &i.ModTransDqAb.Out.StatFreqEl;
  cs.In.UdGrenz = &i.ModZkAdp.Out.UdGrenz;
  cs.In.UqGrenz = &i.ModZkAdp.Out.UqGrenz;
  i.ModTransDqAb.In.SinPhi = &i.ModSinCosOut.Out.Sin;
  i.ModTransDqAb.In.CosPhi = &i.ModSinCosOut.Out.Cos;
  // Points straight at stSysMst, so a new DC-link factor acts in the next frame without
  // SysMstUpDate. Const.Umax is a copy and does need that call.
  i.ModZkAdp.In.UzkFakt = &stSysMst.uwDcAdp;
  i.ModTransAbUvw.In.Ualpha = &i.ModZkAdp.Out.Ua;
  i.ModTransAbUvw.In.Ubeta = &i.ModZkAdp.Out.Ub;
  i.ModPwm.In.CompU = &i.ModTransAbUvw.Out.CompU;
  i.ModPwm.In.CompV = &i.ModTransAbUvw.Out.CompV;
  i.ModPwm.In.CompW = &i.ModTransAbUvw.Out.CompW;

  // Containers on the empty module, modules bound to their container.
  ModLibSwitch(AsCont(mm), &_AModEmpty);
  mm.Init(&mm);
  _AModul* const models[] = {AsModul(i.ModAsyncModel),  AsModul(i.ModAsyncModelReg),  AsModul(i.ModSyncModel),
                             AsModul(i.ModSyncModelFs), AsModul(i.ModSyncModelFsAlt), AsModul(i.ModUfGenerator),
                             AsModul(i.ModGetParams),   AsModul(i.ModParallelSlave),  AsModul(i.ModSoftKomm),
                             AsModul(i.ModOpenLoop)};
  for (_AModul* m : models) {
    // The container is entered before Init is called, so an Init that goes through its container
    // finds it set.
    m->Container = AsCont(mm);
    m->Init(m);
  }
  ModLibSwitch(AsCont(cs), &_AModEmpty);
  cs.Init(&cs);
  i.ModStromregler.Container = &cs;
  i.ModStromregler.Init(&i.ModStromregler);
  i.ModUNull.Container = &cs;
  i.ModUNull.Init(&i.ModUNull);
}

void SysMstUpDate(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  i.CMotorMod.Reset(&i.CMotorMod);
  SysMstModelsUpDate(i);

  i.ModTransIn.Const.Fakt1 = stSysMst.swFakt1;
  i.ModTransIn.Const.Fakt2 = stSysMst.swFakt2;
  // 0.75 in Q15. TransInStep doubles the product, so Ialpha is 1.5 times Iu.
  i.ModTransIn.Const.Fakt3 = 24576;
  i.ModTransIn.Const.IdIqFilt = stSysMst.swIdIqFilt;
  i.ModTransIn.Loc = {};
  i.CStromregler.Reset(&i.CStromregler);
  i.ModUNull.Const.Ku = 200;
  i.ModUNull.Const.Kv = 200;
  i.ModUNull.Const.Kw = 200;
  i.ModTransDqAb.Const.KFilt = 1024;
  i.ModTransDqAb.Loc = {};
  i.ModZkAdp.Const.Umax = stSysMst.uwUmax;
  i.ModZkAdp.Const.Id32953 = stSysMst.uwId32953;
  _AMod_ZkAdaption_Reset(i.ModZkAdp);
  i.ModTransAbUvw.Const.Fakt1 = 28378;  // sqrt(3)/2 in Q15
  i.ModTransAbUvw.Const.Fakt2 = 16384;
  i.ModPwm.Const.RichtNeg = stSysMst.swMotorRicht;
  _AMod_SvPwm_Reset(i.ModPwm);
}

SGN16 SysMstContTo(SGN16 Inst, SGN16 c) {
  // An index outside the table is treated like a spare row.
  if (Inst != 0 || c < 0 || c >= kSysMstContRows) return -1;
  return ModLibContTo(SysMstContList[Inst][c]);
}

// Loads only the voltage-controller gains of the three models that have them. No state is reset,
// unlike in SysMstUpDate, so integrators keep their values when the gains change.
void SysMst_TaskMotorModTemp(SGN16 Inst) {
  SysMstItems& i = *ISysMst[Inst];
  i.ModSyncModelFs.Const.KpU = stSysMst.uwKpU;
  i.ModSyncModelFs.Const.KiU = stSysMst.uwKiU;
  i.ModSyncModelFsAlt.Const.KpU = stSysMst.uwKpU;
  i.ModSyncModelFsAlt.Const.KiU = stSysMst.uwKiU;
  i.ModAsyncModelReg.Const.KpU = stSysMst.uwKpU;
  i.ModAsyncModelReg.Const.KiU = stSysMst.uwKiU;
}

}  // namespace ctlfw
