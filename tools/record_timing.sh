#!/usr/bin/env bash
# Records the instants of the first second of the default board again
# (tests/board_link/timing_1s.txt): run it after a firmware change that moves
# the link's transfers or the handler entries on purpose, and commit the file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset test >/dev/null
cmake --build --preset test -j8 --target test_board_link >/dev/null
DRIVE_RECORD_TIMING=1 ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0 \
  build/test/tests/test_board_link --gtest_filter='LinkTiming.*' | tail -3
git diff --stat -- tests/board_link/timing_1s.txt
