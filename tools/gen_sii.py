#!/usr/bin/env python3
"""Turns the slave information description (SiiImages.txt) into the 16
constant SII images of the EtherCAT slave, as a C++ source file.

usage: gen_sii.py DESCRIPTION OUTPUT VENDOR-ID
"""
import sys

SIZE = 8192
TYPES = {"SINT": 2, "INT": 3, "DINT": 4, "USINT": 5, "UINT": 6, "UDINT": 7}


def crc8(data):
    crc = 0xFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def w16(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def w32(v):
    return w16(v & 0xFFFF) + w16((v >> 16) & 0xFFFF)


def category(ctype, data):
    if len(data) % 2:
        data += b"\x00"
    return w16(ctype) + w16(len(data) // 2) + data


def parse(path):
    images, pdos, group = [], [], "Drives"
    for line in open(path, encoding="ascii"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "image":
            images.append({"name": words[1], "code": int(words[2], 0), "rev": int(words[3], 0),
                           "profile": words[4], "variant": words[5], "fsoe": "fsoe" in words[6:]})
        elif words[0] == "pdo":
            head, body = line.split(":", 1)
            h = head.split()
            entries = []
            for e in body.split(";"):
                f = e.split()
                idx, sub = (f[0].split(":") + ["0"])[:2]
                excl = [x[1:] for x in f[3:] if x.startswith("!")]
                entries.append({"index": int(idx, 0), "sub": int(sub, 0), "bits": int(f[1]),
                                "type": TYPES[f[2]], "not": excl})
            pdos.append({"profile": h[1], "dir": h[2], "index": int(h[3], 0), "sm": int(h[4]),
                         "name": h[5], "entries": entries})
        elif words[0] == "group":
            group = line.split(None, 1)[1]
        else:
            raise SystemExit(f"{path}: unknown row {words[0]}")
    if len(images) != 16:
        raise SystemExit(f"{path}: {len(images)} images, 16 expected")
    return images, pdos, group


def image(img, pdos, group, vendor):
    soe = img["profile"] == "soe"
    kind = img["name"].split("-")[0]
    prof = "SoE" if soe else "CoE"
    strings = [f"{kind} compact inverter module -{img['variant']} ({prof})", group, img["name"], "DC sync0",
               "Sync0 synchronous"]
    sidx = {s: i + 1 for i, s in enumerate(strings)}
    for p in pdos:
        if p["profile"] == img["profile"] and p["name"] not in sidx:
            strings.append(p["name"])
            sidx[p["name"]] = len(strings)
    b = bytearray(b"\xFF" * SIZE)
    head = w16(0x0006) + w16(0x0E00) + w16(0x03E8) + w16(0) + w16(0) + w16(0) + w16(0)
    head += bytes([crc8(head), 0])
    head += w32(vendor) + w32(img["code"]) + w32(img["rev"]) + w32(0)
    head += b"\x00" * 8                                  # hardware delays, reserved
    head += w16(0x1000) + w16(780) + w16(0x130C) + w16(780)   # bootstrap mailbox
    head += w16(0x1000) + w16(780) + w16(0x130C) + w16(780)   # standard mailbox
    head += w16(0x001A if soe else 0x000E)
    head += b"\x00" * (0x3E * 2 - len(head))
    head += w16(63) + w16(1)
    assert len(head) == 128
    cats = b""
    sdata = bytes([len(strings)])
    for s in strings:
        e = s.encode("ascii")
        sdata += bytes([len(e)]) + e
    cats += category(10, sdata)
    gen = bytearray(32)
    gen[0] = sidx[group]                 # group
    gen[1] = 0                           # image
    gen[2] = sidx[img["name"]]           # order number
    gen[3] = sidx[strings[0]]            # name
    gen[5] = 0x00 if soe else 0x2F       # CoE details
    gen[6] = 1                           # FoE
    gen[7] = 3                           # EoE
    gen[8] = (2 if img["variant"] == "N77" else 1) if soe else 0   # SoE channels
    gen[9] = 0 if soe else 1             # CiA 402 channels
    gen[14] = sidx[group]
    cats += category(30, bytes(gen))
    cats += category(40, bytes([1, 2, 3, 0]))
    sm = b""
    for start, length, ctrl, typ in ((0x1000, 780, 0x16, 1), (0x130C, 780, 0x12, 2), (0x1618, 0, 0x34, 3),
                                     (0x2218, 0, 0x30, 4)):
        sm += w16(start) + w16(length) + bytes([ctrl, 0, 1, typ])
    cats += category(41, sm)
    cats += category(42, bytes([0, 2, 0, 3, 0, 1, 0, 0]))   # the sync manager of each FMMU
    for ctype, direction in ((50, "tx"), (51, "rx")):
        for p in pdos:
            if p["profile"] != img["profile"] or p["dir"] != direction:
                continue
            ents = [e for e in p["entries"] if img["variant"] not in e["not"]]
            d = w16(p["index"]) + bytes([len(ents), p["sm"], 0, sidx[p["name"]]]) + w16(0)
            for e in ents:
                d += w16(e["index"]) + bytes([e["sub"], 0, e["type"], e["bits"]]) + w16(0)
            cats += category(ctype, d)
    dc = w32(0) + w32(0) + w32(0) + w16(0) + w16(0x0300) + w16(1) + bytes([sidx["DC sync0"],
                                                                          sidx["Sync0 synchronous"]]) + b"\x00" * 4
    cats += category(60, dc)
    cats += w16(0xFFFF)
    b[0:128] = head
    b[128:128 + len(cats)] = cats
    assert 128 + len(cats) < SIZE
    return bytes(b)


def main():
    desc, out, vendor = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    images, pdos, group = parse(desc)
    with open(out, "w", encoding="ascii") as f:
        f.write("// Generated by tools/gen_sii.py from NetX/NetX5x/ECAT/SiiImages.txt; do not edit.\n")
        f.write('#include "NetX/NetX5x/ECAT/SiiImages.h"\n\nnamespace sysfw {\n\n')
        f.write(f"constexpr UNS32 ECAT_VENDOR_ID = 0x{vendor:08X}u;\n")
        f.write(f"const UNS32 ulEcatVendorId = ECAT_VENDOR_ID;\n\n")
        f.write(f"alignas(4) constinit const UNS08 aubSiiImages[SII_IMAGES][SII_IMAGE_SIZE] = {{\n")
        for img in images:
            data = image(img, pdos, group, vendor)
            f.write(f"    // {img['name']}\n    {{\n")
            for i in range(0, SIZE, 16):
                f.write("        " + ", ".join(f"0x{x:02X}" for x in data[i:i + 16]) + ",\n")
            f.write("    },\n")
        f.write("};\n\n")
        f.write("constinit const ST_SII_IMAGE_ROW astSiiImageRows[SII_IMAGES] = {\n")
        for k, img in enumerate(images):
            f.write(f"    {{0x{img['code']:08X}u, {k}, {1 if img['fsoe'] else 0}, \"{img['name']}\"}},\n")
        f.write("};\n\n}  // namespace sysfw\n")


if __name__ == "__main__":
    main()
