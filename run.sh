#!/usr/bin/env bash
# Builds the optimised simulator and runs the simulated drive.
# All options go to drive-sim (see ./run.sh --help); relative paths in them
# are taken from the folder run.sh is called in. drive-sim's messages go to
# stderr, its report, table and hash to stdout. With DRIVE_SIM set, that
# drive-sim is run and nothing is built.
# The build also makes the host tools the README names beside drive-sim
# (build/sim/sim/ctl-boot-pty, build/sim/sim/fwcontainer). It configures
# the build folder only when it has none yet or CMakePresets.json is newer
# than its cache: otherwise the build itself reruns CMake where a
# CMakeLists.txt changed, and a run with nothing changed builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DRIVE_SIM:-}" ]; then
  "$root/tools/setup.sh" >&2
  log=$(mktemp)
  echo "run.sh: building drive-sim..." >&2
  build() (
    cd "$root"
    local cache=build/sim/CMakeCache.txt
    if [ ! -f build/sim/build.ninja ] || [ ! -f "$cache" ] || [ CMakePresets.json -nt "$cache" ]; then
      echo "run.sh: configuring build/sim..." >&2
      cmake --preset sim
    fi
    cmake --build --preset sim --target drive-sim ctl-boot-pty fwcontainer
  )
  if ! build >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed" >&2
    exit 1
  fi
  rm -f "$log"
  DRIVE_SIM=$root/build/sim/sim/drive-sim
fi
exec "$DRIVE_SIM" "$@"
