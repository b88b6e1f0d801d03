// The plant on its own against closed-form results.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "sim/plant/plant.h"

using sim::Plant;
using sim::PlantParams;

namespace {

PlantParams Stiff() {
  PlantParams p = sim::RacingMotorDefaults();
  p.inv.deadTime = 0.0;
  p.dc.sourceResistance = 1e-4;
  p.dc.capacitance = 10.0;
  return p;
}

struct Bench {
  Plant plant;
  explicit Bench(const PlantParams& p) : plant(p) {
    plant.SetDcVoltage(p.dc.sourceVoltage);
    plant.SetMainOutputEnable(true);
    plant.HoldSpeed(true, 0.0);
  }
  void Run(double seconds) {
    const int n = static_cast<int>(std::lround(seconds / plant.HalfPeriod()));
    for (int k = 0; k < n; ++k) plant.StepHalfPeriod();
  }
  // Phase voltage of leg a against the star point for compare values c.
  double PhaseA(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    const double arr = plant.Params().inv.arr;
    const double da = 1 - a / arr, db = 1 - b / arr, dc = 1 - c / arr;
    return plant.Udc() * (da - (da + db + dc) / 3);
  }
};

TEST(Plant, StatorCurrentRisesWithTheRlTimeConstant) {
  Bench b(Stiff());
  const auto& m = b.plant.Params().pmsm;
  b.plant.SetCompare(5230, 5260, 5260);  // d axis at rotor angle 0
  const double v = b.PhaseA(5230, 5260, 5260);
  const double tau = m.ld / m.rs;
  b.Run(tau);
  EXPECT_NEAR(b.plant.Id(), v / m.rs * (1 - std::exp(-1.0)), 0.005 * v / m.rs);
  EXPECT_NEAR(b.plant.Iq(), 0.0, 0.01);
  b.Run(9 * tau);
  EXPECT_NEAR(b.plant.Id(), v / m.rs, 0.005 * v / m.rs);
  EXPECT_NEAR(b.plant.PhaseCurrent(0), v / m.rs, 0.005 * v / m.rs);
  EXPECT_NEAR(b.plant.PhaseCurrent(1), -0.5 * v / m.rs, 0.005 * v / m.rs);
}

TEST(Plant, ShortCircuitCurrentAtSpeedFollowsTheBackEmf) {
  // Both directions, and a speed whose angle over half a sub-step is beyond
  // the small-angle series (the library's pair then).
  for (const double wm : {200.0, -350.0, 4000.0}) {  // rad/s
    SCOPED_TRACE(wm);
    Bench b(Stiff());
    const auto& m = b.plant.Params().pmsm;
    b.plant.HoldSpeed(true, wm);
    b.plant.SetCompare(5250, 5250, 5250);  // zero voltage: the motor is shorted
    b.Run(0.1);
    const double we = m.polePairs * wm;
    const double den = m.rs * m.rs + we * we * m.ld * m.lq;
    const double id = -we * we * m.flux * m.lq / den;
    const double iq = -we * m.flux * m.rs / den;
    EXPECT_NEAR(b.plant.Id(), id, 0.002 * std::abs(id));
    EXPECT_NEAR(b.plant.Iq(), iq, 0.01 * std::abs(iq) + 0.05);
  }
}

TEST(Plant, TorqueFollowsIqAndAcceleratesTheInertia) {
  PlantParams p = Stiff();
  p.mech.viscous = 0.0;
  p.mech.coulomb = 0.0;
  Bench b(p);
  const auto& m = b.plant.Params().pmsm;
  // q axis at rotor angle 0 is beta: legs b and c apart.
  b.plant.SetCompare(5250, 5230, 5270);
  b.Run(0.1);
  const double iq = b.plant.Iq();
  EXPECT_GT(iq, 50.0);
  EXPECT_NEAR(b.plant.Torque(), 1.5 * m.polePairs * m.flux * iq, 1e-6 * iq + 1e-3);
  const double t = b.plant.Torque();
  b.plant.HoldSpeed(false);
  b.Run(0.002);
  EXPECT_NEAR(b.plant.OmegaMech(), t / p.mech.inertia * 0.002, 0.05 * t / p.mech.inertia * 0.002);
}

TEST(Plant, PrechargeChargesTheLinkThroughItsResistor) {
  PlantParams p = sim::RacingMotorDefaults();
  Plant plant(p);
  plant.SetContactor(false);
  plant.SetMainOutputEnable(false);
  const double rc = (p.dc.sourceResistance + p.dc.prechargeResistance) * p.dc.capacitance;
  const int n = static_cast<int>(std::lround(rc / plant.HalfPeriod()));
  for (int k = 0; k < n; ++k) plant.StepHalfPeriod();
  EXPECT_NEAR(plant.Udc(), p.dc.sourceVoltage * (1 - std::exp(-1.0)), 0.5);
  plant.SetContactor(true);
  for (int k = 0; k < 200; ++k) plant.StepHalfPeriod();
  EXPECT_NEAR(plant.Udc(), p.dc.sourceVoltage, 0.01);
}

TEST(Plant, DeadTimeCostsVoltageAgainstTheCurrent) {
  PlantParams p = Stiff();
  Bench b(p);
  b.plant.SetCompare(5000, 5375, 5375);
  b.Run(0.1);  // a steady positive current in phase a
  ASSERT_GT(b.plant.PhaseCurrent(0), 10.0);
  PlantParams q = p;
  q.inv.deadTime = 1.667e-6;
  Bench d(q);
  d.plant.SetCompare(5000, 5375, 5375);
  d.Run(0.1);
  // Over a whole period the lost volt-seconds are td/T of the link per phase
  // whose sign differs from the others: phase a loses, b and c gain.
  const double t = 2 * q.inv.arr / q.inv.timerClock;
  const double dv = q.dc.sourceVoltage * q.inv.deadTime / t;  // per leg
  const double vA = b.PhaseA(5000, 5375, 5375);
  const double expect = (vA - dv * (1 + 0.5 + 0.5) * 2 / 3) / p.pmsm.rs;
  EXPECT_NEAR(d.plant.PhaseCurrent(0), expect, 0.01 * std::abs(expect));
}

TEST(Plant, GatesOffLetTheCurrentDieAndStayZero) {
  Bench b(Stiff());
  b.plant.SetCompare(5200, 5275, 5275);
  b.Run(0.05);
  ASSERT_GT(b.plant.PhaseCurrent(0), 50.0);
  b.plant.SetGate(false);  // PE2 removes the gate drive
  b.Run(0.01);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b.plant.PhaseCurrent(k), 0.0) << k;
  b.plant.SetGate(true);
  b.plant.SetMainOutputEnable(false);
  b.plant.HoldSpeed(true, 100.0);  // back-EMF well below the link: nothing flows
  b.Run(0.01);
  EXPECT_EQ(b.plant.PhaseCurrent(0), 0.0);
}

