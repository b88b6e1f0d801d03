// ctlfw-slice-bench: runs ctlfw alone on the board for a span of virtual time
// and prints how many 62.5 us slices ran. Run under callgrind by
// tools/bench_ctlfw_slice.sh, which counts the instructions spent in the
// slice body per slice.
#include <cstdio>
#include <cstdlib>

#include "platform/stm32f4/stm32f4.h"
#include "sim/board/board.h"
#include "sim/bench/bench_args.h"

int main(int argc, char** argv) {
  const double ms = sim::BenchArg(argc, argv, 1, 200.0, 0.0, 1e9);
  sim::BoardConfig cfg;
  cfg.withNetx = false;
  sim::Board board(cfg);
  board.PowerOn();
  board.RunFor(sim::Time(ms * double(sim::kTicksPerMs)));
  std::printf("slices62us %llu\n", static_cast<unsigned long long>(board.stm->cpu.Entries(stm32f4::TIM3_IRQn)));
  std::fflush(stdout);
  std::_Exit(0);
}
