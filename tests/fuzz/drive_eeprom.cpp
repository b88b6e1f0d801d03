// The power unit's device EEPROM as sysfw takes it at start-up: the input
// is the device's content (64 words, little-endian; shorter input leaves
// the rest erased), put into the EEPROM model behind the link's SPI unit of
// a board running sysfw (without the control processor). The device is read
// only at GeraeteSeep's Init, before the link takes the SPI unit, so each
// input powers the board on (made once per process; the power-on restores
// the program's globals, its contexts and peripherals, and the memories the
// start may write go back to how the board was made). The harness task
// (tests/fuzz/netx_task.h) calls the module's 100 ms slot function once
// more when the start's Init job waits for it, with the SPI driver's 10 ms
// slot function before it, each a tick apart while the SPI unit transfers
// (so the device is read in a few ticks, not in the driver's slots), and
// then for the jobs that work on the content (the checksum, the operating
// hours, the sum of five words, and the fault counters), so that they run
// without waiting for the slot; then the netX stops. (Counting the hours up
// waits for a link that does not run here.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Modules/GeraeteSeep.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Drv_Sqi.h"
#include "tests/fuzz/netx_task.h"

using namespace sysfw;

namespace {

// The start reaches GeraeteSeep's Init within a few tens of ms; a job that
// waits longer than half a second got lost.
constexpr int kMostStartTicks = 5000, kMostTicks = 500;

ST_MODUL_DIRECTORY_ENTRY* Entry() { return QDX_GetModulDirEntry(&stModulDirectory, "GeraeteSeep"); }
bool Waiting() { return fuzz_netx::SlotRequestWaiting(Entry()); }

// The module's slot function, as its slot would call it, until the job it
// takes (or runs) is done: under the scheduler lock, so that the start goes
// on only when the input is done; the driver's slot function before it (the
// device's read goes on there), a tick apart while the job waits.
bool Serve(int ticks) {
  for (int t = 0; t < ticks; ++t) {
    DrvSqiMain();
    QDX_GeraeteSeep(&stModulDirectory);
    if (stGeraeteSeep.stModul.uwZustand0 == 0) return true;
    rX_SysUnlockScheduler();
    rX_SysSleepTask(1);
    rX_SysLockScheduler();
  }
  return false;
}

// A job to the module, served at once.
void Job(SGN16 job) {
  UNS08 err = 0;
  auto* m = static_cast<ST_MESSAGE_SEEP*>(QDX_MemAlloc(sizeof(ST_MESSAGE_SEEP), &err));
  if (m == nullptr) return;
  *m = ST_MESSAGE_SEEP{};
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(m), Entry()->ulModulNumber, fuzz_netx::g_task->Box(), 1, 12,
                  job, 0);
  QDX_PostMessage(QDX_BoxToClient(Entry()->pvMessageBox), m);
  (void)Serve(kMostTicks);
  if (void* a = OSQAccept(static_cast<OS_EVENT*>(QDX_ClientToBox(fuzz_netx::g_task->Box())))) QDX_MemFree(a, &err);
}

bool g_done = false;

// The input: the start's Init of the module once its job is there, then the
// jobs; then the netX stops (the rest of the start is not the target's).
void Input() {
  for (int t = 0; t < kMostStartTicks && !Waiting(); ++t) rX_SysSleepTask(1);
  rX_SysLockScheduler();
  if (Waiting() && Serve(kMostStartTicks)) {
    for (SGN16 job : {SEEP_PRUEFE_CHECKSUMME, SEEP_LESE_BETRIEBSSTUNDEN, SEEP_LESE_STOERSTATISTIK}) Job(job);
  }
  g_done = true;
  fuzz_netx::g_board->netx->cpu.SetHalted(true);
  fuzz_netx::g_board->netx->cpu.Park();
}

// The board and what the start may change of its memories, as made.
struct Rig {
  sim::Board* board = nullptr;
  std::vector<std::uint8_t> paramCells;
  decltype(sim::NetxSecurityMemory::raw) secmem{};
};
Rig g_rig;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  cfg.stateDir = "";
  g_rig.board = new sim::Board(cfg);
  g_rig.paramCells = g_rig.board->paramEeprom->Cells();
  g_rig.secmem = g_rig.board->netx->secmem.raw;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Board& board = *g_rig.board;
  board.paramEeprom->Cells() = g_rig.paramCells;
  board.netx->secmem.raw = g_rig.secmem;
  auto& words = board.link->eeprom.words;
  words.fill(0xFFFF);
  if (size != 0) std::memcpy(words.data(), data, std::min(size, sizeof words));
  board.PowerOn();
  // The harness task joins the kernel once it runs.
  if (!board.RunUntil([&board] { return board.netx->kernel && board.netx->kernel->Started(); }, sim::Seconds(1),
                      sim::Us(100)))
    __builtin_trap();
  fuzz_netx::g_board = &board;
  sim::SysfwClient task(board, fuzz_netx::kHarnessPriority);
  fuzz_netx::g_task = &task;
  g_done = false;
  task.Post(Input);
  if (!board.RunUntil([] { return g_done; }, sim::Seconds(60), sim::Us(100))) __builtin_trap();
  fuzz_netx::g_task = nullptr;
  fuzz_netx::g_board = nullptr;
  return 0;
}
