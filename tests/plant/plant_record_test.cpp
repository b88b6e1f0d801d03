// The plant against its recording (plant_record.txt): a table of runs
// (the synchronous motor driven, free-wheeling through the diodes with and
// without back-EMF above the link, with its leads cut, with static friction,
// a load and a held shaft; the induction motor driven and coasting, with
// and without remanence; the link precharged, discharged and regenerating),
// each a fixed script of inputs per half period. Every output of every half
// period goes bit for bit into a running hash, and the outputs themselves
// are logged as exact hexadecimal numbers every few half periods. The plant
// may get faster but must give the same numbers. When it changes on purpose,
// record again with DRIVE_RECORD_PLANT=1 and commit the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "recording.h"
#include "sim/plant/plant.h"

namespace sim {
namespace {

#ifndef DRIVE_TESTS_DIR
#error "DRIVE_TESTS_DIR names the tests folder"
#endif
const std::string kRecording = std::string(DRIVE_TESTS_DIR) + "/plant/plant_record.txt";

// Compare values of a voltage vector of amplitude a (counts) turning by
// `turn` of a period per half period.
void Rotate(Plant& p, int n, double a, double turn) {
  constexpr double kTwoPi = 6.283185307179586;
  std::uint32_t c[3];
  for (int k = 0; k < 3; ++k) c[k] = std::uint32_t(std::lround(5250.0 + a * std::sin(kTwoPi * (turn * n - k / 3.0))));
  p.SetCompare(c[0], c[1], c[2]);
}

struct Case {
  const char* name;
  void (*setup)(PlantParams&);
  void (*start)(Plant&);
  void (*step)(Plant&, int n);
  int steps;
};

const Case kCases[] = {
    {"pmsm driven and accelerating, a load stepped", [](PlantParams& p) { p.mech.inertia = 0.002; },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
     },
     [](Plant& p, int n) {
       Rotate(p, n, 1500.0 + n, 0.004 + n * 2e-6);
       if (n == 900) p.SetLoadTorque(40.0);
       if (n == 1500) p.SetLoadTorque(-30.0);
     },
     2000},
    {"pmsm held at speed, gates off with the back-EMF above the link",
     [](PlantParams& p) {
       p.sensors[2] = {4.0, 2100.0};
     },
     [](Plant& p) {
       p.SetSupply(false);
       p.SetDcVoltage(250.0);
       p.HoldSpeed(true, 400.0);
     },
     [](Plant& p, int n) {
       p.SetMainOutputEnable(n % 400 >= 300);
       p.SetGate(n % 700 < 650);
       Rotate(p, n, 800.0, 0.02);
       if (n == 1000) p.SetSupply(true);
       if (n == 1300) p.HoldSpeed(true, -380.0);
     },
     1800},
    {"pmsm at standstill, precharged, then switched on and off", [](PlantParams& p) { p.inv.deadTime = 3e-6; },
     [](Plant& p) { p.SetContactor(false); },
     [](Plant& p, int n) {
       if (n == 600) p.SetContactor(true);
       if (n == 700) p.SetMainOutputEnable(true);
       // Compare values at and beyond the period's ends as well.
       static constexpr std::uint32_t kCcr[] = {0, 5100, 10500, 12000, 5250, 5400};
       p.SetCompare(kCcr[n % 6], kCcr[(n / 7) % 6], kCcr[(n / 13) % 6]);
       if (n == 1200) p.SetMainOutputEnable(false);
     },
     1500},
    {"pmsm with its leads cut and joined again while turning", [](PlantParams& p) { p.mech.coulomb = 2.0; },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
       p.HoldSpeed(true, 150.0);
     },
     [](Plant& p, int n) {
       Rotate(p, n, 1200.0, 0.01);
       p.SetLeadsOpen(n % 500 >= 350);
       if (n == 800) p.HoldSpeed(false);
     },
     1600},
    {"pmsm with static friction, a held and released shaft and an angle set",
     [](PlantParams& p) {
       p.mech.coulomb = 5.0;
       p.mech.viscous = 0.05;
       p.mech.inertia = 0.01;
     },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
     },
     [](Plant& p, int n) {
       Rotate(p, n, 300.0 + 3.0 * (n % 400), 0.003);
       p.SetLoadTorque((n / 200) % 2 ? 4.0 : -60.0);
       if (n == 500) p.SetRotorAngle(6.2);
       if (n == 900) p.HoldSpeed(true, -50.0);
       if (n == 1100) p.HoldSpeed(false);
       if (n == 1400) p.SetRotorAngle(0.0);
     },
     1800},
    {"induction driven with remanence, then coasting with the gates off",
     [](PlantParams& p) {
       p.kind = MotorKind::Induction;
       p.im.remanence = 0.01;
       p.mech.inertia = 0.005;
     },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
     },
     [](Plant& p, int n) {
       Rotate(p, n, 400.0 + 0.5 * n, 0.002 + n * 1e-6);
       if (n == 1400) p.SetMainOutputEnable(false);
       if (n == 1700) p.SetLeadsOpen(true);
       if (n == 1800) p.SetLeadsOpen(false);
     },
     2000},
    {"induction without remanence, magnetised, held, its rotor warmed, gates off",
     [](PlantParams& p) {
       p.kind = MotorKind::Induction;
       p.sensors[0] = {6.0, 1900.0};
     },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
       p.SetCompare(5200, 5275, 5275);
     },
     [](Plant& p, int n) {
       if (n == 600) p.HoldSpeed(true, 30.0);
       if (n == 800) p.Induction().rr *= 1.3;
       if (n == 1000) p.SetMainOutputEnable(false);
       if (n == 1300) {
         p.HoldSpeed(false);
         p.SetSupply(false);
       }
       if (n == 1500) p.DcLink().sourceVoltage = 400.0;
     },
     1700},
    {"pmsm at rest with the gates off: the link settled, loads, angles, leads, friction, the link run down to 0 V",
     [](PlantParams&) {}, [](Plant& p) { p.SetLoadTorque(-0.0); },
     [](Plant& p, int n) {
       if (n == 100) p.SetLoadTorque(0.2);  // within the static friction
       if (n == 150) p.SetCompare(1000, 9000, 5250);
       if (n == 200) p.SetRotorAngle(-0.0);
       if (n == 250) p.SetRotorAngle(7.0);
       if (n == 300) p.SetLeadsOpen(true);
       if (n == 350) p.SetLeadsOpen(false);
       if (n == 400) p.Mech().coulomb = 0.1;  // the load now turns the shaft
       if (n == 500) {
         p.SetLoadTorque(0.0);
         p.HoldSpeed(true, 0.0);
       }
       if (n == 550) p.HoldSpeed(false);
       if (n == 600) {
         p.DcLink().dischargeResistance = 0.01;
         p.SetSupply(false);
       }
       if (n == 700) p.SetSupply(true);
       if (n == 750) p.SetContactor(false);
       if (n == 800) p.SetMainOutputEnable(true);
       if (n == 850) p.SetGate(false);
     },
     900},
    {"induction at rest: magnetised, the gates off, its leads cut while the flux runs down",
     [](PlantParams& p) { p.kind = MotorKind::Induction; },
     [](Plant& p) {
       p.SetDcVoltage(600.0);
       p.SetMainOutputEnable(true);
       p.SetCompare(5200, 5275, 5275);
     },
     [](Plant& p, int n) {
       if (n == 300) p.SetMainOutputEnable(false);
       if (n == 400) p.SetLeadsOpen(true);
       if (n == 900) p.SetLeadsOpen(false);
       if (n == 1000) p.SetCompare(5250, 5250, 5250);
     },
     1200},
};

