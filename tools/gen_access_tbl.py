#!/usr/bin/env python3
"""Turns ctlfw's parameter access table data file into the sorted table and the parameter records.

usage: gen_access_tbl.py TABLE.txt RECORDS.h ROWS.inc

RECORDS.h declares the records stParameter, FormalPar, DevicePar and
P1Parameter, one member per row that names one of them. ROWS.inc holds the
declarations of the special writers and the constant table, the two sentinel
rows included, with a compile-time check of every row whose object is declared
in the firmware (its type, or a list's element type and size).

Checks the file while reading it and stops with a message on the first fault,
so a bad row fails the build: ascending unique identifiers, known types,
member names that carry the width prefix and the number of their row, rows of
one special writer of one width, published and read-only rows without a writer.
"""
import re
import sys

TYPES = {  # name: (code t, C type, width prefix, bytes)
    "u8": (1, "UNS08", "ub", 1), "s8": (2, "SGN08", "sb", 1),
    "u16": (3, "UNS16", "uw", 2), "s16": (4, "SGN16", "sw", 2),
    "u32": (5, "UNS32", "ul", 4), "s32": (6, "SGN32", "sl", 4),
}
READ = {1: "ReadUNS08", 2: "ReadSGN08", 3: "ReadUNS16", 4: "ReadSGN16", 5: "ReadUNS32", 6: "ReadSGN32"}
WRITE = {1: "WriteUNS08", 2: "WriteSGN08", 3: "WriteUNS16", 4: "WriteSGN16", 5: "WriteUNS32", 6: "WriteSGN32"}
# The records the generator declares: data-file name -> (C type, variable).
RECORDS = {"stParameter": "ST_PARAMETER", "FormalPar": "ST_FORMAL_PAR", "DevicePar": "ST_DEVICE_PAR",
           "P1Parameter": "ST_P1_PARAMETER"}
# The link's blocks by the names the slices use: received row and typed view.
BLOCKS = {"RT_Ctrl": ("uwEmpfData", 1, "stRt"), "SC1_Ctrl": ("uwEmpfData", 2, "stSc1"),
          "SC2_Ctrl": ("uwEmpfData", 3, "stSc2"), "CMD_Ctrl": ("uwEmpfData", 4, "stCmd"),
          "RT_Stat": ("uwSendData", 1, "stRt"), "SC1_Stat": ("uwSendData", 2, "stSc1"),
          "SC2_Stat": ("uwSendData", 3, "stSc2"), "CMD_Stat": ("uwSendData", 4, "stCmd")}
ROWS_MAX = 418


def fail(line_no, msg):
    sys.exit("AccessTbl:%d: %s" % (line_no, msg))


def ident(text, line_no):
    m = re.fullmatch(r"([SP])-0-(\d{4})", text)
    if m:
        return (32768 if m.group(1) == "P" else 0) + int(m.group(2))
    if re.fullmatch(r"\d{5}", text) and 36864 <= int(text) < 0xFFFF:
        return int(text)
    fail(line_no, "bad identifier %r" % text)


class Row:
    pass


