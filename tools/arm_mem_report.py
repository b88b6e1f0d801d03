#!/usr/bin/env python3
"""Prints the flash and RAM use of the ctlfw ELF from its sections."""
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


def main():
    elf = sys.argv[1]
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


if __name__ == "__main__":
    main()
