// chain-bench: the default board with the control chain closed on the plant
// (the drive's board-test rig): boots, runs the drive initialisation, then
// a speed step to half the nominal speed and back through zero (speed mode)
// or a move of two turns forth and back with a setpoint every ms (position
// mode, then 100 ms standing) for a span of virtual time; or, with the
// pulses off, the shaft held by the plant on a speed ramp from 0 to 1000 rpm
// over the span and 100 ms at that speed (ramp mode, the encoder
// evaluation against the true shaft); or a load cycle against a load torque
// at standstill and at 1000 rpm (thermal mode, a CSV row every 10 ms: ctlfw's
// junction model ID 34215 and heat sink ID 33116 beside the board's hottest
// junction and heat sink). Prints the slice entries of the phase.
// tools/bench_ctl_chain.sh runs it under callgrind (one dump per phase) and
// reports host instructions per 125 us and 250 us slice body, per
// InitAntrieb run and per 62.5 us encoder evaluation; tools/chain_plot draws
// the CSV it writes (one row every 250 us) into docs/.
//   chain-bench speed|position|ramp|thermal [ms of operation] [CSV file] [resolver|sincos]
#include <valgrind/callgrind.h>
#include "sim/report/probe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "Encoder/src/Geber.h"
#include "Global/System/Modules/SysCopy.h"
#include "src/Bav.h"
#include "src/Parameter.h"
#include "src/Temperature.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/bench/bench_args.h"
#include "tests/board_drive/drive_rig.h"

namespace {

using board_drive::kAmpsPerUnit;
using board_drive::kRpmUnit;

struct Counts {
  unsigned long long s62 = 0, s125 = 0, s250 = 0, s1ms = 0;
};

Counts Now(const sim::Board& b) {
  const auto& c = b.stm->cpu;
  return {c.Entries(stm32f4::TIM3_IRQn), c.Entries(stm32f4::EXTI1_IRQn), c.Entries(stm32f4::EXTI2_IRQn),
          c.Entries(stm32f4::EXTI3_IRQn)};
}

constexpr double kDegPerCount = 360.0 / 65536.0;

enum class Mode { Speed, Position, Ramp, Thermal };

// An angle difference of 65536 per turn into -32768..32768.
double Wrap(double d) {
  const double m = std::fmod(d, 65536.0);
  return m > 32768 ? m - 65536 : (m < -32768 ? m + 65536 : m);
}
double Turn(double a) { return std::fmod(std::fmod(a, 65536.0) + 65536.0, 65536.0); }

class Bench {
 public:
  Bench(Mode mode, const char* csvPath) : m_mode(mode) {
    if (csvPath != nullptr) m_csv = std::fopen(csvPath, "w");
    if (m_csv != nullptr) {
      std::fputs(mode == Mode::Position ? "t_us,x_ref_deg,x_deg,lag_inc,speed_rpm,iq_ref_A,iq_A\n"
                 : mode == Mode::Thermal
                     ? "t_us,id34215_C,board_junction_C,id33116_C,board_heat_sink_C,speed_rpm,iq_A\n"
                 : mode == Mode::Ramp
                     ? "t_us,angle_true_deg,angle_evaluated_deg,angle_error_units,speed_true_rpm,speed_evaluated_rpm\n"
                     : "t_us,speed_ref_rpm,speed_rpm,iq_ref_A,iq_A,id_A,iq_limit_A\n",
                 m_csv);
    }
  }
  ~Bench() {
    if (m_csv != nullptr) std::fclose(m_csv);
  }
  // Runs the board for a span, a CSV row every 250 us (10 ms in thermal mode).
  void Run(double seconds) {
    const double row = m_mode == Mode::Thermal ? 10e-3 : 250e-6;
    for (int k = 0; k < static_cast<int>(std::lround(seconds / row)); ++k) {
      rig.Run(row);
      Row();
    }
  }
  board_drive::DriveRig rig;

