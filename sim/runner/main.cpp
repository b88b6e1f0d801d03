// drive-sim: runs the simulated drive board for a span of virtual time.
//
// Exit codes: 0 done; 1 the run failed (a state folder that cannot be had, a
// refused image, a save that failed, a refused or differing --set); 2 bad
// options (nothing ran); 128 + the signal's number after SIGINT / SIGTERM
// (the memories were saved).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/report/motor_report.h"
#include "sim/rigs/serial_pty.h"
#include "sim/board/state_folder.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/rigs/vehicle.h"
#include "sim/ecat/master_run.h"
#include "sim/ecat/slave_report.h"
#include "sim/ecat/tap.h"
#include "sim/varan/varan_run.h"
#include "sim/parts/supply_unit.h"
#include "sim/tools/default_set.h"
#include "sim/tools/move_plan.h"
#include "sim/tools/param_client.h"
#include "sim/tools/scope_tool.h"

namespace {

constexpr double kMaxSeconds = 1e6;      // 11.6 days of virtual time
constexpr std::int32_t kMaxPpm = 10000;  // +-1 %: far beyond any crystal
constexpr long kMaxJitterNs = 100000;    // below half the 250 us cycle pulse period
// The default scenario's move: enabled as soon as the bus and the drive are
// ready, a speed ramp to 1000 rpm and back, five revolutions, off.
constexpr const char* kDefaultMove = "enable@0 speed=1000@+0.5 speed=0@+1 pos=+5rev@+0.5 stop@+1";
// Without --seconds a move's run ends this long after its last step, at most at kMoveSeconds.
constexpr double kMoveSettle = 0.5, kMoveSeconds = 60;
// Without --seconds a vehicle's run ends this long after its profile's last step.
constexpr double kVehicleSettle = 1.0;

// ---- signals ------------------------------------------------------------

volatile std::sig_atomic_t g_signal = 0;

void Say(const char* text) {
  const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)n;
}

void OnSignal(int sig) {
  if (g_signal != 0) {
    Say("drive-sim: second signal: ending at once, nothing saved\n");
    ::_exit(128 + sig);
  }
  g_signal = sig;
  Say(sig == SIGINT ? "drive-sim: SIGINT: ending the run at the next event and saving the memories"
                      " (a second signal ends at once without saving)\n"
                    : "drive-sim: SIGTERM: ending the run at the next event and saving the memories"
                      " (a second signal ends at once without saving)\n");
}

void CatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// ---- options --------------------------------------------------------------

struct Fault {
  sim::Injector::FaultLine line;
  double at = 0, duration = 0;
  std::string name;
};

// An encoder fault from --fault encoder:NAME@SECONDS (or endat:NAME@SECONDS
// at the EnDat encoder's data line).
struct EncoderFaultAt {
  sim::EncoderFault fault;
  double at = 0;
  std::string name;
  bool endat = false;
  sim::EndatFault endatFault = sim::EndatFault::None;
  bool hiperface = false;
  sim::HiperfaceFault hiperfaceFault = sim::HiperfaceFault::None;
  bool ssi = false;
  sim::SsiFault ssiFault = sim::SsiFault::None;
};

// The faults at an absolute encoder's line: PREFIX:NAME@SECONDS on a board
// with one of its encoder kinds.
struct LineFaultKind {
  const char* prefix;  // "endat:"
  const char* label;   // "EnDat"
  const char* names;   // the fault names, for the error text
  const char* kinds;   // the --encoder values that carry the line, for the error text
  bool (*carries)(const std::string& encoder);
  bool (*parse)(const std::string& name, EncoderFaultAt& e);
};
constexpr LineFaultKind kLineFaults[] = {
    {"endat:", "EnDat", "crc, crc-always, error-bit, no-answer, late-start, wrong-echo", "endat or endat-digital",
     [](const std::string& enc) { return enc == "endat" || enc == "endat-digital"; },
     [](const std::string& n, EncoderFaultAt& e) {
       e.endat = true;
       return sim::ParseEndatFault(n, e.endatFault);
     }},
    {"hiperface:", "Hiperface", "checksum, parity, silence, error-echo, slow-start", "hiperface or hiperface-label",
     [](const std::string& enc) { return enc == "hiperface" || enc == "hiperface-label"; },
     [](const std::string& n, EncoderFaultAt& e) {
       e.hiperface = true;
       return sim::ParseHiperfaceFault(n, e.hiperfaceFault);
     }},
    {"ssi:", "SSI", "parity, s1, s2", "ssi", [](const std::string& enc) { return enc == "ssi"; },
     [](const std::string& n, EncoderFaultAt& e) {
       e.ssi = true;
       return sim::ParseSsiFault(n, e.ssiFault);
     }},
};

// The traction supply switched at a virtual second (--supply on@SECONDS, off@SECONDS).
struct SupplyAt {
  bool on = false;
  double at = 0;
};

// A binary input's level from a virtual second on (--input N=LEVEL@SECONDS).
struct InputAt {
  int n = 0;
  bool level = false;
  double at = 0;
};

struct Options {
  double seconds = 10.0;
  std::string state = "drive-state";
  std::vector<std::string> factoryNew;
  std::string report;
  std::string vcd, vcdSignals, csv, signals;
  double vcdFrom = 0.0;
  bool traceHash = false, params = false, demo = false, serialPty = false;
  std::vector<std::string> set;
  std::int32_t ppmNetx = 0, ppmStm = 0;
  // The control processor and its cycle pulse.
  bool noCtlPulse = false;
  std::int32_t ctlPulsePpm = 0;
  long ctlPulseJitterNs = 0;
  double ctlPulseStop = 0, ctlHalt = 0;
  // The bus master's sync latches.
  int busCycleUs = 0;
  double busPhaseUs = 0, busStart = 0;
  std::int32_t busPpm = 0;
  long busJitterNs = 0;
  unsigned busDropEvery = 0;
  // The board.
  bool safetyCard = false;
  double powerOff = 0;
  std::vector<std::string> faultTexts;
  std::vector<Fault> faults;
  std::vector<EncoderFaultAt> encoderFaults;
  std::vector<std::string> inputTexts;
  std::vector<InputAt> inputs;
  std::vector<std::string> supplyTexts;
  std::vector<SupplyAt> supply;
  // The motor, the sensorless mode and the supply-unit board.
  std::string motor = "pmsm", sensorless;
  bool supplyUnit = false;
  // The drive enabled by binary input 1 at a virtual second, turning at a
  // bus speed setpoint (--drive RPM@SECONDS).
  std::string driveText;
  std::optional<std::pair<double, double>> drive;  // rpm, seconds
  // The test generator and the oscilloscope, set up through the database.
  std::string testgenText, scopeSignals = "P-0-0123,S-0-0040", scopeTrigger;
  std::optional<sim::TestGenPlan> testgen;
  sim::ScopePlan scope;
  // The motor encoder's kind.
  std::string encoder = "resolver";
  // The vehicle: the car controller's profile and the CAN bus log.
  std::string vehicle, canLog;
  std::optional<sim::VehicleProfile> profile;
  // The scenario: the default move on an EtherCAT master, or the idle board
  // ("" chooses: the move without --seconds, else the idle board).
  std::string scenario;
  // The move the bus master runs (--move), and the plot of the run.
  std::string moveText, plot;
  std::optional<sim::MovePlan> move;
  // The EtherCAT master on the bus option's port.
  bool ecatMaster = false;
  std::uint16_t ecatControl = 0;
  // The VARAN manager on the VARAN client (the bus type VARAN).
  bool varanManager = false;
  std::uint16_t varanControl = 0;
  bool ecatCoe = false;
  std::string ecatPcap;
  // The port on a TAP device for a master on the host.
  std::string ecatTap;
  // Ethernet of the drive on a TAP device: the master's EoE port (with the
  // address it gives the drive), the VARAN manager's Ethernet channel.
  std::string eoeTap, eoeIp = "10.7.0.10/24", varanTap;
};

// "A.B.C.D/N": the address and the mask as numbers (10.7.0.10 = 0x0A07000A).
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseIpPrefix(const std::string& t) {
  unsigned a = 0, b = 0, c = 0, d = 0, n = 0;
  char end = 0;
  if (std::sscanf(t.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &n, &end) != 5 || a > 255 || b > 255 || c > 255 ||
      d > 255 || n < 1 || n > 32)
    return std::nullopt;
  const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
  return std::pair{a << 24 | b << 16 | c << 8 | d, mask};
}

sim::Time Ticks(double seconds) { return sim::Time(std::llround(seconds * double(sim::kTicksPerSecond))); }

