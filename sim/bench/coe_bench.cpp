// coe-bench: a configured CoE drive with ctlfw and the master peer (the
// default set, the fieldbus as the enable's source and the torque limit
// 0x6072 written once into a factory-new board and stored, the drive
// started again from that state), for tools/bench_coe.sh and tools/csp_plot.
//   coe-bench uploads [N]   virtual time per expedited upload in PreOp: a
//                           local object (0x1018:1) and a database parameter
//                           (0x6072, P-0-1496), N of each (default 200)
//   coe-bench op [MS]       Op with the default process data, the drive
//                           enabled in cyclic synchronous position, a
//                           600 rpm ramp for MS ms (default 1000): under
//                           callgrind only the ramp is instrumented; prints
//                           the calls of iStm1ms over it
//   coe-bench csp CSV       the same ramp (500 ms) between standstills, the
//                           cycle's setpoint, the plant's position and the
//                           statusword every 1 ms into CSV
#include <cmath>
#include "sim/report/probe.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/core/image.h"
#include "sim/ecat/master.h"
#include "sim/tools/default_set.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

sim::BoardConfig Config(const fs::path& dir) {
  sim::BoardConfig c;
  c.stateDir = dir.string();
  c.identity.busType = 2;
  c.busOption = true;
  return c;
}

// The factory-new board's set, the fieldbus enable (P-0-0028 = 5) and
// P-0-1496 = 2200, stored; the board's memories saved into dir.
bool WriteState(const fs::path& dir) {
  auto board = std::make_unique<sim::Board>(Config(dir));
  auto client = std::make_unique<sim::SysfwClient>(*board);
  sim::DefaultSetWriter writer(*board, *client);
  board->PowerOn();
  writer.Start();
  const bool ok = writer.Finish() && writer.restarted() && writer.refused().empty() &&
                  client->Write(32768 + 28, 5, 2).code == 0 && client->Write(32768 + 1496, 2200, 2).code == 0 &&
                  client->Job(17).code == 0;
  board->SaveState();
  client.reset();
  board.reset();
  sim::RestoreImage("sysfw");
  return ok;
}

