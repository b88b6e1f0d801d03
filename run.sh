#!/usr/bin/env bash
# Builds the optimised simulator and runs the simulated drive.
# All options go to drive-sim (see ./run.sh --help).
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cmake --preset sim >/dev/null
cmake --build --preset sim --target drive-sim >/dev/null
exec build/sim/sim/drive-sim "$@"
