#!/usr/bin/env bash
# Checks the source rules (tools/lint.py) and the format (tools/format.sh);
# builds the test build (32-bit, ASan + UBSan), runs clang-tidy and cppcheck
# over it (tools/tidy.sh) and every test with ctest;
# builds ctlfw for the STM32F4 and reports its memory use; builds sysfw for
# the netX 51's ARM926EJ-S, checks what it needs from outside and reports
# its size; builds the soak tests optimised (preset soak) and runs them for
# their whole span, beside the sanitizer suite. Arguments go to ctest: `./test.sh -L quick` runs the
# quick tests only (and skips the soak build), `./test.sh -R Link` a subset.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
python3 tools/lint.py
tools/format.sh --check
jobs=$(nproc)
soak=1
for a in "$@"; do
  [[ "$a" == *quick* ]] && soak=0
done
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
if [ -f cmake/arm-none-eabi.cmake ] && [ -f cmake/ArmTarget.cmake ]; then
  cmake --preset arm >/dev/null
  cmake --build --preset arm -j "$jobs"
  python3 tools/arm_mem_report.py build/arm/ctlfw.elf
fi
# sysfw for the netX 51's ARM926EJ-S: a library whose undefined symbols are
# checked after the build (tools/netx_lib_check.py), and its size.
if [ -f cmake/arm926ej-s.cmake ] && [ -f cmake/NetxTarget.cmake ]; then
  cmake --preset netx >/dev/null
  cmake --build --preset netx -j "$jobs"
  python3 tools/arm_mem_report.py --library build/netx/libsysfw.a "sysfw (ARM926EJ-S)"
fi
# clang-tidy and cppcheck over the sources (not in a quick run).
if ((soak)); then TIDY_JOBS=$jobs tools/tidy.sh; fi
soak_pid=""
if ((soak)); then
  cmake --preset soak >/dev/null
  cmake --build --preset soak -j "$jobs"
  # The few long runs go on beside the sanitizer suite; their output follows it.
  ctest --preset soak "$@" >build/soak/ctest.log 2>&1 &
  soak_pid=$!
fi
status=0
ctest --preset test -j "$jobs" "$@" || status=$?
if [ -n "$soak_pid" ]; then
  soak_status=0
  wait "$soak_pid" || soak_status=$?
  echo "---- soak tests (optimised build) ----"
  cat build/soak/ctest.log
  # No test selected in the soak build (a filter without soak tests) is not a failure.
  if ((soak_status)) && ! grep -q "No tests were found" build/soak/ctest.log; then status=$soak_status; fi
fi
exit "$status"
