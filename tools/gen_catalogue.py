#!/usr/bin/env python3
"""Turns the parameter catalogue data file into the per-variant tables of sysfw.

usage: gen_catalogue.py CATALOGUE OUTPUT.cpp [--stats]

Checks the file while reading it (sorted identifiers, known fields, names
that fit, limits only with a minimum and maximum, a source for every row) and
stops with a message on the first fault, so a bad row fails the build.
"""
import re
import sys

VARIANTS = ["N74", "N74B", "N75", "N76", "N77"]
LEN = {"2": 1, "4": 2, "8": 3, "t": 4, "l2": 5, "l4": 6}
TYP = {"bin": 0, "u": 1, "s": 2, "hex": 3, "txt": 4, "float": 6}
LIVES = {"list": 0, "ram": 1, "formal": 2, "rlist": 3}
VALUES = {"one": (1, 0), "four": (0, 0), "one+sets": (1, 1)}
FLAGS = {"fkt", "offline", "hidden"}
NAME_MAX = 43
SOURCE_TAGS = {"L", "C", "S", "D", "W", "N", "R"}
SOURCE_FIELDS = {"lives", "access", "len", "unit", "lim", "def", "class", "set"}


def fail(line_no, msg):
    sys.exit("catalogue:%d: %s" % (line_no, msg))


def ident(text, line_no):
    m = re.fullmatch(r"([SP])-0-(\d{4})", text)
    if not m:
        fail(line_no, "bad identifier %r" % text)
    return (32768 if m.group(1) == "P" else 0) + int(m.group(2))


def parse_int(text, line_no):
    try:
        return int(text, 0)
    except ValueError:
        fail(line_no, "bad number %r" % text)


class Row:
    pass


def read(path):
    rows, hidden, overrides = [], {v: set() for v in VARIANTS}, {v: {} for v in VARIANTS}
    last = -1
    for no, raw in enumerate(open(path, encoding="ascii"), 1):
        line = raw.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("@hidden"):
            m = re.fullmatch(r"@hidden ([A-Z0-9,]+): (.*)", line)
            if not m:
                fail(no, "bad @hidden line")
            for v in m.group(1).split(","):
                if v not in VARIANTS:
                    fail(no, "unknown variant " + v)
                hidden[v] |= {ident(t, no) for t in m.group(2).split()}
            continue
        if line.startswith("@set"):
            parts = line.split()
            if len(parts) < 4 or parts[1] not in VARIANTS:
                fail(no, "bad @set line")
            n = ident(parts[2], no)
            for kv in parts[3:]:
                k, _, val = kv.partition("=")
                if k not in ("len", "type", "class", "default"):
                    fail(no, "field %r cannot differ between variants" % k)
                overrides[parts[1]].setdefault(n, {})[k] = val
            continue
        cols = [c.strip() for c in line.split("|")]
        if len(cols) != 5:
            fail(no, "a row needs four '|' separated texts")
        f = cols[0].split()
        if len(f) != 14:
            fail(no, "a row needs 14 fields before the names, found %d" % len(f))
        r = Row()
        r.line = no
        r.id = ident(f[0], no)
        r.text = f[0]
        if r.id <= last:
            fail(no, "identifiers must ascend")
        last = r.id
        r.variants = VARIANTS if f[1] == "all" else f[1].split(",")
        for v in r.variants:
            if v not in VARIANTS:
                fail(no, "unknown variant " + v)
        if f[2] not in LEN or f[3] not in TYP or f[5] not in LIVES or f[6] not in VALUES or f[7] not in "wr":
            fail(no, "unknown length, type, place, values or access")
        r.len, r.typ, r.dec = f[2], f[3], parse_int(f[4], no)
        r.lives, r.values, r.access = f[5], f[6], f[7]
        r.unit = parse_int(f[8], no)
        r.min = None if f[9] == "-" else parse_int(f[9], no)
        r.max = None if f[10] == "-" else parse_int(f[10], no)
        r.default = parse_int(f[11], no)
        r.cls = parse_int(f[12], no)
        r.flags = set() if f[13] == "-" else set(f[13].split(","))
        if r.flags - FLAGS:
            fail(no, "unknown flags %s" % (r.flags - FLAGS))
        if (r.min is None) != (r.max is None):
            fail(no, "a minimum needs a maximum")
        if not 0 <= r.unit < 58 or not 0 <= r.cls <= 5 or not 0 <= r.dec <= 15:
            fail(no, "unit, class or decimals out of range")
        if r.len in ("t", "l2", "l4") and r.lives not in ("list", "rlist"):
            fail(no, "a list must live in a list handler or in RAM")
        r.names = cols[1:4]
        for t in r.names:
            if not t or len(t) > NAME_MAX or '"' in t or "\\" in t:
                fail(no, "name %r empty, too long or with a quote" % t)
        r.source = cols[4]
        if r.source != "F":
            tags = dict(p.split(":", 1) for p in r.source.split())
            if set(tags) - SOURCE_FIELDS or set(tags.values()) - SOURCE_TAGS or not tags:
                fail(no, "bad source %r" % r.source)
        rows.append(r)
    return rows, hidden, overrides


