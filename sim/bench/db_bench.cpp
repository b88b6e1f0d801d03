// db-bench: element reads and writes per second through the DataBase
// message protocol, from a client task on a board that runs sysfw alone.
// Host rate: wall-clock seconds of this process. Virtual rate: seconds of
// the board's timeline, where a write waits for the EEPROM's I2C transfer
// and write cycle and a read costs only the task switches.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim/board/board.h"
#include "sim/bench/bench_args.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace {

struct Run {
  long ops = 0, failed = 0;
  double wall = 0, virt = 0;
};

// Runs body(i) for i < n inside the client task, timing it on both clocks.
template <class Body>
Run Measure(sim::Board& board, sim::SysfwClient& client, long n, Body body) {
  Run r;
  r.ops = n;
  sim::Time v0 = 0, v1 = 0;
  const auto t0 = std::chrono::steady_clock::now();
  client.Call(
      [&] {
        v0 = board.Now();
        for (long i = 0; i < n; ++i) r.failed += body(i) != 0;
        v1 = board.Now();
      },
      sim::Seconds(3600));
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.virt = sim::ToSeconds(v1 - v0);
  return r;
}

void Print(const char* what, const Run& r) {
  std::printf("%s: %ld in %.3f s wall: %.0f/s host", what, r.ops, r.wall, double(r.ops) / r.wall);
  // Code runs in zero virtual time: reads that never wait show (almost) none.
  if (r.virt >= 1e-3)
    std::printf("; %.3f s virtual: %.0f/s virtual", r.virt, double(r.ops) / r.virt);
  else
    std::printf("; %.1f us virtual in all", r.virt * 1e6);
  if (r.failed) std::printf("; %ld refused", r.failed);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const long reads = sim::BenchArg(argc, argv, 1, 100000L, 0L, 1000000000L);
  const long writes = sim::BenchArg(argc, argv, 2, 1000L, 0L, 1000000000L);
  sim::BoardConfig cfg;
  cfg.withStm = false;
  sim::Board board(cfg);
  sim::SysfwClient client(board);
  sim::ParamClient tool(board, client);
  board.PowerOn();
  if (board.RunsDemo() || !tool.WaitForStartUp()) {
    std::fprintf(stderr, "db-bench: the parameter database did not start\n");
    std::_Exit(2);
  }
  const std::vector<std::uint32_t> ids = tool.Identifiers();
  if (ids.empty()) std::_Exit(2);

  char what[160];
  std::snprintf(what, sizeof what, "element reads (job 2, element 7, the %zu parameters in turn)", ids.size());
  Print(what, Measure(board, client, reads,
                      [&](long i) { return tool.ReadInTask(ids[std::size_t(i) % ids.size()], 7).code; }));
  // S-0-0036 (4 bytes), alternating so that every write goes to the EEPROM.
  Print("element writes (job 3, S-0-0036, through to the EEPROM)", Measure(board, client, writes, [&](long i) {
          return tool.WriteInTask(36, i % 2 ? 20000000 : 10000000, 4).code;
        }));
  Print("element reads of one RAM scalar (job 15, S-0-0015)",
        Measure(board, client, reads, [&](long) { return tool.ReadInTask(15, 7, 0, 15).code; }));
  std::fflush(stdout);
  std::_Exit(0);
}