def read(path):
    rows, last = [], 0
    for no, raw in enumerate(open(path, encoding="ascii"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        f = line.split()
        if len(f) != 5:
            fail(no, "a row needs 5 fields: id type object access writer")
        r = Row()
        r.line, r.text = no, f[0]
        r.id = ident(f[0], no)
        if r.id <= last:
            fail(no, "identifiers must ascend")
        last = r.id
        m = re.fullmatch(r"(u8|s8|u16|s16|u32|s32)(?:\[(\d+)\])?", f[1])
        if not m:
            fail(no, "unknown type %r" % f[1])
        r.t, r.ctype, r.prefix, r.width = TYPES[m.group(1)]
        r.list_bytes = int(m.group(2)) if m.group(2) else None
        if r.list_bytes is not None and (r.list_bytes < 4 or r.list_bytes % 2):
            fail(no, "a list's memory is an even number of bytes, the 4-byte header included")
        r.obj = f[2]
        if f[3] not in ("r", "w"):
            fail(no, "access is r or w")
        r.ro = f[3] == "r"
        r.writer = None if f[4] == "-" else f[4]
        if r.writer and (r.ro or r.list_bytes is not None):
            fail(no, "a special writer belongs to a writable single value")
        if r.writer and not re.fullmatch(r"Write\w+", r.writer):
            fail(no, "bad writer name %r" % r.writer)
        if r.obj == "published" and (not r.ro or r.list_bytes is not None):
            fail(no, "a published value is a read-only single value")
        r.record, r.member = None, None
        rec, dot, member = r.obj.partition(".")
        if dot and rec in RECORDS:
            r.record, r.member = rec, member
            m = re.fullmatch(r"([a-z]{2})Id(\d+)", member)
            if not m or int(m.group(2)) != r.id:
                fail(no, "a record member is named by width prefix and number, e.g. uwId%d" % r.id)
            if r.list_bytes is None and m.group(1) != r.prefix:
                fail(no, "member %s does not carry the prefix %s of its type" % (member, r.prefix))
        rows.append(r)
    widths = {}
    for r in rows:
        if r.writer:
            w = widths.setdefault(r.writer, r.width)
            if w != r.width:
                fail(r.line, "%s stores one width; its rows differ" % r.writer)
    if len(rows) + 2 > ROWS_MAX:
        fail(0, "more rows than the table holds")
    return rows


def lvalue(r):
    """The C++ lvalue of a row's object (a list: its first element or the record)."""
    rec, dot, member = r.obj.partition(".")
    if dot and rec in BLOCKS:
        table, n, view = BLOCKS[rec]
        if member.startswith("uwData["):
            return "%s[%d].%s" % (table, n, member)
        return "%s[%d].%s.%s" % (table, n, view, member)
    return r.obj


def member_decl(r):
    if r.list_bytes is None:
        return "  %s %s;" % (r.ctype, r.member)
    elem = {"ul": 4, "sl": 4, "uw": 2, "sw": 2, "ub": 1, "sb": 1}[r.member[:2]]
    ctype = {"ul": "UNS32", "sl": "SGN32", "uw": "UNS16", "sw": "SGN16", "ub": "UNS08", "sb": "SGN08"}[r.member[:2]]
    if r.list_bytes % elem:
        fail(r.line, "the list's memory is not a whole number of %s" % ctype)
    return "  alignas(4) %s %s[%d];  // list: 4-byte header, then the elements" % (ctype, r.member, r.list_bytes // elem)


def records(rows):
    out = ["// Generated by tools/gen_access_tbl.py from ctlfw/src/AccessTbl.txt. Do not edit.",
           "// The parameter records of ctlfw: one member per access-table row that names one.",
           "#pragma once", '#include "common/types.h"', "", "namespace ctlfw {", ""]
    for rec, ctype in RECORDS.items():
        mine = [r for r in rows if r.record == rec]
        out.append("struct %s {" % ctype)
        for r in mine:
            out.append("%s  // %s" % (member_decl(r), r.text))
        out.append("};")
        out.append("extern %s %s;" % (ctype, rec))
        out.append("")
    out.append("}  // namespace ctlfw")
    return "\n".join(out) + "\n"


def table(rows):
    out = ["// Generated by tools/gen_access_tbl.py from ctlfw/src/AccessTbl.txt. Do not edit.",
           "// Included by AccessTbl.cpp behind the read and write functions.", ""]
    writers = sorted({r.writer for r in rows if r.writer})
    for w in writers:
        out.append("void %s(void* pvValue, UNS32* pulData);" % w)
    out.append("")
    out.append("constexpr UNS16 ACCESS_TBL_ROWS = %d;" % (len(rows) + 2))
    out.append("constexpr AccessTblItem AccessTbl[ACCESS_TBL_ROWS] = {")
    out.append("    {0x0000u, 0x0000u, nullptr, CallRetNoObject, CallRetNoObject},")
    for r in rows:
        kind = 0x0200 if r.list_bytes is not None else 0x0100
        sidx = kind + r.t
        if r.obj == "published":
            adr = "&stAccessTbl.ulAutoGenDum"
        elif r.list_bytes is not None and r.record:
            adr = "&%s" % lvalue(r)  # the array: its header word is the first element
        else:
            adr = "&%s" % lvalue(r)
        if r.list_bytes is not None:
            rd = "RdWriteNull"
            wr = "CallRetNoObject" if r.ro else "RdWriteNull"
        else:
            rd = READ[r.t]
            wr = "CallRetNoObject" if r.ro else (r.writer or WRITE[r.t])
        out.append("    {%du, 0x%04Xu, %s, %s, %s},  // %s" % (r.id, sidx, adr, rd, wr, r.text))
    out.append("    {0xFFFFu, 0xFFFFu, nullptr, CallRetNoObject, CallRetNoObject},")
    out.append("};")
    out.append("")
    out.append("// Every object the firmware declares has the row's type (a list: its size).")
    for r in rows:
        if r.obj == "published":
            continue
        lv = lvalue(r)
        if r.list_bytes is None:
            out.append("static_assert(std::is_same_v<std::remove_cvref_t<decltype(%s)>, %s>);  // %s" %
                       (lv, r.ctype, r.text))
        else:
            out.append("static_assert(sizeof(%s) >= %d);  // %s" % (lv, r.list_bytes, r.text))
    out.append("")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        if open(path).read() == text:
            return
    except OSError:
        pass
    open(path, "w").write(text)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    rows = read(sys.argv[1])
    write_if_changed(sys.argv[2], records(rows))
    write_if_changed(sys.argv[3], table(rows))


if __name__ == "__main__":
    main()
