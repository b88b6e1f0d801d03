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
. tools/bench_callgrind.sh
bench_build sim chain-bench
bin=build/sim/sim/chain-bench

# run MODE FUNCTION [ENCODER]: callgrind collecting inside FUNCTION; stdout of the bench kept
run() { bench_collect "$1-$2" "ctlfw::$2(*" "$bin" "$1" "$ms" "" "${3:-resolver}"; }

printf '%-10s %-21s %8s %14s %14s\n' mode body calls "instr/call" "firmware alone"
for mode in speed position; do
  for fn in Time125us Time250us; do
    run "$mode" "$fn"
    key=$([ "$fn" = Time125us ] && echo slices125us || echo slices250us)
    n=$(bench_count "$out/$mode-$fn.txt" "$key")
    read -r total fw < <(bench_cost "$out/$mode-$fn.out.2")
    printf '%-10s %-21s %8d %14d %14d\n' "$mode" "$fn" "$n" $((total / n)) $((fw / n))
  done
done
run speed InitAntrieb
read -r total fw < <(bench_cost "$out/speed-InitAntrieb.out.1")
printf '%-10s %-21s %8d %14d %14d\n' run-up InitAntrieb 1 "$total" "$fw"
# The encoder evaluation of the 62.5 us slice, once per slice.
for enc in resolver:ResolverAuswertung sincos:SinusgeberAuswertung; do
  for fn in "${enc#*:}" CalcEncData; do
    run ramp "$fn" "${enc%%:*}"
    n=$(bench_count "$out/ramp-$fn.txt" slices62us)
    read -r total fw < <(bench_cost "$out/ramp-$fn.out.2")
    printf '%-10s %-21s %8d %14d %14d\n' "${enc%%:*}" "$fn" "$n" $((total / n)) $((fw / n))
  done
done
echo "(target budget: 10500 cycles of a 168 MHz core per 62.5 us; host x86 instructions are not M4 cycles)"
