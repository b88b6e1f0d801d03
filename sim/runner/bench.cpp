// sim-bench: how fast the board simulates, in one run: the idle demo board
// (a 62.5 µs interrupt chain on the M4 side, the 250 µs task chain on the
// netX) and the default full board (sysfw and ctlfw, the link, the memories
// and the plant, factory-new). For each: simulated seconds per wall second,
// events per virtual second by kind, resumes and fibre switches, and the
// peak memory of the process that ran it (each board runs in a child
// process of its own). The speed is given against wall time and against the
// run's processor time.
//
//   sim-bench [demo-seconds [full-seconds]]     (defaults 20 and 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/runner/bench_args.h"

namespace {

// Processor time of this process: on a machine shared with other work the
// wall time says more about the others.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void Measure(const char* title, double seconds, const sim::BoardConfig& cfg) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    sim::Board board(cfg);
    board.PowerOn();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    board.RunFor(sim::Time(seconds * double(sim::kTicksPerSecond)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - c0;
    const sim::Scheduler& s = board.sched;
    std::printf("%s: %.1f s virtual in %.3f s wall: %.1f x real time (%.3f s of processor time: %.1f x)\n", title,
                seconds, wall, seconds / wall, cpu, seconds / cpu);
    std::printf(
        "  per virtual second: %.0f events, %.0f resumes of waiting contexts, %.0f fibre switches"
        " (%zu entries queued at the end)\n",
        double(s.EventsRun()) / seconds, double(s.Resumes()) / seconds, double(s.Switches()) / seconds,
        s.QueueLength());
    std::vector<std::pair<std::uint64_t, const char*>> kinds;
    for (const sim::EventKind* k : sim::EventKind::All())
      if (s.EventsRun(*k)) kinds.push_back({s.EventsRun(*k), k->Name()});
    std::sort(kinds.rbegin(), kinds.rend());
    for (const auto& [n, name] : kinds) std::printf("    %-24s %10.0f /s\n", name, double(n) / seconds);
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

}  // namespace

int main(int argc, char** argv) {
  const double demoSeconds = sim::BenchArg(argc, argv, 1, 20.0, 0.0, 1e6);
  const double fullSeconds = sim::BenchArg(argc, argv, 2, 10.0, 0.0, 1e6);
  sim::BoardConfig demo;
  demo.demo = true;
  Measure("idle demo board", demoSeconds, demo);
  if (fullSeconds > 0) Measure("default full board", fullSeconds, sim::BoardConfig{});
  // The current loop does not run on the board yet; once a scenario turns the
  // motor, it is measured here as the third board.
  std::printf("full board turning the motor: not measured (the current loop does not run on the board yet)\n");
  return 0;
}
