#!/usr/bin/env python3
"""Lists the undefined symbols of sysfw's target library and checks them.

  tools/netx_lib_check.py LIB.a --platform DIR --lwip-library liblwip.so

Every symbol the library needs from outside must be the platform layer's
API (a function declared in a header below DIR: the rcX kernel, the netX
layers, the restart), lwIP's (a symbol the distribution's lwIP library
defines) or the compiler's runtime (the EABI helpers, the C library's
memory, string and math functions). Refused with a reason: the heap,
printf and its kin, exception and RTTI support, static initialisation
guards and exit handlers, and anything of the simulator. Exit 1 on any
refused or unknown symbol.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

NM = "arm-none-eabi-nm"
CXXFILT = "arm-none-eabi-c++filt"

# (reason, pattern on the raw symbol name), checked in this order.
REFUSED = [
    ("heap", r"^(malloc|calloc|realloc|free|_malloc_r|_free_r|_calloc_r|_realloc_r|posix_memalign|aligned_alloc|"
             r"memalign|_sbrk|sbrk|_Zn[wa]\w*|_Zd[la]\w*)$"),
    ("printf", r"^(printf|sprintf|snprintf|vprintf|vsprintf|vsnprintf|fprintf|vfprintf|iprintf|siprintf|sniprintf|"
               r"puts|putchar|fputs|fputc|fwrite|_printf_\w+|_vfprintf_r|_svfprintf_r|__sprint_r)$"),
    ("exception support", r"^(__cxa_(allocate_exception|free_exception|throw|rethrow|begin_catch|end_catch|"
                          r"call_unexpected|get_exception_ptr)|__gxx_personality_\w+|_Unwind_\w+|"
                          r"__aeabi_unwind_cpp_pr\d|_ZSt\d+__throw_\w+|_ZSt9terminatev)$"),
    ("RTTI", r"^(_ZTI\w+|_ZTS\w+|__dynamic_cast|_ZTVN10__cxxabiv\w+)$"),
    ("virtual functions", r"^(__cxa_pure_virtual|__cxa_deleted_virtual)$"),
    ("static initialisation guards or exit handlers", r"^(__cxa_guard_\w+|__cxa_atexit|__aeabi_atexit|atexit|"
                                                      r"__dso_handle)$"),
]
SIMULATOR = re.compile(r"(^_ZN3sim|^_ZN\w*Host|^Host|Platform_WaitHook|Platform_LoopPass|Periph(Cache|Address))")
# The ARM926EJ-S (ARMv5TE) has no barrier instruction: GCC calls
# __sync_synchronize for the acquire and release orders, and the image's
# start-up code provides it (on the one core: the write buffer drained).
RUNTIME = re.compile(
    r"^(__sync_synchronize|__aeabi_\w+|__(u?(div|mod)|u?divmod)[sdt]i[34]|__(clz|ctz|popcount|ffs|parity|bswap)[sdt]i2|"
    r"__(ashl|ashr|lshr|mul|neg|cmp|ucmp)[sdt]i[23]|__gnu_\w+|"
    r"__(add|sub|mul|div|neg|eq|ne|lt|le|gt|ge|un|fix|fixuns|float|floatun|extend|trunc)[sdt]f\w*|"
    r"memcpy|memmove|memset|memcmp|memchr|strlen|strcmp|strncmp|strchr|strrchr|strcpy|strncpy|strnlen|"
    r"(sqrt|fabs|floor|ceil|round|lround|trunc|fmod|sin|cos|atan2|exp|log|pow)f?)$")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def library_symbols(lib):
    """The library's undefined symbols (not defined by another of its members)."""
    defined, undefined = set(), set()
    for line in run(NM, "-g", lib).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
        elif len(parts) == 3 and parts[1] not in ("U", "w"):
            defined.add(parts[2])
    return sorted(undefined - defined)


def demangle(names):
    if not names:
        return {}
    out = subprocess.run([CXXFILT], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def platform_api(folder):
    """Function names declared in the platform headers, and their namespaces."""
    names, spaces = set(), {""}
    for h in Path(folder).rglob("*.h"):
        text = h.read_text()
        spaces.update(re.findall(r"\bnamespace\s+(\w+)", text))
        names.update(re.findall(r"\b([A-Za-z_]\w*)\s*\(", text))
    return names, spaces


def lwip_symbols(so):
    out = run("nm", "-D", "--defined-only", so)
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def classify(raw, pretty, api, spaces, lwip):
    for reason, pattern in REFUSED:
        if re.match(pattern, raw):
            return "refused", reason
    if SIMULATOR.search(raw):
        return "refused", "the simulator"
    base = pretty.split("(")[0]
    qual, _, name = base.rpartition("::")
    if name in api and qual in spaces and not name.startswith("Host"):
        return "platform", None
    if raw in lwip:
        return "lwip", None
    if RUNTIME.match(raw):
        return "runtime", None
    return "refused", "not the platform layer's, lwIP's or the compiler runtime's"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("--platform", required=True, help="folder of the platform headers")
    ap.add_argument("--lwip-library", required=True, help="lwIP's shared library (its defined symbols)")
    a = ap.parse_args()
    if not Path(a.lwip_library).is_file():
        sys.exit(f"netx_lib_check: lwIP's library {a.lwip_library!r} not found (tools/setup.sh installs liblwip-dev:i386)")
    api, spaces = platform_api(a.platform)
    lwip = lwip_symbols(a.lwip_library)
    names = library_symbols(a.library)
    pretty = demangle(names)
    groups = {"platform": [], "lwip": [], "runtime": [], "refused": []}
    for n in names:
        kind, reason = classify(n, pretty[n], api, spaces, lwip)
        groups[kind].append(pretty[n] + (f"   <- {reason}" if reason else ""))
    titles = {"platform": "the platform layer's API", "lwip": "lwIP", "runtime": "the compiler's runtime",
              "refused": "REFUSED"}
    print(f"{Path(a.library).name}: {len(names)} undefined symbols")
    for kind in ("platform", "lwip", "runtime", "refused"):
        if groups[kind]:
            print(f"  {titles[kind]} ({len(groups[kind])}): " + ", ".join(groups[kind]))
    if groups["refused"]:
        sys.exit("netx_lib_check: the library needs symbols the target does not give it (see REFUSED)")


if __name__ == "__main__":
    main()