 private:
  void Row() {
    if (m_csv == nullptr) return;
    const double now = static_cast<double>(rig.board->Now()) / static_cast<double>(sim::kTicksPerSecond) * 1e6;
    if (m_t0 < 0) m_t0 = now;
    const double t = now - m_t0;
    const auto& mst = sim::probe::ctl::SysMst[0].Out;
    if (m_mode == Mode::Thermal) {
      const sim::ThermalModel& th = rig.board->thermal;
      std::fprintf(m_csv, "%.1f,%.1f,%.2f,%.1f,%.2f,%.1f,%.1f\n", t, ctlfw::FormalPar.swId34215 / 10.0,
                   th.HottestJunction(), sim::probe::ctl::TemperatureGl.swTempItk / 10.0, th.HeatSink(), rig.PlantRpm(),
                   mst.IqIst * kAmpsPerUnit);
    } else if (m_mode == Mode::Ramp) {
      // The evaluated angle against the shaft at the sample the slice read,
      // less the constant between them at the first row.
      const sim::Board& b = *rig.board;
      const sim::Board::EncoderSample& smp = b.EncoderSliceSample();
      const double truth = Turn(sim::probe::ctl::stSysMst.swMotorRicht * b.EncoderTrueAngleUnits(smp));
      const double evaluated = sim::probe::ctl::stEncConfigData_Kom.pEncBaseData->uwKomm;
      if (!m_angleOffsetSet) {
        m_angleOffset = Wrap(evaluated - truth);
        m_angleOffsetSet = true;
      }
      std::fprintf(m_csv, "%.1f,%.2f,%.2f,%.1f,%.2f,%.2f\n", t, truth * kDegPerCount,
                   Turn(evaluated - m_angleOffset) * kDegPerCount, Wrap(evaluated - truth - m_angleOffset),
                   smp.omega * 60.0 / (2 * M_PI), sim::probe::ctl::stGlobDat.slNist[0] * kRpmUnit);
    } else if (m_mode == Mode::Position) {
      std::fprintf(m_csv, "%.1f,%.3f,%.3f,%d,%.2f,%.2f,%.2f\n", t,
                   static_cast<double>(rig.positionSetpoint - m_x0) * kDegPerCount,
                   static_cast<double>(sim::probe::ctl::SysLiwBildung[0].Out.Xi - m_x0) * kDegPerCount,
                   static_cast<int>(sim::probe::ctl::SysLageregler[0].Out.LrDiffReal), rig.PlantRpm(),
                   mst.IqSollBeg * kAmpsPerUnit, mst.IqIst * kAmpsPerUnit);
    } else {
      std::fprintf(m_csv, "%.1f,%.1f,%.2f,%.2f,%.2f,%.2f,%.2f\n", t, rig.speedSetpoint * kRpmUnit, rig.PlantRpm(),
                   mst.IqSollBeg * kAmpsPerUnit, mst.IqIst * kAmpsPerUnit, mst.IdIst * kAmpsPerUnit,
                   sim::probe::ctl::SysMBeg[0].Out.MBegP * kAmpsPerUnit);
    }
  }

 public:
  SGN32 m_x0 = 0;