// A number of the whole text (std::from_chars), finite.
std::optional<double> Number(std::string_view t) {
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "LINE@SECONDS" or "LINE@SECONDS:DURATION".
std::optional<Fault> ParseFault(const std::string& t, std::string* why) {
  const std::size_t at = t.find('@');
  if (at == std::string::npos) {
    *why = "expected LINE@SECONDS or LINE@SECONDS:DURATION";
    return std::nullopt;
  }
  sim::Injector::FaultLine line{};
  if (!sim::Injector::ParseFaultLine(t.substr(0, at), &line)) {
    *why = "no fault line " + t.substr(0, at) + " (PB6, PB7, PB8, PE15, break, HDH or HDL)";
    return std::nullopt;
  }
  const std::size_t colon = t.find(':', at);
  const auto when =
      Number(std::string_view(t).substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1));
  const auto dur =
      colon == std::string::npos ? std::optional<double>(0.0) : Number(std::string_view(t).substr(colon + 1));
  if (!when || *when < 0 || !dur || *dur < 0) {
    *why = "expected LINE@SECONDS or LINE@SECONDS:DURATION with times of 0 or more";
    return std::nullopt;
  }
  return Fault{line, *when, *dur, t.substr(0, at)};
}

std::string Bound(double v) { return std::to_string(static_cast<long long>(v)); }

// A finite number of the whole text within [lo, hi] (inf and nan are no numbers here).
CLI::Validator Within(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        const auto v = Number(s);
        if (!v) return "not a finite number: " + s;
        if (*v < lo || *v > hi) return s + " lies outside " + Bound(lo) + " to " + Bound(hi);
        return "";
      },
      "");
}

// A whole decimal number within [lo, hi]: no octal "010", no "0x10", no "5x".
CLI::Validator WholeWithin(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        std::string_view d(s);
        if (!d.empty() && d[0] == '+') d.remove_prefix(1);
        const std::string_view digits = !d.empty() && d[0] == '-' ? d.substr(1) : d;
        long long v = 0;
        const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || end != d.data() + d.size() ||
            (ec != std::errc{} && ec != std::errc::result_out_of_range))
          return "not a whole decimal number: " + s;
        if (ec == std::errc::result_out_of_range || v < lo || v > hi)
          return s + " lies outside " + std::to_string(lo) + " to " + std::to_string(hi);
        return "";
      },
      "");
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "drive-sim: %s\n", message.c_str());
  std::fprintf(stderr, "drive-sim: --help lists the options\n");
  return 2;
}

