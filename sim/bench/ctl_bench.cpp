// ctl-bench: steps the 62.5 us control system against the plant (the test
// harness's set-up: synchronous model, current loop closed at 100 A on a
// dynamometer) for a number of steps. tools/bench_ctl runs it under callgrind
// and reports host instructions per control-system step.
#include <cstdio>
#include <cstdlib>

#include "tests/ctl/harness.h"
#include "sim/bench/bench_args.h"

int main(int argc, char** argv) {
  const long steps = sim::BenchArg(argc, argv, 1, 16000L, 0L, 1000000000L);
  harness::Options o;
  harness::Harness h(o);
  h.plant.HoldSpeed(true, 300.0);
  h.Enable();
  h.SetIq(100.0);
  for (long k = 0; k < steps; ++k) h.Step();
  std::printf("steps %ld iq %.1f A id %.1f A\n", steps, h.Iq(), h.Id());
  return 0;
}
