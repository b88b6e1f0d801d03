#!/usr/bin/env python3
"""Every command that README.md and docs/*.md show, run as a test.

  doc_commands.py --list                      one test name per documented command
  doc_commands.py --run NAME --build DIR      runs that command by its row (DIR: the test build)
  doc_commands.py --check --build DIR --configured N1,N2,...
                                              every command has a row, and the tests
                                              CMake made are those of the docs as they stand

The commands are found in the Markdown itself: every line of a fenced code
block marked sh/bash/shell/console, the lines of an unmarked block that start
with a program (./x, tools/x, build/x, a program on PATH), and inline code
spans that start with one (with arguments, or a tool of the repository
named alone). The programs outside the repository that count are listed in
PROGRAMS. Each is run by the first row of command_table.py whose
pattern it matches; a command without a row fails, naming the file and line.
Exit 0 passed, 1 failed, 77 skipped (the row names why).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import command_table  # noqa: E402

SHELL_BLOCKS = {"sh", "bash", "shell", "console"}
# Programs outside the repository whose commands the docs show (a fixed list,
# so that every machine finds the same commands; add a program here when the
# docs start to show one).
PROGRAMS = {"cmake", "ctest", "ninja", "python3", "sudo", "apt-get", "ip", "unshare", "ld", "gnuplot", "valgrind",
            "stm32flash", "st-flash", "openocd", "qemu-system-arm", "log2long", "candump", "cansend", "tshark",
            "gtkwave", "socat", "nc", "ping", "git"}
ENV_ASSIGN = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=\S*$")


class Command:
    def __init__(self, text, where):
        self.text = text
        self.where = [where]
        self.name = ""


def doc_files():
    files = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
    return [f for f in files if f.is_file()]


def strip_comment(line):
    """The line without a shell comment (a # after a blank, outside quotes)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].rstrip()
    return line.rstrip()


def first_program(text):
    words = text.split()
    while words and ENV_ASSIGN.match(words[0]):
        words = words[1:]
    return words[0] if words else "", len(words)


def is_program(word):
    return word.startswith(("./", "tools/", "build/")) and len(word) > 2


def looks_like_command(text, inline):
    prog, n = first_program(text)
    if not prog:
        return False
    if is_program(prog):
        if n > 1 or not inline:
            return True
        # A path named alone in the prose: a tool of the repository (an
        # executable file), not a folder or a built file.
        p = ROOT / prog
        return prog.startswith(("./", "tools/")) and p.is_file() and os.access(p, os.X_OK)
    return n > 1 and prog in PROGRAMS


def extract():
    found = {}

    def add(text, where):
        text = " ".join(text.split())
        if not text:
            return
        if text in found:
            found[text].where.append(where)
        else:
            found[text] = Command(text, where)

    for f in doc_files():
        rel = f.relative_to(ROOT)
        lines = f.read_text().splitlines()
        fence, info, prose = None, "", []
        pending, pending_at = "", 0
        for no, line in enumerate(lines, 1):
            m = re.match(r"^\s*(```+|~~~+)\s*([\w+-]*)", line)
            if fence is None and m:
                fence, info = m.group(1), m.group(2).lower()
                continue
            if fence is not None:
                if line.strip().startswith(fence):
                    fence = None
                    continue
                if info and info not in SHELL_BLOCKS:
                    continue
                text = line.strip()
                if info == "console":
                    if not text.startswith("$ "):
                        continue
                    text = text[2:]
                text = strip_comment(text)
                if pending:
                    text, no = pending + " " + text, pending_at
                    pending = ""
                if text.endswith("\\"):
                    pending, pending_at = text[:-1], no
                    continue
                if text and (info in SHELL_BLOCKS or looks_like_command(text, inline=False)):
                    add(text, f"{rel}:{no}")
                continue
            prose.append((no, line))
        # Inline code spans of the prose (a span may run over a line break).
        text = "\n".join(l for _, l in prose)
        starts = [n for n, _ in prose]
        offsets, pos = [], 0
        for _, l in prose:
            offsets.append(pos)
            pos += len(l) + 1
        for m in re.finditer(r"(?<!`)`([^`]+)`(?!`)", text):
            span = " ".join(m.group(1).split())
            if looks_like_command(span, inline=True):
                i = max(k for k, o in enumerate(offsets) if o <= m.start())
                add(span, f"{rel}:{starts[i]}")
    cmds = list(found.values())
    used = set()
    for c in cmds:
        text = c.text[2:] if c.text.startswith("./") else c.text
        base = re.sub(r"[^A-Za-z0-9.=-]+", "_", text).strip("_")[:70] or "command"
        name, k = base, 2
        while name in used:
            name, k = f"{base}_{k}", k + 1
        used.add(name)
        c.name = name
    return cmds


def row_for(cmd):
    for row in command_table.ROWS:
        if re.match(row.match, cmd.text):
            return row
    return None


def documented(pattern):
    """The text of the documented command that matches pattern (a row's partner)."""
    for c in extract():
        if re.match(pattern, c.text):
            return c.text
    raise LookupError(f"no documented command matches {pattern!r}")


def work_folder():
    """A folder that looks like the repository: every top-level entry linked,
    docs/ copied (tools that draw figures write there), no drive-state/."""
    w = Path(tempfile.mkdtemp(prefix="doc_command_"))
    for e in ROOT.iterdir():
        if e.name in ("docs", "drive-state"):
            continue
        (w / e.name).symlink_to(e)
    shutil.copytree(ROOT / "docs", w / "docs")
    return w


PRELUDE = r"""
wait_for() { local i; for i in $(seq 900); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "wait_for: '$1' never held" >&2; return 1; }
"""


def netns_prefix():
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    ok = subprocess.run(unshare + ["ip", "tuntap", "add", "dev", "probe0", "mode", "tap"],
                        capture_output=True).returncode == 0
    return unshare if ok else None


def run_one(name, build):
    cmds = {c.name: c for c in extract()}
    cmd = cmds.get(name)
    if cmd is None:
        print(f"{name}: no longer a command of the docs (build again: CMake lists the docs' commands)")
        return 1
    row = row_for(cmd)
    print(f"{cmd.text}\n  shown at {', '.join(cmd.where)}")
    if row is None:
        print(f"  no row in tests/docs/command_table.py matches this command: add one (see the table's head)")
        return 1
    print(f"  row: {row.match}")
    if row.why:
        print(f"  the docs say: {row.why}")
    if row.skip:
        print(f"skipped: {row.skip}")
        return 77
    if row.covered_by:
        try:
            other = documented(row.covered_by)
        except LookupError as e:
            print(f"  {e}: the command that runs this one is gone")
            return 1
        print(f"  run by the test of: {other}")
        return 0
    build = Path(build).resolve()
    for need in row.needs:
        p = Path(need.replace("{build}", str(build)))
        if not p.is_absolute():
            p = ROOT / p
        if not p.exists():
            print(f"skipped: needs {need}, which this build has not made ({row.needs_why or 'see the row'})")
            return 77
    def filled(t):
        for a, b in list(command_table.GLOBAL_SUBST.items()) + list(row.subst.items()):
            t = t.replace(a, b)
        return t

    text = filled(cmd.text)
    script = row.run if row.run is not None else "{cmd}"
    try:
        script = re.sub(r"\{doc:([^}]*)\}", lambda m: filled(documented(m.group(1))), script)
    except LookupError as e:
        print(f"  {e}: the row's partner command is gone from the docs")
        return 1
    script = script.replace("{cmd}", text).replace("{build}", str(build)).replace("{root}", str(ROOT))
    w = work_folder()
    env = dict(os.environ)
    env["DRIVE_SIM"] = str(build / "sim" / "drive-sim")
    env["ASAN_OPTIONS"] = "detect_leaks=0:detect_stack_use_after_return=0"
    env["BUILD"] = str(build)
    argv = ["bash", "-c", PRELUDE + ("ip link set lo up\n" if row.netns else "") + script]
    if row.netns:
        prefix = netns_prefix()
        if prefix is None:
            print("skipped: no network namespace with a TAP device can be made here")
            shutil.rmtree(w, ignore_errors=True)
            return 77
        argv = prefix + argv
    print(f"  runs in {w}: {script.strip()}")
    t0 = time.monotonic()
    try:
        p = subprocess.run(argv, cwd=w, env=env, capture_output=True, text=True, errors="replace",
                           timeout=row.timeout)
        rc, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        rc, out, err = None, e.stdout or "", e.stderr or ""
        out = out.decode(errors="replace") if isinstance(out, bytes) else out
        err = err.decode(errors="replace") if isinstance(err, bytes) else err
    print(f"  ended after {time.monotonic() - t0:.1f} s with exit code {rc}")
    problems = []
    if rc is None:
        problems.append(f"did not end within {row.timeout} s")
    elif rc != row.rc:
        problems.append(f"exit code {rc}, the docs' {row.rc}")
    for pat in row.out:
        if not re.search(pat, out, re.M):
            problems.append(f"stdout lacks /{pat}/")
    for pat in row.err:
        if not re.search(pat, err, re.M):
            problems.append(f"stderr lacks /{pat}/")
    for f, pat in row.files.items():
        p = w / f
        if not p.is_file() or p.stat().st_size == 0:
            problems.append(f"no file {f}")
        elif pat and not re.search(pat, p.read_text(errors="replace"), re.M):
            problems.append(f"{f} lacks /{pat}/")
    if row.check:
        problem = row.check(out, err, w)
        if problem:
            problems.append(problem)
    if problems:
        print("FAILED: " + "; ".join(problems))
        print("---- stdout (end) ----\n" + out[-3000:] + "\n---- stderr (end) ----\n" + err[-3000:])
        print(f"(the run's folder is kept: {w})")
        return 1
    shutil.rmtree(w, ignore_errors=True)
    print("passed")
    return 0


def check(configured):
    cmds = extract()
    bad = 0
    for c in cmds:
        if row_for(c) is None:
            print(f"no row for: {c.text}  ({', '.join(c.where)})")
            bad = 1
    names = [c.name for c in cmds]
    missing = sorted(set(names) - set(configured))
    gone = sorted(set(configured) - set(names))
    if missing or gone:
        print("the tests CMake made are not the docs' commands any more: build again")
        for n in missing:
            print(f"  new: {n}")
        for n in gone:
            print(f"  gone: {n}")
        bad = 1
    unused = [r.match for r in command_table.ROWS if not any(re.match(r.match, c.text) for c in cmds)]
    for u in unused:
        print(f"note: the row {u!r} matches no command of the docs now")
    if not bad:
        print(f"{len(cmds)} commands in {len(doc_files())} files, each with its row")
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--run")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--build", default=str(ROOT / "build" / "test"))
    ap.add_argument("--configured", default="")
    a = ap.parse_args()
    if a.list:
        for c in extract():
            print(c.name)
        return 0
    if a.run:
        return run_one(a.run, a.build)
    if a.check:
        return check([n for n in a.configured.split(",") if n])
    ap.print_usage()
    return 2


if __name__ == "__main__":
    sys.exit(main())