void AddOptions(CLI::App& app, Options& o) {
  app.set_help_flag("-h,--help", "this text");
  app.add_option("--seconds", o.seconds,
                 "virtual seconds to run (default 10, with --power-off its time; a move or a vehicle's profile "
                 "runs until done, at most 60); 0 only with --params or --set")
      ->check(Within(0.0, kMaxSeconds));
  app.add_option("--state", o.state,
                 "folder of the board's persistent memories (default drive-state/ in the current folder; a missing "
                 "folder is a factory-new board; '' keeps nothing)");
  app.add_option(
         "--factory-new", o.factoryNew,
         "start this memory factory-new whatever its image holds (param_eeprom, drive_eeprom, "
         "security_memory, ctl_flash, sys_flash, fpga_flash, safety_flash or all; repeatable); its image is replaced "
         "at the save")
      ->check(CLI::IsMember({"param_eeprom", "drive_eeprom", "security_memory", "ctl_flash", "sys_flash", "fpga_flash",
                             "safety_flash", "all"}))
      ->expected(1)
      ->take_all();
  app.add_option("--report", o.report, "print the final state as one JSON object on stdout")
      ->check(CLI::IsMember({"json"}));
  auto* vcd = app.add_option("--vcd", o.vcd, "write the board's lines as a VCD waveform");
  app.add_option("--vcd-signals", o.vcdSignals,
                 "the lines of --vcd: names or globs, comma-separated (scope.name, e.g. 'link.*,stm32.TIM3*')")
      ->needs(vcd);
  app.add_option("--vcd-from", o.vcdFrom, "start --vcd at this time (virtual seconds, default 0)")
      ->check(CLI::NonNegativeNumber)
      ->needs(vcd);
  auto* csv = app.add_option("--csv", o.csv, "sample board signals every 62.5 us into a CSV file");
  app.add_option("--signals", o.signals, "the signals of --csv (iu, iv, iw, udc, speed_rpm, torque; default all)")
      ->needs(csv);
  app.add_flag("--trace-hash", o.traceHash, "print a hash of the whole event trace on stdout");
  app.add_flag("--params", o.params,
               "once the parameter database has started, print every parameter of the running variant (after "
               "the --set writes)");
  app.add_option("--set", o.set,
                 "write a parameter before the run (S-0-nnnn / P-0-nnnn, S-s-nnnn for set s; VALUE in the "
                 "parameter's decimals, or 0x / 0b); repeatable; a refusal or a value that reads back otherwise "
                 "keeps the state folder unchanged and exits with 1")
      ->expected(1)
      ->take_all();
  app.add_flag("--demo", o.demo, "run the demo programs in place of sysfw and ctlfw");
  app.add_flag("--serial-pty", o.serialPty,
               "put the drive's serial port (the gateway's UART) on a pseudo-terminal and print its name, for a "
               "service tool to open");
  app.add_option("--ppm-netx", o.ppmNetx, "clock offset of the netX in ppm (within +-10000)")
      ->check(WholeWithin(-kMaxPpm, kMaxPpm));
  app.add_option("--ppm-stm", o.ppmStm, "clock offset of the STM32F4 in ppm (within +-10000)")
      ->check(WholeWithin(-kMaxPpm, kMaxPpm));

  auto* noPulse = app.add_flag("--no-ctl-pulse", o.noCtlPulse,
                               "no cycle pulse from the control processor at all (ctlfw's PD12 not wired to "
                               "GPIO 31, or no stand-in on a board without ctlfw)");
  app.add_option("--ctl-pulse-stop", o.ctlPulseStop,
                 "at this virtual second the cycle pulse stops reaching the netX (GPIO 31 stays low)")
      ->check(Within(0.0, kMaxSeconds))
      ->excludes(noPulse);
  app.add_option("--ctl-halt", o.ctlHalt,
                 "at this virtual second the control processor is held in reset (no code, no pulse, no link "
                 "answers)")
      ->check(Within(0.0, kMaxSeconds));
  app.add_option("--ctl-pulse-ppm", o.ctlPulsePpm,
                 "clock offset of the cycle-pulse stand-in in ppm (a board without ctlfw, e.g. --demo)")
      ->check(WholeWithin(-kMaxPpm, kMaxPpm))
      ->excludes(noPulse);
  app.add_option("--ctl-pulse-jitter-ns", o.ctlPulseJitterNs,
                 "edge jitter of the cycle-pulse stand-in, +- N ns (0 to 100000)")
      ->check(WholeWithin(0L, kMaxJitterNs))
      ->excludes(noPulse);

  auto* bus = app.add_option("--bus-cycle-us", o.busCycleUs,
                             "start the bus master: its sync cycle in us (250 to 4000 in 250 us steps); the "
                             "drive's interpolation cycle is its S-0-0002, which the master reads and compares")
                  ->check(WholeWithin(250, 4000));
  app.add_option("--bus-phase-us", o.busPhaseUs,
                 "the first latch's distance from the next wrap of the netX's counter 0, in us "
                 "(negative: before it; default 0)")
      ->check(Within(-4000, 4000))
      ->needs(bus);
  app.add_option("--bus-ppm", o.busPpm, "clock offset of the bus master in ppm (within +-10000)")
      ->check(WholeWithin(-kMaxPpm, kMaxPpm))
      ->needs(bus);
  app.add_option("--bus-jitter-ns", o.busJitterNs, "each latch moved by up to +- N ns (0 to 100000)")
      ->check(WholeWithin(0L, kMaxJitterNs))
      ->needs(bus);
  app.add_option("--bus-drop-every", o.busDropEvery, "every n-th latch is missing (0: none)")
      ->check(WholeWithin(0u, 1000000u))
      ->needs(bus);
  app.add_option("--bus-start", o.busStart,
                 "virtual second at which the bus master starts (default: once sysfw's start-up is done)")
      ->check(Within(0.0, kMaxSeconds))
      ->needs(bus);

  app.add_flag("--safety-card", o.safetyCard, "the safety option card is fitted (its two processors on the link)");
  app.add_option("--power-off", o.powerOff,
                 "remove the power at this virtual second: the run ends there and the state folder keeps what "
                 "the memories held at that instant")
      ->check(Within(0.0, kMaxSeconds));
  app.add_option(
         "--fault", o.faultTexts,
         "pull a power-stage fault line low at a virtual second, held or for a duration: "
         "LINE@SECONDS[:DURATION], LINE one of PB6, PB7, PB8, PE15, break (= PE15), HDH, HDL; or an encoder fault "
         "from a virtual second on: encoder:NAME@SECONDS, NAME one of loss, low-amplitude, lost-counts, "
         "unstable, no-index, imbalance; or at the Hiperface encoder: hiperface:NAME@SECONDS, NAME one of "
         "checksum, parity, silence, error-echo, slow-start; or at the EnDat data line: endat:NAME@SECONDS, NAME one "
         "of crc, crc-always, error-bit, no-answer, late-start, wrong-echo; or at the SSI encoder: ssi:NAME@SECONDS, "
         "NAME one of parity, s1, s2; repeatable")
      ->expected(1)
      ->take_all();
  app.add_option("--input", o.inputTexts,
                 "drive binary input N (1-3) to LEVEL (0 or 1) from a virtual second on: N=LEVEL@SECONDS; "
                 "repeatable")
      ->expected(1)
      ->take_all();
  app.add_option("--supply", o.supplyTexts,
                 "switch the car's traction supply on (precharge, then the main contactor) or off (the link "
                 "discharges) at a virtual second: on@SECONDS or off@SECONDS; off@0 keeps it off from power-on "
                 "(default: on at power-on); repeatable")
      ->expected(1)
      ->take_all();
  app.add_option("--testgen", o.testgenText,
                 "the test generator on the internal speed setpoint, initialised at the start (the drive off) and "
                 "started at a virtual second (the drive enabled, e.g. by a binary input): sine:HZ:RPM@SECONDS or "
                 "rect:MS:HIGH_RPM:LOW_RPM@SECONDS");
  auto* scope = app.add_option("--scope", o.scope.file,
                               "record with the drive's oscilloscope (set up through the database) and write the "
                               "record as a t_us,... CSV file");
  app.add_option("--scope-signals", o.scopeSignals,
                 "the recorded signals: parameters (S-0-nnnn, P-0-nnnn) or status codes, comma-separated "
                 "(default P-0-0123,S-0-0040)")
      ->needs(scope);
  app.add_option("--scope-trigger", o.scopeTrigger,
                 "trigger on the first signal rising above (NAME>LEVEL) or falling below (NAME<LEVEL) a level in "
                 "its units; without it the record starts at once")
      ->needs(scope);
  app.add_option("--scope-at", o.scope.at, "when the recording is set up and started (virtual seconds, default 0)")
      ->needs(scope);
  app.add_option("--scope-period-us", o.scope.periodUs, "the sample period: 250, or a multiple of 500 (default 500)")
      ->needs(scope);
  app.add_option("--scope-pre", o.scope.prePercent,
                 "the share of the record before the trigger in percent (default 25)")
      ->needs(scope)
      ->check(CLI::Range(0, 100));
  app.add_option(
         "--encoder", o.encoder,
         "the motor encoder: resolver (default), resolver-h (its tracks as envelopes), sincos, endat "
         "(EnDat 2.1 with sin/cos tracks), endat-digital, hiperface (sin/cos tracks, 1024 periods, "
         "parameter channel), hiperface-label (with a motor type label in its data fields) or ssi (single-turn, "
         "sin/cos tracks, 10240 periods)")
      ->check(CLI::IsMember(
          {"resolver", "resolver-h", "sincos", "endat", "endat-digital", "hiperface", "hiperface-label", "ssi"}));
  app.add_option("--motor", o.motor,
                 "the plant's motor: pmsm (default, the racing motor) or induction (ten poles, 98 N m; a "
                 "factory-new parameter memory gets its data and mode 0x50 over the default set)")
      ->check(CLI::IsMember({"pmsm", "induction"}));
  app.add_option("--sensorless", o.sensorless,
                 "run without the encoder: 0x40 (synchronous motor) or 0x50 (induction motor), written as "
                 "P-0-0185 over the default set of a factory-new parameter memory")
      ->check(CLI::IsMember({"0x40", "0x50"}));
  app.add_flag("--supply-unit", o.supplyUnit,
               "the supply-unit board: a two-pole machine a dynamometer holds at minus its rated speed, a "
               "source with one power maximum on the DC link (its data and mode 0x40 with bits 3 and 4 of "
               "P-0-1421, the supply unit and its maximum-power tracker, over the default set of a factory-new "
               "parameter memory)");
  app.add_option("--drive", o.driveText,
                 "enable the drive at a virtual second and turn it at a speed: RPM@SECONDS writes S-0-0036 = RPM "
                 "and binary input 1 as the enable source (P-0-0028 = 0, P-0-0210 = 32904) with the --set writes, "
                 "and raises input 1 at SECONDS (once the system is ready: about 3.3 s from a stored parameter "
                 "set, 8.9 s on a factory-new one)");
  app.add_option("--vehicle", o.vehicle,
                 "the car's controller on the CAN bus runs this profile (the vehicle option on, P-0-0133 bit 16; "
                 "its description in P-0-1323, its settings in P-0-0030)");
  app.add_option("--can-log", o.canLog, "write every CAN frame and error frame in candump's log format (virtual time)");
  auto* ecat = app.add_flag("--ecat-master", o.ecatMaster,
                            "the EtherCAT bus option is fitted and a master on its port brings the drive to Op "
                            "(SYNC0 at S-0-0002, one frame a millisecond); the report gets an \"ecat\" section");
  auto* tap = app.add_option("--ecat-tap", o.ecatTap,
                             "the EtherCAT bus option is fitted and its port is the TAP device NAME (made when "
                             "missing; a master on the host, such as tools/ecat-master, drives it); virtual time "
                             "is kept from running ahead of the wall clock; the report gets an \"ecat\" section")
                  ->type_name("NAME")
                  ->excludes(ecat);
  app.add_option("--ecat-control", o.ecatControl,
                 "the control word the --ecat-master sends in Op (default 0): on SoE S-0-0134, bit 14 once S-0-0135 "
                 "shows the drive ready (bits 14-15 not 00), bit 15 once the DC link is ready (10 or 11), the rest at "
                 "once; on CoE the controlword 0x6040, reached through the CiA 402 states as the statusword allows "
                 "(0x000F: 0x06, 0x07, then 0x0F, with 0x6060 = 8 holding the position); a word with the drive ON "
                 "(SoE bit 15, CoE 0x000F) makes the fieldbus the enable's source (P-0-0028 = 5)")
      ->type_name("WORD")
      ->check(CLI::Range(0, 0xFFFF))
      ->needs(ecat);
  app.add_option("--ecat-pcap", o.ecatPcap, "record every frame of the EtherCAT port into a pcap file");
  app.add_flag("--ecat-coe", o.ecatCoe,
               "a new board's bus type is CoE (CANopen over EtherCAT, the CiA 402 profile) in place of SoE; the "
               "report's \"ecat\" section gets a \"coe\" part (with --ecat-master or --ecat-tap)");
  auto* varan = app.add_flag("--varan-manager", o.varanManager,
                             "a new board's bus type is VARAN, its bus option is fitted and a VARAN manager on the "
                             "client brings the drive to Op (1 ms cycles); the report gets a \"varan\" section")
                    ->excludes(ecat)
                    ->excludes(tap);
  app.add_option("--varan-control", o.varanControl,
                 "the control word S-0-0134 the --varan-manager sends in output word 0 in Op (default 0), bits 14 "
                 "and 15 as S-0-0135 allows (as --ecat-control); with bit 15 the fieldbus is the enable's source "
                 "(P-0-0028 = 5)")
      ->type_name("WORD")
      ->check(CLI::Range(0, 0xFFFF))
      ->needs(varan);
  auto* move = app.add_option(
      "--move", o.moveText,
      "the bus master's move, steps WHAT@SECONDS in order (virtual seconds from power-on, or @+S: S seconds after "
      "the step before reached its target): enable, speed=RPM (:pv the CoE profile velocity mode), pos=REVrev "
      "(from the position at the enable; +REV/-REV from the last target; :pp the CoE profile position mode), "
      "torque=PERCENT%, stop; e.g. \"enable@5 speed=1000@5.5 pos=+5rev@7 stop@9\"; the fieldbus becomes the "
      "enable's source (P-0-0028 = 5); the report's \"timeline\" (and without --report the text on stdout) "
      "shows when the bus reached Op, the drive was enabled and each target reached, and the errors at the end; "
      "without --seconds the run ends half a second after the last step");
  app.add_option("--scenario", o.scenario,
                 "with no bus master asked for: move (the default without --seconds: an EtherCAT master takes the "
                 "drive to Op, enables it, runs a speed ramp and a position move and switches it off, the --move " +
                     std::string(kDefaultMove) +
                     "; with --ecat-coe on CoE) or idle (the default with --seconds: the ready board, nobody "
                     "enables it; 10 s)")
      ->check(CLI::IsMember({"move", "idle"}))
      ->excludes(move);
  app.add_option("--plot", o.plot,
                 "draw the plant's speed, position and current against time into this PNG (gnuplot); the samples "
                 "(every ms) go beside it as a CSV file of the same name");
  app.add_option("--eoe-tap", o.eoeTap,
                 "the --ecat-master's Ethernet over EtherCAT port is the TAP device NAME (made when missing): once "
                 "the drive is past PreOp's set-up it gets --eoe-ip by Set IP Parameter and its frames are the "
                 "host's; virtual time is kept from running ahead of the wall clock")
      ->type_name("NAME")
      ->needs(ecat);
  app.add_option("--eoe-ip", o.eoeIp,
                 "the address and prefix length the EoE port gives the drive (default 10.7.0.10/24)")
      ->type_name("ADDR/N");
  app.add_option("--varan-tap", o.varanTap,
                 "the --varan-manager's Ethernet channel is the TAP device NAME (made when missing); virtual time is "
                 "kept from running ahead of the wall clock")
      ->type_name("NAME");
  (void)tap;
}

