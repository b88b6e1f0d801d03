// chain-bench: the default board with the control chain closed on the plant
// (the drive's board-test rig): boots, runs the drive initialisation, then
// a speed step to half the nominal speed and back through zero (speed mode)
// or a move of two turns forth and back with a setpoint every ms (position
// mode, then 100 ms standing) for a span of virtual time. Prints the slice
// entries of the phase.
// tools/bench_ctl_chain.sh runs it under callgrind (one dump per phase) and
// reports host instructions per 125 us and 250 us slice body and per
// InitAntrieb run; tools/chain_plot draws the CSV it writes (one row every
// 250 us) into docs/.
//   chain-bench speed|position [ms of operation] [CSV file]
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysLiwBildung.h"
#include "ControlMod/src/SysMBeg.h"
#include "ControlMod/src/SysMst.h"
#include "Global/System/Modules/SysCopy.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/runner/bench_args.h"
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

class Bench {
 public:
  Bench(bool position, const char* csvPath) : m_position(position) {
    if (csvPath != nullptr) m_csv = std::fopen(csvPath, "w");
    if (m_csv != nullptr) {
      std::fputs(position ? "t_us,x_ref_deg,x_deg,lag_inc,speed_rpm,iq_ref_A,iq_A\n"
                          : "t_us,speed_ref_rpm,speed_rpm,iq_ref_A,iq_A,id_A,iq_limit_A\n",
                 m_csv);
    }
  }
  ~Bench() {
    if (m_csv != nullptr) std::fclose(m_csv);
  }
  // Runs the board for a span, a CSV row every 250 us.
  void Run(double seconds) {
    for (int k = 0; k < static_cast<int>(std::lround(seconds / 250e-6)); ++k) {
      rig.Run(250e-6);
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
    const auto& mst = ctlfw::SysMst[0].Out;
    if (m_position) {
      std::fprintf(m_csv, "%.1f,%.3f,%.3f,%d,%.2f,%.2f,%.2f\n", t,
                   static_cast<double>(rig.positionSetpoint - m_x0) * kDegPerCount,
                   static_cast<double>(ctlfw::SysLiwBildung[0].Out.Xi - m_x0) * kDegPerCount,
                   static_cast<int>(ctlfw::SysLageregler[0].Out.LrDiffReal), rig.PlantRpm(),
                   mst.IqSollBeg * kAmpsPerUnit, mst.IqIst * kAmpsPerUnit);
    } else {
      std::fprintf(m_csv, "%.1f,%.1f,%.2f,%.2f,%.2f,%.2f,%.2f\n", t, rig.speedSetpoint * kRpmUnit, rig.PlantRpm(),
                   mst.IqSollBeg * kAmpsPerUnit, mst.IqIst * kAmpsPerUnit, mst.IdIst * kAmpsPerUnit,
                   ctlfw::SysMBeg[0].Out.MBegP * kAmpsPerUnit);
    }
  }

 public:
  SGN32 m_x0 = 0;

 private:
  bool m_position;
  std::FILE* m_csv = nullptr;
  double m_t0 = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const bool position = argc > 1 && std::strcmp(argv[1], "position") == 0;
  const double ms = sim::BenchArg(argc, argv, 2, 400.0, 10.0, 1e6);
  Bench b(position, argc > 3 ? argv[3] : nullptr);
  CALLGRIND_ZERO_STATS;
  if (!b.rig.Boot()) {
    std::fprintf(stderr, "chain-bench: the drive initialisation did not end\n");
    return 1;
  }
  CALLGRIND_DUMP_STATS_AT("boot");
  std::printf("boot InitAntrieb runs 1\n");
  if (position) {
    b.rig.SelectMode(1);
    sysfw::stSyst.stSysCopy.boSWG = 1;
    b.m_x0 = ctlfw::SysLiwBildung[0].Out.Xi;
    b.rig.SetPosition(b.m_x0);
  }
  if (!b.rig.Enable()) {
    std::fprintf(stderr, "chain-bench: no enable\n");
    return 1;
  }
  b.Run(0.02);
  CALLGRIND_ZERO_STATS;
  const Counts c0 = Now(*b.rig.board);
  const int steps = static_cast<int>(ms);
  if (position) {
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
  std::printf("%s slices62us %llu slices125us %llu slices250us %llu slices1ms %llu\n", position ? "position" : "speed",
              c1.s62 - c0.s62, c1.s125 - c0.s125, c1.s250 - c0.s250, c1.s1ms - c0.s1ms);
  std::printf("plant %.0f rpm\n", b.rig.PlantRpm());
  std::fflush(stdout);
  b.~Bench();  // closes the CSV
  std::_Exit(0);
}
