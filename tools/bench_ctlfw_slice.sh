#!/usr/bin/env bash
# Host instructions of one 62.5 us slice body of ctlfw (Time62us), counted by
# callgrind over a run of the optimised simulator: once with everything the
# body calls, once without the register layer and the peripheral models it
# reaches (the firmware's own instructions).
set -euo pipefail
cd "$(dirname "$0")/.."
ms=${1:-200}
cmake --preset sim >/dev/null
cmake --build --preset sim --target ctlfw-slice-bench >/dev/null
bin=build/sim/sim/ctlfw-slice-bench
out=$(mktemp -d)
run() {
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.out" --collect-atstart=no \
    --toggle-collect='ctlfw::Time62us()' "${@:2}" "$bin" "$ms" 2>/dev/null | awk '/slices62us/ {print $2}'
}
n=$(run all)
all=$(awk '/^(summary|totals):/ {print $2; exit}' "$out/all.out")
# Inclusive cost of the register layer inside the collected body.
regs=$(callgrind_annotate --auto=no --inclusive=yes "$out/all.out" 2>/dev/null |
  awk '/\/sim\/core\/bus.cpp:platform::HostReg(Read|Write)/ {gsub(",", "", $1); s += $1} END {print s + 0}')
fw=$((all - regs))
echo "ctlfw 62.5 us slice body over $n slices:"
echo "  with register layer and models: $((all / n)) host instructions per slice"
echo "  firmware alone:                 $((fw / n)) host instructions per slice"
echo "  (target budget: 10500 cycles of a 168 MHz core per 62.5 us)"
rm -rf "$out"
