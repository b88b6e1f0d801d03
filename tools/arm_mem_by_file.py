#!/usr/bin/env python3
"""Flash and RAM of the ctlfw image per source file, from the linker map.

Usage: tools/arm_mem_by_file.py build/arm/ctlfw.map [substring ...]
Counts the input sections the link kept (code and constants in flash,
initialised data in both, zeroed data in RAM); with substrings, only the
files whose path holds one of them, and their sum.
"""
import re
import sys
from collections import defaultdict

SECTION = re.compile(r"^ (\.[\w.$]+)?\s*(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+\.obj)")


def main():
    path, wanted = sys.argv[1], sys.argv[2:]
    flash, ram = defaultdict(int), defaultdict(int)
    in_map, name = False, None
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("Linker script and memory map"):
            in_map = True
            continue
        if not in_map:
            continue
        head = re.match(r"^ (\.[\w.$]+)\s*$", line)
        if head:
            name = head.group(1)
            continue
        m = SECTION.match(line)
        if not m:
            continue
        sec = m.group(1) or name
        name = None
        addr, size, obj = int(m.group(2), 16), int(m.group(3), 16), m.group(4)
        if addr == 0 or size == 0 or sec is None:
            continue
        src = re.sub(r"^.*?\.dir/", "", obj).removesuffix(".obj")
        if sec.startswith((".text", ".rodata")):
            flash[src] += size
        elif sec.startswith(".data"):
            flash[src] += size
            ram[src] += size
        elif sec.startswith(".bss") or sec.startswith("COMMON"):
            ram[src] += size
    files = sorted(set(flash) | set(ram))
    if wanted:
        files = [f for f in files if any(w in f for w in wanted)]
    tf = tr = 0
    for f in files:
        print(f"{flash[f]:8d} {ram[f]:8d}  {f}")
        tf += flash[f]
        tr += ram[f]
    print(f"{tf:8d} {tr:8d}  total (flash, RAM bytes)")


if __name__ == "__main__":
    main()