def s32(v):
    return v - (1 << 32) if v >= (1 << 31) else v


def normblk(r, ov, hide):
    ln = LEN[ov.get("len", r.len)]
    typ = TYP[ov.get("type", r.typ)]
    cls = int(ov.get("class", r.cls))
    default = int(ov.get("default", r.default), 0) if "default" in ov else r.default
    fkt = 1 if "fkt" in r.flags else 0
    attr = 1 | (ln << 16) | (fkt << 19) | (typ << 20) | (r.dec << 24)
    glob, inst = VALUES[r.values]
    minmax = 1 if r.min is not None else 0
    manag = (min(r.dec, 7) << 5) | ((1 if r.unit else 0) << 8) | (minmax << 9) | \
        ((1 if "offline" in r.flags else 0) << 10) | ((1 if hide else 0) << 11) | \
        ((1 if r.access == "w" else 0) << 12) | (glob << 13) | (LIVES[r.lives] << 14)
    erw = cls | (inst << 3)
    mini = s32(r.min & 0xFFFFFFFF) if r.min is not None else 0
    maxi = s32(r.max & 0xFFFFFFFF) if r.max is not None else 0
    return "{{0x%08Xu}, {0x%04Xu}, {0x%04Xu}, %d, %d, %d, {%d}}" % (
        attr, manag, erw, r.unit, mini, maxi, s32(default & 0xFFFFFFFF))


def cstr(t):
    return '"' + t + '"'


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rows, hidden, overrides = read(sys.argv[1])
    out = ["// Generated by tools/gen_catalogue.py from the parameter catalogue. Do not edit.",
           '#include "Global/DataBase/Modules/Dth1.h"', "", "namespace sysfw {", ""]
    stats = []
    for v in VARIANTS:
        mine = [r for r in rows if v in r.variants]
        for n in hidden[v] | set(overrides[v]):
            if n not in {r.id for r in mine}:
                sys.exit("catalogue: variant %s changes %d, which it does not have" % (v, n))
        ids = ", ".join("%du" % r.id for r in mine)
        out.append("const LISTE_2B stParameterListe_%s = {%d, %d, {%s}};" % (
            v, 4 + 2 * len(mine), 4 + 2 * 700, ids))
        out.append("const NORMBLK stNormBlk_%s[%d] = {" % (v, len(mine)))
        for r in mine:
            hide = r.id in hidden[v] or "hidden" in r.flags
            out.append("    %s,  // %s" % (normblk(r, overrides[v].get(r.id, {}), hide), r.text))
        out.append("};")
        out.append("const char* const pcDbTxtTab_%s[%d] = {" % (v, 3 * len(mine)))
        for r in mine:
            out.append("    %s, %s, %s," % tuple(cstr(t) for t in r.names))
        out.append("};")
        out.append("")
        stats.append((v, len(mine)))
    out.append("const ST_DTH_VARIANT stDthVariants[DTH_VARIANT_COUNT] = {")
    for v in VARIANTS:
        out.append('    {"%s", &stParameterListe_%s, stNormBlk_%s, pcDbTxtTab_%s},' % (v, v, v, v))
    out.append("};")
    out.append("")
    out.append("}  // namespace sysfw")
    text = "\n".join(out) + "\n"
    try:
        if open(sys.argv[2]).read() == text:
            return
    except OSError:
        pass
    open(sys.argv[2], "w").write(text)
    if "--stats" in sys.argv:
        for v, n in stats:
            print(v, n)


if __name__ == "__main__":
    main()
