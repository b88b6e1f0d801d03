#!/usr/bin/env python3
"""The project's own source rules, checked in a second by ./test.sh.

- Error reports name their source and class: the first (source) and third
  (class) argument of QDX_SetError and WriteErrorFifo is never a number.
- Peripheral models take register offsets from the platform records: the
  Read/Write of a model in sim/ compares its offset with no number.
- Tests address a model's registers by the platform records too: no
  `.Read(0x..)` / `.Write(0x.., value)` with a literal offset.
- Chip models take register fields from the platform header: a constant
  in sim/stm32 or sim/netx whose value is a field written out (`1u << 4`,
  `3u << 5`) is a field defined a second time.
- A word that two priorities change (the table "Words two priorities
  change" in docs/architecture.md: the word's names, then its guard's files)
  is changed only by its guard: elsewhere in the firmware no compound
  assignment, increment or assignment that reads the word itself (a
  read-modify-write), and no non-const pointer or reference bound to it.
  Plain reads and whole-word stores pass.

Exit status 1 and one line per finding (file:line: rule) when a rule is
broken. Usage: tools/lint.py [ROOT]; tools/lint_selftest holds one case of
each rule (tests/CMakeLists.txt checks the findings there).
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
SOURCES = ("*.cpp", "*.h")
NUMBER = re.compile(r"^\(?\s*(0[xX][0-9A-Fa-f']+|[0-9][0-9']*)[uUlL]*\s*\)?$")


def files(*dirs):
    for d in dirs:
        base = ROOT / d
        if not base.is_dir():
            continue
        for pattern in SOURCES:
            yield from sorted(base.rglob(pattern))


def strip_comments(text):
    # Comments and string literals blanked out; line breaks kept for line numbers.
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.S)


def call_args(text, start):
    """The top-level arguments of the call whose '(' is at text[start]."""
    depth, args, cur = 0, [], []
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(cur).strip())
                return args, i
        elif c == "," and depth == 1:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(c)
    return None, len(text)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


findings = []


def report(path, text, pos, rule):
    findings.append(f"{path.relative_to(ROOT)}:{line_of(text, pos)}: {rule}")


# Error reports name their source and class.
ERROR_CALL = re.compile(r"\b(QDX_SetError|WriteErrorFifo)\s*\(")
for path in files("sysfw", "ctlfw", "common"):
    text = strip_comments(path.read_text(errors="replace"))
    for m in ERROR_CALL.finditer(text):
        args, _ = call_args(text, m.end() - 1)
        if not args or len(args) < 3:
            continue
        if any(a.startswith(("UNS", "SGN", "const ")) for a in args[:3]):
            continue  # the declaration or definition
        if NUMBER.match(args[0]):
            report(path, text, m.start(), f"{m.group(1)} with a numeric error source ({args[0]}): name it")
        if NUMBER.match(args[2]):
            report(path, text, m.start(), f"{m.group(1)} with a numeric error class ({args[2]}): name it")

# Models compare register offsets with the records' offsets only.
MODEL_ACCESS = re.compile(r"\b\w+::(Read|Write)\s*\(\s*std::uint32_t\s+(\w+)")
for path in files("sim"):
    text = strip_comments(path.read_text(errors="replace"))
    for m in MODEL_ACCESS.finditer(text):
        body_start = text.find("{", m.end())
        semicolon = text.find(";", m.end())
        if body_start < 0 or (0 <= semicolon < body_start):
            continue
        _, body_end = call_args(text, body_start)
        body = text[body_start:body_end]
        off = re.escape(m.group(2))
        pattern = re.compile(rf"\bcase\s+(0[xX][0-9A-Fa-f]+|[0-9]+)\s*:|\b{off}\s*(==|!=|<=|>=|<|>)\s*(0[xX][0-9A-Fa-f]+|[1-9][0-9]*)\b")
        for hit in pattern.finditer(body):
            report(path, text, body_start + hit.start(),
                   "register offset as a number in a model: take it from the platform record (SIM_REG)")

# Chip models declare no register field of their own.
CONSTANT = re.compile(r"\bconstexpr\b[^;{}()]*?=[^;{}]*;", re.S)
FIELD = re.compile(r"\b(\w+)\s*=\s*\(?\s*(?:0[xX][0-9A-Fa-f']+|[0-9][0-9']*)[uUlL]*\s*<<\s*[0-9]+\s*\)?\s*(?=[,;])")
for path in files("sim/stm32", "sim/netx"):
    text = strip_comments(path.read_text(errors="replace"))
    for m in CONSTANT.finditer(text):
        for hit in FIELD.finditer(m.group(0)):
            report(path, text, m.start() + hit.start(),
                   f"register field {hit.group(1)} defined in a model: take it from the platform header")

# Tests address registers through the records.
TEST_ACCESS = re.compile(r"\.(Read|Write)\(\s*(0[xX][0-9A-Fa-f]+)\s*([,)])")
for path in files("tests"):
    text = strip_comments(path.read_text(errors="replace"))
    for m in TEST_ACCESS.finditer(text):
        args, _ = call_args(text, m.start() + len(m.group(1)) + 1)
        if args is None:
            continue
        if m.group(1) == "Read" and len(args) != 1:
            continue  # a memory read of a length, not a register
        if m.group(1) == "Write" and (len(args) != 2 or args[1].startswith("{")):
            continue  # a memory write of bytes
        report(path, text, m.start(), "register offset as a number in a test: take it from the platform record (SIM_REG)")

# Words two priorities change: only their guards read-modify-write them.
def shared_words():
    doc = ROOT / "docs" / "architecture.md"
    if not doc.is_file():
        return []
    m = re.search(r"^## Words two priorities change\n(.*?)(?=^## |\Z)", doc.read_text(), re.S | re.M)
    if not m:
        return []
    rows = []
    for line in m.group(1).splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        names = re.findall(r"`([^`]+)`", cells[0])
        guards = set(re.findall(r"`([\w./-]+\.(?:cpp|h))`", cells[-1]))
        rows.append((names, guards))
    return rows


def word_pattern(name):
    # `stApi.ulStatusInt`, `SpiRtCtrl().ulControl`, `pstRTCtrl->ulControl`, a bare member `aulHif_pio_out`:
    # spaces allowed around the separators, an index after the word.
    parts = [p for p in re.split(r"(\(\)|\.|->)", name) if p]
    body = r"\s*".join(re.escape(p) for p in parts)
    # A record's member by its full name; a bare member name through any record or pointer.
    before = r"(?<![\w.>])" if len(parts) > 1 else r"(?:\.|->)\s*"
    return rf"{before}{body}\b(?:\s*\[[^\]\n]*\])?"


SHARED = []
for names, guards in shared_words():
    forms = []
    for name in names:
        w = word_pattern(name)
        forms.append((re.compile(rf"{w}\s*(?:\|=|&=|\^=|\+=|-=|\*=|/=|%=|<<=|>>=)"),
                      f"compound assignment on {name} outside its guard ({', '.join(sorted(guards))})"))
        forms.append((re.compile(rf"(?:\+\+|--)\s*{w}|{w}\s*(?:\+\+|--)"),
                      f"increment of {name} outside its guard ({', '.join(sorted(guards))})"))
        forms.append((re.compile(rf"{w}\s*=(?!=)[^;]*{w}"),
                      f"read-modify-write of {name} outside its guard ({', '.join(sorted(guards))})"))
        forms.append((re.compile(rf"(?<![\w:])(?<!const )(?:[A-Za-z_]\w*::)*[A-Za-z_]\w*\s*[*&]\s*\w+\s*(?:=|\{{)[^;]*?&?\s*{w}"
                                 rf"|[*&]\s*\w+\s*\([^()]*\)\s*\{{\s*return\s+{w}\s*;"),
                      f"non-const pointer or reference bound to {name} outside its guard ({', '.join(sorted(guards))})"))
    SHARED.append((forms, guards))
if SHARED:
    for path in files("sysfw", "ctlfw", "common"):
        text = strip_comments(path.read_text(errors="replace"))
        hits = {}
        for forms, guards in SHARED:
            if str(path.relative_to(ROOT)) in guards:
                continue
            for pattern, rule in forms:
                for hit in pattern.finditer(text):
                    hits.setdefault(line_of(text, hit.start()), (hit.start(), rule))
        for line in sorted(hits):
            report(path, text, hits[line][0], hits[line][1])

for f in findings:
    print(f)
if findings:
    print(f"lint: {len(findings)} finding(s)", file=sys.stderr)
    sys.exit(1)
