// sim-bench: how fast the board simulates, in one run: the idle demo board
// (a 62.5 µs interrupt chain on the M4 side, the 250 µs task chain on the
// netX), the default full board (sysfw and ctlfw, the link, the memories
// and the plant, factory-new) and the full board turning the motor (the
// drive's board-test rig: booted and enabled, then at half the nominal
// speed, reversed half-way through the span). For each: simulated seconds
// per wall second, events per virtual second by kind, resumes and fibre
// switches over the span, and the peak memory of the process that ran it
// (each board runs in a child process of its own). The speed is given
// against wall time and against the run's processor time. Run under
// callgrind (tools/bench_callgrind.sh), it also prints the host
// instructions per virtual second of each span, which the machine's load
// does not change: callgrind dumps the span's counts, and with
// SIM_BENCH_CALLGRIND_OUT naming the base of callgrind's output file (its
// --callgrind-out-file being BASE.%p) the bench reads them back.
//
//   sim-bench [demo-seconds [full-seconds [turning-seconds]]]   (defaults 20, 10 and 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/bench/bench_args.h"
#ifdef SIM_BENCH_TURNING
#include "tests/board_drive/drive_rig.h"
#endif

namespace {

// Processor time of this process: on a machine shared with other work the
// wall time says more about the others.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Counts {
  std::uint64_t events = 0, resumes = 0, switches = 0;
  std::vector<std::uint64_t> kinds;
};

Counts Take(const sim::Scheduler& s) {
  Counts c{s.EventsRun(), s.Resumes(), s.Switches(), {}};
  for (const sim::EventKind* k : sim::EventKind::All()) c.kinds.push_back(s.EventsRun(*k));
  return c;
}

// The instructions of callgrind's first dump of this process (the span's,
// the counts zeroed at its start), 0 where it cannot be read.
std::uint64_t DumpedInstructions() {
  const char* base = std::getenv("SIM_BENCH_CALLGRIND_OUT");
  if (!base || !*base) return 0;
  std::ifstream in(std::string(base) + "." + std::to_string(getpid()) + ".1");
  std::string word;
  while (in >> word)
    if (word == "summary:" || word == "totals:") {
      std::uint64_t n = 0;
      if (in >> n) return n;
    }
  return 0;
}

// A board made ready for the span measured, and what runs it for a span
// (and returns a line to print after the figures, or none).
struct Run {
  std::function<sim::Board&()> start;
  std::function<std::string(sim::Board&, double seconds)> span = [](sim::Board& b, double seconds) {
    b.RunFor(sim::Time(seconds * double(sim::kTicksPerSecond)));
    return std::string();
  };
};

void Measure(const char* title, double seconds, const Run& run) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    sim::Board& board = run.start();
    const sim::Scheduler& s = board.sched;
    const Counts before = Take(s);
    const bool counted = RUNNING_ON_VALGRIND != 0;
    if (counted) CALLGRIND_ZERO_STATS;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    const std::string note = run.span(board, seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - c0;
    if (counted) CALLGRIND_DUMP_STATS_AT(title);
    const Counts after = Take(s);
    std::printf("%s: %.1f s virtual in %.3f s wall: %.1f x real time (%.3f s of processor time: %.1f x)\n", title,
                seconds, wall, seconds / wall, cpu, seconds / cpu);
    std::printf(
        "  per virtual second: %.0f events, %.0f resumes of waiting contexts, %.0f fibre switches"
        " (%zu entries queued at the end)\n",
        double(after.events - before.events) / seconds, double(after.resumes - before.resumes) / seconds,
        double(after.switches - before.switches) / seconds, s.QueueLength());
    std::vector<std::pair<std::uint64_t, const char*>> kinds;
    const auto& all = sim::EventKind::All();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::uint64_t n = after.kinds[i] - (i < before.kinds.size() ? before.kinds[i] : 0);
      if (n) kinds.push_back({n, all[i]->Name()});
    }
    std::sort(kinds.rbegin(), kinds.rend());
    for (const auto& [n, name] : kinds) std::printf("    %-24s %10.0f /s\n", name, double(n) / seconds);
    if (!note.empty()) std::printf("  %s\n", note.c_str());
    if (counted) {
      if (const std::uint64_t n = DumpedInstructions())
        std::printf("  host instructions (callgrind): %.1f M per virtual second (%.1f M over the span)\n",
                    double(n) / seconds / 1e6, double(n) / 1e6);
      else
        std::printf("  host instructions (callgrind): in its dump \"%s\"\n", title);
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%s: the run failed\n", title);
    std::exit(1);
  }
  std::printf("  peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
}

Run PoweredOn(const sim::BoardConfig& cfg) {
  return {[cfg]() -> sim::Board& {
    static std::unique_ptr<sim::Board> board;
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    return *board;
  }};
}

#ifdef SIM_BENCH_TURNING
// The rig's board booted, enabled and brought to half the nominal speed;
// the span reverses the setpoint half-way (the current at its limit in both
// ramps).
Run Turning() {
  static board_drive::DriveRig rig;
  constexpr auto kHalf = static_cast<SGN32>(board_drive::kNominalRpm / 2 / board_drive::kRpmUnit);
  Run r;
  r.start = []() -> sim::Board& {
    if (!rig.Boot() || !rig.Enable()) {
      std::printf("full board turning the motor: the drive did not start\n");
      std::_Exit(1);
    }
    rig.SetSpeed(kHalf);
    rig.Run(1.0);
    return *rig.board;
  };
  r.span = [](sim::Board&, double seconds) {
    rig.Run(seconds / 2);
    rig.SetSpeed(-kHalf);
    rig.Run(seconds / 2);
    char line[64];
    std::snprintf(line, sizeof line, "the motor at %.0f rpm at the end of the span", rig.PlantRpm());
    return std::string(line);
  };
  return r;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const double demoSeconds = sim::BenchArg(argc, argv, 1, 20.0, 0.0, 1e6);
  const double fullSeconds = sim::BenchArg(argc, argv, 2, 10.0, 0.0, 1e6);
  const double turningSeconds = sim::BenchArg(argc, argv, 3, 10.0, 0.0, 1e6);
  sim::BoardConfig demo;
  demo.demo = true;
  if (demoSeconds > 0) Measure("idle demo board", demoSeconds, PoweredOn(demo));
  if (fullSeconds > 0) Measure("default full board", fullSeconds, PoweredOn(sim::BoardConfig{}));
#ifdef SIM_BENCH_TURNING
  if (turningSeconds > 0) Measure("full board turning the motor", turningSeconds, Turning());
#else
  if (turningSeconds > 0)
    std::printf("full board turning the motor: not measured (no control firmware in this build)\n");
#endif
  return 0;
}
