#!/usr/bin/env bash
# The sanitizer build's board speed against other builds: for each given build
# folder (default build/sim build/test, the first the reference), drive-sim
# over 5 s of the default board (factory-new, user time to the millisecond:
# the optimised run takes about 0.25 s) and sim-bench's full board turning the
# motor over 5 s (the span's processor time), runs
# alternating between the folders, best of ROUNDS (default 3) with the load
# beside it, and each folder's factor against the first. With --count, also
# the exact host instructions under callgrind (not affected by the load) of
# drive-sim's first virtual second and of sim-bench's turning span per
# virtual second: valgrind needs the sanitizer runtimes linked in, so a
# sanitizer build's programs are linked again from the folder's objects that
# way into a scratch folder.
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
[ ${#dirs[@]} -gt 0 ] || dirs=(build/sim build/test)
for d in "${dirs[@]}"; do
  for t in drive-sim sim-bench; do
    [ -x "$d/sim/$t" ] || { echo "no $d/sim/$t: build it first (--target drive-sim sim-bench)" >&2; exit 1; }
  done
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# best LIST: the smallest of the numbers in LIST.
best() { tr ' ' '\n' <<<"$1" | grep . | sort -n | head -1; }

# user_seconds COMMAND...: the user time of COMMAND in seconds (bash's times,
# to the millisecond; /usr/bin/time gives hundredths).
user_seconds() {
  ("$@" >/dev/null 2>&1 || true; times) | tail -1 | awk '{split($1, a, /[ms]/); printf "%.3f\n", a[1] * 60 + a[2]}'
}

declare -A idle turning
for ((r = 0; r < rounds; r++)); do
  for d in "${dirs[@]}"; do
    idle[$d]="${idle[$d]:-} $(user_seconds "$d/sim/drive-sim" --state '' --seconds 5)"
    t=$("$d/sim/sim-bench" 0 0 5 2>/dev/null | sed -n 's/.*(\([0-9.]*\) s of processor time.*/\1/p')
    turning[$d]="${turning[$d]:-} $t"
  done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
ref=${dirs[0]}
for d in "${dirs[@]}"; do
  i=$(best "${idle[$d]}")
  t=$(best "${turning[$d]}")
  awk -v d="$d" -v i="$i" -v t="$t" -v ri="$(best "${idle[$ref]}")" -v rt="$(best "${turning[$ref]}")" 'BEGIN {
    printf "%s: idle board 5 s: best %.3f s user = %.2fx real time, %.2f times %s\n", d, i, 5 / i, i / ri, "'"$ref"'"
    printf "%s: turning board 5 s: best %.3f s processor = %.2fx real time, %.2f times %s\n", d, t, 5 / t, t / rt, "'"$ref"'" }'
  echo "  (runs idle:${idle[$d]}; turning:${turning[$d]})"
done

if [ $count = 1 ]; then
  for d in "${dirs[@]}"; do
    dir="$out/$(echo "$d" | tr '/' '_')"
    mkdir -p "$dir"
    for t in drive-sim sim-bench; do
      if grep -q -- '-fsanitize=' "$d/build.ninja"; then
        link=$(cd "$d" && ninja -t commands "sim/$t" | tail -1)
        (cd "$d" && eval "${link/-o sim\/$t/-static-libasan -static-libubsan -o $dir/$t}")
      else
        cp "$d/sim/$t" "$dir/$t"
      fi
    done
    ir=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$dir/drive-sim" --state '' --seconds 1 2>&1 |
      awk '/refs:/ {print $NF}')
    tu=$(SIM_BENCH_CALLGRIND_OUT="$dir/b" valgrind --tool=callgrind --callgrind-out-file="$dir/b.%p" \
      "$dir/sim-bench" 0 0 2 2>/dev/null | sed -n 's/.*host instructions (callgrind): \([0-9.]*\) M.*/\1/p')
    ir=${ir//,/}
    [ "$d" = "$ref" ] && { ref_ir=$ir; ref_tu=$tu; }
    awk -v d="$d" -v i="$ir" -v t="$tu" -v ri="$ref_ir" -v rt="$ref_tu" -v r="$ref" 'BEGIN {
      printf "%s: idle board, first virtual second: %.1f M host instructions, %.2f times %s\n", d, i / 1e6, i / ri, r
      printf "%s: turning board: %.1f M host instructions per virtual second, %.2f times %s\n", d, t, t / rt, r }'
  done
fi
