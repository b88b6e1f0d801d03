// The 62.5 us control system against the plant.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "ControlMod/src/SysIRegler.h"
#include "ControlMod/src/SysMst.h"
#include "ControlMod/src/SysStromregler.h"
#include "harness.h"

using namespace ctlfw;
using harness::Harness;
using harness::Options;

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

// The same control law in floating point on a plant of its own: sampled
// currents, Park at the encoder angle, the PI with clamped integrator and the
// two-sample setpoint mean, inverse Park 1.5 steps ahead, min-max zero
// sequence, compare values applied one step later.
class FloatReference {
 public:
  FloatReference(const Options& o, harness::PiGains g) : plant(o.plant) {
    plant.SetDcVoltage(o.udc);
    plant.SetMainOutputEnable(true);
    const double conv = harness::kIRef / 16384.0 / (harness::kUNom / 32768.0);
    kp = g.kp / 256.0 / conv;
    kiStep = g.ki / 2048.0 / conv;
  }

  void Step(double iqRef) {
    const int pp = plant.Params().pmsm.polePairs;
    double i[3];
    for (int k = 0; k < 3; ++k) i[k] = (plant.SensorCounts(k) - 2048.0) / 5.12;
    const double enc = std::lround(plant.ThetaMech() / (2 * M_PI) * 65536.0) & 0xFFFF;
    const double th = pp * enc / 65536.0 * 2 * M_PI;
    const double dth = std::remainder(th - lastTh, 2 * M_PI);
    lastTh = th;
    const double ia = i[0], ib = (i[0] + 2 * i[1]) / kSqrt3;
    const double id = ia * std::cos(th) + ib * std::sin(th);
    const double iq = -ia * std::sin(th) + ib * std::cos(th);
    const double ref = 0.5 * (lastRef + iqRef);
    lastRef = iqRef;
    const double g = plant.Udc() / kSqrt3;
    // Back-EMF feed-forward from the electrical frequency filtered by 1/16.
    freq += (dth - freq) / 16.0;
    const double emf = freq / harness::kTs * plant.Params().pmsm.flux;
    const double ud = Pi(0.0 - id, 0.0, intD, g);
    const double uq = Pi(ref - iq, emf, intQ, g);
    const double tho = th + 1.5 * dth;
    const double ua = std::cos(tho) * ud - std::sin(tho) * uq;
    const double ubeta = std::cos(tho) * uq + std::sin(tho) * ud;
    const double v[3] = {ua, -0.5 * ua + kSqrt3 / 2 * ubeta, -0.5 * ua - kSqrt3 / 2 * ubeta};
    const double o = (std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]})) / 2;
    std::uint32_t c[3];
    for (int k = 0; k < 3; ++k) {
      const double duty = std::clamp(0.5 + (v[k] - o) / plant.Udc(), 0.0, 1.0);
      c[k] = static_cast<std::uint32_t>(std::lround((1 - duty) * plant.Params().inv.arr));
    }
    plant.SetCompare(pending[0], pending[1], pending[2]);
    plant.StepHalfPeriod();
    pending = {c[0], c[1], c[2]};
  }

  sim::Plant plant;

 private:
  double Pi(double e, double add, double& integ, double g) {
    integ = std::clamp(integ + kiStep * e, -g, g);
    return std::clamp(add + kp * e + integ, -g, g);
  }
  double kp = 0, kiStep = 0;
  double intD = 0, intQ = 0, lastRef = 0, lastTh = 0, freq = 0;
  std::array<std::uint32_t, 3> pending{5250, 5250, 5250};
};

TEST(Harness, IqStepFollowsTheFloatReference) {
  Options o;
  o.mode = harness::Mode::Sync;
  Harness h(o);
  FloatReference ref(o, harness::CurrentGains(o.plant.pmsm.lq, o.plant.pmsm.rs, o.wc));
  const double w = 60.0;  // rad/s on the dynamometer
  h.plant.HoldSpeed(true, w);
  ref.plant.HoldSpeed(true, w);
  if (const char* csv = std::getenv("DRIVE_IQ_STEP_CSV"))
    h.RecordCsv(csv, "iq_ref,iq,id,iq_plant,id_plant,uq,ud,iu,iv,iw");
  h.Enable();
  for (int k = 0; k < 320; ++k) {
    h.Step();
    ref.Step(0.0);
  }
  const double step = 100.0;  // A
  h.SetIq(step);
  double worst = 0.0, idWorst = 0.0;
  for (int k = 0; k < 320; ++k) {  // 20 ms
    h.Step();
    ref.Step(step);  // 100 A is exactly 4096 current units
    worst = std::max(worst, std::abs(h.plant.Iq() - ref.plant.Iq()));
    idWorst = std::max(idWorst, std::abs(h.plant.Id()));
  }
  EXPECT_LT(worst, 0.04 * step);
  EXPECT_NEAR(h.plant.Iq(), step, 0.02 * step);
  EXPECT_LT(idWorst, 0.12 * step);
  // The step settles within a few time constants of the loop (1/wc = 0.2 ms).
  EXPECT_NEAR(h.Iq(), step, 2.0);
}

Harness* g_preempt = nullptr;
void StepInsideSwitch(void* me) {
  g_preempt->Step();  // the container's step is empty here: the model outputs hold
  _AMod_SyncModelFsNeu_Entry(me);
}

