#!/usr/bin/env bash
# Builds the test build (32-bit, ASan + UBSan) and runs every test with ctest;
# then builds ctlfw for the STM32F4 and reports its memory use.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
if [ -f cmake/arm-none-eabi.cmake ] && [ -f cmake/ArmTarget.cmake ]; then
  cmake --preset arm >/dev/null
  cmake --build --preset arm -j "$jobs"
  python3 tools/arm_mem_report.py build/arm/ctlfw.elf
fi
ctest --preset test -j "$jobs"
