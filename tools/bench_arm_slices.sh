#!/usr/bin/env bash
# Cortex-M4 instructions of each slice body of ctlfw (62.5 us, 125 us, 250 us,
# 1 ms) and of the 62.5 us path as wired on the board (TIM3's interrupt
# handler), counted under Debian's qemu-system-arm on its STM32F405 machine
# (netduinoplus2): the ARM build with the background loop replaced by calls
# between markers (tools/arm_bench/slice_bench.cpp), run one instruction per
# translation block with qemu's execution log. Compared with the budget of
# 10,500 cycles per 62.5 us at 168 MHz (instructions are not cycles).
# Needs qemu-system-arm (apt-get install qemu-system-arm); skips without it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v qemu-system-arm >/dev/null; then
  echo "bench_arm_slices: qemu-system-arm is not installed (apt-get install qemu-system-arm); skipped"
  exit 0
fi
cmake --preset arm >/dev/null
cmake --build --preset arm --target ctlfw-slice-bench.elf >/dev/null
elf=build/arm/ctlfw-slice-bench.elf
timeout 600 qemu-system-arm -M netduinoplus2 -nographic -monitor none -serial null -kernel "$elf" \
  -semihosting-config enable=on,target=native -singlestep -d exec,nochain 2>&1 >/dev/null |
  python3 tools/arm_slice_count.py "$elf"
