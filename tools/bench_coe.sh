#!/usr/bin/env bash
# A CoE drive's SDO and CiA 402 costs on the optimised 32-bit build:
# the virtual time per expedited upload in PreOp (a local object and a
# database parameter, coe-bench uploads) and the host instructions per step
# of the 1 ms CiA 402 function iStm1ms in Op, enabled in cyclic synchronous
# position on a 600 rpm ramp (coe-bench op under callgrind, only the ramp
# instrumented). Arguments: uploads of each kind (default 200), milliseconds
# of the ramp (default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
ms=${2:-1000}
# COE_BENCH: a coe-bench already built (an optimised build of another preset).
bin=${COE_BENCH:-}
if [ -z "$bin" ]; then
  cmake --preset sim >/dev/null
  cmake --build --preset sim --target coe-bench >/dev/null
  bin=build/sim/sim/coe-bench
fi
"$bin" uploads "$n"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --instr-atstart=no --collect-atstart=no \
  --toggle-collect='sysfw::iStm1ms(void*)' "$bin" op "$ms" >"$out/counts" 2>/dev/null
calls=$(awk '$1 == "stm1ms_calls" {print $2}' "$out/counts")
ir=$(callgrind_annotate "$out/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
echo "iStm1ms (CiA 402, operation enabled, cyclic synchronous position): $((ir / calls)) host instructions per step over $calls steps"
