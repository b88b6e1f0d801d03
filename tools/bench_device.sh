#!/usr/bin/env bash
# Host instructions of the device checks on the default board, counted by
# callgrind on the optimised 32-bit build (chain-bench: the drive enabled
# in speed mode, a step to half the nominal speed and back): the 1 ms check
# HwCheck1 (with the power stage's junction model: three phases per call)
# and the gate-driver feedback check EfStateCheckFast of every 62.5 us
# slice. "firmware alone" leaves out the simulator's register and
# interrupt-mask layer and the peripheral models it reaches.
# Usage: tools/bench_device.sh [ms of operation, default 400]
set -euo pipefail
cd "$(dirname "$0")/.."
ms=${1:-400}
. tools/bench_callgrind.sh
bench_build sim chain-bench
bin=build/sim/sim/chain-bench

printf '%-18s %8s %14s %14s\n' function calls "instr/call" "firmware alone"
for spec in HwCheck1:slices1ms EfStateCheckFast:slices62us; do
  fn=${spec%%:*}
  bench_collect "$fn" "ctlfw::$fn(*" "$bin" speed "$ms"
  n=$(bench_count "$out/$fn.txt" "${spec#*:}")
  read -r total fw < <(bench_cost "$out/$fn.out.2")
  printf '%-18s %8d %14d %14d\n' "$fn" "$n" $((total / n)) $((fw / n))
done
