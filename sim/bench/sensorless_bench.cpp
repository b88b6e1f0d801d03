// sensorless-bench: board runs of the control chain without an encoder and
// of the commissioning functions (the drive's board-test rig), each writing
// a CSV for tools/sensorless_plot:
//   sync       the synchronous motor from standstill to 1000 rpm without its
//              encoder (ID 32953 0x40): the rotor's and the estimate's
//              electrical angle, the error, the speeds and the observer's
//              open and closed loop, a row every 250 us
//   induction  the induction motor (0x50) through 1000, 2500 and 5000 rpm
//              with a rated load step at 2500 rpm: the plant's and the
//              estimated speed, a row every ms
//   alignment  the run-up's rotor alignment on a sin/cos encoder: the
//              applied and measured angles of the check and the line it
//              fitted, a row per point
//   ident      the inertia's identification (bit 15 of ID 34190) from the
//              default set's start over a minute of speed ramps: the
//              estimate against the plant's inertia, a row every 100 ms
//   tracker    the supply unit's maximum-power tracker for 60 s, then the
//              source's open-circuit voltage 10 % up for 60 s more: the link
//              voltage, the source's power and the tracker's set value, a
//              row every 10 ms
//   sensorless-bench sync|induction|alignment|ident|tracker CSV
#include <cmath>
#include "sim/report/probe.h"
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Encoder/src/SlsAsynchron.h"
#include "Encoder/src/SlsSynchron.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/rigs/default_params.h"
#include "sim/parts/supply_unit.h"
#include "src/Bav.h"
#include "src/MotionUtl.h"
#include "src/Parameter.h"
#include "src/VJasVOS.h"
#include "tests/board_drive/drive_rig.h"

