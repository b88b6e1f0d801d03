#!/usr/bin/env bash
# Host instructions per 62.5 us step of the two sensorless observers,
# counted by callgrind over board runs of the optimised soak build's board
# tests: the induction motor's observer (SlsAsynchron, mode 0x50) through a
# load step at half speed, the synchronous one (SlsSynchron with the open
# and closed loop it runs, mode 0x40) through its start and speed rows.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/bench_callgrind.sh
bench_build soak test_board_drive
bin=build/soak/tests/test_board_drive
# $1 label, $2 function (callgrind's name), $3 test filter
bench() {
  bench_collect "$1" "$2" "$bin" --gtest_filter="$3"
  python3 - "$out/$1.out" "$1" "$2" <<'EOF'
import re, sys
path, label, fn = sys.argv[1], sys.argv[2], sys.argv[3]
names, calls, total, target = {}, 0, 0, None
want = fn.split("(")[0]
lines = open(path, errors="replace").read().splitlines()
for i, line in enumerate(lines):
    m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?$", line)
    if m:
        if m.group(3):
            names[m.group(2)] = m.group(3)
        if m.group(1) == "cfn":
            target = names.get(m.group(2), "")
        continue
    if line.startswith("calls=") and target is not None and target.startswith(want):
        calls += int(line.split("=")[1].split()[0])
    if line.startswith(("summary:", "totals:")):
        total = int(line.split()[1])
print(f"{label}: {total // max(calls, 1)} host instructions per 62.5 us step ({calls} steps)")
EOF
}
bench asynchronous 'ctlfw::SlsAsyncAuswertung(ctlfw::EncBaseData_t*)' 'AsyncSensorless.ARatedLoadStep*'
bench synchronous 'ctlfw::SyncSlsAuswertungPWMOn(ctlfw::EncBaseData_t*)' 'SyncSensorless.StartsOpenThenHolds*'