 private:
  Mode m_mode;
  bool m_angleOffsetSet = false;
  double m_angleOffset = 0;
  std::FILE* m_csv = nullptr;
  double m_t0 = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "speed";
  const Mode mode = std::strcmp(name, "position") == 0  ? Mode::Position
                    : std::strcmp(name, "ramp") == 0    ? Mode::Ramp
                    : std::strcmp(name, "thermal") == 0 ? Mode::Thermal
                                                        : Mode::Speed;
  const bool position = mode == Mode::Position;
  const double ms = sim::BenchArg(argc, argv, 2, 400.0, 10.0, 1e6);
  const bool sincos = argc > 4 && std::strcmp(argv[4], "sincos") == 0;
  if (argc > 4 && !sincos && std::strcmp(argv[4], "resolver") != 0) {
    std::fprintf(stderr, "chain-bench: encoder %s is neither resolver nor sincos\n", argv[4]);
    return 2;
  }
  Bench b(mode, argc > 3 && argv[3][0] != 0 ? argv[3] : nullptr);
  if (sincos) {
    // The sin/cos encoder as the board tests set it: 2048 periods, 1:1 on the motor.
    b.rig.config.encoder.kind = sim::EncoderKind::SinCos;
    constexpr std::uint32_t P = 32768;
    b.rig.extraRows = {{P + 185, 0x0010, "synchronous motor, sin/cos encoder"},
                       {P + 8, 2048, "sine periods"},
                       {P + 192, 1, "encoder gear in"},
                       {P + 193, 1, "encoder gear out"}};
  }
  CALLGRIND_ZERO_STATS;
  if (!b.rig.Boot()) {
    std::fprintf(stderr, "chain-bench: the drive initialisation did not end\n");
    return 1;
  }
  CALLGRIND_DUMP_STATS_AT("boot");
  std::printf("boot InitAntrieb runs 1\n");
  if (position) {
    b.rig.SelectMode(1);
    b.rig.UseSetpointGenerator();
    b.m_x0 = sim::probe::ctl::SysLiwBildung[0].Out.Xi;
    b.rig.SetPosition(b.m_x0);
  }
  if (mode != Mode::Ramp && !b.rig.Enable()) {
    std::fprintf(stderr, "chain-bench: no enable\n");
    return 1;
  }
  if (mode == Mode::Ramp) b.rig.board->plant.HoldSpeed(true, 0.0);
  b.Run(0.02);
  CALLGRIND_ZERO_STATS;
  const Counts c0 = Now(*b.rig.board);
  const int steps = static_cast<int>(ms);
  if (mode == Mode::Ramp) {
    // 0 -> 1000 rpm over the span, the speed set every 250 us, then 100 ms at 1000 rpm.
    constexpr double kTop = 1000.0 * 2 * M_PI / 60.0;
    const int rows = static_cast<int>(std::lround(ms * 4));
    for (int k = 1; k <= rows; ++k) {
      b.rig.board->plant.HoldSpeed(true, kTop * k / rows);
      b.Run(250e-6);
    }
    b.Run(0.1);
  } else if (mode == Mode::Thermal) {
    // The load at 100 %, 50 % and 0 % of 150 A, at standstill and at
    // 1000 rpm, each an eighth of the span.
    const sim::PmsmParams& m = b.rig.board->plant.Params().pmsm;
    const double ampsToNm = 1.5 * m.polePairs * m.flux;
    constexpr double kCycle[][2] = {{0, 1.0}, {0, 0.5}, {0, 0}, {1000, 1.0}, {1000, 0.5}, {1000, 0}, {0, 1.0}, {0, 0}};
    for (const auto& c : kCycle) {
      b.rig.SetSpeed(static_cast<SGN32>(std::lround(c[0] / kRpmUnit)));
      b.rig.board->plant.SetLoadTorque(ampsToNm * 150.0 * c[1]);
      b.Run(ms * 1e-3 / 8);
    }
  } else if (position) {
    // Two turns forth and back, a setpoint every ms (a peak speed of 940 rpm at 400 ms).
    for (int k = 0; k <= steps; ++k) {
      const double s = 0.5 - 0.5 * std::cos(2 * M_PI * k / steps);
      b.rig.SetPosition(b.m_x0 + static_cast<SGN32>(std::lround(2 * 65536.0 * s)));
      b.Run(0.001);
    }
    b.Run(0.1);  // standing at the end
  } else {
    b.rig.SetSpeed(static_cast<SGN32>(board_drive::kNominalRpm / 2 / kRpmUnit));
    b.Run(ms * 0.5e-3);
    b.rig.SetSpeed(static_cast<SGN32>(-board_drive::kNominalRpm / 2 / kRpmUnit));
    b.Run(ms * 0.5e-3);
  }
  CALLGRIND_DUMP_STATS_AT("operation");
  const Counts c1 = Now(*b.rig.board);
  std::printf("%s slices62us %llu slices125us %llu slices250us %llu slices1ms %llu\n", name, c1.s62 - c0.s62,
              c1.s125 - c0.s125, c1.s250 - c0.s250, c1.s1ms - c0.s1ms);
  std::printf("plant %.0f rpm\n", b.rig.PlantRpm());
  std::fflush(stdout);
  b.~Bench();  // closes the CSV
  std::_Exit(0);
}
