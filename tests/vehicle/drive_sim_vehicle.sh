#!/bin/sh
# drive-sim --vehicle with --can-log: the log in candump's format holds the
# drive's 0x282/0x284 every 5 ms and the car's 0x183 (can-utils' log2long
# reads it), and python-can's CanutilsLogReader finds every frame the car
# recorded, to the microsecond. The profile begins with the drive's enable,
# which the car's tools bring on a new board at about 11.4 s. Skips (77) without python3-can.
set -eu
sim=$1
dir=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 -c "import can" 2>/dev/null || { echo "SKIP: python3-can missing (Debian package python3-can)"; exit 77; }
"$sim" --vehicle "$dir/profile_basic.txt" --seconds 13 --state '' --can-log "$tmp/can.log" --report json \
  >"$tmp/report.json" 2>"$tmp/stderr" || { cat "$tmp/stderr"; exit 1; }
head -3 "$tmp/can.log"
grep -q '^([0-9]\{10\}\.[0-9]\{6\}) can0 282#' "$tmp/can.log" || { echo "no 0x282 in the log"; exit 1; }
if command -v log2long >/dev/null; then
  log2long <"$tmp/can.log" >"$tmp/long"
  grep -q "can0 *282 *\[8\]" "$tmp/long" || { echo "log2long: no 0x282"; head "$tmp/long"; exit 1; }
  grep -q "can0 *183 *\[8\]" "$tmp/long" || { echo "log2long: no 0x183"; head "$tmp/long"; exit 1; }
fi
/usr/bin/python3 "$dir/canlog_check.py" "$tmp/can.log" "$tmp/report.json"
