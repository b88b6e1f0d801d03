// db-update-bench: the host cost of a system update that sends every stored
// parameter to ten subscribing modules, on a board that runs sysfw alone.
// Ten modules of the directory are replaced by subscribers that answer each
// Update at once; each names up to 255 stored parameters (a module's input
// list holds no more), from a start that moves on per module, so that every
// stored parameter reaches at least nine of them. Before each update every
// RAM entry is marked changed in all its sets.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Parameter.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

namespace {

using namespace sysfw;

constexpr int kSubscribers = 10;
const char* const kNames[kSubscribers] = {"BinaryInput", "BinaryOutput", "Command", "Oszilloskop",   "Ipo",
                                          "DC_BusGraph", "Measure",      "TestGen", "BlockTransfer", "Application"};
ST_MODUL_DATA stSub[kSubscribers];
ST_MODUL_PARA_IN stIn[kSubscribers];

SGN16 Answer0(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  m->boModulInit = 1;
  return MODUL_STEP_DONE;
}
constexpr ST_MODUL_JOB kJobs[] = {{MODUL_INIT, Answer0}, {MODUL_UPDATE, Answer0}};

template <int N>
void Subscriber(void* pvDir) {
  const ST_MODUL_DEF def = {kNames[N], sizeof(ST_MESSAGE_DEFAULT), nullptr, 0, kJobs, 2, nullptr, nullptr};
  QDX_ModulSkeleton(pvDir, &stSub[N], def);
}
constexpr PF_MODUL kEntries[kSubscribers] = {Subscriber<0>, Subscriber<1>, Subscriber<2>, Subscriber<3>, Subscriber<4>,
                                             Subscriber<5>, Subscriber<6>, Subscriber<7>, Subscriber<8>, Subscriber<9>};

void ReplaceModules() {
  for (int i = 0; i < kSubscribers; ++i) {
    ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, kNames[i]);
    if (e == nullptr) continue;
    e->pfModul = kEntries[i];
    e->pstParameterIn = &stIn[i];
    e->uwComInstance = 0xF;
  }
}

// The input lists, once the RAM table holds the stored parameters.
UNS32 FillInputLists() {
  const UNS32 n = stDthPar.uwEntryCnt;
  if (n == 0) return 0;
  for (int i = 0; i < kSubscribers; ++i) {
    const UNS32 count = n < 255 ? n : 255;
    stIn[i].uwCnt = static_cast<UNS16>(count);
    for (UNS32 j = 0; j < count; ++j) {
      stIn[i].ulParameterNr[0][j] = stDthPar.stParBlk[(j + UNS32(i) * 28u) % n].stDbVerw.ulParameterNr;
    }
  }
  return n;
}

void MarkAllChanged() {
  for (UNS32 k = 0; k < stDthPar.uwEntryCnt; ++k) {
    stDthPar.stParBlk[k].unControl.ul |= DTH_CTRL_CHANGED | DTH_CTRL_PARSET_MASK;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 20;
  sim::BoardConfig cfg;
  cfg.withStm = false;
  sim::Board board(cfg);
  sim::SysfwClient client(board);
  sim::ParamClient tool(board, client);
  board.PowerOn();
  ReplaceModules();
  if (board.RunsDemo() || !tool.WaitForStartUp()) {
    std::fprintf(stderr, "db-update-bench: the parameter database did not start\n");
    std::_Exit(2);
  }
  const UNS32 entries = FillInputLists();
  // The first update sends what the start marked; not counted.
  client.Job(DTH_SYSTEM_UPDATE);
  const UNS32 sent0 = stDth.stCounters.ulUpdatesSent;
  double wall = 0;
  long failed = 0;
  for (long r = 0; r < rounds; ++r) {
    MarkAllChanged();
    const auto t0 = std::chrono::steady_clock::now();
    failed += client.Job(DTH_SYSTEM_UPDATE).code != 0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double updates = double(stDth.stCounters.ulUpdatesSent - sent0);
  std::printf(
      "system update to %d subscribers (%u stored parameters, up to 255 each): %ld rounds, %.0f Updates "
      "each, %.2f ms host per system update, %.2f us host per Update",
      kSubscribers, entries, rounds, updates / double(rounds), 1e3 * wall / double(rounds), 1e6 * wall / updates);
  if (failed) std::printf("; %ld failed", failed);
  std::printf("\n");
  std::fflush(stdout);
  std::_Exit(failed ? 1 : 0);
}