// ---- the scenario -----------------------------------------------------------

// Where no bus master, vehicle or enable of its own is asked for, a run
// without --seconds puts an EtherCAT master on the port that runs the
// default move; with --seconds (or --scenario idle) the board is the ready
// board that nobody enables (--scenario move: the move within that time). A
// --move of its own without a road runs on the EtherCAT master too.
void Scenario(const CLI::App& app, Options& o) {
  const bool road = o.ecatMaster || !o.ecatTap.empty() || o.varanManager || !o.vehicle.empty();
  const bool ownEnable = !o.driveText.empty() || !o.testgenText.empty();
  // A move without a road of its own runs on the EtherCAT master.
  if (!road && !o.moveText.empty() && !o.demo) {
    o.ecatMaster = true;
    return;
  }
  const bool timed = app.count("--seconds") || app.count("--power-off");
  const std::string scenario = !o.scenario.empty() ? o.scenario : timed ? "idle" : "move";
  if (scenario != "move" || road || ownEnable || o.demo || !o.moveText.empty() || (timed && o.seconds == 0)) return;
  o.ecatMaster = true;
  o.moveText = kDefaultMove;
}

// A master asked to switch the drive on (or a host's master on a TAP port) needs the fieldbus as the enable's
// source: P-0-0028 = 5, written before the user's --set (which may choose
// otherwise) and brought into force by the system update after them.
bool MasterEnables(const Options& o) {
  const bool moveEnables = o.move && std::any_of(o.move->begin(), o.move->end(), [](const sim::MoveStep& m) {
                             return m.kind == sim::MoveStep::Kind::Enable;
                           });
  const bool ecatOn = o.ecatMaster && (o.ecatCoe ? (o.ecatControl & 0x0F) == 0x0F : (o.ecatControl & 0x8000) != 0);
  const bool varanOn = o.varanManager && (o.varanControl & 0x8000) != 0;
  // A port on a TAP device waits for a master on the host, which enables the drive.
  const bool hostMaster = !o.ecatTap.empty();
  return moveEnables || ecatOn || varanOn || hostMaster;
}

// The times of the injections and rigs, each with the option that gave it:
// they must all come inside the run.
using Times = std::vector<std::pair<std::string, double>>;

// Options that need each other or exclude each other.
std::string CheckCombinations(const CLI::App& app, const Options& o) {
  // What needs sysfw on the board (the demo programs have no database, bus or inputs).
  if (o.demo) {
    constexpr const char* kNeedSysfw[][2] = {{"--params", "--params and --set"},
                                             {"--set", "--params and --set"},
                                             {"--bus-cycle-us", nullptr},
                                             {"--input", nullptr},
                                             {"--drive", nullptr},
                                             {"--testgen", nullptr},
                                             {"--scope", nullptr},
                                             {"--ecat-master", nullptr},
                                             {"--varan-manager", nullptr},
                                             {"--ecat-tap", nullptr},
                                             {"--move", nullptr}};
    for (const auto& [name, label] : kNeedSysfw)
      if (app.count(name))
        return std::string(label ? label : name) + (label ? " need" : " needs") + " sysfw on the board, not --demo";
    if (!o.vehicle.empty()) return "--vehicle needs ctlfw on the board, not --demo";
  }
  if (o.sensorless == "0x50" && o.motor != "induction") return "--sensorless 0x50 needs --motor induction";
  if (o.sensorless == "0x40" && (o.motor != "pmsm" || o.supplyUnit))
    return "--sensorless 0x40 needs the synchronous motor (not --motor induction or --supply-unit)";
  if (o.supplyUnit && o.motor != "pmsm") return "--supply-unit has its own machine, not --motor induction";
  if (app.count("--bus-cycle-us")) {
    if (o.busCycleUs % 250 != 0) return "--bus-cycle-us " + std::to_string(o.busCycleUs) + ": not a multiple of 250 us";
    if (std::abs(o.busPhaseUs) >= o.busCycleUs)
      return "--bus-phase-us lies outside one bus cycle (+-" + std::to_string(o.busCycleUs) + " us)";
  }
  if (o.ecatCoe && !o.ecatMaster && o.ecatTap.empty()) return "--ecat-coe needs --ecat-master or --ecat-tap";
  if (!o.varanTap.empty() && !o.varanManager) return "--varan-tap needs --varan-manager";
  if (app.count("--eoe-ip") && o.eoeTap.empty()) return "--eoe-ip needs --eoe-tap";
  if (!ParseIpPrefix(o.eoeIp))
    return "--eoe-ip " + o.eoeIp + ": expected an address and prefix length, such as 10.7.0.10/24";
  if (!o.ecatPcap.empty() && !o.ecatMaster && o.ecatTap.empty()) return "--ecat-pcap needs --ecat-master or --ecat-tap";
  return "";
}

// The faults at lines and encoders (--fault).
std::string ReadFaults(Options& o, Times& times) {
  for (const std::string& f : o.faultTexts) {
    if (f.rfind("encoder:", 0) == 0) {
      const std::size_t at = f.find('@');
      sim::EncoderFault ef{};
      const std::string name = f.substr(8, at == std::string::npos ? std::string::npos : at - 8);
      if (!sim::ParseEncoderFault(name, ef))
        return "--fault " + f + ": no encoder fault " + name +
               " (loss, low-amplitude, lost-counts, unstable, no-index, imbalance)";
      const auto when = at == std::string::npos ? std::nullopt : Number(std::string_view(f).substr(at + 1));
      if (!when || *when < 0) return "--fault " + f + ": expected encoder:NAME@SECONDS with a time of 0 or more";
      times.push_back({"--fault " + f + ":", *when});
      o.encoderFaults.push_back({ef, *when, name});
      continue;
    }
    const LineFaultKind* line = nullptr;
    for (const LineFaultKind& k : kLineFaults)
      if (f.rfind(k.prefix, 0) == 0) line = &k;
    if (line != nullptr) {
      const std::size_t at = f.find('@'), n = std::strlen(line->prefix);
      const std::string name = f.substr(n, at == std::string::npos ? std::string::npos : at - n);
      EncoderFaultAt e{sim::EncoderFault::None, 0, name};
      if (!line->parse(name, e))
        return "--fault " + f + ": no " + line->label + " fault " + name + " (" + line->names + ")";
      if (!line->carries(o.encoder))
        return "--fault " + f + ": the board has no " + line->label + " encoder (--encoder " + line->kinds + ")";
      const auto when = at == std::string::npos ? std::nullopt : Number(std::string_view(f).substr(at + 1));
      if (!when || *when < 0)
        return "--fault " + f + ": expected " + line->prefix + "NAME@SECONDS with a time of 0 or more";
      e.at = *when;
      times.push_back({"--fault " + f + ":", *when});
      o.encoderFaults.push_back(e);
      continue;
    }
    std::string why;
    const auto fault = ParseFault(f, &why);
    if (!fault) return "--fault " + f + ": " + why;
    times.push_back({"--fault " + f + ":", fault->at});
    o.faults.push_back(*fault);
  }
  return "";
}

