// param-bench: what one access to a parameter of the control processor costs
// on each layer of its path, on the whole board (both programs, the link):
// a DataBase element read of a value ctlfw holds (DataBase -> SystemCommand
// -> command block -> ctlfw), SystemCommand's parameter read and write
// (jobs 4 and 5, the command block and ctlfw's command server), and the
// command-block transaction alone as SystemCommand counts them. Host time:
// wall-clock seconds of this process. Virtual time: the board's timeline,
// where each access waits for the 1 ms slots of both programs.
#include <chrono>
#include "sim/report/probe.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SystemCommand.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/bench/bench_args.h"
#include "sim/tools/param_client.h"

namespace {

struct Run {
  long ops = 0, failed = 0;
  double wall = 0, virt = 0;
  unsigned long cmdBlocks = 0;
};

template <class Body>
Run Measure(sim::Board& board, sim::SysfwClient& client, long n, Body body) {
  Run r;
  r.ops = n;
  sim::Time v0 = 0, v1 = 0;
  const unsigned long c0 = sim::probe::sys::stSysCounters.ulCmdBlocks;
  const auto t0 = std::chrono::steady_clock::now();
  client.Call(
      [&] {
        v0 = board.Now();
        for (long i = 0; i < n; ++i) r.failed += body(i) != 0;
        v1 = board.Now();
      },
      sim::Seconds(36000));
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.virt = sim::ToSeconds(v1 - v0);
  r.cmdBlocks = sim::probe::sys::stSysCounters.ulCmdBlocks - c0;
  return r;
}

void Print(const char* what, const Run& r) {
  if (r.ops == 0) return;
  std::printf("%s: %ld in %.3f s wall: %.1f us host, %.3f ms virtual per access", what, r.ops, r.wall,
              r.wall * 1e6 / double(r.ops), r.virt * 1e3 / double(r.ops));
  if (r.cmdBlocks) std::printf("; %.2f command-block transactions each", double(r.cmdBlocks) / double(r.ops));
  if (r.failed) std::printf("; %ld failed", r.failed);
  std::printf("\n");
}

// One SystemCommand job from inside the client task; its answer code.
int SysJob(sim::SysfwClient& client, std::int16_t swJob, const void* pvPayload, std::uint32_t ulPayload) {
  using namespace ::sim::probe::sys;
  const sysfw::ST_MODUL_DIRECTORY_ENTRY* e = ModulEntry("SystemCommand");
  if (e == nullptr) return -999;
  UNS08 err = 0;
  auto* p = static_cast<UNS08*>(QDX_MemAlloc(sizeof(sysfw::ST_MESSAGE_SYST), &err));
  if (p == nullptr) return -999;
  std::memset(p, 0, sizeof(sysfw::ST_MESSAGE_SYST));
  auto* h = reinterpret_cast<sysfw::ST_MESSAGE_SYST*>(p);
  h->stKopf.ulVersion = sysfw::MESSAGE_VERSION;
  h->stKopf.uwMessageNr = 1;
  h->stKopf.ulServerModul = e->ulModulNumber;
  h->stKopf.ulClientModul = client.Box();
  h->stJob.ulLen = sysfw::MODUL_JOB_LEN + ulPayload;
  h->stJob.swJob = swJob;
  std::memcpy(&h->unData, pvPayload, ulPayload);
  QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
  void* r = OSQPend(QDX_ClientToBox(client.Box()), 20000, &err);
  if (r == nullptr) return -999;
  const int code = static_cast<const sysfw::ST_MESSAGE_DEFAULT*>(r)->stJob.swAttribut;
  QDX_MemFree(r, &err);
  return code;
}

// The command block as ctlfw sees it during one job 4: from the job bit
// arriving in its received block to its answer, and to the release that
// frees the block again. Stepped at 62.5 us.
struct Handshake {
  double answerMs = 0, releaseMs = 0;
  bool ok = false;
};
Handshake OneHandshake(sim::Board& board, sim::SysfwClient& client, UNS16 uwId) {
  Handshake h;
  client.Post([&client, uwId] {
    const sysfw::ST_PAR_SET st{uwId, 0};
    SysJob(client, sysfw::SYS_READ_PARAMETER, &st, sizeof st);
  });
  constexpr sim::Time step = sim::Ns(62500);
  if (!board.RunUntil([] { return (sim::probe::ctl::CMD_Ctrl.uwCmd & CMD_JOB) != 0; }, sim::Ms(50), step)) return h;
  const sim::Time t0 = board.Now();
  if (!board.RunUntil([] { return (sim::probe::ctl::CMD_Stat.uwCmd & CMD_JOB) != 0; }, sim::Ms(50), step)) return h;
  h.answerMs = sim::ToSeconds(board.Now() - t0) * 1e3;
  if (!board.RunUntil([] { return (sim::probe::ctl::CMD_Stat.uwCmd & CMD_JOB) == 0; }, sim::Ms(50), step)) return h;
  h.releaseMs = sim::ToSeconds(board.Now() - t0) * 1e3;
  h.ok = board.RunUntil([&client] { return client.Idle(); }, sim::Ms(50), step);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = sim::BenchArg(argc, argv, 1, 1000L, 0L, 100000000L);
  sim::BoardConfig cfg;
  sim::Board board(cfg);
  sim::SysfwClient client(board);
  sim::ParamClient tool(board, client);
  board.PowerOn();
  if (board.RunsDemo() || !tool.WaitForStartUp() ||
      !board.RunUntil([] { return sim::probe::sys::stSyst.boP2OK != 0; }, sim::Seconds(5))) {
    std::fprintf(stderr, "param-bench: the board did not start with both programs\n");
    std::_Exit(2);
  }
  constexpr std::uint32_t ID_FETCHED = sysfw::IdP(403);  // read-only in ctlfw: fetched at every read
  constexpr std::uint32_t ID_STORED = sysfw::IdS(100);   // stored in the database
  constexpr UNS16 ID_CTL = static_cast<UNS16>(sysfw::IdS(100));

  Print("DataBase element read of a value ctlfw holds (job 15, P-0-0403)", Measure(board, client, n, [&](long) {
          return tool.ReadInTask(ID_FETCHED, 7, 0, sysfw::DTH_READ_DATA_INT).code;
        }));
  Print("DataBase element read of a value it stores (job 15, S-0-0100)", Measure(board, client, n, [&](long) {
          return tool.ReadInTask(ID_STORED, 7, 0, sysfw::DTH_READ_DATA_INT).code;
        }));
  Print("SystemCommand parameter read (job 4, S-0-0100)", Measure(board, client, n, [&](long) {
          const sysfw::ST_PAR_SET st{ID_CTL, 0};
          return SysJob(client, sysfw::SYS_READ_PARAMETER, &st, sizeof st);
        }));
  Print("SystemCommand parameter write (job 5, S-0-0100)", Measure(board, client, n, [&](long i) {
          sysfw::ST_PAR_SET_DATA st{ID_CTL, 0, {}};
          st.unData.ulData = static_cast<UNS32>(100 + (i & 1));
          return SysJob(client, sysfw::SYS_WRITE_PARAMETER, &st, sizeof st);
        }));
  // The command block's own share of a read.
  const long shakes = n < 100 ? n : 100;
  double answer = 0, release = 0;
  long done = 0;
  for (long i = 0; i < shakes; ++i) {
    const Handshake h = OneHandshake(board, client, ID_CTL);
    if (!h.ok) continue;
    answer += h.answerMs;
    release += h.releaseMs;
    ++done;
  }
  if (done) {
    std::printf(
        "command block (ctlfw's view of job 4): %ld: job seen to answer %.3f ms, to the block free again %.3f ms "
        "virtual\n",
        done, answer / double(done), release / double(done));
  }
  std::fflush(stdout);
  std::_Exit(0);
}
