#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (tests/fuzz/corpus/<target>/).

The seeds are what the board itself produces: drive-sim runs a factory-new
board and keeps its parameter EEPROM (the default image, and the image after
a parameter write), the car's controller on the CAN bus writes a candump log,
and the service tool's frames and the master's mailboxes are framed here as
the gateway and the slave controller take them (tests/drivers/serial_tool.h,
sim/ecat/master.cpp). Derived seeds spoil one field of a real image to reach
the restore's other paths (migration, an interrupted rewrite, a damaged
directory).

  tools/fuzz_seeds.py [--drive-sim PATH] [--out DIR]

drive-sim defaults to build/test/sim/drive-sim (cmake --build --preset test).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMAGE_BYTES = 27648  # the parameter image area (0x0000..0x6BFF)


def write(out, target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def run(sim, *args):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    r = subprocess.run([sim, *args], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("fuzz_seeds: drive-sim %s failed:\n%s" % (" ".join(args), r.stderr[-2000:]))


# ---- the parameter EEPROM image -------------------------------------------------------------


def param_image(sim, out, tmp):
    state = os.path.join(tmp, "state")
    # --params waits until a factory-new board has written its default image.
    run(sim, "--seconds", "0", "--params", "--state", state)
    with open(os.path.join(state, "param_eeprom.bin"), "rb") as f:
        factory = f.read()[:IMAGE_BYTES]
    run(sim, "--seconds", "0", "--state", state, "--set", "S-0-0015=3", "--set", "S-0-0080=-1")
    with open(os.path.join(state, "param_eeprom.bin"), "rb") as f:
        written = f.read()[:IMAGE_BYTES]
    count, nxt = struct.unpack_from("<HI", factory, 2)
    # Every seed keeps only the bytes up to the value area's end (the rest reads as erased).
    end = min(IMAGE_BYTES, nxt + 64)
    write(out, "param_image", "factory", factory[:end])
    write(out, "param_image", "written", written[:end])
    spoilt = {
        "older_generation": lambda b: struct.pack_into("<H", b, 0, (b[0] | b[1] << 8) - 1),
        "expanded": lambda b: struct.pack_into("<H", b, 10, 0),
        "rewrite_interrupted": lambda b: struct.pack_into("<H", b, 10, 0xC3A5),
        "entry_past_end": lambda b: struct.pack_into("<I", b, 0x10 + 12 * (count - 1) + 8, nxt),
        "directory_reordered": lambda b: b.__setitem__(slice(0x10, 0x28), b[0x1C:0x28] + b[0x10:0x1C]),
        "one_entry_less": lambda b: struct.pack_into("<H", b, 2, count - 1),
    }
    for name, spoil in spoilt.items():
        b = bytearray(written[:end])
        spoil(b)
        write(out, "param_image", name, b)
    write(out, "param_image", "erased", b"")
    drive_eeprom(os.path.join(state, "drive_eeprom.bin"), out)


# ---- the drive EEPROM -----------------------------------------------------------------------


def drive_eeprom(path, out):
    with open(path, "rb") as f:
        factory = f.read()
    words = list(struct.unpack("<64H", factory))

    def image(changes, fix_sum=True):
        w = list(words)
        for i, v in changes.items():
            w[i] = v
        if fix_sum:
            w[38] = sum(w[:38]) & 0xFFFF  # the checksum over words 0-37
        return struct.pack("<64H", *w)

    write(out, "drive_eeprom", "factory", factory)
    write(out, "drive_eeprom", "bad_checksum", image({38: words[38] ^ 1}, fix_sum=False))
    write(out, "drive_eeprom", "hours_full", image({59: 0xFFFF, 60: 0xFFFF, 61: 0xFFFF, 62: 0xFFFF, 63: 7}))
    write(out, "drive_eeprom", "fault_counts", image({51 + i: 3 * i for i in range(8)}))
    write(out, "drive_eeprom", "no_divisor", image({16: 0, 21: 0}))
    write(out, "drive_eeprom", "erased", b"")


# ---- the serial gateway ---------------------------------------------------------------------


def kermit(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def escape(data):
    out = bytearray()
    for b in data:
        out += bytes([0xFB, (b + 5) & 0xFF]) if b >= 0xFB else bytes([b])
    return out


def frame(body, crc_delta=0):
    crc = (kermit(body) + crc_delta) & 0xFFFF
    return b"\xff" + escape(body) + escape(struct.pack("<H", crc)) + b"\xfd"


def request(server, job, payload=b"", attr=0, client=0x1234, nr=5, length=None):
    # Message head (version 256, server, client, number, flow control, time-out),
    # job (length from the job on, job, attribute), payload.
    ln = 8 + len(payload) if length is None else length
    return struct.pack("<IIIHHIIhh", 256, server, client, nr, 0, 0, ln, job, attr) + payload


def db_element(ident, element=7, value=None, size=2):
    p = struct.pack("<IIHH", 0, ident, 0, element)
    if value is not None:
        p += struct.pack("<i", value)[:size]
    return p


def serial_gateway(out):
    seeds = {
        "db_read_s15": frame(request(6, 2, db_element(15))),
        "db_write_s15": frame(request(6, 3, db_element(15, value=3))),
        "db_read_escaped_head": frame(request(6, 2, db_element(15), client=0xFDFCFBFF, nr=0xFEFD)),
        "db_read_name": frame(request(6, 2, db_element(15, element=2))),
        "seep_read_word": frame(request(4, 3, struct.pack("<HH", 2, 0))),
        "seep_hours": frame(request(4, 8)),
        "no_answer": frame(request(6, 2, db_element(15), attr=-2)),
        "refused_job": frame(request(8, 20, bytes(12))),
        "no_module": frame(request(99, 1)),
        "bad_crc": frame(request(6, 2, db_element(15)), 1),
        "length_short": frame(request(6, 2, db_element(15), length=19)),
        "unterminated": frame(request(6, 2, db_element(15)))[:-1],
    }
    for name, data in seeds.items():
        write(out, "serial_gateway", name, data)


# ---- the EtherCAT mailbox -------------------------------------------------------------------


def mailbox(mtype, data, cnt=1, length=None):
    ln = len(data) if length is None else length
    return struct.pack("<HHBB", ln, 0, 0, (mtype & 0x0F) | (cnt & 7) << 4) + bytes(data)


def ecat_mailbox(out):
    # CoE SDO upload of 0x1000:00, SoE read of S-0-0015's value, an FoE read
    # request, an EoE fragment, a VoE header; and the lengths at the edges.
    seeds = {
        "coe_sdo_upload": mailbox(3, [0x00, 0x20, 0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0]),
        "soe_read": mailbox(5, [0x01, 0x40, 0x0F, 0x00]),
        "foe_read": mailbox(4, [0x01, 0, 0, 0, 0, 0, 0, 0] + list(b"firmware")),
        "eoe_fragment": mailbox(2, [0x00, 0x00, 0x00, 0x00] + [0xFF] * 6 + [0x02] * 6 + [0x08, 0x00]),
        "voe": mailbox(15, [1, 2, 3, 4]),
        "aoe": mailbox(1, [1, 2, 3, 4]),
        "length_0": mailbox(5, [], length=0),
        "length_774": mailbox(5, [1, 2, 3, 4], length=774),
        "length_775": mailbox(5, [1, 2, 3, 4], length=775),
        "length_ffff": mailbox(5, [1, 2, 3, 4], length=0xFFFF),
        "counter_0": mailbox(3, [1, 2, 3, 4], cnt=0),
    }
    for name, data in seeds.items():
        write(out, "ecat_mailbox", name, data)


# ---- the SoE service channel ----------------------------------------------------------------


def soe(flags, idn, data=b""):
    # The SoE header (opcode, flags and elements; the IDN or the fragments to come), the data.
    return struct.pack("<HH", flags, idn) + bytes(data)


def soe_sequence(*mailboxes):
    return b"".join(struct.pack("<H", len(m)) + m for m in mailboxes)


def soe_service(out):
    # Reads of values, lists (answered in fragments) and every element; writes
    # of a value and of a list in three fragments; a fragment sequence broken
    # by a foreign request, a count that does not step down, an unknown IDN,
    # an opcode no service has, a write longer than its attribute allows.
    rd, wr, value, more = 0x0001, 0x0003, 0x4000, 0x0008
    p1323 = 0x8000 | 1323
    lst = struct.pack("<HH", 8, 8) + struct.pack("<4H", 1, 2, 3, 4)
    seeds = {
        "read_value": soe_sequence(soe(rd | value, 15)),
        "read_list": soe_sequence(soe(rd | value, 17)),
        "read_all_elements": soe_sequence(soe(rd | 0x7F00, 0x8000 | 4)),
        "write_value": soe_sequence(soe(wr | value, 15, struct.pack("<H", 3))),
        "write_list_fragments": soe_sequence(soe(wr | value | more, 2, lst[:4]), soe(wr | value | more, 1, lst[4:8]),
                                             soe(wr | value, p1323, lst[8:]), soe(rd | value, p1323)),
        "fragments_broken": soe_sequence(soe(wr | value | more, 2, lst[:4]), soe(rd | value, 15),
                                         soe(wr | value, p1323, lst[4:])),
        "fragments_count_skips": soe_sequence(soe(wr | value | more, 3, lst[:4]), soe(wr | value | more, 1, lst[4:8]),
                                              soe(wr | value, p1323, lst[8:])),
        "unknown_idn": soe_sequence(soe(rd | value, 4095)),
        "opcode_7": soe_sequence(soe(0x0007 | value, 15)),
        "write_too_long": soe_sequence(soe(wr | value, 15, bytes(12))),
    }
    for name, data in seeds.items():
        write(out, "soe_service", name, data)


# ---- file access over the mailbox ----------------------------------------------------------


def foe(op, word, tail=b""):
    # The FoE header (op code, reserved byte, password / packet number / error code), the tail.
    return struct.pack("<BBI", op, 0, word) + bytes(tail)


def foe_service(out):
    # Reads of the parameter and drive database files acknowledged packet by
    # packet; writes of a parameter file with the key (a short file the
    # database refuses, one of two packets), with 0 and with a wrong key;
    # firmware outside Boot; a wrong packet number, the master's error and
    # busy in a read; data and acknowledges outside a transfer; an op code no
    # service has; names with and without their zero.
    rd, wr, data, ack, err, busy = 1, 2, 3, 4, 5, 6
    key = 0x0004C1D9
    par = struct.pack("<H", 40) + bytes(range(38))
    seeds = {
        "read_par": soe_sequence(foe(rd, 0, b"Drive.PAR"), *[foe(ack, n) for n in range(1, 21)]),
        "read_par_key": soe_sequence(foe(rd, key, b"x.par"), foe(ack, 1), foe(ack, 2)),
        "read_adb": soe_sequence(foe(rd, 0, b"drive.adb"), foe(ack, 1)),
        "name_with_zero": soe_sequence(foe(rd, 0, b"Drive.PAR\0"), foe(ack, 1)),
        "write_par_short": soe_sequence(foe(wr, key, b"a.par"), foe(data, 1, par)),
        "write_par_two_packets": soe_sequence(foe(wr, key, b"b.par"), foe(data, 1, bytes(768)),
                                              foe(data, 2, struct.pack("<H", 800) + bytes(30))),
        "write_with_zero": soe_sequence(foe(wr, 0, b"a.par"), foe(data, 1, par)),
        "wrong_key": soe_sequence(foe(rd, 0x1234, b"a.par")),
        "firmware_outside_boot": soe_sequence(foe(wr, key, b"Firmware_P1.bin"), foe(data, 1, bytes(64))),
        "wrong_packet_number": soe_sequence(foe(rd, 0, b"Drive.PAR"), foe(ack, 5)),
        "master_error": soe_sequence(foe(rd, 0, b"Drive.PAR"), foe(ack, 1), foe(err, 0x8001, b"stop")),
        "master_busy": soe_sequence(foe(rd, 0, b"Drive.PAR"), foe(busy, 0x00640000)),
        "outside_transfer": soe_sequence(foe(data, 1, bytes(10)), foe(ack, 1)),
        "opcode_9": soe_sequence(foe(9, 0)),
    }
    for name, data in seeds.items():
        write(out, "foe_service", name, data)


# ---- Ethernet over the mailbox -------------------------------------------------------------

PEER_MAC, DRIVE_MAC = bytes([2, 0, 0, 0, 0, 0x99]), bytes([2, 0x51, 0, 0, 0, 1])
PEER_IP, DRIVE_IP = bytes([10, 7, 0, 2]), bytes([10, 7, 0, 10])


def inet_sum(data, acc=0):
    if len(data) % 2:
        data += b"\0"
    for i in range(0, len(data), 2):
        acc += data[i] << 8 | data[i + 1]
    while acc >> 16:
        acc = (acc & 0xFFFF) + (acc >> 16)
    return ~acc & 0xFFFF


def ether(dst, etype, payload):
    return dst + PEER_MAC + struct.pack(">H", etype) + payload


def ipv4(proto, payload, dst=DRIVE_IP):
    h = bytearray(struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0, PEER_IP, dst))
    struct.pack_into(">H", h, 10, inet_sum(bytes(h)))
    return ether(DRIVE_MAC, 0x0800, bytes(h) + payload)


def udp(sport, dport, data):
    u = bytearray(struct.pack(">HHHH", sport, dport, 8 + len(data), 0) + data)
    pseudo = PEER_IP + DRIVE_IP + struct.pack(">BBH", 0, 17, len(u))
    struct.pack_into(">H", u, 6, inet_sum(pseudo + bytes(u)) or 0xFFFF)
    return ipv4(17, bytes(u))


def tcp_syn(sport, dport, seq=1000):
    t = bytearray(struct.pack(">HHIIBBHHH", sport, dport, seq, 0, 0x50, 0x02, 4096, 0, 0))
    pseudo = PEER_IP + DRIVE_IP + struct.pack(">BBH", 0, 6, len(t))
    struct.pack_into(">H", t, 16, inet_sum(pseudo + bytes(t)))
    return ipv4(6, bytes(t))


def eoe_fragments(frame, piece=768, frame_no=1):
    # A frame as the master cuts it: header words (type 0, last fragment;
    # fragment number, size in 32-byte units or offset, frame number), data.
    out, units = [], (len(frame) + 31) // 32
    for no, at in enumerate(range(0, len(frame), piece)):
        last = at + piece >= len(frame)
        w2 = no | (units if no == 0 else at // 32) << 6 | frame_no << 12
        out.append(struct.pack("<HH", 0x100 if last else 0, w2) + frame[at:at + piece])
    return out


def eoe_frames(out):
    # ARP and ping, a ping in pieces of 96 bytes and one whose fragments
    # skip, the device scan and a set-IP datagram on UDP 40000, a TCP
    # connection request to the framed message service and to a closed
    # port, the master's Set IP Parameter and a Get IP request, a fragment
    # of another port and an unknown type.
    arp = ether(b"\xff" * 6, 0x0806, struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + PEER_MAC + PEER_IP + bytes(6) + DRIVE_IP)
    echo = bytearray(struct.pack(">BBHHH", 8, 0, 0, 0x1234, 1) + bytes(range(200)))
    struct.pack_into(">H", echo, 2, inet_sum(bytes(echo)))
    ping = ipv4(1, bytes(echo))
    scan = b"QDXSCAN_REQ\0" + struct.pack("<IIII", 28, 0x200, 1, 0)
    setip = b"QDXDEVCONF" + struct.pack("<BII", 48, 1, 77) + b"   123456789" + DRIVE_MAC + \
        bytes([10, 7, 0, 11, 255, 255, 255, 0]) + b"ip-id-7".ljust(32, b"\0")
    set_ip_param = struct.pack("<HHI", 0x0102, 0, 0x06) + DRIVE_MAC + bytes([10, 0, 7, 10, 0, 255, 255, 255]) + \
        bytes(40)
    pieces = eoe_fragments(ping, 96)
    seeds = {
        "arp_ping": soe_sequence(*eoe_fragments(arp), *eoe_fragments(ping)),
        "ping_in_pieces": soe_sequence(*eoe_fragments(arp), *pieces),
        "fragments_skip": soe_sequence(pieces[0], pieces[2], pieces[1]),
        "scan": soe_sequence(*eoe_fragments(arp), *eoe_fragments(udp(40001, 40000, scan))),
        "set_ip_datagram": soe_sequence(*eoe_fragments(arp), *eoe_fragments(udp(40001, 40000, setip))),
        "tcp_framed_service": soe_sequence(*eoe_fragments(arp), *eoe_fragments(tcp_syn(40002, 50001))),
        "tcp_closed_port": soe_sequence(*eoe_fragments(arp), *eoe_fragments(tcp_syn(40003, 23))),
        "set_ip_parameter": soe_sequence(set_ip_param),
        "get_ip_parameter": soe_sequence(struct.pack("<HH", 0x0104, 0)),
        "other_port": soe_sequence(struct.pack("<HH", 0x0110, 2 << 6) + arp),
        "type_9": soe_sequence(struct.pack("<HH", 0x0109, 0) + bytes(8)),
    }
    for name, data in seeds.items():
        write(out, "eoe_frames", name, data)


# ---- the IP services: UDP 40000 and TCP 50001 -----------------------------------------------


def ip_record(kind, data=None):
    return bytes([kind]) + (b"" if data is None else struct.pack("<H", len(data)) + bytes(data))


def amsg(cmd, payload, marker=7, size=None):
    # A frame of the message service: cookie, length, the 44-byte header
    # (command, marker, payload size), the payload, the end cookie.
    h = bytearray(44)
    h[0] = 0x11
    struct.pack_into("<iII", h, 24, cmd, 0, marker)
    struct.pack_into("<I", h, 36, len(payload) if size is None else size)
    return struct.pack("<II", 0xBADBADFF, 44 + len(payload)) + bytes(h) + bytes(payload) + struct.pack("<I", 0xFFBADBAD)


def id_record(ident, element, data=b"", count=None):
    return struct.pack("<IIHHI", 0, ident, 0, element, len(data) if count is None else count) + bytes(data)


def ip_services(out):
    # UDP 40000: the device scan, a configuration for another drive's MAC and
    # one for this drive with its own address, a cut request. TCP 50001: a
    # login, reads and writes of values, two frames in a segment, a frame in
    # three segments, the malformed frames (size beyond the length, wrong
    # cookies, an unknown command, a data count beyond the frame, a record
    # cut short), a logout, a reconnect without login, wrong logins.
    login_cmd, logout_cmd, read_cmd, write_cmd, upload_cmd = 0x10A00000, 0x10A00002, 0x10420000, 0x10220000, 0x10430000
    login = amsg(login_cmd, b"MAINT_K7".ljust(32, b"\0") + b"0x27438816".ljust(16, b"\0") + b"tool".ljust(32, b"\0") +
                 bytes(4))
    wrong = amsg(login_cmd, b"MAINT_K7".ljust(32, b"\0") + b"0x27438817".ljust(16, b"\0") + b"tool".ljust(32, b"\0") +
                 bytes(4))
    scan = b"QDXSCAN_REQ\0" + struct.pack("<IIII", 28, 0x200, 1, 0)
    conf = lambda mac, ip: b"QDXDEVCONF" + struct.pack("<BII", 48, 1, 77) + b"   123456789" + mac + bytes(ip) + \
        bytes([255, 255, 255, 0]) + b"ip-id-7".ljust(32, b"\0")
    udp = lambda d: ip_record(0, d)
    seg = lambda d: ip_record(1, d)
    wait = ip_record(3)
    frame = amsg(read_cmd, id_record(1, 7), 3)
    bad_end = bytearray(amsg(read_cmd, id_record(1, 7), 4))
    bad_end[-1] ^= 0xFF
    bad_start = bytearray(amsg(read_cmd, id_record(1, 7), 4))
    bad_start[0] ^= 0xFF
    good = amsg(read_cmd, id_record(1, 7), 5)
    seeds = {
        "scan": udp(scan),
        "scan_cut": udp(scan[:14]),
        "conf_other_mac": udp(conf(bytes([2, 0, 0, 0, 0, 0x55]), [10, 7, 0, 20])),
        "conf_own_address": udp(conf(DRIVE_MAC, [10, 7, 0, 10])),
        "read_without_login": seg(amsg(read_cmd, id_record(1, 7))),
        "login_read_write": seg(login) + seg(amsg(read_cmd, id_record(1, 7))) +
                            seg(amsg(write_cmd, id_record(1, 7, struct.pack("<H", 2000)))) +
                            seg(amsg(read_cmd, id_record(1, 2))) + seg(amsg(upload_cmd, id_record(0x1000, 0))),
        "two_in_one": seg(login) + seg(amsg(read_cmd, id_record(1, 7), 1) + amsg(read_cmd, id_record(2, 7), 2)),
        "three_segments": seg(login) + seg(frame[:5]) + seg(frame[5:45]) + seg(frame[45:]),
        "malformed": seg(login) + seg(amsg(read_cmd, id_record(1, 7), 4, size=20) + good) + seg(bytes(bad_end) + good) +
                     seg(bytes(bad_start) + good) + seg(amsg(0x10990000, id_record(1, 7), 4) + good) +
                     seg(amsg(write_cmd, id_record(1, 7, b"\1\0", count=40), 4) + good) +
                     seg(amsg(read_cmd, bytes(10), 4) + good),
        "length_huge": seg(login) + seg(struct.pack("<II", 0xBADBADFF, 0xFFFFFFF0) + bytes(60)),
        "logout_reconnect": seg(login) + seg(amsg(logout_cmd, b"MAINT_K7".ljust(32, b"\0") + b"0x27438816".ljust(16, b"\0"))) +
                            ip_record(2) + seg(amsg(read_cmd, id_record(1, 7))),
        "wrong_logins": seg(wrong) * 3 + wait + seg(login),
    }
    for name, data in seeds.items():
        write(out, "ip_services", name, data)


# ---- the process-data mapping --------------------------------------------------------------


def pd_list(ids, head=None):
    # A configuration list with its head: actual and maximum length in bytes.
    ln = 4 + 2 * len(ids)
    act, mx = (ln, ln) if head is None else head
    return struct.pack("<B", len(ids)) + struct.pack("<HH", act, mx) + struct.pack("<%dH" % len(ids), *ids)


def pd_input(tel, out_bytes, in_bytes, at, mdt):
    return struct.pack("<HHH", tel, out_bytes, in_bytes) + at + mdt


def process_data(out):
    # The telegram type 7 with the lists the board tests use (position and
    # velocity in and out), the empty lists, a list longer than the process
    # data, IDs the drive cannot map, and heads that disagree with the IDs.
    seeds = {
        "empty": pd_input(7, 2, 2, pd_list([]), pd_list([])),
        "velocity": pd_input(7, 6, 10, pd_list([51, 40]), pd_list([36])),
        "position": pd_input(7, 6, 6, pd_list([51]), pd_list([47])),
        "too_long": pd_input(7, 2, 2, pd_list([51] * 40), pd_list([36] * 40)),
        "unmappable": pd_input(7, 4, 4, pd_list([0x8FFF, 1]), pd_list([0x7FFF])),
        "head_short": pd_input(7, 6, 6, pd_list([51, 40], head=(2, 8)), pd_list([36], head=(0, 0))),
        "head_long": pd_input(7, 6, 6, pd_list([51], head=(94, 94)), pd_list([36], head=(0xFFFF, 6))),
        "type_0": pd_input(0, 6, 6, pd_list([51]), pd_list([36])),
    }
    for name, data in seeds.items():
        write(out, "process_data", name, data)


# ---- the CAN vehicle interface --------------------------------------------------------------


def builtin_description(offset=0, kbit=0, cycle=0):
    return struct.pack("<HHBBHH", 10, 10, 4, offset, kbit, cycle)


def full_description(tx, rx, kbit=500):
    # Format 1: TX and RX messages (identifier, time, DLC, attribute, signals:
    # source, 0, identifier, length, offset, attribute), the bit rate, end byte 0.
    b = bytearray(b"\0\0\0\0\x01")
    for msgs in (tx, rx):
        b.append(len(msgs))
        for ident, time, dlc, attr, sigs in msgs:
            b += struct.pack("<HHBBB", ident, time, dlc, attr, len(sigs))
            for src, sid, ln, off, sattr in sigs:
                b += struct.pack("<BBHBBB", src, 0, sid, ln, off, sattr)
    b += struct.pack("<HB", kbit, 0)
    struct.pack_into("<HH", b, 0, len(b), len(b))
    return bytes(b)


def can_frames(log, ident):
    frames = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or "#" not in parts[2]:
                continue
            i, d = parts[2].split("#", 1)
            if int(i, 16) != ident:
                continue
            data = bytes.fromhex(d)
            if frames and frames[-1][3:3 + len(data)] == data:
                continue  # the same frame again: one of each is enough
            frames.append(struct.pack("<HB", ident, len(data)) + data.ljust(8, b"\0"))
    return frames


def can_vehicle(sim, out, tmp):
    log = os.path.join(tmp, "can.log")
    profile = os.path.join(ROOT, "tests", "vehicle", "profile_basic.txt")
    # The car starts once the drive is up and set for it (about 11.4 s on a new board); the run ends after its profile.
    run(sim, "--state", "", "--vehicle", profile, "--can-log", log)
    car = can_frames(log, 0x183)
    if not car:
        sys.exit("fuzz_seeds: no frame of the car's controller in the CAN log")
    write(out, "can_vehicle", "builtin", builtin_description() + b"".join(car[:16]))
    # The car's frame cut short, and a frame of an identifier the description does not know.
    faults = [car[-1][:2] + b"\x04" + car[-1][3:], struct.pack("<HB", 0x100, 8) + bytes(range(8))]
    write(out, "can_vehicle", "builtin_faults", builtin_description() + b"".join(car[:4] + faults + car[:4]))
    # Identifiers moved by 2: the car's frames with them.
    moved = [struct.pack("<H", 0x185) + f[2:] for f in car[:4]]
    write(out, "can_vehicle", "builtin_1000k_offset", builtin_description(2, 1000, 5) + b"".join(moved))
    # The car's message supervised: a 4-bit counter and checksum, a limit and its inverse.
    supervised = full_description(
        tx=[(0x282, 5, 8, 0, [(2, 3, 16, 0, 0), (2, 5, 16, 16, 2), (2, 25, 16, 32, 2), (2, 26, 16, 48, 2)]),
            (0x284, 5, 8, 0, [(2, 7, 16, 0, 2), (2, 8, 16, 16, 2), (2, 21, 16, 32, 0), (2, 27, 16, 48, 2)])],
        rx=[(0x183, 50, 8, 0, [(2, 4, 16, 0, 0), (2, 1, 4, 16, 0), (2, 2, 4, 20, 0), (2, 13, 12, 24, 1),
                               (2, 14, 16, 48, 2)])])
    write(out, "can_vehicle", "supervised", supervised + b"".join(car[:8]))

# ---- the link's control blocks ---------------------------------------------------------------


def ctl_word(tc, tx, rx):
    return (tc & 0xF) | (tx & 0xF) << 8 | (rx & 0xF) << 12


def link_block(tc, rx, words=(), tx=0):
    # Control word, check word 0, then the block's half-words (16 in all).
    w = [ctl_word(tc, tx, rx), 0] + list(words)
    return struct.pack("<16H", *(w + [0] * (16 - len(w)))[:16])


def link_rt(control=0, pgt=0, taktsync=0, nset=0):
    # Real-time block: control word (32 bits), cycle sync, setpoints.
    w = [control & 0xFFFF, control >> 16, taktsync & 0xFFFF, pgt, 0, 0, 0, 0, nset & 0xFFFF, (nset >> 16) & 0xFFFF]
    return link_block(1, 1, w, tx=10)


def link_cmd(case, para, data=(), job=True):
    return link_block(4, 4, [(0x8000 if job else 0) | case, para] + list(data))


def link_cycle(cmd, rt=None):
    # One 250 us cycle as sysfw sends it: the real-time block, both service blocks, the command block.
    return (rt or link_rt()) + link_block(2, 2) + link_block(3, 3) + cmd


def link_blocks(out):
    rf, sys_reset, clr_err = 0x0800, 0x1000, 0x4000
    seeds = {
        "read_112": link_cycle(link_cmd(1, 112)),
        "write_112": link_cycle(link_cmd(2, 112, [70000 & 0xFFFF, 70000 >> 16])),
        "read_list": link_cycle(link_cmd(3, 34174, [0, 12])),
        "read_list_end": link_cycle(link_cmd(3, 34174, [0xFFFF, 12])),
        "write_list": link_cycle(link_cmd(4, 34174, [0, 10] + [7] * 10)),
        "read_err": link_cycle(link_cmd(13, 0)),
        "mode_change": link_cycle(link_cmd(9, 3)),
        "brake_release": link_cycle(link_cmd(7, 48)),
        "monitor_read": link_cycle(link_cmd(10, 0, [0x0100, 0])),
        "enable": link_cycle(link_cmd(1, 112), link_rt(rf, pgt=4, nset=100000)),
        "error_reset": link_cycle(link_cmd(1, 112), link_rt(clr_err)),
        "sys_reset": link_cycle(link_cmd(1, 112), link_rt(sys_reset)),
        "released": link_cycle(link_cmd(1, 112)) + link_cycle(link_cmd(1, 112, job=False)),
        "block_numbers": b"".join(link_block(n, n) for n in range(16)),
    }
    for name, data in seeds.items():
        write(out, "link_blocks", name, data)

# ---- an EnDat encoder's answers -------------------------------------------------------------


def endat(single=13, multi=12, fault=0, patches=()):
    # Resolution and line fault, then memory words: area selection code, word, value.
    b = struct.pack("<BBB", single - 1, multi, fault)
    for mrs, word, value in patches:
        b += struct.pack("<BBH", mrs, word, value & 0xFFFF)
    return b


def endat_answers(out):
    # The board's encoder as the driver accepts it (one OEM section, both keys),
    # then each claim it reads spoilt, and each line fault.
    maker1, maker2, oem = 0xA1, 0xA3, 0xA9
    base = [(maker1, 9, 0x0040), (oem, 0, 0x1111), (oem, 3, 0x3335), (oem, 0x40, 0x4242)]
    seeds = {
        "multiturn": endat(patches=base),
        "singleturn": endat(multi=0, patches=base),
        "no_oem_section": endat(),
        "bits_0": endat(patches=base + [(maker1, 0x0D, 0x8000)]),
        "bits_63": endat(patches=base + [(maker1, 0x0D, 0x803F)]),
        "periods_0": endat(patches=base + [(maker1, 0x0F, 0), (maker2, 0, 0)]),
        "steps_0": endat(patches=base + [(maker2, 4, 0), (maker2, 5, 0)]),
        "turns_0": endat(patches=base + [(maker2, 1, 0)]),
        "type_unknown": endat(patches=base + [(maker1, 0x0E, 0x4000)]),
        "oem_sections_all": endat(patches=base + [(maker1, 9, 0xFFFF), (maker1, 10, 0xFFFF)]),
    }
    for f in range(1, 7):
        seeds["fault_%d" % f] = endat(fault=f, patches=base)
    for name, data in seeds.items():
        write(out, "endat_answers", name, data)


# ---- a Hiperface encoder's answers ----------------------------------------------------------


def hiperface(type_code=0x27, memory=0x18, fault=0, label=False, bad=0, records=()):
    # Type and memory codes, the line fault, the label flags, then records:
    # ("field", number, size code, 16 bytes) or ("answer", number, bytes, fix the checksum).
    b = struct.pack("<BBBB", type_code, memory, fault, (1 if label else 0) | bad << 4)
    for r in records:
        if r[0] == "field":
            _, nr, size, data = r
            b += bytes([nr << 4 | size << 1]) + bytes(data).ljust(16, b"\0")[:16]
        else:
            _, nr, data, fix = r
            b += bytes([1 | (2 if fix else 0), nr, len(data)]) + bytes(data)
    return b


def hiperface_answers(out):
    # The board's encoder with and without the motor type label, other types
    # and memories, a drive data block in fields 0 and 1 (position correction
    # and keys), each line fault, a label field with a bad CRC; answers cut
    # short, lengthened, with a wrong echo or an error echo, with their
    # checksum made to fit or not.
    block = struct.pack("<HHHH", 0x1111, 0, 0x2222, 0x3335)
    seeds = {
        "plain": hiperface(),
        "label": hiperface(memory=0x30, label=True),
        "label_bad_crc_6": hiperface(memory=0x30, label=True, bad=6),
        "singleturn": hiperface(0x22, 0x10),
        "periods_16": hiperface(0x47),
        "type_unknown": hiperface(0x12),
        "memory_0": hiperface(memory=0),
        "data_block": hiperface(records=[("field", 0, 0, block), ("field", 1, 0, struct.pack("<HHH", 0x5105, 0xABCD, 0x42))]),
        "answer_0_short": hiperface(records=[("answer", 0, [0x40], False)]),
        "answer_1_long": hiperface(records=[("answer", 1, [0x40, 0x53] + list(b"1234567890123456789") + [0], True)]),
        "answer_2_wrong_echo": hiperface(records=[("answer", 2, [0x40, 0x99, 0, 0, 0], True)]),
        "answer_3_error_echo": hiperface(records=[("answer", 3, [0x40, 0xD0, 0x0D, 0], True)]),
        "answer_4_empty": hiperface(records=[("answer", 4, [], False)]),
        "label_answers_cut": hiperface(memory=0x30, label=True,
                                       records=[("answer", n, [0x40, 0x4A, 0x01], True) for n in range(5, 12)]),
    }
    for f in range(1, 6):
        seeds["fault_%d" % f] = hiperface(fault=f, memory=0x30, label=True)
    for name, data in seeds.items():
        write(out, "hiperface_answers", name, data)


# ---- an SSI encoder's frames -----------------------------------------------------------------


def ssi_word(pos, s1=False, s2=False, parity_wrong=False):
    # The leading bit, 24 position bits, S2, S1, S0 (even parity over the 27 bits), then zeros.
    d = (pos & 0xFFFFFF) << 3 | (2 if s1 else 0) | (4 if s2 else 0)
    if (bin(d).count("1") & 1) != parity_wrong:
        d |= 1
    return struct.pack(">I", 1 << 31 | d << 3)


def ssi_answers(out):
    # The board's encoder standing and turning, then each status and parity
    # fault, a position jump, lines stuck at 0 and at 1, frames shifted by a bit.
    turning = b"".join(ssi_word(0x066666 + 300 * i) for i in range(64))
    seeds = {
        "standing": ssi_word(0x066666),
        "turning": turning,
        "parity": ssi_word(0x066666, parity_wrong=True),
        "s1": ssi_word(0x066666, s1=True),
        "s2": ssi_word(0x066666, s2=True),
        "every_fault": ssi_word(5) + ssi_word(6, s1=True) + ssi_word(7, s2=True) + ssi_word(8, parity_wrong=True),
        "jump": ssi_word(0x000100) * 8 + ssi_word(0x0FFF00) * 8,
        "wrap": b"".join(ssi_word((0xFFFFF0 + 4 * i) & 0xFFFFFF) for i in range(16)),
        "stuck_0": bytes(4),
        "stuck_1": b"\xff" * 4,
        "shifted": struct.pack(">I", struct.unpack(">I", ssi_word(0x066666))[0] >> 1),
    }
    for name, data in seeds.items():
        write(out, "ssi_answers", name, data)


# ---- the VARAN service channel and port 2000 ---------------------------------------------------


def varan_record(kind, data=b""):
    return bytes([kind]) + struct.pack("<H", len(data)) + bytes(data)


def varan_pll(locked, wait_long=False, state=0):
    # The manager's outputs: the PLL, the AL state requested (0: as before), taken at once or (wait_long)
    # until the drive shows the state or, without one, the port's service is through (at most a second).
    return bytes([3 | state << 2 | (0x80 if locked else 0) | (0x40 if wait_long else 0)])


def varan_mbx(mtype, data, length=None):
    # The service channel's mailbox header (length, address, channel, type) and data.
    ln = len(data) if length is None else length
    return struct.pack("<HHBB", ln, 0, 0, mtype) + bytes(data)


def varan_service(out):
    # Mailboxes: the parameter file read over FoE in packets, an unknown
    # name, a write, SoE reads, a Length beyond the channel, an empty one,
    # an unknown type, a read in PreOp. Port 2000: the version, a command cut by a letter, the
    # switch refused while the PLL is locked; with it unlocked the switch,
    # FoE reads from the switching host and from the other, the host's
    # error, a Length beyond the datagram, a firmware write, the release from
    # each host.
    rd, wr, data, ack, err = 1, 2, 3, 4, 5
    mbx = lambda *a, **k: varan_record(0, varan_mbx(*a, **k))
    host = lambda d: varan_record(1, d)
    other = lambda d: varan_record(2, d)
    boot = varan_pll(False) + host(b"Switch to Boot-strap state") + varan_pll(False, True)
    seeds = {
        "foe_read_par": mbx(4, foe(rd, 0, b"Drive.par")) + b"".join(mbx(4, foe(ack, n)) for n in range(1, 4)),
        "foe_unknown": mbx(4, foe(rd, 0, b"x.q")),
        "foe_write_par": mbx(4, foe(wr, 0x0004C1D9, b"Drive.par")) + mbx(4, foe(data, 1, bytes(78))) +
                         mbx(4, foe(data, 2, bytes(10))),
        "soe_read": mbx(5, soe(0x4001, 15)) + mbx(5, soe(0x4001, 17)),
        "preop_foe": varan_pll(True, True, state=2) + mbx(4, foe(rd, 0, b"Drive.par")) + mbx(4, foe(ack, 1)),
        "length_beyond": mbx(4, foe(rd, 0, b"par"), length=120),
        "length_0": mbx(4, b"", length=0),
        "type_15": mbx(15, [1, 2, 3, 4]),
        "version": host(b"Send firmware version"),
        "version_cut": host(b"Send firmware versio"),
        "switch_locked": host(b"Switch to Boot-strap state"),
        "bootstrap_foe": boot + other(varan_mbx(4, foe(rd, 0, b"x.q"))) + host(varan_mbx(4, foe(rd, 0, b"x.q"))) +
                         host(varan_mbx(4, foe(rd, 0, b"Drive.par"))) + host(varan_mbx(4, foe(ack, 1))) +
                         host(varan_mbx(4, foe(err, 0x8000))) +
                         host(varan_mbx(4, foe(rd, 0, b"x.par"), length=40)) +
                         host(varan_mbx(4, foe(wr, 0, b"Firmware_P1.bin"))) +
                         host(varan_mbx(4, foe(data, 1, bytes(116)))) +
                         other(b"Release state control") + host(b"Release state control"),
    }
    for name, d in seeds.items():
        write(out, "varan_service", name, d)


# ---- the firmware download container ---------------------------------------------------------

FW_TYPE_EXE = 0x12345678
FW_TARGET = 0x01010101
# The names the drive knows and their default load addresses (tools/fwcontainer).
FW_LOAD = {"Command_File.bin": 0, "Firmware_P1.bin": 0, "Firmware_P2.bin": 0x08000000, "FlashDriver_P3.bin": 0x300000,
           "Firmware_P3.bin": 0x300000, "Firmware_FPGA.bin": 0}


def fw_single(name, image, target=FW_TARGET, crc=None, size=None):
    # The 96-byte module header (type, version, target, name, size, run and
    # load address, the image's byte sum) and the image.
    head = struct.pack("<IIII40sIIIII16xI", FW_TYPE_EXE, 0, target, 0, name.encode(), 0, 0,
                       96 + len(image) if size is None else size, 0, FW_LOAD[name],
                       sum(image) & 0xFFFF if crc is None else crc)
    return head + bytes(image)


def fw_container_of(files, product=0, table_len=None):
    # Item 0 the table (product code, length), then one item a file (name, offset, length, sum).
    n = (len(files) + 1) * 56
    items = [struct.pack("<40sIIII", b"Container", product, n if table_len is None else table_len, 0, 0)]
    offset = n
    for f in files:
        name = f[16:56]
        items.append(struct.pack("<40sIIII", name, offset, len(f), 0, struct.unpack_from("<I", f, 92)[0]))
        offset += len(f)
    return b"".join(items) + b"".join(files)


def fw_container(out):
    # The first byte chooses the block size (40, 96, 600, 1460). Files each
    # target takes, the command file discarded, a container of two; the
    # refusals: a sum one off, a cut file, another target family, an unknown
    # name, a table length not of whole items, a file offset off by one, a
    # product code for another device, a size beyond the staging area.
    img = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(700))
    p1 = fw_single("Firmware_P1.bin", img[:400])
    cmd = fw_single("Command_File.bin", img[:64])
    fpga = fw_single("Firmware_FPGA.bin", img[:300])
    p3 = fw_container_of([fw_single("FlashDriver_P3.bin", img[:130]), fw_single("Firmware_P3.bin", img[:500])])
    both = fw_container_of([cmd, p1])
    unknown = bytearray(p1)
    unknown[26] = ord("9")
    offset = bytearray(both)
    struct.pack_into("<I", offset, 56 + 40, 3 * 56 + 1)
    seeds = {
        "p1_blocks_96": b"\x01" + p1,
        "fpga_blocks_40": b"\x00" + fpga,
        "p2_blocks_600": b"\x02" + fw_single("Firmware_P2.bin", img[:600]),
        "command_file": b"\x03" + cmd,
        "container_blocks_1460": b"\x03" + both,
        "safety_p3_container": b"\x03" + p3,
        "sum_plus_one": b"\x01" + fw_single("Firmware_P1.bin", img[:400], crc=(sum(img[:400]) + 1) & 0xFFFF),
        "cut_off": b"\x01" + p1[:300],
        "other_target": b"\x03" + fw_single("Firmware_P2.bin", img[:200], target=0x02020202),
        "unknown_name": b"\x03" + bytes(unknown),
        "table_57": b"\x03" + fw_container_of([cmd], table_len=57),
        "offset_off_by_one": b"\x03" + bytes(offset),
        "other_device": b"\x03" + fw_container_of([cmd], product=0x01000803),
        "size_beyond_stage": b"\x03" + fw_single("Firmware_P1.bin", img[:100], size=0x00200000),
    }
    for name, data in seeds.items():
        write(out, "fw_container", name, data)


def monitor_record(op, address, word=0):
    return struct.pack("<BIH", op, address, word)


def memory_monitor(out):
    # Records of tests/fuzz/memory_monitor.cpp: the address written with its
    # 4 bytes and the word read (0x10) or written with 2 bytes (0x31), at the
    # start and end of each window, outside them (the last two addresses
    # excepted), with short and long writes of either parameter, and reads
    # at an address kept.
    read, wr = 0x10, 0x31
    r = lambda a: monitor_record(read, a)
    seeds = {
        "param_eeprom_read": r(0x00010000),
        "param_eeprom_write": monitor_record(wr, 0x00010100, 0x1234) + r(0x00010100),
        "param_eeprom_end": r(0x0001FFFE) + r(0x0001FFFF),
        "device_eeprom_read": r(0x00020000) + r(0x000200FE),
        "device_eeprom_write": monitor_record(wr, 0x00020002, 0x5555),
        "security_read": r(0x00030000) + r(0x0003001E),
        "ctlfw_read": r(0x30000000) + r(0x3001FFFE),
        "safety_read": r(0x40000000) + r(0x50000000),
        "outside_windows": r(0) + r(2) + r(0x00040000) + r(0xFFFFFFF0) + r(0xFFFFFFFC),
        "address_lengths": monitor_record(0x00, 0x00010000) + monitor_record(0x08, 0x00010000) +
        monitor_record(0x1C, 0x00010000) + monitor_record(0x90, 0x00010002),
        "data_lengths": monitor_record(0x11, 0x00010200, 1) + monitor_record(0x51, 0x00010200, 2) +
        monitor_record(0x71, 0x00010200, 3),
        "address_kept": r(0x00020000) + monitor_record(0x02, 0) + monitor_record(0x23, 0, 7),
    }
    for name, data in seeds.items():
        write(out, "memory_monitor", name, data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--drive-sim", default=os.path.join(ROOT, "build", "test", "sim", "drive-sim"))
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "fuzz", "corpus"))
    a = ap.parse_args()
    if not os.access(a.drive_sim, os.X_OK):
        sys.exit("fuzz_seeds: %s not found (cmake --build --preset test)" % a.drive_sim)
    with tempfile.TemporaryDirectory() as tmp:
        param_image(a.drive_sim, a.out, tmp)
        can_vehicle(a.drive_sim, a.out, tmp)
    serial_gateway(a.out)
    ecat_mailbox(a.out)
    soe_service(a.out)
    foe_service(a.out)
    eoe_frames(a.out)
    ip_services(a.out)
    process_data(a.out)
    link_blocks(a.out)
    endat_answers(a.out)
    hiperface_answers(a.out)
    ssi_answers(a.out)
    varan_service(a.out)
    fw_container(a.out)
    memory_monitor(a.out)


if __name__ == "__main__":
    main()