// The board's inputs: binary inputs, the supply, --drive's enable by input 1.
std::string ReadInputs(Options& o, Times& times) {
  for (const std::string& t : o.inputTexts) {
    const std::size_t eq = t.find('='), at = t.find('@');
    // A missing or unreadable time reads as -1, which the check below refuses.
    const double when = at == std::string::npos ? -1.0 : Number(std::string_view(t).substr(at + 1)).value_or(-1.0);
    const std::string n = t.substr(0, eq), level = eq < at ? t.substr(eq + 1, at - eq - 1) : "";
    if (eq == std::string::npos || at == std::string::npos || (n != "1" && n != "2" && n != "3") ||
        (level != "0" && level != "1") || when < 0)
      return "--input " + t + ": expected N=LEVEL@SECONDS (N 1 to 3, LEVEL 0 or 1, a time of 0 or more)";
    times.push_back({"--input " + t + ":", when});
    o.inputs.push_back({n[0] - '0', level == "1", when});
  }
  for (const std::string& t : o.supplyTexts) {
    const std::size_t at = t.find('@');
    const std::string state = t.substr(0, at);
    const double when = at == std::string::npos ? -1.0 : Number(std::string_view(t).substr(at + 1)).value_or(-1.0);
    if ((state != "on" && state != "off") || when < 0)
      return "--supply " + t + ": expected on@SECONDS or off@SECONDS (a time of 0 or more)";
    times.push_back({"--supply " + t + ":", when});
    o.supply.push_back({state == "on", when});
  }
  if (!o.driveText.empty()) {
    const std::size_t at = o.driveText.find('@');
    const auto rpm = at == std::string::npos ? std::nullopt : Number(std::string_view(o.driveText).substr(0, at));
    const auto when = at == std::string::npos ? std::nullopt : Number(std::string_view(o.driveText).substr(at + 1));
    if (!rpm || !when || *when < 0 || std::abs(*rpm) > 6000)
      return "--drive " + o.driveText + ": expected RPM@SECONDS (a speed within +-6000 rpm, a time of 0 or more)";
    for (const InputAt& in : o.inputs)
      if (in.n == 1) return "--drive enables by binary input 1: no --input 1=... beside it";
    if (!o.moveText.empty()) return "--drive enables by binary input 1, --move by the bus master: one of them";
    times.push_back({"--drive " + o.driveText + ":", *when});
    o.drive = std::pair{*rpm, *when};
    char speed[32];
    std::snprintf(speed, sizeof speed, "S-0-0036=%.4f", *rpm);
    o.set.insert(o.set.end(), {speed, "P-0-0028=0", "P-0-0210=32904"});
    o.inputs.push_back({1, true, *when});
  }
  return "";
}

// What the tools on the board's sysfw and its buses do: --set, the test
// generator, the oscilloscope, the move, the vehicle's profile.
std::string ReadTools(const CLI::App& app, Options& o, Times& times) {
  for (const std::string& a : o.set)
    if (std::string e = sim::CheckAssignment(a); !e.empty()) return "--set " + a + ": " + e;
  if (!o.testgenText.empty()) {
    std::string why;
    o.testgen = sim::ParseTestGen(o.testgenText, &why);
    if (!o.testgen) return "--testgen " + o.testgenText + ": " + why;
    times.push_back({"--testgen " + o.testgenText + ":", o.testgen->at});
  }
  if (!o.scope.file.empty()) {
    if (std::string e = sim::ParseScope(o.scopeSignals, o.scopeTrigger, &o.scope); !e.empty()) return e;
    times.push_back({"--scope-at", o.scope.at});
    if (o.scope.periodUs != 250 && (o.scope.periodUs == 0 || o.scope.periodUs % 500 != 0))
      return "--scope-period-us " + std::to_string(o.scope.periodUs) + ": 250, or a multiple of 500";
  }
  if (!o.moveText.empty()) {
    std::string why;
    o.move = sim::ParseMoves(o.moveText, &why);
    if (!o.move) return "--move: " + why;
    if (!o.ecatMaster && !o.varanManager) return "--move needs a bus master: --ecat-master or --varan-manager";
    if (MasterEnables(o)) o.set.insert(o.set.begin(), "P-0-0028=5");
    if (app.count("--seconds"))
      for (const sim::MoveStep& m : *o.move)
        if (!m.afterPrevious) times.push_back({"--move " + m.text + ":", m.at});
  }
  if (!o.vehicle.empty()) {
    std::string why;
    o.profile = sim::LoadVehicleProfile(o.vehicle, &why);
    if (!o.profile) return "--vehicle " + o.vehicle + ": " + why;
  }
  return "";
}

// Checks what the parser cannot: options that depend on each other, times
// inside the run, the --set syntax, the move. "" when all is well.
std::string Validate(const CLI::App& app, Options& o) {
  Scenario(app, o);
  const bool given = app.count("--seconds") > 0;
  // A move or a vehicle profile without --seconds runs until it is done (at most kMoveSeconds).
  if (!given && (!o.moveText.empty() || !o.vehicle.empty()) && !app.count("--power-off")) o.seconds = kMoveSeconds;
  if (app.count("--power-off")) {
    if (!given)
      o.seconds = o.powerOff;
    else if (o.powerOff > o.seconds)
      return "--power-off " + app["--power-off"]->as<std::string>() + " lies after the end of the run (--seconds " +
             app["--seconds"]->as<std::string>() + ")";
  }
  if (o.seconds == 0 && !o.params && o.set.empty())
    return "--seconds 0 runs nothing (it serves --params and --set); give a time above 0";
  if (std::string e = CheckCombinations(app, o); !e.empty()) return e;
  Times times;
  const std::pair<const char*, double> optionTimes[] = {{"--ctl-pulse-stop", o.ctlPulseStop},
                                                        {"--ctl-halt", o.ctlHalt},
                                                        {"--bus-start", o.busStart},
                                                        {"--vcd-from", o.vcdFrom}};
  for (const auto& [name, t] : optionTimes)
    if (app.count(name)) times.push_back({std::string(name) + " " + app[name]->as<std::string>(), t});
  for (auto* read : {ReadFaults, ReadInputs})
    if (std::string e = read(o, times); !e.empty()) return e;
  if (std::string e = ReadTools(app, o, times); !e.empty()) return e;
  if (!o.move && MasterEnables(o)) o.set.insert(o.set.begin(), "P-0-0028=5");
  for (const auto& [what, t] : times)
    if (t >= o.seconds) return what + " lies at or after the end of the run (" + std::to_string(o.seconds) + " s)";
  return "";
}

// ---- the run ----------------------------------------------------------------

// The board's configuration as the options set it (the injections are in
// the board's own "injected" section).
void ConfigurationReport(const Options& o, sim::Json& j) {
  j = {{"demo", o.demo},      {"safety_card", o.safetyCard}, {"netx_ppm", o.ppmNetx},
       {"stm_ppm", o.ppmStm}, {"ctl_pulse", !o.noCtlPulse},  {"encoder", o.encoder},
       {"motor", o.motor},    {"sensorless", o.sensorless},  {"supply_unit", o.supplyUnit}};
  if (o.drive) j["drive"] = {{"speed_rpm", o.drive->first}, {"enable_s", o.drive->second}};
  if (o.move) j["move"] = o.moveText;
  j["scenario"] = o.moveText == kDefaultMove ? "move" : o.move || o.ecatMaster || o.varanManager ? "options" : "idle";
}

// The rows the motor, sensorless and supply-unit options write over the
// default set.
std::vector<sim::DefaultParam> OverDefaultSet(const Options& o) {
  constexpr std::uint32_t P = 32768;
  const auto runner = sim::RunnerParameters(o.ecatCoe);
  std::vector<sim::DefaultParam> rows(runner.begin(), runner.end());
  if (o.motor == "induction")
    for (const sim::DefaultParam& d : sim::InductionMotorParameters()) rows.push_back(d);
  if (o.sensorless == "0x40") rows.push_back({P + 185, 0x40, "synchronous motor without encoder"});
  // Without an encoder mode 0 takes the speed through the ramp as well (the
  // start runs up from standstill), the feedback averaged over 2 ms.
  if (!o.sensorless.empty())
    for (const sim::DefaultParam& d :
         std::initializer_list<sim::DefaultParam>{{P + 32, 0x43, "mode 0: speed from the bus through the ramp"},
                                                  {392, 2000, "speed feedback averaged over 2 ms"}})
      rows.push_back(d);
  if (o.supplyUnit)
    for (const sim::DefaultParam& d : sim::SupplyUnitParameters()) rows.push_back(d);
  return rows;
}

