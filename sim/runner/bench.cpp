// sim-bench: simulated seconds per wall second for an idle demo board (a
// 62.5 µs interrupt chain on the M4 side, the 250 µs task chain on the netX).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim/board/board.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  sim::BoardConfig cfg;
  cfg.demo = true;
  sim::Board board(cfg);
  board.PowerOn();
  auto t0 = std::chrono::steady_clock::now();
  board.RunFor(sim::Time(seconds * double(sim::kTicksPerSecond)));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("idle demo board: %.1f s virtual in %.3f s wall: %.1f x real time, %llu events\n", seconds, wall,
              seconds / wall, static_cast<unsigned long long>(board.sched.EventsRun()));
  std::fflush(stdout);
  std::_Exit(0);
}
