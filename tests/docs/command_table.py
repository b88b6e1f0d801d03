"""The rows of the docs' commands test (tests/docs/doc_commands.py).

Each command README.md or docs/*.md shows is run by the FIRST row whose
`match` (a Python regular expression, matched from the command's start; the
command as written, comment cut, blanks joined) fits it. To add a row, put it
above the general rows at the end:

    Row(r"^\\./run\\.sh --foo\\b", why="what the docs say it does",
        out=[r"regex on stdout"], files={"made.csv": r"^t_us,"})

The command runs under bash in a fresh folder that links every top-level
entry of the repository (docs/ is a copy, drive-state/ is not there), with
DRIVE_SIM set to the test build's drive-sim (./run.sh then builds nothing)
and the README's build/sim/sim/ programs taken from the test build. Fields:

  why       what the text says the command does (printed with the result)
  subst     {"PLACEHOLDER": "value"}: the docs' placeholders filled in
  run       a shell script run instead of the command: {cmd} is the command
            (placeholders filled), {doc:REGEX} the text of another documented
            command (a partner), {build} the test build; wait_for 'COND'
            waits up to 90 s for a shell condition
  rc, out, err, files, check
            the exit code (default 0), regexes that stdout / stderr must hold,
            files {path: regex or ""} the run must make (relative to its
            folder), a function (stdout, stderr, folder) -> problem or None
  needs     paths (repository-relative, {build} for the test build) without
            which the row is skipped with needs_why
  netns     run inside a network namespace of its own (skipped where none
            can be made)
  skip      the reason the command is not run (privileges, real hardware,
            long runs, the suite itself): the test is reported as skipped
  covered_by  a regex of the documented command whose test runs this one
            (the second half of a background pair)
  timeout   seconds (default 150)
"""
import json
import re
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

# Programs the README shows in the optimised build; the suite runs the test build's.
GLOBAL_SUBST = {"build/sim/sim/": "{build}/sim/", "build/test/sim/": "{build}/sim/"}


@dataclass
class Row:
    match: str
    why: str = ""
    subst: Dict[str, str] = field(default_factory=dict)
    run: Optional[str] = None
    rc: int = 0
    out: List[str] = field(default_factory=list)
    err: List[str] = field(default_factory=list)
    files: Dict[str, str] = field(default_factory=dict)
    check: Optional[Callable] = None
    needs: List[str] = field(default_factory=list)
    needs_why: str = ""
    netns: bool = False
    skip: str = ""
    covered_by: str = ""
    timeout: int = 150


def report(*keys, equal=None):
    """A check: stdout ends in a JSON report that holds every dotted key
    (and the values of `equal`)."""
    def check(out, err, folder):
        start = out.find("{")
        if start < 0:
            return "no JSON report on stdout"
        try:
            j = json.loads(out[start:])
        except ValueError as e:
            return f"the report is not JSON: {e}"
        for k in keys:
            node = j
            for part in k.split("."):
                if not isinstance(node, dict) or part not in node:
                    return f"the report has no {k}"
                node = node[part]
            if equal and k in equal and node != equal[k]:
                return f"the report's {k} is {node}, not {equal[k]}"
        return None
    return check


def master_reached_op(out, err, folder):
    try:
        m = json.loads((folder / "master.json").read_text())
    except (OSError, ValueError) as e:
        return f"no report of tools/ecat-master: {e}"
    if m.get("states", [])[:3] != [2, 4, 8]:
        return f"the master's states {m.get('states')} do not run PreOp, SafeOp, Op"
    reads = m.get("soe", {}).get("reads", [])
    if not any(r.get("idn") == "S-0-0028" and r.get("error") is None for r in reads):
        return "S-0-0028 was not read over SoE"
    return None


ARM_BIN = ["build/arm/ctlfw.bin"]
ARM_WHY = "the ARM build (./test.sh, or cmake --preset arm && cmake --build --preset arm)"
SUITE = "./test.sh runs it (this test runs inside the suite)"
OPTIMISED = ("builds the optimised preset and runs minute-long benchmarks or plots that redraw the docs' figures "
             "(run by hand; their programs are built and run by the suite's own tests)")