void Inject(const CLI::App& app, const Options& o, sim::Board& b) {
  sim::Injector& inj = *b.inject;
  if (o.noCtlPulse) inj.CutCtlPulse(0);
  if (app.count("--ctl-pulse-stop")) inj.CutCtlPulse(Ticks(o.ctlPulseStop));
  if (app.count("--ctl-halt")) inj.HaltCtl(Ticks(o.ctlHalt));
  for (const Fault& f : o.faults) inj.AssertFaultLine(f.line, Ticks(f.at), Ticks(f.duration));
  for (const EncoderFaultAt& f : o.encoderFaults)
    b.sched.At(Ticks(f.at), [&b, f] {
      if (f.endat) {
        if (b.endat) b.SetEndatFault(f.endatFault, f.name);
        return;
      }
      if (f.hiperface) {
        b.SetHiperfaceFault(f.hiperfaceFault, f.name);
        return;
      }
      if (f.ssi) {
        b.SetSsiFault(f.ssiFault, f.name);
        return;
      }
      b.SetEncoderFault(f.fault, f.name);
      if (f.fault == sim::EncoderFault::LostCounts) b.encoder.LoseCounts(1);
    });
  for (const InputAt& in : o.inputs) b.sched.At(Ticks(in.at), [&b, in] { b.SetBinaryInput(in.n, in.level); });
  for (const SupplyAt& s : o.supply) {
    if (s.on)
      b.supply.SwitchOn(Ticks(s.at));
    else if (s.at > 0)
      b.supply.SwitchOff(Ticks(s.at));
  }
  if (app.count("--bus-cycle-us")) {
    sim::Injector::BusLatch l;
    l.at = app.count("--bus-start") ? Ticks(o.busStart) : 0;
    l.cycle = std::uint16_t(o.busCycleUs / 250);
    l.phaseNs = std::llround(o.busPhaseUs * 1000.0);
    l.ppm = o.busPpm;
    l.jitter = sim::Ns(std::uint64_t(o.busJitterNs));
    l.dropEvery = o.busDropEvery;
    inj.StartBusMaster(l);
  }
  if (app.count("--power-off")) inj.PowerOff(Ticks(o.powerOff));
}

void MemoryReport(const sim::Board& b, sim::Json& j) {
  j = sim::Json::array();
  for (const sim::MemoryState& m : b.Memories()) {
    sim::Json e = {{"file", m.file}, {"source", sim::ImageSourceText(m.source)}, {"saved", m.saved}};
    if (!m.message.empty()) e["refused"] = m.message;
    if (!m.saveError.empty()) e["save_error"] = m.saveError;
    j.push_back(std::move(e));
  }
}

// The end-of-run summary on stderr.
void Summary(sim::Board& b, bool ran) {
  if (ran)
    std::fprintf(stderr, "drive-sim: ran %.3f s of virtual time, %llu events\n", sim::ToSeconds(b.Now()),
                 static_cast<unsigned long long>(b.sched.EventsRun()));
  for (const sim::MemoryState& m : b.Memories()) {
    std::string line = m.file + ": " + sim::ImageSourceText(m.source);
    if (!m.message.empty())
      line += ": " + m.message.substr(m.message.find(':') + 2) + "; left as it is (--factory-new " +
              (m.file.rfind("ctl_", 0) == 0 ? std::string("ctl_flash") : m.file.substr(0, m.file.find('.'))) +
              " starts that memory new)";
    if (m.saved) line += "; saved";
    if (!m.saveError.empty()) line += "; NOT saved: " + m.saveError;
    std::fprintf(stderr, "drive-sim: %s\n", line.c_str());
  }
  if (!ran || b.RunsDemo()) return;
  if (b.ctlBoot && b.ctlBoot->mode() == sim::CtlBootWiring::Mode::kNoProgram)
    std::fprintf(stderr, "drive-sim: the control processor has no program to start (%s): ctlfw does not run\n",
                 b.ctlBoot->NoProgramReason().c_str());
  const auto diagnoses = b.Diagnoses();
  if (diagnoses.empty()) std::fprintf(stderr, "drive-sim: no diagnoses\n");
  for (const auto& d : diagnoses)
    std::fprintf(stderr, "drive-sim: diagnosis %u (class %u, source %u, code %u): %s\n", unsigned(d.number),
                 unsigned(d.errorClass), unsigned(d.source), unsigned(d.code), d.text.c_str());
}

// The save hook a test sets through DRIVE_SIM_SAVE_HOOK=ACTION:STEP[:FILE]:
// at that step of the save (of that file) the process kills itself (kill,
// SIGKILL: a crash at that instant) or stops (stop, SIGSTOP: the test may
// signal it there).
void TestSaveHook() {
  const char* env = std::getenv("DRIVE_SIM_SAVE_HOOK");
  if (env == nullptr || *env == 0) return;
  const std::string spec = env;
  const std::size_t a = spec.find(':'), b = spec.find(':', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos) return;
  const std::string action = spec.substr(0, a);
  const auto step = sim::ParseSaveStep(spec.substr(a + 1, b == std::string::npos ? b : b - a - 1));
  const std::string file = b == std::string::npos ? "" : spec.substr(b + 1);
  if (!step || (action != "kill" && action != "stop")) return;
  const int sig = action == "kill" ? SIGKILL : SIGSTOP;
  sim::SetSaveHook([s = *step, file, sig](sim::SaveStep at, const std::string& name) {
    if (at == s && (file.empty() || file == name)) ::raise(sig);
  });
}

// ---- the steps of a run ------------------------------------------------------

// Reads and checks the options; the exit code when the run ends there (help,
// bad options).
std::optional<int> ReadOptions(CLI::App& app, Options& o, int argc, char** argv) {
  AddOptions(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::printf("%s", app.help().c_str());
    std::printf(
        "\nExit codes: 0 done, 1 the run failed (state folder, image, save, --set), 2 bad options,\n"
        "128 + N after signal N (SIGINT, SIGTERM: the memories were saved).\n");
    return 0;
  } catch (const CLI::ParseError& e) { return Usage(e.what()); }
  if (std::string e = Validate(app, o); !e.empty()) return Usage(e);
  return std::nullopt;
}

sim::BoardConfig BoardConfiguration(const Options& o) {
  sim::BoardConfig cfg;
  cfg.stateDir = o.state;
  cfg.demo = o.demo;
  cfg.netxPpm = o.ppmNetx;
  cfg.stmPpm = o.ppmStm;
  cfg.vcdPath = o.vcd;
  cfg.vcdSignals = o.vcdSignals;
  cfg.vcdFrom = Ticks(o.vcdFrom);
  cfg.csvPath = o.csv;
  cfg.csvSignals = o.csv.empty() ? "" : (o.signals.empty() ? "iu,iv,iw,udc,speed_rpm,torque" : o.signals);
  cfg.ctlPulse = !o.noCtlPulse;
  cfg.ctlPulsePpm = o.ctlPulsePpm;
  cfg.ctlPulseJitter = sim::Ns(std::uint64_t(o.ctlPulseJitterNs));
  cfg.safetyCard = o.safetyCard;
  cfg.busOption = o.ecatMaster || !o.ecatTap.empty() || o.varanManager;
  if (o.varanManager) cfg.identity.busType = 1;
  if (o.ecatCoe) cfg.identity.busType = 2;
  for (const SupplyAt& s : o.supply)
    if (!s.on && s.at == 0) cfg.supplyOn = false;
  if (o.motor == "induction") {
    cfg.plant.kind = sim::MotorKind::Induction;
    cfg.plant.im = sim::InductionMotor();
  }
  if (o.supplyUnit) cfg.plant = sim::SupplyUnitPlant();
  sim::ParseEncoderKind(o.encoder, cfg.encoder.kind);
  if (sim::HasHiperfaceLine(cfg.encoder.kind)) cfg.encoder.periods = 1024;
  if (cfg.encoder.kind == sim::EncoderKind::Ssi) cfg.encoder.periods = static_cast<int>(sim::SsiEncoder::kPeriods);
  for (const std::string& m : o.factoryNew) {
    cfg.factoryNewParamEeprom |= m == "param_eeprom" || m == "all";
    cfg.factoryNewDriveEeprom |= m == "drive_eeprom" || m == "all";
    cfg.factoryNewSecurityMemory |= m == "security_memory" || m == "all";
    cfg.factoryNewCtlFlash |= m == "ctl_flash" || m == "all";
    cfg.factoryNewSysFlash |= m == "sys_flash" || m == "all";
    cfg.factoryNewFpgaFlash |= m == "fpga_flash" || m == "all";
    cfg.factoryNewSafetyFlash |= m == "safety_flash" || m == "all";
  }
  return cfg;
}

