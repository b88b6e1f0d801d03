#!/bin/sh
# fwcontainer from the command line: single files and a container made and
# found sound, a changed byte found, bad options refused with exit 2.
set -eu
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 5000 /dev/urandom >"$work/p2.img"
head -c 3000 /dev/urandom >"$work/p1.img"
"$tool" single -o "$work/p2.bin" --name Firmware_P2.bin "$work/p2.img" >/dev/null
"$tool" single -o "$work/p1.bin" --name Firmware_P1.bin --run 0x8000A000 "$work/p1.img" >/dev/null
"$tool" container -o "$work/all.bin" --product-code 0x803 "$work/p1.bin" "$work/p2.bin" >/dev/null
"$tool" check "$work/p2.bin" | grep -q "^Firmware_P2.bin: 5096 bytes, controller 2, load 0x08000000"
"$tool" check "$work/all.bin" --product-code 0x803 >"$work/out"
grep -q "^container for product code 0x00000803" "$work/out"
tail -1 "$work/out" | grep -qx sound
if "$tool" check "$work/all.bin" --product-code 0x903 >"$work/out"; then echo "another device's container passed"; exit 1; fi
grep -q "not meant for product code 0x903" "$work/out"
# One image byte changed: the sum no longer fits.
printf '\001' | dd of="$work/p2.bin" bs=1 seek=500 conv=notrunc 2>/dev/null
if "$tool" check "$work/p2.bin" >"$work/out"; then echo "a changed byte passed"; exit 1; fi
grep -q "^problem: sum" "$work/out"
set +e
"$tool" single -o "$work/x.bin" --name Firmware_P2.bin --load nonsense "$work/p2.img" 2>/dev/null
[ $? -eq 2 ] || { echo "bad number accepted"; exit 1; }
"$tool" single -o "$work/x.bin" --name Unknown.bin "$work/p2.img" 2>/dev/null
[ $? -eq 1 ] || { echo "unknown name accepted"; exit 1; }
[ ! -e "$work/x.bin" ] || { echo "a refused file was written"; exit 1; }
echo "fwcontainer: made, checked, refused as expected"
