#!/usr/bin/env bash
# What the callgrind benches share (sourced by them): the optimised build of
# the bench's program, a scratch folder, a run collecting inside one function
# and the readers of its counts.
#
# Run, it counts the host instructions per virtual second of the whole board
# (exact, not changed by the machine's load), in the sim preset:
#   - sim-bench's default full board (factory-new, from power-on) and its full
#     board turning the motor (the drive's board-test rig) over their spans,
#     as sim-bench prints them under callgrind;
#   - the default board from a stored state folder over its steady seconds:
#     (drive-sim over 6 s - the same over 2 s) / 4, each from a copy of a
#     folder a 10 s run wrote.
#   tools/bench_callgrind.sh [full-seconds [turning-seconds]]   (defaults 10 and 10)

# bench_build PRESET TARGET: configures and builds the target; $out is a
# scratch folder removed when the script ends.
bench_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --target "$2" >/dev/null
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
}

# bench_collect NAME FUNCTION COMMAND...: COMMAND under callgrind, counting
# only inside FUNCTION (callgrind's name, wildcards allowed); the dumps are
# $out/NAME.out*, the command's output $out/NAME.txt.
bench_collect() {
  local name=$1 fn=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out/$name.out" --collect-atstart=no \
    --toggle-collect="$fn" "$@" >"$out/$name.txt" 2>/dev/null
}

# bench_cost DUMP: the total instructions of a dump and the part spent in
# the firmware's own code (ctlfw, common, the platform layer's inline
# headers, the compiler's and the maths library's helpers), leaving out the
# simulator's models and its register and interrupt-mask layer.
bench_cost() {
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

# bench_count FILE KEY: the last count the bench printed behind KEY.
bench_count() { awk -v k="$2" '{for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1)}' "$1" | tail -1; }

# Run, not sourced: the board's figures.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/.."
  full=${1:-10}
  turning=${2:-10}
  bench_build sim sim-bench
  cmake --build --preset sim --target drive-sim >/dev/null
  SIM_BENCH_CALLGRIND_OUT="$out/bench" valgrind --tool=callgrind --callgrind-out-file="$out/bench.%p" \
    build/sim/sim/sim-bench 0 "$full" "$turning" 2>/dev/null | grep -E '^[a-z]|host instructions'
  build/sim/sim/drive-sim --state "$out/state" --seconds 10 >/dev/null 2>&1
  declare -A ir
  for s in 2 6; do
    rm -rf "$out/run"
    cp -r "$out/state" "$out/run"
    ir[$s]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null build/sim/sim/drive-sim --state "$out/run" \
      --seconds "$s" 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $NF); print $NF}')
  done
  awk -v a="${ir[2]}" -v b="${ir[6]}" 'BEGIN {
    printf "default board from a stored state, steady seconds: %.1f M host instructions per virtual second\n",
      (b - a) / 4 / 1e6 }'
fi
