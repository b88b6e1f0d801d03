#!/usr/bin/env python3
"""Prints the memory use of the ARM builds.

  tools/arm_mem_report.py build/arm/ctlfw.elf          ctlfw's flash and RAM from its sections
  tools/arm_mem_report.py --library build/netx/libsysfw.a NAME
                                                       a library's code and data (all its members)
"""
import subprocess
import sys

FLASH_BASE, CHPGM = 0x08000000, 0x0807FF9C
RAM_BASE, BSS_END_REF, STACK_TOP = 0x20000000, 0x20008480, 0x20010000


def symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def ctlfw(elf):
    s = symbols(elf)
    flash_end = s["_eflash"]
    flash = flash_end - FLASH_BASE
    ram = s["_ebss"] - RAM_BASE
    print(f"ctlfw flash: {flash} bytes (0x{FLASH_BASE:08X}..0x{flash_end:08X}), "
          f"{CHPGM - flash_end} bytes free below ulChPgm")
    print(f"ctlfw RAM: {ram} bytes (.bss ends 0x{s['_ebss']:08X}; reference 0x{BSS_END_REF:08X}), "
          f"{STACK_TOP - s['_ebss']} bytes left below the stack top")
    if flash_end > CHPGM or s["_ebss"] + 1024 > STACK_TOP:
        sys.exit("ctlfw does not fit its memory map")


def library(lib, name):
    # The section sizes of every member: code and constants, initialised data, zeroed data.
    out = subprocess.run(["arm-none-eabi-size", "-A", lib], check=True, capture_output=True, text=True).stdout
    code = data = bss = 0
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or not parts[1].isdigit():
            continue
        sec, size = parts[0], int(parts[1])
        if sec.startswith((".text", ".rodata")):
            code += size
        elif sec.startswith(".data"):
            data += size
        elif sec.startswith(".bss"):
            bss += size
    print(f"{name} code: {code} bytes (.text and .rodata, before the image's link drops unused sections)")
    print(f"{name} data: {data} bytes initialised (.data), {bss} bytes zeroed (.bss): {data + bss} bytes of RAM")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--library":
        library(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else sys.argv[2])
    else:
        ctlfw(sys.argv[1])


if __name__ == "__main__":
    main()