REAL_CHIP = "needs the real chip on a programmer or serial adapter"

ROWS = [
    # ---- the suite itself and the builds it makes ----
    Row(r"^\./test\.sh\b", skip=SUITE),
    Row(r"^tools/tidy\.sh$", skip="./test.sh runs it in a full run (minutes of clang-tidy and cppcheck)"),
    Row(r"^cmake --preset (test|arm|soak|netx)\b", skip="./test.sh configures and builds this preset"),
    Row(r"^ctest --preset (test|soak)$", skip="./test.sh runs it"),
    Row(r"^cmake --build --preset arm$", skip="./test.sh builds it"),
    Row(r"^cmake (--preset|--build --preset) sim$", skip="./run.sh configures and builds the optimised preset "
        "(tests/tools/run_sh_test.sh checks how)"),
    Row(r"^cmake --preset fuzz$", skip="tools/fuzz.sh configures and builds it (clang); CI runs tools/fuzz.sh"),
    Row(r"^(FUZZ_PARALLEL=\d+ )?tools/fuzz\.sh\b", skip="builds the fuzz preset and fuzzes for minutes; CI (.ci/run) "
        "runs every target for 20 s and the suite replays every corpus (fuzz.*)"),
    Row(r"^build/fuzz/tests/fuzz/fuzz_<target> FILE$", skip="needs the fuzz build (tools/fuzz.sh)"),
    Row(r"^tools/lint\.py$", why="the project's own source rules", out=[r""]),
    Row(r"^tools/format\.sh --check$", why="lists files that differ from .clang-format; exit 1 if any"),
    Row(r"^tools/format\.sh FILE\.\.\.$", why="formats the files",
        run="printf 'int  f( ) {return 1 ;}\\n' >scratch.cpp && {cmd}", subst={"FILE...": "scratch.cpp"},
        files={"scratch.cpp": r"^int f\(\) \{ return 1; \}$"}),
    Row(r"^tools/fuzz_seeds\.py$", why="writes the seed corpora from what drive-sim produces",
        run="{cmd} --drive-sim {build}/sim/drive-sim --out seeds", timeout=280,
        check=lambda o, e, w: None if (w / "seeds/param_image").is_dir() and any((w / "seeds/param_image").iterdir())
        else "no corpus of param_image written"),

    # ---- drive-sim through run.sh ----
    Row(r"^\./run\.sh$", why="the default scenario", err=[r"drive-sim: ran .* of virtual time"]),
    Row(r"^\./run\.sh --seconds 10 --report json$", why="10 s of virtual time, the final state as JSON",
        check=report("virtual_time_s", equal={"virtual_time_s": 10.0})),
    Row(r"^\./run\.sh --state DIR$", why="keeps the EEPROM images in DIR", subst={"DIR": "kept"},
        files={"kept/param_eeprom.bin": "", "kept/drive_eeprom.bin": ""}),
    Row(r"^\./run\.sh --vcd out\.vcd$", why="the board's lines as a VCD waveform",
        files={"out.vcd": r"\$enddefinitions"}),
    Row(r"^\./run\.sh --csv out\.csv$", why="currents, DC link, speed and torque sampled, units in the header",
        files={"out.csv": r"^t_us,"}),
    Row(r"^\./run\.sh --trace-hash$", why="a hash of the whole event trace", out=[r"^[0-9a-f]{16}$"]),
    Row(r"^\./run\.sh --params$", why="every parameter of the running variant", out=[r"^S-0-0001 ", r"^P-0-"]),
    Row(r"^\./run\.sh --set S-0-0015=3 --set S-0-0001=0\.5$", why="parameters written and read back",
        err=[r"--set S-0-0015=3 done, S-0-0015 reads 3", r"--set S-0-0001=0\.5 done, S-0-0001 reads 0\.500"]),
    Row(r"^\./run\.sh --set S-0-0015=9$", why="a refusal prints the answer code and its text, exit 1", rc=1,
        err=[r"refused: -21 Parameter zu gross"]),
    Row(r"^\./run\.sh --vehicle PROFILE --can-log can\.log$", why="the car's controller, the bus in candump's format",
        subst={"PROFILE": "tests/vehicle/profile_basic.txt"}, files={"can.log": r"^\(\d+\.\d+\) can0 "}),
    Row(r"^log2long < FILE$", why="reads the CAN log", subst={"FILE": "can.log"},
        run="./run.sh --vehicle tests/vehicle/profile_basic.txt --can-log can.log --state '' "
            ">/dev/null 2>&1 && {cmd}", out=[r"can0 "]),
    Row(r"^\./run\.sh --ecat-master --ecat-pcap port\.pcap --report json$",
        why="the EtherCAT master brings the drive to Op", files={"port.pcap": ""}, check=report("ecat")),
    Row(r"^\./run\.sh --ecat-coe --ecat-master --report json$", why="a new board speaks CoE",
        check=report("ecat.coe")),
    Row(r"^\./run\.sh --varan-manager --report json$", why="the VARAN manager brings the drive to Op",
        check=report("varan")),
    Row(r"^\./run\.sh --ecat-tap tap0 --seconds 600 &$", netns=True, timeout=280,
        why="the EtherCAT port on a TAP device, a master on the host reads the SII and SoE and takes the drive to Op",
        run="{cmd}\nsim=$!\nwait_for 'ip link show tap0'\n{doc:^tools/ecat-master --iface tap0 --read} "
            ">master.json\nkill -TERM $sim; wait $sim; true",
        files={"master.json": r'"crc_ok": true'}, check=master_reached_op),
    Row(r"^tools/ecat-master --iface tap0 --read\b", covered_by=r"^\./run\.sh --ecat-tap tap0\b"),
    Row(r"^tools/ecat-master --iface tap0 --move\b", netns=True, timeout=280,
        why="the drive enabled and moved from a master on the host: exit 0 once every target is reached",
        run="./run.sh --ecat-tap tap0 --seconds 600 >sim.out 2>sim.err &\nsim=$!\n"
            "wait_for 'ip link show tap0'\n{cmd} >master.json\nrc=$?\nkill -TERM $sim; wait $sim\nexit $rc",
        files={"master.json": r'"timeline"'}),
    Row(r'^tools/ecat-master --move "STEPS"$', covered_by=r"^tools/ecat-master --iface tap0 --move\b"),
    Row(r"^tools/ecat-master --iface tap0 --sdo-read 0x1018:1$", netns=True, timeout=280,
        why="SDO uploads from a CoE drive (the drive of the line above, with --ecat-coe)",
        run="./run.sh --ecat-coe --ecat-tap tap0 --seconds 600 >sim.out 2>sim.err &\nsim=$!\n"
            "wait_for 'ip link show tap0'\n{cmd} >master.json\nrc=$?\nkill -TERM $sim; wait $sim\nexit $rc",
        files={"master.json": r"0x1018:1"}),
    Row(r"^\./run\.sh --ecat-master --eoe-tap eoe0 --eoe-ip 10\.7\.0\.10/24 &$", netns=True, timeout=280,
        why="the drive's Ethernet over EoE on a TAP device, its IP services from the host",
        # Longer than the default 10 s, so that a slow host still finds the drive: the run ends once scanned.
        subst={"10.7.0.10/24 &": "10.7.0.10/24 --seconds 600 &"},
        run="{cmd}\nsim=$!\nwait_for 'ip link show eoe0'\nip addr add 10.7.0.2/24 dev eoe0; ip link set eoe0 up\n"
            "for i in $(seq 60); do {doc:^tools/eth-client --iface eoe0 scan} >scan.json && grep -q 10.7.0.10 "
            "scan.json && break; sleep 1; done\nkill -TERM $sim; wait $sim\ngrep -q 10.7.0.10 scan.json",
        files={"scan.json": r"10\.7\.0\.10"}),
    Row(r"^tools/eth-client --iface eoe0 scan$", covered_by=r"^\./run\.sh --ecat-master --eoe-tap eoe0\b"),
    Row(r"^\./run\.sh --varan-manager --varan-tap vrn0 &$", netns=True, timeout=280,
        why="a VARAN drive's Ethernet channel on a TAP device (eth-client's UDP 2000 bootstrap)",
        subst={"--varan-tap vrn0 &": "--varan-tap vrn0 --seconds 600 &"},
        run="{cmd}\nsim=$!\nwait_for 'ip link show vrn0'\nip addr add 10.7.0.2/24 dev vrn0; ip link set vrn0 up\n"
            "for i in $(seq 60); do tools/eth-client --iface vrn0 --timeout 2 bootstrap 10.7.0.20 version "
            ">boot.json && grep -q answer boot.json && break; sleep 1; done\nkill -TERM $sim; wait $sim\n"
            "grep -q answer boot.json", files={"boot.json": r"answer"}),
    Row(r"^\./run\.sh --state '' --sensorless 0x40 --drive 1000@9\.1 --report json$",
        why="the motor on its estimate, enabled at 9.1 s", check=report("virtual_time_s", "motor.commissioning")),
    Row(r"^\./run\.sh --sensorless 0x40 --drive 1000@3\.5 --seconds 10 --report json$",
        why="the motor on its estimate, enabled at 3.5 s", check=report("virtual_time_s", "motor.commissioning")),
    Row(r"^\./run\.sh --help$", why="every option", out=[r"--seconds", r"--report"]),
    Row(r"^\./run\.sh \[options\]$", covered_by=r"^\./run\.sh --help$"),
    Row(r"^build/test/sim/drive-sim --seconds 5 --state ''$", why="the sanitizer build's drive-sim, 5 s",
        err=[r"ran 5\.0+ s of virtual time"]),

    # ---- benchmarks and plots ----
    Row(r"^build/sim/sim/sim-bench\b", why="how fast the boards simulate (a short span of each here)",
        subst={"[demo-seconds [full-seconds [turning-seconds]]]": "0.5 0.5 0.5"}, out=[r"x real time"],
        timeout=280),
    Row(r"^build/sim/sim/db-bench\b", why="DataBase reads and writes per second",
        subst={"[reads] [writes]": "50 50"}, out=[r"\d"]),
    Row(r"^build/sim/sim/db-update-bench\b", why="the host time of a system update",
        subst={"[rounds]": "5"}, out=[r"\d"]),
    Row(r"^build/sim/sim/param-bench\b", why="one access to a parameter of the control processor",
        subst={"[accesses]": "5"}, out=[r"\d"]),
    Row(r"^tools/plot (IN|FILE)\.csv OUT\.png\b", why="a signal CSV drawn as a PNG",
        subst={"IN.csv": "in.csv", "FILE.csv": "in.csv", "OUT.png": "out.png", "[signals]": "speed_rpm",
               "[a,b,c]": "speed_rpm,torque_Nm", "[title]": "'a title'"},
        run="./run.sh --seconds 1 --state '' --csv in.csv >/dev/null 2>&1 && {cmd}", files={"out.png": ""}),
    Row(r"^tools/arm_mem_by_file\.py build/arm/ctlfw\.map SUBSTRING\.\.\.$", why="flash and RAM by source file",
        subst={"SUBSTRING...": "Kommandierung"}, needs=["build/arm/ctlfw.map"], needs_why=ARM_WHY, out=[r"\d"]),
    Row(r"^tools/csp_plot$", why="coe-bench csp's run drawn as docs/csp_run.png (the soak build's coe-bench here)",
        needs=["build/soak/sim/coe-bench"], needs_why="the optimised soak build (./test.sh builds it)",
        run="rm -f docs/csp_run.png && COE_BENCH={root}/build/soak/sim/coe-bench {cmd} out", timeout=280,
        files={"out/csp_run.csv": r"^t_us,setpoint_rev,position_rev,statusword", "docs/csp_run.png": ""}),
    Row(r"^tools/bench_coe\.sh$", why="a CoE drive's SDO and CiA 402 costs (the soak build's coe-bench, shortened)",
        needs=["build/soak/sim/coe-bench"], needs_why="the optimised soak build (./test.sh builds it)",
        run="COE_BENCH={root}/build/soak/sim/coe-bench {cmd} 20 100", timeout=280,
        out=[r"per expedited upload", r"host instructions per step over \d+ steps"]),
    Row(r"^tools/(chain_plot|move_plot|sensorless_plot|iq_step_plot)$", skip=OPTIMISED),
    Row(r"^tools/bench_\w+\.sh\b", skip=OPTIMISED),
    Row(r"^(sudo )?apt-get install\b", skip="installs a package (privileges; tools/setup.sh's test covers installs)"),
    Row(r"^cmake ninja-build g\+\+ ", skip="the list of packages tools/setup.sh installs "
        "(tests/tools/setup_test.sh)"),
    Row(r"^ld -r$", skip="a step of the build named in the text (cmake/FirmwareImage.cmake makes it)"),

    # ---- the control processor's flash and firmware downloads ----
    Row(r"^(st-flash|openocd) ", skip=REAL_CHIP),
    Row(r"^stm32flash .*/dev/ttyUSB0$", skip=REAL_CHIP),
    Row(r"^build/sim/sim/ctl-boot-pty --state DIR$", why="the ROM bootloader and the flash on a pseudo-terminal",
        needs=ARM_BIN, needs_why=ARM_WHY, timeout=200,
        run="{cmd} >pty.out 2>pty.err &\nboot=$!\nwait_for \"grep -q '^pty ' pty.out\"\n"
            "pty=$(sed -n 's/^pty //p' pty.out)\n"
            "{doc:^stm32flash -m 8n1 -w build/arm/ctlfw\\.bin -v /dev/pts/N}\nrc=$?\nkill -TERM $boot; wait $boot\n"
            "cmp -n $(stat -c %s build/arm/ctlfw.bin) build/arm/ctlfw.bin state/ctl_flash.bin && exit $rc",
        subst={"DIR": "state", "/dev/pts/N": "$pty"}, out=[r"Wrote and verified|Verification OK"]),
    Row(r"^stm32flash -m 8n1 -w build/arm/ctlfw\.bin -v /dev/pts/N$",
        covered_by=r"^build/sim/sim/ctl-boot-pty --state DIR$"),
    Row(r"^build/sim/sim/fwcontainer single -o P2\.bin --name Firmware_P2\.bin build/arm/ctlfw\.bin$",
        why="the module header in front of an image", needs=ARM_BIN, needs_why=ARM_WHY,
        run="{cmd} && test $(stat -c %s P2.bin) -eq $(( $(stat -c %s build/arm/ctlfw.bin) + 96 ))",
        files={"P2.bin": ""}),
    Row(r"^build/sim/sim/fwcontainer container -o all\.bin \[--product-code N\] FILE\.\.\.$",
        why="single files joined behind an item table", needs=ARM_BIN, needs_why=ARM_WHY,
        subst={"[--product-code N]": "--product-code 0x903", "FILE...": "P2.bin"},
        run="{build}/sim/fwcontainer single -o P2.bin --name Firmware_P2.bin build/arm/ctlfw.bin && {cmd} && "
            "{build}/sim/fwcontainer check all.bin --product-code 0x903", out=[r"^sound$"], files={"all.bin": ""}),
    Row(r"^build/sim/sim/fwcontainer check FILE \[--product-code D\]$",
        why="the files listed and every flaw the drive refuses", needs=ARM_BIN, needs_why=ARM_WHY,
        subst={"FILE": "P2.bin", "[--product-code D]": ""},
        run="{build}/sim/fwcontainer single -o P2.bin --name Firmware_P2.bin build/arm/ctlfw.bin && {cmd}",
        out=[r"^Firmware_P2\.bin: \d+ bytes", r"^sound$"]),

    # ---- general rows: keep them last ----
    # A tool or program of the repository named alone: a mention (its uses have rows of their own).
    Row(r"^(tools|build)/[^ ]+$", why="a tool named in the text (its uses are rows of their own)",
        covered_by=r"."),
    # Any other run of drive-sim: run as written, it must succeed.
    Row(r"^\./run\.sh [^&]*$", why="a run of drive-sim as written (general row: add one that checks what it shows)"),
]
