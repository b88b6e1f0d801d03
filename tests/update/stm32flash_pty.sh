#!/bin/sh
# Debian's stm32flash on the control processor's bootloader over ctl-boot-pty:
# it identifies the chip, reads the whole flash, writes and verifies ctlfw.bin
# (the ARM build's, else an image made here), and a second run of the tool
# on the same state folder reads back the same bytes.
# Arguments: the ctl-boot-pty binary, the ctlfw.bin to write.
set -eu
tool=$1
image=$2
if ! command -v stm32flash >/dev/null 2>&1; then
  echo "skipped: stm32flash is not installed (tools/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$image" ]; then
  echo "no ARM build: writing an image of 70000 bytes made here"
  python3 -c '
import random, struct, sys
random.seed(7)
body = bytes(random.randrange(256) for _ in range(70000 - 8))
sys.stdout.buffer.write(struct.pack("<II", 0x20010000, 0x08000201) + body)' >"$work/ctlfw.bin"
  image=$work/ctlfw.bin
fi
size=$(stat -c %s "$image")
# A pseudo-terminal carries no parity bit (Linux drops PARENB and stm32flash
# then refuses the line), so the tool speaks 8N1 here; the board's UART
# wire carries the bootloader's 8E1 characters.
flash() { timeout 120 stm32flash -m 8n1 "$@"; }

start() {
  "$tool" --state "$work/state" >"$work/out" 2>>"$work/err" &
  pid=$!
  i=0
  while ! grep -q '^pty ' "$work/out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 200 ] && { echo "ctl-boot-pty did not start"; cat "$work/err"; exit 1; }
    sleep 0.05
  done
  pty=$(sed -n 's/^pty //p' "$work/out")
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || { echo "ctl-boot-pty failed"; cat "$work/err"; exit 1; }
  pid=""
}

start
flash "$pty" >"$work/info" 2>&1 || { cat "$work/info"; exit 1; }
grep -q "Device ID *: 0x0413" "$work/info" || { echo "chip not identified"; cat "$work/info"; exit 1; }
grep -q "Version *: 0x31" "$work/info" || { echo "bootloader version"; cat "$work/info"; exit 1; }
flash -r "$work/before.bin" "$pty" >"$work/read1" 2>&1 || { cat "$work/read1"; exit 1; }
[ "$(stat -c %s "$work/before.bin")" -eq 1048576 ] || { echo "read of the whole flash"; exit 1; }
# A new part carries the build's vector table: stack top 0x20010000.
[ "$(od -An -tx4 -N4 "$work/before.bin" | tr -d ' ')" = "20010000" ] || { echo "factory image"; exit 1; }
flash -v -w "$image" "$pty" >"$work/write" 2>&1 || { cat "$work/write"; exit 1; }
stop
cmp -n "$size" "$image" "$work/state/ctl_flash.bin" || { echo "state folder does not hold the image"; exit 1; }

start
flash -r "$work/after.bin" "$pty" >"$work/read2" 2>&1 || { cat "$work/read2"; exit 1; }
stop
cmp -n "$size" "$image" "$work/after.bin" || { echo "read back differs from the image"; exit 1; }
cmp "$work/after.bin" "$work/state/ctl_flash.bin" || { echo "read back differs from the state folder"; exit 1; }
echo "stm32flash: identified 0x0413, read 1 MB, wrote and verified $size bytes, read them back"