// The plant's speed, position and current every millisecond of the whole
// run (an event of its own, also while the commissioning runs), for --plot.
class MotionLog {
 public:
  void Start(sim::Board& b) {
    b.sched.After(sim::Ms(1), [this, &b] {
      Sample(b);
      Start(b);
    });
  }
  void Sample(const sim::Board& b) {
    const double theta = b.plant.ThetaMech();
    if (m_rows.empty()) m_last = theta;
    // The shaft's angle unwrapped into revolutions from the start.
    double d = theta - m_last;
    if (d > M_PI) d -= 2 * M_PI;
    if (d < -M_PI) d += 2 * M_PI;
    m_turns += d / (2 * M_PI);
    m_last = theta;
    m_rows.push_back(
        {sim::ToSeconds(b.Now()), b.plant.OmegaMech() * 60 / (2 * M_PI), m_turns, b.plant.Iq(), b.plant.Id()});
  }
  // The CSV beside the PNG and the PNG through gnuplot; "" or what failed.
  std::string Write(const std::string& png, const std::string& title) const {
    const std::string csv =
        (png.size() > 4 && png.substr(png.size() - 4) == ".png" ? png.substr(0, png.size() - 4) : png) + ".csv";
    std::FILE* f = std::fopen(csv.c_str(), "w");
    if (f == nullptr) return "cannot write " + csv;
    std::fprintf(f, "t_s,speed_rpm,position_rev,iq_A,id_A\n");
    for (const Row& r : m_rows) std::fprintf(f, "%.3f,%.3f,%.6f,%.3f,%.3f\n", r.t, r.rpm, r.rev, r.iq, r.id);
    std::fclose(f);
    std::FILE* g = ::popen("gnuplot 2>&1", "w");
    if (g == nullptr) return "gnuplot cannot be started (tools/setup.sh installs gnuplot-nox)";
    std::fprintf(g,
                 "set datafile separator ','\n"
                 "set terminal pngcairo size 1100,900 noenhanced font 'sans,11'\n"
                 "set output '%s'\n"
                 "set multiplot layout 3,1 title '%s'\n"
                 "set grid\nset key outside right\nset lmargin 10\nset rmargin 16\n"
                 "unset xlabel\nset ylabel 'speed [rpm]'\n"
                 "plot '%s' every ::1 using 1:2 with lines lw 2 title 'speed'\n"
                 "set ylabel 'position [rev]'\n"
                 "plot '%s' every ::1 using 1:3 with lines lw 2 title 'position'\n"
                 "set xlabel 'time [s]'\nset ylabel 'current [A]'\n"
                 "plot '%s' every ::1 using 1:4 with lines lw 2 title 'iq', '' every ::1 using 1:5 with lines lw 2 "
                 "title 'id'\n"
                 "unset multiplot\n",
                 png.c_str(), title.c_str(), csv.c_str(), csv.c_str(), csv.c_str());
    const int rc = ::pclose(g);
    if (rc != 0) return "gnuplot failed (exit " + std::to_string(rc) + "; tools/setup.sh installs gnuplot-nox)";
    return "";
  }

 private:
  struct Row {
    double t, rpm, rev, iq, id;
  };
  std::vector<Row> m_rows;
  double m_last = 0, m_turns = 0;
};

// The peers on the board's buses and lines, the tools on its sysfw, what records the run.
struct Peers {
  std::unique_ptr<sim::SerialPty> pty;
  std::optional<sim::SensorlessWatch> watch;
  std::unique_ptr<sim::CanLog> canLog;
  std::unique_ptr<sim::VehicleRig> vehicle;
  std::unique_ptr<sim::EcatRun> ecat;
  std::unique_ptr<sim::VaranRun> varan;
  std::unique_ptr<sim::EcatTap> ecatTap;
  std::unique_ptr<sim::SysfwClient> paramClient;
  std::unique_ptr<sim::DefaultSetWriter> defaults;
  std::unique_ptr<sim::SysfwClient> vehicleClient;
  std::unique_ptr<sim::ScopeRun> scope;
  std::unique_ptr<MotionLog> plot;
  const sim::MoveRunner* Move() const {
    if (ecat && ecat->move()) return ecat->move();
    if (varan && varan->move()) return varan->move();
    return nullptr;
  }
  // With a port on a TAP device virtual time waits for the wall clock.
  bool Paced() const { return ecatTap || (ecat && ecat->HasEoeTap()) || (varan && varan->HasTap()); }
};

// The masters, rigs and recorders, with their report sections; the exit code when one cannot be had.
std::optional<int> AttachPeers(const Options& o, sim::Board& board, Peers& p) {
  if (o.serialPty && board.netx) {
    p.pty = std::make_unique<sim::SerialPty>(board.sched, board.netx->usbio);
    if (p.pty->Name().empty()) return Usage("no pseudo-terminal for --serial-pty");
    std::fprintf(stderr, "drive-sim: serial port on %s\n", p.pty->Name().c_str());
  }
  board.AddReportSection("configuration", [&o](sim::Json& j) { ConfigurationReport(o, j); });
  board.AddReportSection("memories", [&board](sim::Json& j) { MemoryReport(board, j); });
  // Without an encoder: the estimates against the plant while they drive it.
  if ((o.motor == "induction" || !o.sensorless.empty() || o.supplyUnit) && board.stm && !board.RunsDemo()) {
    p.watch.emplace();
    board.AddReportSection("sensorless_check", [&p](sim::Json& j) { p.watch->Report(j); });
  }
  if (!o.canLog.empty() && board.canBus) {
    p.canLog = std::make_unique<sim::CanLog>(*board.canBus, o.canLog);
    if (!p.canLog->Ok()) return Usage("--can-log " + o.canLog + ": cannot be written");
  }
  if (o.profile && board.canBus) {
    p.vehicle = std::make_unique<sim::VehicleRig>(board, *o.profile);
    board.AddReportSection("vehicle", [&p](sim::Json& j) { p.vehicle->Report(j); });
  }
  if (o.ecatMaster && board.netx) {
    p.ecat = std::make_unique<sim::EcatRun>(board, o.ecatPcap);
    p.ecat->SetControl(o.ecatControl);
    if (o.move) p.ecat->SetMove(*o.move);
    if (!p.ecat->PcapOk()) return Usage("--ecat-pcap " + o.ecatPcap + ": cannot be written");
    std::string why;
    const auto ip = ParseIpPrefix(o.eoeIp);
    if (!o.eoeTap.empty() && !p.ecat->OpenEoeTap(o.eoeTap, ip->first, ip->second, &why)) {
      std::fprintf(stderr, "drive-sim: --eoe-tap %s\n", why.c_str());
      return 1;
    }
    board.AddReportSection("ecat", [&p](sim::Json& j) { p.ecat->Report(j); });
  }
  if (o.varanManager && board.netx) {
    p.varan = std::make_unique<sim::VaranRun>(board);
    p.varan->SetControl(o.varanControl);
    if (o.move) p.varan->SetMove(*o.move);
    std::string why;
    if (!o.varanTap.empty() && !p.varan->OpenTap(o.varanTap, &why)) {
      std::fprintf(stderr, "drive-sim: --varan-tap %s\n", why.c_str());
      return 1;
    }
    board.AddReportSection("varan", [&p](sim::Json& j) { p.varan->Report(j); });
  }
  if (!o.ecatTap.empty() && board.netx) {
    p.ecatTap = std::make_unique<sim::EcatTap>(board.sched, *board.netx->esc);
    std::string why;
    if (!p.ecatTap->Open(o.ecatTap, &why)) {
      std::fprintf(stderr, "drive-sim: --ecat-tap %s\n", why.c_str());
      return 1;
    }
    if (!o.ecatPcap.empty() && !p.ecatTap->OpenPcap(o.ecatPcap))
      return Usage("--ecat-pcap " + o.ecatPcap + ": cannot be written");
    board.AddReportSection("ecat", [&board, &p](sim::Json& j) {
      sim::EcatSlaveReport(board, j);
      p.ecatTap->Report(j["tap"]);
    });
  }
  if (p.Move()) board.AddReportSection("timeline", [&p](sim::Json& j) { p.Move()->Report(j); });
  if (!o.plot.empty()) p.plot = std::make_unique<MotionLog>();
  return std::nullopt;
}

