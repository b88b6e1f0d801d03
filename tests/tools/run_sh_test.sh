#!/bin/sh
# run.sh's build step, with a logging stand-in for cmake in a copy of run.sh:
# the first run configures build/sim and builds drive-sim and the host tools,
# a second run with nothing changed only asks the build (which finds nothing
# to do) and does not configure again, a newer CMakePresets.json configures
# again; relative paths stay those of the caller's folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
repo="$dir/repo"
mkdir -p "$repo/tools" "$dir/bin" "$dir/cwd"
cp "$here/../../run.sh" "$repo/run.sh"
cp "$here/../../tools/setup.sh" "$repo/tools/setup.sh"
echo '{}' >"$repo/CMakePresets.json"
log="$dir/log"
cat >"$dir/bin/cmake" <<'X'
#!/bin/sh
echo "cmake $*" >>"$LOG"
case "$1" in
  --preset) mkdir -p build/sim && touch build/sim/build.ninja build/sim/CMakeCache.txt ;;
  --build)
    mkdir -p build/sim/sim
    printf '#!/bin/sh\npwd\necho "drive-sim $*"\n' >build/sim/sim/drive-sim
    chmod +x build/sim/sim/drive-sim ;;
esac
X
# Every package counts as installed for tools/setup.sh.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$dir/bin/dpkg-query"
chmod +x "$dir/bin/cmake" "$dir/bin/dpkg-query"
run() { (cd "$dir/cwd" && LOG=$log PATH="$dir/bin:$PATH" /bin/bash "$repo/run.sh" "$@" 2>/dev/null); }

out=$(run --seconds 1 --csv out.csv)
[ "$(cat "$log")" = "cmake --preset sim
cmake --build --preset sim --target drive-sim ctl-boot-pty fwcontainer" ] || { echo "first run:"; cat "$log"; exit 1; }
[ "$out" = "$dir/cwd
drive-sim --seconds 1 --csv out.csv" ] || { echo "drive-sim run as: $out"; exit 1; }

: >"$log"
run --help >/dev/null
[ "$(cat "$log")" = "cmake --build --preset sim --target drive-sim ctl-boot-pty fwcontainer" ] ||
  { echo "second run with nothing changed:"; cat "$log"; exit 1; }

: >"$log"
touch -d '+1 min' "$repo/CMakePresets.json"
run --help >/dev/null
grep -qx "cmake --preset sim" "$log" || { echo "a newer CMakePresets.json did not configure again:"; cat "$log"; exit 1; }
echo "run.sh: configures once, builds drive-sim and the tools, configures again for new presets"
