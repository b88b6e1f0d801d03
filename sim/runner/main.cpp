// drive-sim: runs the simulated drive board for a span of virtual time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/serial_pty.h"
#include "sim/board/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace {

void Usage() {
  std::printf(
      "usage: drive-sim [options]\n"
      "  --seconds S       virtual seconds to run (default 10)\n"
      "  --state DIR       folder of the board's persistent memories (default drive-state/);\n"
      "                    a missing folder is a factory-new board\n"
      "  --report json     print the final state as one JSON object on the last line\n"
      "  --vcd FILE        write chosen signals as a VCD waveform\n"
      "  --csv FILE        sample board signals every 62.5 us into a CSV file\n"
      "  --signals a,b,c   the signals of --csv (iu, iv, iw, udc, speed_rpm, torque)\n"
      "  --trace-hash      print a hash of the whole event trace as the last line\n"
      "  --params          once the parameter database has started, print every parameter\n"
      "                    of the running variant (after the --set writes)\n"
      "  --set ID=VALUE    write a parameter before the run (S-0-nnnn / P-0-nnnn, S-s-nnnn\n"
      "                    for set s; VALUE in the parameter's decimals, or 0x / 0b);\n"
      "                    repeatable; a refusal prints its code and text, keeps the\n"
      "                    state folder unchanged and exits with 1\n"
      "  --demo            run the demo programs in place of sysfw and ctlfw\n"
      "  --ppm-netx N      clock offset of the netX in ppm\n"
      "  --ppm-stm N       clock offset of the STM32F4 in ppm\n"
      "  --no-ctl-pulse    no stand-in for the control processor's 250 us cycle pulse\n"
      "                    (the stand-in serves a board without ctlfw; ctlfw's PD12 drives GPIO 31)\n"
      "  --ctl-pulse-ppm N clock offset of the cycle-pulse stand-in in ppm\n"
      "  --ctl-pulse-jitter-ns N  edge jitter of the cycle-pulse stand-in (+/- N ns)\n"
      "  --serial-pty      put the drive's serial port (the gateway's UART) on a pseudo-terminal\n"
      "                    and print its name, for a service tool to open\n"
      "  --help            this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  bool reportJson = false, traceHash = false, listParams = false, serialPty = false;
  std::vector<std::string> assignments;
  sim::BoardConfig cfg;
  cfg.stateDir = "drive-state";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "drive-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--seconds") seconds = std::atof(next().c_str());
    else if (a == "--state") cfg.stateDir = next();
    else if (a == "--report") {
      std::string f = next();
      if (f != "json") {
        std::fprintf(stderr, "drive-sim: unknown report format %s\n", f.c_str());
        return 2;
      }
      reportJson = true;
    } else if (a == "--vcd") cfg.vcdPath = next();
    else if (a == "--csv") cfg.csvPath = next();
    else if (a == "--signals") cfg.csvSignals = next();
    else if (a == "--trace-hash") traceHash = true;
    else if (a == "--params") listParams = true;
    else if (a == "--set") assignments.push_back(next());
    else if (a == "--demo") cfg.demo = true;
    else if (a == "--serial-pty") serialPty = true;
    else if (a == "--ppm-netx") cfg.netxPpm = std::atoi(next().c_str());
    else if (a == "--ppm-stm") cfg.stmPpm = std::atoi(next().c_str());
    else if (a == "--no-ctl-pulse") cfg.ctlPulse = false;
    else if (a == "--ctl-pulse-ppm") cfg.ctlPulsePpm = std::atoi(next().c_str());
    else if (a == "--ctl-pulse-jitter-ns") cfg.ctlPulseJitter = sim::Ns(std::strtoull(next().c_str(), nullptr, 10));
    else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "drive-sim: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }

  if (!cfg.csvPath.empty() && cfg.csvSignals.empty()) cfg.csvSignals = "iu,iv,iw,udc,speed_rpm,torque";
  std::unique_ptr<sim::Board> owned;
  try {
    owned = std::make_unique<sim::Board>(cfg);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drive-sim: %s\n", e.what());
    return 2;
  }
  sim::Board& board = *owned;
  std::unique_ptr<sim::SerialPty> pty;
  if (serialPty && board.netx) {
    pty = std::make_unique<sim::SerialPty>(board.sched, board.netx->usbio);
    if (pty->Name().empty()) {
      std::fprintf(stderr, "drive-sim: no pseudo-terminal for --serial-pty\n");
      return 2;
    }
    std::fprintf(stderr, "drive-sim: serial port on %s\n", pty->Name().c_str());
  }
  board.PowerOn();
  // The parameter tool's client task stays on the board for the whole run.
  std::unique_ptr<sim::SysfwClient> paramClient;
  if (listParams || !assignments.empty()) {
    paramClient = std::make_unique<sim::SysfwClient>(board);
    if (int rc = sim::RunParamOptions(board, *paramClient, assignments, listParams)) {
      std::fflush(stdout);
      std::_Exit(rc);  // nothing saved: the state folder stays as it was
    }
  }
  const sim::Time end = sim::Time(seconds * double(sim::kTicksPerSecond));
  // Run in slices so that a terminal shows progress on long runs.
  const bool tty = isatty(STDERR_FILENO);
  auto wallStart = std::chrono::steady_clock::now();
  auto lastShown = wallStart;
  bool shown = false;
  while (board.Now() < end) {
    board.RunUntil(std::min(end, board.Now() + sim::Ms(100)));
    if (tty) {
      auto now = std::chrono::steady_clock::now();
      if (now - wallStart > std::chrono::seconds(2) && now - lastShown > std::chrono::milliseconds(500)) {
        std::fprintf(stderr, "\rdrive-sim: %.1f / %.1f s virtual", sim::ToSeconds(board.Now()), seconds);
        lastShown = now;
        shown = true;
      }
    }
  }
  if (shown) std::fprintf(stderr, "\n");
  board.SaveState();
  board.vcd.reset();  // flush the waveform
  if (!reportJson && !traceHash)
    std::printf("drive-sim: ran %.3f s of virtual time, %llu events\n", sim::ToSeconds(board.Now()),
                static_cast<unsigned long long>(board.sched.EventsRun()));
  if (reportJson) std::printf("%s\n", board.ReportJson().c_str());
  if (traceHash) std::printf("%016llx\n", static_cast<unsigned long long>(board.sched.TraceHash()));
  std::fflush(stdout);
  board.csv.reset();  // flushes the CSV before the quick exit
  // The firmware contexts never return; leave without unwinding them.
  std::_Exit(0);
}