struct Log {
  std::uint64_t hash = 1469598103934665603ULL;
  void Mix(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (v >> (8 * i)) & 0xFFu;
      hash *= 1099511628211ULL;
    }
  }
  void Mix(double d) {
    std::uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    Mix(v);
  }
};

std::string RunCase(const Case& c) {
  PlantParams params = RacingMotorDefaults();
  c.setup(params);
  Plant p(params);
  c.start(p);
  std::ostringstream out;
  Log log;
  char line[512];
  for (int n = 0; n < c.steps; ++n) {
    c.step(p, n);
    p.StepHalfPeriod();
    const double v[] = {
        p.PhaseCurrent(0), p.PhaseCurrent(1), p.PhaseCurrent(2), p.Udc(), p.DcCurrent(), p.OmegaMech(),
        p.ThetaMech(),     p.ThetaElec(),     p.Torque(),        p.Id(),  p.Iq(),        p.LegVoltage(0),
        p.LegVoltage(1),   p.LegVoltage(2)};
    for (double d : v) log.Mix(d);
    log.Mix(p.RotorFlux());
    log.Mix(p.RotorFluxAngle());
    for (int k = 0; k < 3; ++k) log.Mix(std::uint64_t(p.SensorCounts(k)));
    log.Mix(std::uint64_t(p.Gating()));
    if (n % 50 == 49) {
      std::snprintf(line, sizeof line, "%d %016llx i %a %a %a udc %a idc %a w %a th %a tq %a x %a %a s %u %u %u\n", n,
                    static_cast<unsigned long long>(log.hash), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[8], v[9],
                    v[10], unsigned(p.SensorCounts(0)), unsigned(p.SensorCounts(1)), unsigned(p.SensorCounts(2)));
      out << line;
    }
  }
  return out.str();
}

TEST(PlantRecord, EveryHalfPeriodGivesTheRecordedNumbers) {
  std::ostringstream all;
  for (const Case& c : kCases) all << "case " << c.name << '\n' << RunCase(c);
  ExpectTheRecordedLog(all.str(), kRecording, "DRIVE_RECORD_PLANT", 200);
}

}  // namespace
}  // namespace sim
