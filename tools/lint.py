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
- The simulator never writes a firmware variable: outside the probe table
  (sim/report/probe.h) no file of sim/ or tools/ names a variable of sysfw or
  ctlfw or calls one of their functions (reads go through the table's const
  rows), opens their namespaces or declares into them. Files another road
  rebuilds are listed in PENDING: their findings are printed, marked, and do
  not fail the run until the entry is removed; programs that run firmware
  code apart from the board's simulation are listed in EXEMPT.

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

# A register read that only drops a stale value is taken as a value: a bare
# `(void)reg` is no access where a register is a class (the host's Reg32).
DISCARDED_READ = re.compile(r"\(\s*void\s*\)\s*[\w\[\]().]+?(?:->|\.)([A-Z][A-Z0-9_]*)(?:\[[^\]]*\])?\s*;")
for path in files("sysfw", "ctlfw", "common", "platform"):
    text = strip_comments(path.read_text(errors="replace"))
    for m in DISCARDED_READ.finditer(text):
        report(path, text, m.start(),
               f"register {m.group(1)} read as (void): no access on the host; read it as a value "
               "(static_cast<void>(static_cast<UNS32>(...)))")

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

# The simulator never writes a firmware variable.
PROBE_TABLE = "sim/report/probe.h"
# Files that still touch firmware symbols because another road rebuilds
# them; their findings do not fail the run.
PENDING: dict[str, str] = {}
# Programs that run firmware code on their own, apart from the board's
# simulation; the rule does not hold them.
EXEMPT = {
    "tools/arm_bench/": "linked into ctlfw's ARM image: the slices' bench runs on the chip as part of the program",
    "sim/bench/ipo_bench.cpp": "the profile generators on data of its own, no board",
    "sim/bench/db_update_bench.cpp": "subscriber modules of its own in the directory, as the database tests have",
}
FW_NAMESPACES = ("sysfw", "ctlfw")


def firmware_symbols():
    """Variables (extern declarations) and functions (declarations and
    inline definitions that are not constexpr) of the firmware's headers."""
    variables, functions = set(), set()
    extern_var = re.compile(r"\bextern\s+(?!\"C\")[^;(){}]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*(?:__attribute__\s*\(\(.*?\)\)\s*)?;")
    function = re.compile(
        r"(?:^|(?<=[;{}]))\s*((?:\[\[[^\]]*\]\]\s*)?(?:(?:inline|static|extern|constexpr|consteval|const|volatile|unsigned|signed)\s+)*)"
        r"[A-Za-z_][\w:<>,]*(?:\s*[\*&]+\s*|\s+)(?:[\*&]\s*)*([A-Za-z_]\w*)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:__attribute__\s*\(\(.*?\)\)\s*)?(;|\{)", re.M)
    not_names = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "static_assert", "operator"}
    for path in files(*FW_NAMESPACES):
        if path.suffix != ".h":
            continue
        text = strip_comments(path.read_text(errors="replace"))
        text = re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)
        for m in extern_var.finditer(text):
            variables.add(m.group(1))
        for m in function.finditer(text):
            spec, name = m.group(1), m.group(2)
            if name in not_names or "constexpr" in spec or "consteval" in spec:
                continue
            functions.add(name)
    return variables, functions - variables


def listed(table, rel):
    return any(rel == key or (key.endswith("/") and rel.startswith(key)) for key in table)


def pending(rel):
    return next((why for key, why in PENDING.items() if rel == key or (key.endswith("/") and rel.startswith(key))), None)


fw_vars, fw_funcs = firmware_symbols()
QUALIFIED = re.compile(r"(?<![\w:])(?:::)?(sysfw|ctlfw)((?:::[A-Za-z_]\w*)*)::([A-Za-z_]\w*)(\s*\()?")
USING = re.compile(r"\busing\s+namespace\s+(?:::)?(sysfw|ctlfw)\b|\bnamespace\s+\w+\s*=\s*(?:::)?(sysfw|ctlfw)\b")
OPENS = re.compile(r"\bnamespace\s+(?:::)?(sysfw|ctlfw)\b[\w:]*\s*\{")
WRITE = re.compile(r"(?<![=!<>])(?:=(?!=)|\+=|-=|\*=|/=|\|=|&=|\^=|<<=|>>=|\+\+|--)")
pending_findings = []
for path in files("sim", "tools"):
    rel = str(path.relative_to(ROOT))
    if listed(EXEMPT, rel) or (rel.startswith("tools/lint_selftest/") and
                               ROOT != pathlib.Path(__file__).resolve().parent / "lint_selftest"):
        continue
    text = strip_comments(path.read_text(errors="replace"))
    local = []

    def flag(pos, rule):
        local.append((pos, rule))

    if rel == PROBE_TABLE:
        # The table's rows are const views: nothing in it assigns to a firmware name.
        for m in QUALIFIED.finditer(text):
            line_end = text.find("\n", m.end())
            rest = text[m.end():line_end if line_end >= 0 else len(text)]
            if WRITE.match(rest.lstrip()) and "const" not in text[text.rfind("\n", 0, m.start()) + 1:m.start()]:
                flag(m.start(), f"writes {m.group(1)}{m.group(2)}::{m.group(3)} in the probe table: its rows are const views")
    else:
        for m in USING.finditer(text):
            ns = m.group(1) or m.group(2)
            flag(m.start(), f"opens namespace {ns}: name its types and constants as {ns}::..., its variables through the probe table ({PROBE_TABLE})")
        for m in OPENS.finditer(text):
            flag(m.start(), f"declares into namespace {m.group(1)}: firmware symbols are declared in the probe table ({PROBE_TABLE}) only")
        for m in QUALIFIED.finditer(text):
            name = m.group(3)
            full = f"{m.group(1)}{m.group(2)}::{name}"
            if name in fw_vars:
                flag(m.start(), f"names the firmware variable {full}: the simulator never writes one; read it through the probe table ({PROBE_TABLE})")
            elif name in fw_funcs:
                flag(m.start(), f"calls the firmware function {full}: firmware code runs only on its chip; a read belongs in the probe table ({PROBE_TABLE})")
        for m in re.finditer(r"\bconst_cast\s*<[^>]*>\s*\(\s*(?:sim::)?probe::", text):
            flag(m.start(), "casts a probe row's const away: the simulator never writes a firmware variable")
    why = pending(rel)
    for pos, rule in local:
        line = f"{rel}:{line_of(text, pos)}: {rule}"
        if why:
            pending_findings.append(f"pending ({why}): {line}")
        else:
            findings.append(line)

for f in pending_findings:
    print(f)
for f in findings:
    print(f)
if pending_findings:
    print(f"lint: {len(pending_findings)} pending finding(s) in files another road rebuilds (PENDING in tools/lint.py)",
          file=sys.stderr)
if findings:
    print(f"lint: {len(findings)} finding(s)", file=sys.stderr)
    sys.exit(1)