void Put(Bytes& b, std::size_t at, std::uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::int32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

struct Drive {
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::EcatMaster> master;
  Bytes out = Bytes(19, 0);  // 0x6040, 0x6060, 0x60FF, 0x60B1, 0x607A, 0x6071, 0x60B2
  bool cycling = false;

  explicit Drive(const fs::path& dir) {
    board = std::make_unique<sim::Board>(Config(dir));
    board->PowerOn();
    master = std::make_unique<sim::EcatMaster>(board->sched, *board->netx->esc);
    // While in SafeOp or Op the master goes on cycling as it waits.
    master->wait = [this](sim::Time t) {
      for (sim::Time d = 0; d < t; d += sim::Ms(1)) {
        board->RunFor(std::min(t - d, sim::Ms(1)));
        if (cycling) master->Cycle(out);
      }
    };
  }
  bool ToPreOp() {
    const bool up = board->RunUntil(
        [] {
          return sim::probe::sys::uwStart == 3 && sim::probe::sys::stEtcAlM.stModul.boModulInit &&
                 sim::probe::sys::stSyst.boModulInit && sim::probe::sys::stSyst.boP2OK &&
                 sim::probe::sys::stDth.stModul.boModulInit &&
                 sim::probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING &&
                 (sim::probe::sys::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0 &&
                 (sim::probe::sys::SGraphStatus() & 1u) != 0 && sim::probe::sys::stDictCoeM.stModul.boModulInit != 0;
        },
        sim::Seconds(30));
    if (!up || master->Scan() != 1) return false;
    master->ConfigureMailboxes();
    return master->RequestState(2) == 2;
  }
  // An expedited upload; true when answered with data. The master looks
  // for the answer every 20 us (the time it took is what is measured).
  bool Upload(std::uint16_t index, std::uint8_t sub, std::uint32_t* value = nullptr) {
    const Bytes req = {0x00, 0x20, 0x40, std::uint8_t(index), std::uint8_t(index >> 8), sub, 0, 0, 0, 0};
    if (!master->MbxWrite(3, req)) return false;
    for (;;) {
      sim::EcatMaster::Mailbox m;
      const sim::Time until = board->Now() + sim::Ms(500);
      while (!master->MbxRead(m, 0)) {
        if (board->Now() > until) return false;
        board->RunFor(sim::Us(20));
      }
      if (m.type != 3 || m.data.size() < 10 || (m.data[1] >> 4) != 3) continue;  // an emergency
      if (value != nullptr) *value = std::uint32_t(Get32(m.data, 6));
      return (m.data[2] & 0xE0) == 0x40 && (m.data[2] & 0x02) != 0;
    }
  }
  // Op with the default process data, then the drive enabled in mode 8 at its position.
  bool ToOperationEnabled() {
    master->ConfigureProcessData(19, 25);
    master->ConfigureDc(1'000'000);
    cycling = true;
    if (master->RequestState(4, sim::Seconds(2)) != 4) return Why("SafeOp refused");
    master->Wr16(0x0120, 8);
    if (!CycleUntil([this] { return master->AlStatus() == 8; }, sim::Seconds(4))) return Why("Op refused");
    out[2] = 8;
    Put(out, 11, std::uint32_t(Position()), 4);
    for (const auto& [cw, state] : {std::pair{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}}) {
      Put(out, 0, std::uint32_t(cw), 2);
      if (!CycleUntil([this, s = state] { return (Status() & 0x6F) == s; }, sim::Seconds(2)))
        return Why("a power state not reached");
    }
    // Until the drive runs the mode (bit 12).
    return CycleUntil([this] { return (Status() & 0x1000) != 0; }, sim::Seconds(2)) || Why("bit 12 not set");
  }
  // One cycle each 1 ms until pred holds; false when the time is over.
  bool CycleUntil(const std::function<bool()>& pred, sim::Time timeout) {
    for (sim::Time t = 0; t < timeout; t += sim::Ms(1)) {
      master->Cycle(out);
      if (pred()) return true;
      board->RunFor(sim::Ms(1));
    }
    return false;
  }
  bool Why(const char* what) {
    std::fprintf(stderr, "coe-bench: %s (AL status 0x%02X, code 0x%04X, statusword 0x%04X)\n", what,
                 unsigned(master->AlStatus()), unsigned(master->AlStatusCode()), unsigned(Status()));
    return false;
  }
  std::uint16_t Status() const {
    const Bytes& in = master->inputs;
    return in.size() >= 2 ? std::uint16_t(in[0] | in[1] << 8) : 0;
  }
  std::int32_t Position() const { return master->inputs.size() >= 11 ? Get32(master->inputs, 7) : 0; }
};

// Runs f with a drive started from a stored configured state; the state folder removed after.
int WithDrive(const char* what, const std::function<int(Drive&)>& f) {
  const fs::path dir = fs::temp_directory_path() / ("coe_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  if (!WriteState(dir)) {
    std::fprintf(stderr, "coe-bench: the configured state was not written\n");
    fs::remove_all(dir);
    return 1;
  }
  Drive d(dir);
  int rc = 1;
  if (!d.ToPreOp())
    std::fprintf(stderr, "coe-bench: the drive did not reach PreOp\n");
  else
    rc = f(d);
  if (rc != 0) std::fprintf(stderr, "coe-bench %s: failed\n", what);
  fs::remove_all(dir);
  return rc;
}

int Uploads(Drive& d, int n) {
  struct Row {
    const char* what;
    std::uint16_t index;
    std::uint8_t sub;
  } const rows[] = {{"local object 0x1018:1", 0x1018, 1}, {"database parameter 0x6072 (P-0-1496)", 0x6072, 0}};
  for (const Row& r : rows) {
    const sim::Time t0 = d.board->Now();
    for (int i = 0; i < n; ++i) {
      if (!d.Upload(r.index, r.sub)) {
        std::fprintf(stderr, "coe-bench: upload of 0x%04X:%u not answered\n", unsigned(r.index), unsigned(r.sub));
        return 1;
      }
    }
    const double us = double(d.board->Now() - t0) / double(sim::kTicksPerUs) / n;
    std::printf("%-40s %8.1f us virtual per expedited upload (%d uploads)\n", r.what, us, n);
  }
  return 0;
}

// A ramp of 655 increments a cycle (600 rpm at 65536 per revolution) for ms
// cycles; each cycle's setpoint, position and statusword to the sink.
void Ramp(Drive& d, int ms, const std::function<void(std::int32_t, std::uint16_t)>& sink) {
  std::int32_t target = Get32(d.out, 11);
  for (int i = 0; i < ms; ++i) {
    target += 655;
    Put(d.out, 11, std::uint32_t(target), 4);
    d.master->Cycle(d.out);
    if (sink) sink(target, d.Status());
    d.board->RunFor(sim::Ms(1));
  }
}
void Stand(Drive& d, int ms, const std::function<void(std::int32_t, std::uint16_t)>& sink) {
  for (int i = 0; i < ms; ++i) {
    d.master->Cycle(d.out);
    if (sink) sink(Get32(d.out, 11), d.Status());
    d.board->RunFor(sim::Ms(1));
  }
}

int Op(Drive& d, int ms) {
  if (!d.ToOperationEnabled()) {
    std::fprintf(stderr, "coe-bench: operation enabled not reached (statusword 0x%04X)\n", unsigned(d.Status()));
    return 1;
  }
  // Under callgrind (--instr-atstart=no) only the ramp is measured.
  const std::uint32_t before = sim::probe::sys::stStm402Modul.ulSteps1ms;
  CALLGRIND_START_INSTRUMENTATION;
  Ramp(d, ms, nullptr);
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("stm1ms_calls %u\nstatusword 0x%04X\n", unsigned(sim::probe::sys::stStm402Modul.ulSteps1ms - before),
              unsigned(d.Status()));
  return (d.Status() & 0x6F) == 0x27 ? 0 : 1;
}

int Csp(Drive& d, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "coe-bench: %s cannot be written\n", path);
    return 1;
  }
  if (!d.ToOperationEnabled()) {
    std::fclose(f);
    return 1;
  }
  // Positions in revolutions from the start (65536 increments per revolution).
  const std::int32_t x0 = Get32(d.out, 11);
  const sim::Time t0 = d.board->Now();
  std::fprintf(f, "t_us,setpoint_rev,position_rev,statusword\n");
  const auto sink = [&](std::int32_t set, std::uint16_t status) {
    std::fprintf(f, "%llu,%.6f,%.6f,%u\n", static_cast<unsigned long long>((d.board->Now() - t0) / sim::kTicksPerUs),
                 (set - x0) / 65536.0, (d.Position() - x0) / 65536.0, unsigned(status));
  };
  Stand(d, 100, sink);
  Ramp(d, 500, sink);
  Stand(d, 300, sink);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int rc = 2;
  if (mode == "uploads") {
    const int n = argc > 2 ? std::atoi(argv[2]) : 200;
    rc = WithDrive("uploads", [n](Drive& d) { return Uploads(d, n > 0 ? n : 200); });
  } else if (mode == "op") {
    const int ms = argc > 2 ? std::atoi(argv[2]) : 1000;
    rc = WithDrive("op", [ms](Drive& d) { return Op(d, ms > 0 ? ms : 1000); });
  } else if (mode == "csp" && argc > 2) {
    rc = WithDrive("csp", [path = argv[2]](Drive& d) { return Csp(d, path); });
  } else {
    std::fprintf(stderr, "usage: coe-bench uploads [N] | op [MS] | csp CSV-file\n");
  }
  std::fflush(stdout);
  std::_Exit(rc);
}
