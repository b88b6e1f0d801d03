/*
 * Runs the control system against the simulated plant, one 62.5 us step at a time. The constructor
 * fills the global constant records, points the system inputs at harness variables and selects the
 * modules for the chosen mode; Enable then brings in the current controller. Each step samples the
 * plant into those variables, runs the control system, advances the plant on the previous compare
 * values and keeps the new ones. The control state is global, so a second harness alive at the
 * same time would overwrite the wiring of the first.
 */
#include "harness.h"

#include <algorithm>
#include <cmath>

#include "ControlMod/src/ModuleFunctions.h"
#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysStromregler.h"
#include "src/DcVoltage.h"
#include "src/Parameter.h"

using namespace ctlfw;

namespace harness {

namespace {

constexpr double kIUnit = kIRef / 16384.0;  // A per current unit
constexpr double kUUnit = kUNom / 32768.0;  // V per voltage unit

// Installed as pfPwmCompare; the harness reads the compare values from ModPwm.Out, so nothing has
// to happen here.
void NoTimer(UNS16, UNS16, UNS16) {}

}  // namespace

// The flux times 1.534 rad/s gives volts per frequency unit, then scaled to voltage units with 8
// fraction bits. A flux of 0.1 Vs gives 256 x 1.534 x 0.1 / 0.01831 = 2145. The constructor stores
// the result in 16 bits, enough for about 3 Vs.
double EmkGain(double flux) {
  const double radPerUnit = 2 * M_PI / 65536.0 / kTs;  // electrical rad/s per angle unit and step
  return 256.0 * radPerUnit * flux / kUUnit;
}

// kp carries 8 fraction bits, ki 11 and is per step. With 0.2 mH, 0.05 ohm and wc = 5000, kp is 1
// V/A, so 1.333 x 256 = 341. R/L is 250, so wc/4 = 1250 wins and ki = 1250 x 62.5e-6 x 1.333 x
// 2048 = 213.
PiGains CurrentGains(double l, double r, double wc) {
  const double kp = l * wc;  // V/A
  const double conv = kIUnit / kUUnit;
  // Integrator corner at the motor's R/L, but not below wc/4 so that the
  // dead-time and back-EMF errors are worked off quickly.
  const double corner = std::max(r / l, wc / 4);
  return {static_cast<UNS16>(std::lround(kp * conv * 256.0)),
          static_cast<UNS16>(std::lround(kp * corner * kTs * conv * 2048.0))};
}

namespace {
sim::PlantParams WithLink(const Options& o) {
  sim::PlantParams p = o.plant;
  p.dc.sourceVoltage = o.udc;
  return p;
}
}  // namespace

Harness::Harness(const Options& o) : plant(WithLink(o)) {
  pfPwmCompare = NoTimer;
  const bool pmsm = o.plant.kind == sim::MotorKind::Pmsm;
  const int pp = pmsm ? o.plant.pmsm.polePairs : o.plant.im.polePairs;
  // One gain pair serves both axes, so the magnet motor is tuned on its q inductance and the
  // induction motor on the sum of its stator and rotor values.
  const double l = pmsm ? o.plant.pmsm.lq : o.plant.im.lls + o.plant.im.llr;
  const double r = pmsm ? o.plant.pmsm.rs : o.plant.im.rs + o.plant.im.rr;

  stSysMst = {};
  stSysMst.swFakt1 = 14189;  // standard phase order (RichtNeg -1)
  stSysMst.swFakt2 = 28378;
  stSysMst.swMotorRicht = -1;
  stSysMst.swIdIqFilt = 102;
  stSysMst.uwUmax = 18918;  // the circle inside the hexagon at the nominal link
  // 256 per pole pair, a factor with 8 fraction bits: 4 pole pairs give 1024.
  stSysMst.uwPolFaktor = static_cast<UNS16>(128 * 2 * pp);
  stSysMst.slVorsteuerIn = 0;           // currents and encoder are sampled together
  stSysMst.slVorsteuerOut = 3 * 32768;  // the voltage acts 1.5 steps later on average
  stSysMst.uwIsqNenn = 16384;
  stSysMst.uwKpU = 512;
  stSysMst.uwKiU = 2000;
  stSysMst.uwSpgRes = 1000;  // above the 5 % the q limit keeps below Ulim in this mode
  stSysMst.swIm = -12288;
  stSysMst.swIm1 = 0;
  stSysStromregler = {};
  stSysIRegler = {};
  const PiGains g = CurrentGains(l, r, o.wc);
  stSysIRegler.uwIdKp = g.kp;
  stSysIRegler.uwIdKi = g.ki;
  stSysIRegler.uwIqKp = g.kp;
  stSysIRegler.uwIqKi = g.ki;
  stSysIRegler.uwIqAdpSchwU = 16384;
  // The record was cleared above, so an induction motor keeps a feed-forward gain of zero.
  if (pmsm) stSysIRegler.uwKEmk = static_cast<UNS16>(std::lround(EmkGain(o.plant.pmsm.flux)));
  stSysIRegler.uwIqAdpSchwO = 16384;
  stParameter = {};
  stParameter.uwId34184 = 10;

  auto& in = SysMst[0].In;
  in = {};
  in.DzSoll = &dzSoll;
  in.DzSollRampe = &dzSollRampe;
  in.Schalter = &schalter;
  in.MSoll = &msoll;
  in.IuIst = &iu;
  in.IvIst = &iv;
  in.IwIst = &iw;
  in.IuAdc = &iuAdc;
  in.IvAdc = &ivAdc;
  in.IwAdc = &iwAdc;
  in.KWinkel = &kwinkel;
  in.FluxRef = &fluxRef;
  in.MBegP = &mbegp;
  in.MBegN = &mbegn;
  in.slNist = &nist;
  in.uwDcVolt = &stSysMst.uwDcVolt;
  in.RampStat = &rampStat;
  in.IdAdd = &stSysMst.swIdAdd;
  in.Control = NullIn<UNS32>;
  in.IdSoftKomm = &stSysMst.swIdSoftKomm;
  in.IqSoftKomm = &stSysMst.swIqSoftKomm;
  in.WinkSoftKomm = &stSysMst.uwWinkSoftKomm;
  in.IsdParallel = NullIn<SGN32>;
  in.WinkParallel = NullIn<SGN16>;
  in.Pgt = NullIn<UNS16>;
  in.TestSignalSchalter = &stParameter.uwId34190;

  if (o.mode == Mode::Uf) {
    // Speed unit: 32768 per angle unit and step.
    stSysMst.uwId32953 = 0x20;
    // A command of 80 x 32768 therefore turns the field by 80 angle units per step, 19.5 Hz
    // electrical.
    stSysMst.ulKDzl = 32768;
    stSysMst.uwUMin = 150;
    stSysMst.slKRpmVolt = 17152;
    stSysMst.ulUF_StromReduz = 0xFFFFFFFFu;
  } else {
    stSysMst.uwId32953 = o.mode == Mode::Sync ? 0x10 : 0x30;
  }

  DcVoltPreInit();
  DevicePar.uwId34060[21] = static_cast<UNS16>(2 * kUNom * 10);  // nominal link in 0.1 V, doubled
  DcVoltInit();
  plant.SetDcVoltage(o.udc);
  plant.SetContactor(true);
  plant.SetMainOutputEnable(false);
  DcVoltageStep(static_cast<SGN16>(std::lround(o.udc * 10)));

  InitControlModules();
  switch (o.mode) {
    case Mode::Sync:
      SysMstContTo(0, SysMst_CMotorMod_ModSyncModel);
      SysStromreglerContTo(0, SysStromregler_CIRegler_ModIRegler);
      break;
    case Mode::SyncFieldWeakening:
      SysMstContTo(0, SysMst_CMotorMod_ModSyncModelFs);
      SysStromreglerContTo(0, SysStromregler_CIRegler_ModIRegler);
      break;
    case Mode::Uf:
      SysMstContTo(0, SysMst_CMotorMod_ModUfGenerator);
      SysStromreglerContTo(0, SysStromregler_CIRegler_ModIReglerLeer);
      break;
  }
  SysIReglerContTo(0, SysIRegler_CReglerId_ModReglerId);
  SysIReglerContTo(0, SysIRegler_CReglerIq_ModReglerIq);
  ResetControlModules();
  // Selected last, after the reset, so the harness starts with zero voltage until Enable swaps the
  // controller in.
  SysMstContTo(0, SysMst_CStromregler_ModUNull);

  // The lambdas capture this, and the system inputs point at members, so a harness must stay at
  // its address; its unique_ptr member and declared destructor rule out copies and moves.
  signals.Add("iq", [this] { return Iq(); });
  signals.Add("id", [this] { return Id(); });
  signals.Add("iq_ref", [this] { return SysMst[0].Out.IqSollBeg * kIUnit; });
  signals.Add("id_ref", [this] { return SysMst[0].Out.IsdRef * kIUnit; });
  signals.Add("iq_plant", [this] { return plant.Iq(); });
  signals.Add("id_plant", [this] { return plant.Id(); });
  signals.Add("iu", [this] { return plant.PhaseCurrent(0); });
  signals.Add("iv", [this] { return plant.PhaseCurrent(1); });
  signals.Add("iw", [this] { return plant.PhaseCurrent(2); });
  signals.Add("ud", [this] { return SysMst[0].Out.UdSoll * kUUnit; });
  signals.Add("uq", [this] { return SysMst[0].Out.UqSoll * kUUnit; });
  signals.Add("ulim", [this] { return VoltageLimit() * kUUnit; });
  signals.Add("udc", [this] { return plant.Udc(); });
  signals.Add("speed_rpm", [this] { return plant.OmegaMech() * 60.0 / (2 * M_PI); });
  signals.Add("torque", [this] { return plant.Torque(); });
  signals.Add("ccr1", [this] { return m_ccr[0]; });
  signals.Add("ccr2", [this] { return m_ccr[1]; });
  signals.Add("ccr3", [this] { return m_ccr[2]; });
}

// No system input may keep pointing into a harness that is gone.
Harness::~Harness() {
  SysMst[0].In = {};
  InitControlModules();
}

void Harness::RecordCsv(const std::string& path, const std::string& list) {
  m_csv = std::make_unique<sim::CsvWriter>(path, signals, sim::SplitSignalList(list));
}

// Sets just the enable bit and leaves the other switch bits alone. The power stage comes on last,
// once the controller has replaced the zero-voltage module.
void Harness::Enable() {
  schalter |= Q_RF;
  SysMstContTo(0, SysMst_CStromregler_ModStromregler);
  plant.SetMainOutputEnable(true);
}

void Harness::Disable() {
  schalter &= ~Q_RF;
  SysMstContTo(0, SysMst_CStromregler_ModUNull);
  plant.SetMainOutputEnable(false);
}

double Harness::VoltageMagnitude() const {
  return std::hypot(static_cast<double>(SysMst[0].Out.UdSoll), static_cast<double>(SysMst[0].Out.UqSoll));
}

// The ADC inputs get the raw counts, offset included, while the phase inputs get scaled currents.
// 2560 counts are 512 above the middle, so 512 / 5.12 = 100 A and 100 x 27.31 = 2731 units.
void Harness::Sample() {
  SGN16* phase[3] = {&iu, &iv, &iw};
  SGN16* adc[3] = {&iuAdc, &ivAdc, &iwAdc};
  for (int k = 0; k < 3; ++k) {
    const UNS16 counts = plant.SensorCounts(k);
    *adc[k] = static_cast<SGN16>(counts);
    // Nominal sensor data: the ADC scaling of the drive does not know the errors.
    const double amps = (counts - 2048.0) / 5.12;
    *phase[k] = static_cast<SGN16>(std::lround(amps * kPhaseUnit));
  }
  // The mask wraps the angle to one turn: a value rounding up to 65536 becomes 0, and -1 becomes
  // 65535.
  kwinkel = static_cast<UNS16>(std::lround(plant.ThetaMech() / (2 * M_PI) * 65536.0) & 0xFFFF);
  nist = static_cast<SGN32>(std::lround(plant.OmegaMech() * 1000.0));
}

// The plant must get m_ccr before it is overwritten; passing on the new values at once would
// remove the one-step delay of the loop. The first step applies the initial 5250 on each phase,
// which is zero voltage.
void Harness::Step() {
  Sample();
  // The step number comes from the accumulated time, rounded so that small floating-point errors
  // do not shift it. The link voltage is refreshed on steps 0, 16, 32 and so on, once per
  // millisecond.
  const long n = std::lround(time / kTs);
  if (n % 16 == 0) DcVoltageStep(static_cast<SGN16>(std::lround(plant.Udc() * 10)));
  SysMstDoStep_0();
  plant.SetCompare(m_ccr[0], m_ccr[1], m_ccr[2]);
  plant.StepHalfPeriod();
  m_ccr = {ISysMst_0.ModPwm.Out.Ccr1, ISysMst_0.ModPwm.Out.Ccr2, ISysMst_0.ModPwm.Out.Ccr3};
  // Sampled after the plant has moved: plant signals show the end of this half period, controller
  // currents its start, and ccr1 to ccr3 the values that act in the next one.
  if (m_csv) m_csv->Sample();
  time += kTs;
}

// Rounds to whole steps, so 0.02 s is 320 steps and less than half a step runs none.
void Harness::Run(double seconds) {
  const long n = std::lround(seconds / kTs);
  for (long k = 0; k < n; ++k) Step();
}

}  // namespace harness
