# What the callgrind benches share (sourced, not run): the optimised build of
# the bench's program, a scratch folder, a run collecting inside one function
# and the readers of its counts.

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
