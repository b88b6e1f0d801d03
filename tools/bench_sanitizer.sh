#!/usr/bin/env bash
# The sanitizer build's board speed: drive-sim over 5 s of the default board
# for each given build folder (default build/test), runs alternating between
# the folders, best user time of ROUNDS (default 3) with the load beside it.
# With --count, also the exact host instructions of its first second under
# callgrind (not affected by the load): valgrind needs the sanitizer runtimes
# linked in, so drive-sim is linked again from the folder's objects that way
# into a scratch folder.
#   tools/bench_sanitizer.sh [--count] [--rounds N] [BUILD_DIR...]
set -euo pipefail
count=0
rounds=3
dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=1 ;;
    --rounds) rounds=$2; shift ;;
    *) dirs+=("$1") ;;
  esac
  shift
done
[ ${#dirs[@]} -gt 0 ] || dirs=(build/test)
for d in "${dirs[@]}"; do
  [ -x "$d/sim/drive-sim" ] || { echo "no $d/sim/drive-sim: build it first (--target drive-sim)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

declare -A times
for ((r = 0; r < rounds; r++)); do
  for d in "${dirs[@]}"; do
    /usr/bin/time -o "$out/t" -f %U "$d/sim/drive-sim" --state '' --seconds 5 >/dev/null 2>&1
    times[$d]="${times[$d]:-} $(tail -1 "$out/t")"
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
for d in "${dirs[@]}"; do
  best=$(tr ' ' '\n' <<<"${times[$d]}" | grep . | sort -n | head -1)
  speed=$(awk -v t="$best" 'BEGIN { printf "%.2f", 5 / t }')
  echo "$d: best ${best} s user = ${speed}x real time (runs:${times[$d]})"
done

if [ $count = 1 ]; then
  for d in "${dirs[@]}"; do
    link=$(cd "$d" && ninja -t commands sim/drive-sim | tail -1)
    bin="$out/drive-sim.$(echo "$d" | tr '/' '_')"
    (cd "$d" && eval "${link/-o sim\/drive-sim/-static-libasan -static-libubsan -o $bin}")
    ir=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bin" --state '' --seconds 1 2>&1 |
      awk '/refs:/ {print $NF}')
    echo "$d: ${ir} host instructions over the first virtual second"
  done
fi
