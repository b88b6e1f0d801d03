#!/usr/bin/env bash
# Host instructions of the vehicle option's 250 us and 1 ms slices
# (OptDoStep250us, OptDoStep1ms with the CAN layer, built-in description,
# the car's controller sending every 10 ms), counted by callgrind on the
# optimised 32-bit build over the given span from the drive's enable on (the
# whole board, brought up as the car's tools do).
set -euo pipefail
cd "$(dirname "$0")/.."
ms=${1:-2000}
cmake --preset sim >/dev/null
cmake --build --preset sim --target vehicle-bench >/dev/null
for fn in OptDoStep250us OptDoStep1ms; do
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="ctlfw::$fn()" \
    build/sim/sim/vehicle-bench "$ms" >/dev/null 2>&1
  ir=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  rm -f "$out"
  [ "$fn" = OptDoStep250us ] && calls=$((4 * ms)) || calls=$ms
  echo "$fn: $calls calls, host instructions per call: $((ir / calls))"
done
