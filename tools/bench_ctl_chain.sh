#!/usr/bin/env bash
# Host instructions of the control chain on the default board (chain-bench:
# the drive's board-test rig on the optimised simulator), counted by
# callgrind: per 125 us and 250 us slice body (Time125us, Time250us) in
# operation, speed mode (a step to half the nominal speed and back) and
# position mode (a move of two turns forth and back), and per drive
# initialisation (all InitAntrieb calls of the run-up), and per 62.5 us
# encoder evaluation (the resolver's or the sin/cos encoder's evaluation
# function and CalcEncData, the shaft held on a speed ramp with the pulses
# off). "firmware alone"
# leaves out the simulator's register and interrupt-mask layer and the
# peripheral models it reaches.
# Usage: tools/bench_ctl_chain.sh [ms of operation, default 400]
set -euo pipefail
cd "$(dirname "$0")/.."
ms=${1:-400}
cmake --preset sim >/dev/null
cmake --build --preset sim --target chain-bench >/dev/null
bin=build/sim/sim/chain-bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# total cost of one dump, and the part spent in the firmware's own code
# (ctlfw, common, the platform layer's inline headers, the compiler's and
# the maths library's helpers), leaving out the simulator's models and
# its register and interrupt-mask layer
cost() {
  local total fw
  total=$(awk '/^(summary|totals):/ {print $2; exit}' "$1")
  fw=$(callgrind_annotate --auto=no --threshold=100 "$1" 2>/dev/null | python3 -c '
import re, sys
root = sys.argv[1]
s = 0
for line in sys.stdin:
    m = re.match(r"^\s*([0-9,]+)\s+\(\s*[0-9.]+%\)\s+(\S+)", line)
    if not m or "PROGRAM" in line:
        continue
    f = m.group(2)
    if f.startswith(root + "/"):
        f = f[len(root) + 1:]
    if any(f.startswith(d) for d in ("ctlfw/", "common/", "platform/include/")) or \
            re.search(r"\[[^]]*lib(gcc_s|m)[.-][^]]*\]$", line.rstrip()):
        s += int(m.group(1).replace(",", ""))
print(s)' "$PWD")
  echo "$total $fw"
}
# run MODE FUNCTION [ENCODER]: callgrind collecting inside FUNCTION; stdout of the bench kept
run() {
  valgrind --tool=callgrind --callgrind-out-file="$out/$1-$2.out" --collect-atstart=no \
    --toggle-collect="ctlfw::$2(*" "$bin" "$1" "$ms" "" "${3:-resolver}" >"$out/$1-$2.txt" 2>/dev/null
}
slices() { awk -v k="$2" '{for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1)}' "$1" | tail -1; }

printf '%-10s %-21s %8s %14s %14s\n' mode body calls "instr/call" "firmware alone"
for mode in speed position; do
  for fn in Time125us Time250us; do
    run "$mode" "$fn"
    key=$([ "$fn" = Time125us ] && echo slices125us || echo slices250us)
    n=$(slices "$out/$mode-$fn.txt" "$key")
    read -r total fw < <(cost "$out/$mode-$fn.out.2")
    printf '%-10s %-21s %8d %14d %14d\n' "$mode" "$fn" "$n" $((total / n)) $((fw / n))
  done
done
run speed InitAntrieb
read -r total fw < <(cost "$out/speed-InitAntrieb.out.1")
printf '%-10s %-21s %8d %14d %14d\n' run-up InitAntrieb 1 "$total" "$fw"
# The encoder evaluation of the 62.5 us slice, once per slice.
for enc in resolver:ResolverAuswertung sincos:SinusgeberAuswertung; do
  for fn in "${enc#*:}" CalcEncData; do
    run ramp "$fn" "${enc%%:*}"
    n=$(slices "$out/ramp-$fn.txt" slices62us)
    read -r total fw < <(cost "$out/ramp-$fn.out.2")
    printf '%-10s %-21s %8d %14d %14d\n' "${enc%%:*}" "$fn" "$n" $((total / n)) $((fw / n))
  done
done
echo "(target budget: 10500 cycles of a 168 MHz core per 62.5 us; host x86 instructions are not M4 cycles)"
