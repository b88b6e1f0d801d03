#!/usr/bin/env python3
"""Counts the Cortex-M4 instructions of each slice body of ctlfw-slice-bench.elf
from qemu's execution log (-singlestep -d exec,nochain: one line per executed
instruction) read on standard input. argv[1]: the ELF (for the marker addresses)."""
import re
import subprocess
import sys

BUDGET_CYCLES = 10500  # per 62.5 us at 168 MHz
KINDS = [("Empty", "markers alone"), ("62us", "62.5 us slice body Time62us"),
         ("125us", "125 us slice body Time125us"), ("250us", "250 us slice body Time250us"),
         ("1ms", "1 ms slice body Time1ms"), ("Path62us", "62.5 us path: TIM3 interrupt handler")]

nm = subprocess.run(["arm-none-eabi-nm", sys.argv[1]], capture_output=True, text=True, check=True).stdout
addr = {}
for line in nm.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[2].startswith("Bench"):
        addr[int(parts[0], 16) & ~1] = parts[2]
begin = {a: n[len("BenchBegin"):] for a, n in addr.items() if n.startswith("BenchBegin")}
end = next(a for a, n in addr.items() if n == "BenchEnd")

pc_re = re.compile(r"\[[0-9a-f]+/([0-9a-f]+)/")
counts = {k: [] for k, _ in KINDS}
current, n = None, 0
for line in sys.stdin:
    m = pc_re.search(line)
    if not m:
        continue
    pc = int(m.group(1), 16)
    if pc in begin:
        current, n = begin[pc], 0
    elif pc == end and current:
        counts[current].append(n)
        current = None
    elif current:
        n += 1

if not counts["Empty"] or not counts["62us"]:
    sys.exit("arm bench: no marker windows in the log")
base = min(counts["Empty"])
print("ctlfw slice bodies on the Cortex-M4 (qemu netduinoplus2, STM32F405), instructions per call:")
print(f"  {'':40} {'min':>7} {'mean':>7} {'max':>7}  calls")
for k, title in KINDS[1:]:
    v = [x - base for x in counts[k]]
    if not v:
        print(f"  {title:40} (not measured)")
        continue
    print(f"  {title:40} {min(v):7d} {sum(v) / len(v):7.0f} {max(v):7d}  {len(v)}")
path = [x - base for x in counts["Path62us"]] or [0]
worst = max(path) + sum(max(x - base for x in counts[k]) for k in ("125us", "250us", "1ms") if counts[k])
print(f"  all four slices in one 62.5 us period (path + 125 us + 250 us + 1 ms bodies): {worst} instructions")
print(f"  budget: {BUDGET_CYCLES} cycles per 62.5 us at 168 MHz; the 62.5 us path uses "
      f"{100.0 * max(path) / BUDGET_CYCLES:.0f} % of it if every instruction took one cycle.")
print("  Instructions are not cycles: flash wait states, loads, branches, divisions and FPU")
print("  operations take more than one cycle each, so the cycle count is higher.")