// The commissioning, as a tool on the drive's sysfw does it before a master
// takes over: a factory-new parameter memory gets the default board's set,
// then the --set writes (the bus master's enable source among them) and the
// system update that brings them into force, then --params. A refused write
// ends the run here with nothing saved.
void Commission(const Options& o, sim::Board& board, Peers& p) {
  // The parameter tool's client task stays on the board for the whole run.
  if (board.netx && !board.RunsDemo()) {
    p.paramClient = std::make_unique<sim::SysfwClient>(board);
    // With the vehicle its tools' system reset brings the set into force.
    p.defaults = std::make_unique<sim::DefaultSetWriter>(board, *p.paramClient, !p.vehicle);
    p.defaults->over = OverDefaultSet(o);
    p.defaults->Start();
    board.AddReportSection("default_set", [&p](sim::Json& j) {
      const sim::DefaultSetWriter& d = *p.defaults;
      const char* states[] = {"waiting for the database", "not factory-new", "incomplete", "written"};
      j = {{"state", states[int(d.state())]}, {"written", d.written()},
           {"motor_rows", d.motorRows()},     {"of", d.total()},
           {"restarted", d.restarted()},      {"refused", d.refused()}};
    });
  }
  // The car's tools on their own client task, once the default set is in.
  if (p.vehicle && board.netx && !board.RunsDemo()) {
    p.vehicleClient = std::make_unique<sim::SysfwClient>(board, 21);
    p.vehicle->Start(*p.vehicleClient, p.defaults.get());
  }
  if (!o.params && o.set.empty()) return;
  if (p.defaults) p.defaults->Finish();
  if (!p.paramClient) p.paramClient = std::make_unique<sim::SysfwClient>(board);
  const int rc = sim::RunParamOptions(board, *p.paramClient, o.set, o.params);
  if (rc != 0 && rc != sim::kParamsInterrupted) {
    std::fflush(stdout);
    std::_Exit(rc);  // nothing saved: the state folder stays as it was
  }
  // What --set wrote into force in this run, as a tool does: a system update.
  // A CoE drive keeps its writes in RAM until they are saved: the tool saves
  // them first, so they are stored as on the other buses (the save leaves
  // them waiting for an update again).
  if (!o.set.empty() && rc == 0) {
    constexpr std::int16_t kSystemUpdate = 7, kSaveWritable = 17;
    for (const std::int16_t job : {kSaveWritable, kSystemUpdate}) {
      if (job == kSaveWritable && !o.ecatCoe) continue;
      if (const int c = p.paramClient->Job(job).code; c != 0) {
        std::fprintf(stderr, "drive-sim: the %s after --set was refused (%d)\n",
                     job == kSystemUpdate ? "system update" : "save", c);
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }
}

// Runs the board to the end: in slices of 1 ms (a signal ends the run within
// one, and a terminal shows progress on long runs), or of the TAP device's
// polling period with virtual time waiting for the wall clock. A move without
// --seconds ends a little after its last step.
void RunBoard(const CLI::App& app, const Options& o, sim::Board& board, Peers& p) {
  sim::Time end = Ticks(app.count("--power-off") ? std::min(o.seconds, o.powerOff) : o.seconds);
  const bool untilDone = (p.Move() || p.vehicle) && !app.count("--seconds") && !app.count("--power-off");
  const bool tty = isatty(STDERR_FILENO);
  auto wallStart = std::chrono::steady_clock::now();
  auto lastShown = wallStart;
  bool shown = false;
  const bool paced = p.Paced();
  const sim::Time slice = p.ecatTap ? sim::EcatTap::kPoll : sim::Ms(1);
  const sim::Time paceFrom = board.Now();
  while (board.Now() < end && g_signal == 0) {
    board.RunUntil(std::min(end, board.Now() + slice));
    if (p.watch) p.watch->Sample(board);
    if (untilDone && p.Move() && p.Move()->Done()) end = std::min(end, board.Now() + Ticks(kMoveSettle));
    if (untilDone && p.vehicle && p.vehicle->Failed()) end = board.Now();
    if (untilDone && p.vehicle && p.vehicle->Begun())
      end = std::min(end, p.vehicle->ProfileEnd() + Ticks(kVehicleSettle));
    if (paced) {
      const auto ahead = std::chrono::nanoseconds(std::int64_t(sim::ToSeconds(board.Now() - paceFrom) * 1e9)) -
                         (std::chrono::steady_clock::now() - wallStart);
      if (ahead > std::chrono::nanoseconds(0)) std::this_thread::sleep_for(ahead);
    }
    // Once a factory-new board's default set is in.
    if (p.scope && (!p.defaults || p.defaults->Finished())) p.scope->Poll();
    if (tty) {
      auto now = std::chrono::steady_clock::now();
      if (now - wallStart > std::chrono::seconds(2) && now - lastShown > std::chrono::milliseconds(500)) {
        std::fprintf(stderr, "\rdrive-sim: %.1f / %.1f s virtual", sim::ToSeconds(board.Now()), sim::ToSeconds(end));
        lastShown = now;
        shown = true;
      }
    }
  }
  if (shown) std::fprintf(stderr, "\n");
}

// The end of the run: the memories saved, the summary on stderr, the report,
// the timeline and the hash on stdout, the plot; the exit code.
int Finish(const Options& o, sim::Board& board, Peers& p) {
  if (p.defaults) {
    for (const std::string& r : p.defaults->refused()) std::fprintf(stderr, "drive-sim: default set: %s\n", r.c_str());
    if (const std::string line = p.defaults->Summary(); !line.empty())
      std::fprintf(stderr, "drive-sim: %s\n", line.c_str());
  }
  if (p.scope) p.scope->Finish();
  if (p.scope)
    for (const std::string& m : p.scope->Messages()) std::fprintf(stderr, "drive-sim: %s\n", m.c_str());
  const bool saved = board.SaveState();
  if (p.defaults && !p.defaults->noteError().empty())
    std::fprintf(stderr, "drive-sim: %s\n", p.defaults->noteError().c_str());
  board.vcd.reset();  // flush the waveform
  board.csv.reset();
  p.canLog.reset();
  Summary(board, true);
  bool plotted = true;
  if (p.plot) {
    const std::string title = p.Move() ? "drive-sim: " + p.Move()->road + " " + o.moveText : "drive-sim";
    if (const std::string e = p.plot->Write(o.plot, title); !e.empty()) {
      std::fprintf(stderr, "drive-sim: --plot %s: %s\n", o.plot.c_str(), e.c_str());
      plotted = false;
    } else {
      std::fprintf(stderr, "drive-sim: --plot: wrote %s\n", o.plot.c_str());
    }
  }
  if (!o.report.empty()) std::printf("%s\n", board.ReportJson().c_str());
  if (o.traceHash) std::printf("%016llx\n", static_cast<unsigned long long>(board.sched.TraceHash()));
  // Without another output on stdout a move's timeline goes there as text.
  if (p.Move() && o.report.empty() && !o.traceHash && !o.params) {
    std::printf("%s", p.Move()->Text().c_str());
    if (o.plot.empty()) std::printf("plot: --plot run.png draws the speed, position and current against time\n");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const bool failed = !saved || !plotted || (p.scope && p.scope->Failed());
  return failed ? 1 : g_signal != 0 ? 128 + int(g_signal) : 0;
}

int RunDriveSim(int argc, char** argv) {
  Options o;
  CLI::App app{"drive-sim: runs the simulated drive board for a span of virtual time", "drive-sim"};
  if (const auto rc = ReadOptions(app, o, argc, argv)) return *rc;
  // The trace's accesses and interrupt entries are mixed only when asked for.
  sim::Scheduler::KeepTrace(o.traceHash);

  // One run at a time on a state folder.
  std::unique_ptr<sim::StateFolderLock> lock;
  if (!o.state.empty()) {
    std::string why;
    lock = sim::StateFolderLock::Take(o.state, &why);
    if (!lock) {
      std::fprintf(stderr, "drive-sim: %s\n", why.c_str());
      return 1;
    }
    sim::RemoveStaleTempFiles(o.state);
  }
  TestSaveHook();

  std::unique_ptr<sim::Board> owned;
  try {
    owned = std::make_unique<sim::Board>(BoardConfiguration(o));
  } catch (const std::exception& e) { return Usage(e.what()); }
  sim::Board& board = *owned;
  if (o.supplyUnit) sim::HoldSupplyMachine(board.plant);
  if (board.vcd && !board.vcd->Unmatched().empty()) {
    std::string names;
    for (const std::string& n : board.vcd->Names()) names += (names.empty() ? "" : ", ") + n;
    const std::string first = board.vcd->Unmatched().front();
    board.vcd->Discard();
    return Usage("--vcd-signals: " + first + " matches no line of this board (its lines: " + names + ")");
  }
  if (!board.ctlPulse && (app.count("--ctl-pulse-ppm") || app.count("--ctl-pulse-jitter-ns")))
    return Usage(
        "--ctl-pulse-ppm and --ctl-pulse-jitter-ns set the stand-in of a board without ctlfw (--demo); "
        "with ctlfw the pulse is its own");
  if (board.StateRefused()) {
    Summary(board, false);
    std::fprintf(stderr, "drive-sim: nothing ran; the state folder is as it was\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  Peers p;
  if (const auto rc = AttachPeers(o, board, p)) return *rc;

  CatchSignals();
  board.SetInterruptFlag(&g_signal);
  Inject(app, o, board);
  board.PowerOn();
  if (p.plot) p.plot->Start(board);
  Commission(o, board, p);
  // The bus masters take over once the drive is commissioned; a TAP port
  // comes up for the host's master then too.
  if (p.ecatTap) p.ecatTap->Start();
  if (p.ecat) p.ecat->Start();
  if (p.varan) p.varan->Start();
  if ((o.testgen || !o.scope.file.empty()) && p.paramClient) {
    std::optional<sim::ScopePlan> plan;
    if (!o.scope.file.empty()) plan = o.scope;
    p.scope = std::make_unique<sim::ScopeRun>(board, *p.paramClient, o.testgen, plan);
  }
  RunBoard(app, o, board, p);
  // The firmware contexts never return; leave without unwinding them.
  std::_Exit(Finish(o, board, p));
}

}  // namespace

// What no step catches (a file system or allocation failure) ends the run with
// its message and exit code 1 instead of an abort.
int main(int argc, char** argv) {
  try {
    return RunDriveSim(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drive-sim: %s\n", e.what());
    return 1;
  }
}
