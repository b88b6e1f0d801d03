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
cmake --preset sim >/dev/null
cmake --build --preset sim --target chain-bench >/dev/null
bin=build/sim/sim/chain-bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# total instructions of a dump and the part in the firmware's own code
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
slices() { awk -v k="$2" '{for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1)}' "$1" | tail -1; }

printf '%-18s %8s %14s %14s\n' function calls "instr/call" "firmware alone"
for spec in HwCheck1:slices1ms EfStateCheckFast:slices62us; do
  fn=${spec%%:*}
  valgrind --tool=callgrind --callgrind-out-file="$out/$fn.out" --collect-atstart=no \
    --toggle-collect="ctlfw::$fn(*" "$bin" speed "$ms" >"$out/$fn.txt" 2>/dev/null
  n=$(slices "$out/$fn.txt" "${spec#*:}")
  read -r total fw < <(cost "$out/$fn.out.2")
  printf '%-18s %8d %14d %14d\n' "$fn" "$n" $((total / n)) $((fw / n))
done
