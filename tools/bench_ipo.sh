#!/usr/bin/env bash
# Host instructions of one cycle of each profile generator (the jerk-limited
# one and the acceleration ramp), counted by callgrind over ipo-bench's moves
# in the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
cmake --preset sim >/dev/null
cmake --build --preset sim --target ipo-bench >/dev/null
bin=build/sim/sim/ipo-bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
counts=$("$bin" "$rounds")
jerk=$(awk '/jerk_cycles/ {print $2}' <<<"$counts")
ramp=$(awk '/ramp_cycles/ {print $2}' <<<"$counts")
cost() {
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.out" --collect-atstart=no \
    --toggle-collect="$2" "$bin" "$rounds" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$out/$1.out"
}
j=$(cost jerk 'sysfw::IpoJerkAction(sysfw::ST_IPO_HANDLE_TYPE*)')
r=$(cost ramp 'sysfw::IntRampAction(sysfw::ST_IPO_HANDLE_TYPE*)')
echo "profile generators, host instructions per cycle (ipo-bench, $rounds rounds):"
echo "  jerk-limited: $((j / jerk)) over $jerk cycles"
echo "  ramp:         $((r / ramp)) over $ramp cycles"
