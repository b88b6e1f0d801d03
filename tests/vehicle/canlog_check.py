#!/usr/bin/python3
"""Reads drive-sim's --can-log with python-can's CanutilsLogReader and checks
it against the run's report: every frame the car's controller recorded is in
the log (identifier, length, data, time to 1 us), the drive's 0x282 and 0x284
come every 5 ms, and the car's 0x183 is there.

usage: canlog_check.py CAN_LOG REPORT_JSON
"""
import json
import sys

try:
    import can
except ImportError:
    print("python3-can is missing (Debian package python3-can)")
    sys.exit(77)


def main():
    log_path, report_path = sys.argv[1], sys.argv[2]
    with open(report_path) as f:
        report = json.load(f)
    vehicle = report["vehicle"]
    if vehicle.get("profile_start_s") is None:
        print("the drive was never started and enabled: no profile ran")
        return 1
    seen = {}
    times = {}
    errors = 0
    for m in can.CanutilsLogReader(log_path):
        if m.is_error_frame:
            errors += 1
            continue
        key = (m.arbitration_id, m.dlc, bytes(m.data).hex().upper())
        us = round(m.timestamp * 1e6)
        seen.setdefault(key, set()).add(us)
        times.setdefault(m.arbitration_id, []).append(us)
    bad = 0
    for t_us, ident, dlc, data in vehicle["car_frames"]:
        if t_us not in seen.get((ident, dlc, data), set()):
            print("not in the log: %d us %03X [%d] %s" % (t_us, ident, dlc, data))
            bad += 1
    if not vehicle["car_frames"]:
        print("the car recorded no frames")
        bad += 1
    for ident in (0x282, 0x284):
        t = times.get(ident, [])
        if len(t) < 10:
            print("too few frames %03X: %d" % (ident, len(t)))
            bad += 1
            continue
        gaps = [b - a for a, b in zip(t, t[1:])]
        off = [g for g in gaps if abs(g - 5000) > 300]
        if off:
            print("%03X not every 5 ms: %d gaps off, e.g. %d us" % (ident, len(off), off[0]))
            bad += 1
    if 0x183 not in times:
        print("no 0x183 in the log")
        bad += 1
    print("%d car frames checked, %d drive frames 0x282, %d error frames" %
          (len(vehicle["car_frames"]), len(times.get(0x282, [])), errors))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