TEST(Plant, InductionMotorMagnetisesToLmTimesCurrent) {
  PlantParams p = Stiff();
  p.kind = sim::MotorKind::Induction;
  p.im.rr = 0.2;  // short stator and rotor time constants keep the test quick
  p.im.rs = 0.05;
  Bench b(p);
  b.plant.SetCompare(5240, 5255, 5255);
  const double v = b.PhaseA(5240, 5255, 5255);
  b.Run(1.5);
  const double i = v / p.im.rs;
  EXPECT_NEAR(b.plant.PhaseCurrent(0), i, 0.002 * i);
  EXPECT_NEAR(b.plant.RotorFlux(), p.im.lm * i, 0.002 * p.im.lm * i);
  EXPECT_NEAR(b.plant.Torque(), 0.0, 1e-6);
}

TEST(Plant, InductionMotorTorqueFromSlip) {
  PlantParams p = Stiff();
  p.kind = sim::MotorKind::Induction;
  Bench b(p);
  // Start magnetised and let the shaft run 2 rad/s below a field rotating at
  // 0 (slip on a DC field): steady torque = 1.5 p Lm/Lr psi^2 ws / Rr... seen
  // here through its sign and the rotor-frame balance.
  b.plant.SetCompare(5240, 5255, 5255);
  b.Run(3.0);
  b.plant.HoldSpeed(true, -1.0);
  b.Run(1.0);
  EXPECT_GT(b.plant.Torque(), 0.0);  // the field drags the shaft towards it
}

TEST(Plant, SensorsApplyGainAndOffset) {
  PlantParams p = Stiff();
  p.sensors[1].gain = 5.0;
  p.sensors[1].offset = 2000;
  Bench b(p);
  EXPECT_EQ(b.plant.SensorCounts(0), 2048);
  EXPECT_EQ(b.plant.SensorCounts(1), 2000);
  b.plant.SetCompare(5230, 5260, 5260);
  b.Run(0.1);
  EXPECT_EQ(b.plant.SensorCounts(1), static_cast<std::uint16_t>(std::lround(2000 + 5.0 * b.plant.PhaseCurrent(1))));
}

TEST(Plant, SensorCountsAreRoundedHalfAwayFromZeroAndClamped) {
  // The sensor's offset alone sets the value converted (gain 1, no current).
  const double kValues[] = {-3.0,
                            -0.5,
                            0.0,
                            0.25,
                            std::nextafter(0.5, 0.0),
                            0.5,
                            1.5,
                            2.5,
                            2047.5,
                            2048.0,
                            std::nextafter(2048.5, 0.0),
                            2048.5,
                            4094.0,
                            std::nextafter(4094.5, 0.0),
                            4094.5,
                            4095.0,
                            4095.4,
                            4095.5,
                            5000.0,
                            1e9};
  for (double v : kValues) {
    PlantParams p = Stiff();
    p.sensors[0] = {1.0, v};
    const Plant plant(p);
    const double want = std::min(std::max(std::round(v), 0.0), 4095.0);
    EXPECT_EQ(plant.SensorCounts(0), static_cast<std::uint16_t>(want)) << std::hexfloat << v;
  }
}

}  // namespace