namespace {

using board_drive::kRpmUnit;
constexpr std::uint32_t kP = 32768;  // P-0-n is 32768 + n
constexpr double kTurn = 2 * M_PI;
constexpr double kObsRpm = 16000.0 * 60.0 / (1024.0 * 65536.0);  // the induction observer's speed unit

double Deg(double rad) { return std::fmod(std::fmod(rad, kTurn) + kTurn, kTurn) * 360.0 / kTurn; }
double WrapDeg(double d) { return std::remainder(d, 360.0); }
SGN32 Rpm(double rpm) { return static_cast<SGN32>(std::lround(rpm / kRpmUnit)); }

struct Bench {
  board_drive::DriveRig rig;
  std::FILE* csv = nullptr;
  double t0 = 0;
  double Now() const { return sim::ToSeconds(rig.board->Now()) - t0; }
  // Runs `seconds`, a row every `step` seconds.
  void Run(double seconds, double step, const std::function<void()>& row) {
    for (long k = std::lround(seconds / step); k > 0; --k) {
      rig.Run(step);
      row();
    }
  }
  bool Enable() {
    t0 = sim::ToSeconds(rig.board->Now());
    return rig.Enable();
  }
};

int Fail(const char* what) {
  std::fprintf(stderr, "sensorless-bench: %s\n", what);
  return 1;
}

// From standstill in open loop until the EMF is there, then closed loop.
int Sync(Bench& b) {
  b.rig.extraRows = {{kP + 185, 0x0040, "synchronous motor without encoder"},
                     {kP + 32, 0x43, "speed through the ramp"},
                     {kP + 12, 25000, "ramp up, about 2000 rpm/s"},
                     {kP + 13, 25000, "ramp down"},
                     {392, 2000, "speed feedback averaged over 2 ms"},
                     {kP + 1301, 10000, "starting current 100 A"},
                     {kP + 381, 34000, "saturation current"}};
  if (!b.rig.Boot()) return Fail("the drive initialisation did not end");
  if (!b.Enable()) return Fail("no enable");
  std::fputs("t_us,angle_true_deg,angle_est_deg,error_deg,lag_deg,speed_rpm,speed_ref_rpm,open_loop,closed_loop\n",
             b.csv);
  b.rig.SetSpeed(Rpm(1000));
  const sim::Plant& pl = b.rig.board->plant;
  b.Run(2.5, 250e-6, [&] {
    const UNS16 st = sim::probe::ctl::stSlsGl.uwStatus;
    const double truth = Deg(pl.ThetaElec());
    const double est =
        double(static_cast<UNS16>(sim::probe::ctl::stSls.uwKWinkelEst * sim::probe::ctl::stSls.uwPolPaare)) * 360.0 /
        65536.0;
    // The estimate stands for the rotor a step and a half back.
    const double lag = 1.5 * pl.HalfPeriod() * pl.OmegaMech() * pl.Params().pmsm.polePairs * 360.0 / kTurn;
    std::fprintf(b.csv, "%.1f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f,%d,%d\n", b.Now() * 1e6, truth, est, WrapDeg(est - truth),
                 -lag, b.rig.PlantRpm(), b.rig.speedSetpoint * kRpmUnit, (st & ctlfw::SLS_OPEN_LOOP) != 0 ? 1 : 0,
                 (st & ctlfw::SLS_ACTIVE) != 0 && (st & ctlfw::SLS_OPEN_LOOP) == 0 ? 1 : 0);
  });
  return 0;
}

int Induction(Bench& b) {
  b.rig.config.plant.kind = sim::MotorKind::Induction;
  b.rig.config.plant.im = sim::InductionMotor();
  for (const sim::DefaultParam& d : sim::InductionMotorParameters()) b.rig.extraRows.push_back(d);
  b.rig.extraRows.insert(
      b.rig.extraRows.end(),
      {{kP + 32, 0x43, "speed through the ramp"}, {kP + 12, 25000, "ramp up"}, {kP + 13, 25000, "ramp down"}});
  if (!b.rig.Boot()) return Fail("the drive initialisation did not end");
  // The enable waits for the rotor flux.
  b.t0 = sim::ToSeconds(b.rig.board->Now());
  b.rig.RequestEnable();
  if (!b.rig.board->RunUntil([] { return (sim::probe::ctl::RT_Stat.ulState & Q_RF) != 0; }, sim::Seconds(2)))
    return Fail("no enable");
  std::fputs("t_us,speed_rpm,speed_est_rpm,speed_ref_rpm,load_Nm\n", b.csv);
  sim::Plant& pl = b.rig.board->plant;
  double load = 0;
  const auto row = [&] {
    std::fprintf(b.csv, "%.1f,%.2f,%.2f,%.1f,%.1f\n", b.Now() * 1e6, b.rig.PlantRpm(),
                 sim::probe::ctl::SlsAsyncObsGl.slWmFilt * kObsRpm, b.rig.speedSetpoint * kRpmUnit, load);
  };
  struct Step {
    double rpm, loadNm, seconds;
  };
  constexpr Step steps[] = {{0, 0, 0.2},
                            {1000, 0, 1.5},
                            {2500, 0, 1.5},
                            {2500, sim::kInductionRatedNm, 1.5},
                            {5000, sim::kInductionRatedNm, 2.0},
                            {5000, 0, 1.0},
                            {1000, 0, 2.5}};
  for (const Step& s : steps) {
    b.rig.SetSpeed(Rpm(s.rpm));
    load = s.loadNm;
    pl.SetLoadTorque(load);
    b.Run(s.seconds, 1e-3, row);
  }
  return 0;
}

int Alignment(Bench& b) {
  b.rig.config.encoder.kind = sim::EncoderKind::SinCos;
  b.rig.config.encoder.mountRad = 2.0;
  b.rig.extraRows = {{kP + 185, 0x0010, "synchronous motor, sin/cos encoder"},
                     {kP + 8, 2048, "sine periods"},
                     {kP + 192, 1, "encoder gear in"},
                     {kP + 193, 1, "encoder gear out"},
                     {kP + 1326, 65535, "the current's rise: about 230 ms"},
                     {kP + 1331, 50, "dwell 50 ms"}};
  if (!b.rig.Boot()) return Fail("the drive initialisation did not end");
  sim::Plant& pl = b.rig.board->plant;
  pl.Mech().viscous = 5.0;  // a damped load: the rotor settles in each dwell
  // The shaft turned to 120 degrees electrical by hand.
  const int pairs = pl.Params().pmsm.polePairs;
  const double d = std::remainder(120.0 / 360.0 * kTurn / pairs - pl.ThetaMech(), kTurn / pairs);
  pl.HoldSpeed(true, d / 0.1);
  b.rig.Run(0.1);
  pl.HoldSpeed(false);
  b.rig.Run(0.05);
  b.rig.ForgetCommutation();
  b.rig.RequestEnable();
  if (!b.rig.board->RunUntil([] { return (sim::probe::ctl::RT_Stat.ulState & Q_RF) != 0; }, sim::Seconds(8),
                             sim::Ms(5)))
    return Fail("the alignment did not end");
  b.rig.Run(0.05);
  const ctlfw::ST_SWK_CHECK& c = sim::probe::ctl::stSwkCheck;
  // The points as the check's fit takes them: relative to the first, the
  // measured angle through its 16-bit wrap; the fitted line at each.
  std::fputs("applied_units,measured_units,fit_units,slope,offset,deviation\n", b.csv);
  for (int i = 0; i < 9; ++i) {
    const double x = c.swPhiSoll[i] - c.swPhiSoll[0];
    const double y = static_cast<SGN16>(static_cast<UNS16>(c.uwPhiIst[i] - c.uwPhiIst[0]));
    std::fprintf(b.csv, "%.0f,%.0f,%.2f,%.4f,%.2f,%.2f\n", x, y, c.LinRegM * x + c.LinRegB, c.LinRegM, c.LinRegB,
                 c.LinError);
  }
  std::printf("alignment: slope %.3f offset %.1f deviation %.1f (check %d/%d/%d)\n", c.LinRegM, c.LinRegB, c.LinError,
              c.swIst_m, c.swIst_b, c.swIst_a);
  return 0;
}

int Ident(Bench& b) {
  b.rig.extraRows = {{kP + 32, 0x43, "speed through the ramp"},
                     {kP + 12, 25000, "ramp up"},
                     {kP + 13, 25000, "ramp down"},
                     {kP + 1422, 0x8000, "identify the inertia"},
                     {392, 2000, "speed feedback averaged over 2 ms"}};
  if (!b.rig.Boot()) return Fail("the drive initialisation did not end");
  if (!b.Enable()) return Fail("no enable");
  std::fputs("t_us,inertia_est_kgm2,inertia_plant_kgm2,speed_rpm\n", b.csv);
  const double plant = b.rig.board->plant.Mech().inertia;
  const auto row = [&] {
    std::fprintf(b.csv, "%.1f,%.5f,%.5f,%.1f\n", b.Now() * 1e6, ctlfw::FormalPar.ulId33199 * 1e-7, plant,
                 b.rig.PlantRpm());
  };
  struct Segment {
    double rpm, seconds;
  };
  constexpr Segment cycle[] = {{0, 1.0}, {1500, 2.0}, {300, 1.5}, {-1500, 2.5}, {-300, 1.5}, {0, 1.0}};
  row();
  for (double t = 0; t < 60.0;)
    for (const Segment& s : cycle) {
      b.rig.SetSpeed(Rpm(s.rpm));
      b.Run(s.seconds, 0.1, row);
      t += s.seconds;
    }
  return 0;
}

int Tracker(Bench& b) {
  sim::SupplySource source;
  b.rig.config.plant = sim::SupplyUnitPlant(source);
  for (const sim::DefaultParam& d : sim::SupplyUnitParameters()) b.rig.extraRows.push_back(d);
  b.rig.extraRows.insert(b.rig.extraRows.end(),
                         {{kP + 1, 0, "no magnetising current"}, {kP + 2, 0, "no magnetising current"}});
  if (!b.rig.Boot()) return Fail("the drive initialisation did not end");
  sim::Plant& pl = b.rig.board->plant;
  sim::HoldSupplyMachine(pl);
  if (!b.Enable()) return Fail("no enable");
  std::fputs("t_us,udc_V,source_power_kW,tracker_set_V,open_circuit_V\n", b.csv);
  const auto row = [&] {
    std::fprintf(b.csv, "%.1f,%.2f,%.3f,%.1f,%.0f\n", b.Now() * 1e6, pl.Udc(), source.Power(pl.Udc()) * 1e-3,
                 ctlfw::FormalPar.slId33176 / 10.0, source.openCircuit);
  };
  b.Run(60.0, 0.01, row);
  source.openCircuit *= 1.1;
  sim::SetSourceOpenCircuit(pl, source.openCircuit);
  b.Run(60.0, 0.01, row);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct Mode {
    const char* name;
    int (*run)(Bench&);
  };
  constexpr Mode modes[] = {
      {"sync", Sync}, {"induction", Induction}, {"alignment", Alignment}, {"ident", Ident}, {"tracker", Tracker}};
  const Mode* mode = nullptr;
  for (const Mode& m : modes)
    if (argc == 3 && std::strcmp(argv[1], m.name) == 0) mode = &m;
  if (mode == nullptr) {
    std::fprintf(stderr, "usage: sensorless-bench sync|induction|alignment|ident|tracker CSV\n");
    return 2;
  }
  static Bench b;  // the rig's board stays until the process ends (its contexts never return)
  b.csv = std::fopen(argv[2], "w");
  if (b.csv == nullptr) return Fail("the CSV file cannot be written");
  const int rc = mode->run(b);
  std::fclose(b.csv);
  std::fflush(stdout);
  std::_Exit(rc);
}