TEST(Harness, ContainerSwitchDuringOperationLeavesNoGap) {
  Options o;
  Harness h(o);
  h.plant.HoldSpeed(true, 80.0);
  h.Enable();
  h.SetIq(120.0);
  h.Run(0.02);
  std::vector<double> iq;
  std::vector<std::array<double, 3>> ccr;
  for (int k = 0; k < 200 && iq.size() < 200; ++k) {
    if (k == 100) {
      // The motor model to its field-weakening variant while the loop runs:
      // the new model takes over the encoder angle first, and the 62.5 us
      // step pre-empts the switch while the container is between modules.
      stSysMst.uwWinkel = h.kwinkel;
      SysMst_TaskSyncModelFSTemp2(0);
      g_preempt = &h;
      const PF_MODFUNC entry = ISysMst_0.ModSyncModelFs.Entry;
      ISysMst_0.ModSyncModelFs.Entry = StepInsideSwitch;
      EXPECT_EQ(SysMstContTo(0, SysMst_CMotorMod_ModSyncModelFs), 0);
      ISysMst_0.ModSyncModelFs.Entry = entry;
      iq.push_back(h.plant.Iq());
      ccr.push_back(
          {double(ISysMst_0.ModPwm.Out.Ccr1), double(ISysMst_0.ModPwm.Out.Ccr2), double(ISysMst_0.ModPwm.Out.Ccr3)});
    }
    h.Step();
    iq.push_back(h.plant.Iq());
    ccr.push_back(
        {double(ISysMst_0.ModPwm.Out.Ccr1), double(ISysMst_0.ModPwm.Out.Ccr2), double(ISysMst_0.ModPwm.Out.Ccr3)});
  }
  // Across the switch the current and the compare values move no more than
  // in the steps before it, and no step falls back to zero voltage.
  auto delta = [&](std::size_t from, std::size_t to, double& di, double& dc) {
    di = dc = 0;
    for (std::size_t k = from; k < to; ++k) {
      di = std::max(di, std::abs(iq[k] - iq[k - 1]));
      for (int c = 0; c < 3; ++c) dc = std::max(dc, std::abs(ccr[k][c] - ccr[k - 1][c]));
      EXPECT_FALSE(ccr[k][0] == 5250 && ccr[k][1] == 5250 && ccr[k][2] == 5250) << k;
    }
  };
  double diBefore, dcBefore, diAt, dcAt;
  delta(1, 100, diBefore, dcBefore);
  delta(100, 110, diAt, dcAt);
  // One step with the held angle costs about one extra angle increment; a
  // gap (zero voltage for a step) would swing the compares by thousands.
  EXPECT_LE(diAt, diBefore + 1.5);
  EXPECT_LE(dcAt, dcBefore + 250);
  EXPECT_EQ(ISysMst_0.CMotorMod.ActualModul, AsModul(ISysMst_0.ModSyncModelFs));
  EXPECT_NEAR(iq.back(), 120.0, 3.0);
}

TEST(Harness, FieldWeakeningDrivesIdNegativeAboveBaseSpeed) {
  Options o;
  o.mode = harness::Mode::SyncFieldWeakening;
  o.udc = 300.0;  // base speed near 3000 rpm
  struct Row {
    double rpm;
    bool above;
  };
  for (const Row& r : {Row{1000, false}, Row{4300, true}}) {
    SCOPED_TRACE(r.rpm);
    Harness h(o);
    h.plant.HoldSpeed(true, r.rpm * 2 * M_PI / 60.0);
    h.Enable();
    h.SetIq(50.0);
    h.Run(0.2);
    EXPECT_NEAR(h.Iq(), 50.0, 3.0);
    if (r.above) {
      EXPECT_LT(h.Id(), -40.0);
      // The voltage controller holds |U| at the limit less the reserve.
      EXPECT_NEAR(h.VoltageMagnitude(), h.VoltageLimit() - stSysMst.uwSpgRes, 0.03 * h.VoltageLimit());
    } else {
      EXPECT_NEAR(h.Id(), 0.0, 3.0);
      EXPECT_LT(h.VoltageMagnitude(), 0.6 * h.VoltageLimit());
    }
  }
}

TEST(Harness, UfTurnsTheAsynchronousMotorAtTheCommandedFrequency) {
  Options o;
  o.mode = harness::Mode::Uf;
  o.plant.kind = sim::MotorKind::Induction;
  o.plant.mech.coulomb = 0.5;
  Harness h(o);
  const int inc = 80;  // angle units per step: 19.53 Hz electrical
  h.SetSpeedCommand(inc * 32768);
  h.Enable();
  h.Run(3.5);
  double mean = 0;
  const int n = 8000;  // the last half second
  for (int k = 0; k < n; ++k) {
    h.Step();
    mean += h.plant.OmegaMech() / n;
  }
  const double fe = inc / 65536.0 / harness::kTs;
  const double sync = 2 * M_PI * fe / o.plant.im.polePairs;
  // The rotor runs just below the field by the slip its friction needs.
  EXPECT_GT(mean, 0.95 * sync);
  EXPECT_LT(mean, 1.002 * sync);
  EXPECT_GT(h.plant.RotorFlux(), 0.05);
}

}  // namespace
