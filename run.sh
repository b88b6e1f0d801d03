#!/usr/bin/env bash
# Builds the optimised simulator and runs the simulated drive.
# All options go to drive-sim (see ./run.sh --help); relative paths in them
# are taken from the folder run.sh is called in. drive-sim's messages go to
# stderr, its report, table and hash to stdout. With DRIVE_SIM set, that
# drive-sim is run and nothing is built.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DRIVE_SIM:-}" ]; then
  "$root/tools/setup.sh" >&2
  log=$(mktemp)
  echo "run.sh: building drive-sim..." >&2
  if ! (cd "$root" && cmake --preset sim && cmake --build --preset sim --target drive-sim) >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed" >&2
    exit 1
  fi
  rm -f "$log"
  DRIVE_SIM=$root/build/sim/sim/drive-sim
fi
exec "$DRIVE_SIM" "$@"
