// The harness task of the fuzz targets on a board running sysfw: a task on
// the netX less urgent than every firmware task, so that it runs only when
// the firmware has nothing left to do. An input runs in it: it hands the
// input to the firmware's entry (a mailbox, a frame, a job), runs the slot
// function that would take it once more at once, lets the module tasks it
// woke run, and lets board time pass (a tick at a time) only where the
// firmware waits for time. The board is made once per process and never
// destroyed (its models outlive the static objects they refer to).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "Data/ModulData.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"

namespace fuzz_netx {

inline sim::Board* g_board = nullptr;
inline sim::SysfwClient* g_task = nullptr;

// Below the least urgent firmware task (60).
constexpr std::uint32_t kHarnessPriority = 63;

// The harness task on the booted board.
inline void StartTask() { g_task = new sim::SysfwClient(*g_board, kHarnessPriority); }

// Runs one input in the harness task (at most a minute of board time: a
// drive that keeps the task from running that long hangs, a fault).
inline void Run(const std::function<void()>& fn) {
  if (!g_task->Call(fn, sim::Seconds(60))) __builtin_trap();
}

// A module that runs in a time slot (its function called once a slot
// period, up to 100 ms), by name; null where the directory has none.
inline sysfw::ST_MODUL_DIRECTORY_ENTRY* SlotModule(const char* name) {
  sysfw::ST_MODUL_DIRECTORY_ENTRY* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, name);
  return e != nullptr && e->slModulTyp >= 0 ? e : nullptr;
}

// A request waits in the slot module's box.
inline bool SlotRequestWaiting(const sysfw::ST_MODUL_DIRECTORY_ENTRY* e) {
  return e->pvMessageBox != nullptr && rX_QueGetPacketCount(e->pvMessageBox) != 0;
}

// The slot module's function once more, now, where a request waits for it
// or a job of it is under way (its slot would take it up to a period
// later); under the scheduler lock, as in its slot.
inline void ServeSlot(sysfw::ST_MODUL_DIRECTORY_ENTRY* e) {
  const auto* m = static_cast<const sysfw::ST_MODUL_DATA*>(e->pvModulData);
  if (!SlotRequestWaiting(e) && (m == nullptr || m->uwZustand0 == 0)) return;
  rX_SysLockScheduler();
  e->pfModul(&sysfw::stModulDirectory);
  rX_SysUnlockScheduler();
}

// One request to a module of the directory from the harness task (msg holds
// the whole request; the head's client and server are filled in): the
// answer (its head, job and the first `keep` bytes behind them), none when
// none came within `ticks` ms. `pass`, when given, is run before each look
// for the answer (the slot function of a module that runs in a time slot),
// a tick apart while none has come.
inline std::optional<std::vector<std::uint8_t>> Request(const char* module, const std::vector<std::uint8_t>& msg,
                                                        std::uint32_t ticks, std::size_t keep = 64,
                                                        const std::function<void()>& pass = {}) {
  using namespace sysfw;
  ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, module);
  if (e == nullptr || msg.size() < sizeof(ST_MESSAGE_DEFAULT)) return std::nullopt;
  UNS08 err = 0;
  auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(msg.size()), &err));
  if (p == nullptr) return std::nullopt;
  std::memcpy(p, msg.data(), msg.size());
  auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
  h->stKopf.ulServerModul = e->ulModulNumber;
  h->stKopf.ulClientModul = g_task->Box();
  QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
  auto* box = static_cast<OS_EVENT*>(QDX_ClientToBox(g_task->Box()));
  void* a = nullptr;
  if (pass) {
    for (std::uint32_t t = 0; a == nullptr; ++t) {
      rX_SysLockScheduler();
      pass();
      rX_SysUnlockScheduler();
      a = OSQAccept(box);
      if (a != nullptr || t >= ticks) break;
      rX_SysSleepTask(1);
    }
  } else {
    a = OSQPend(box, ticks, &err);
  }
  if (a == nullptr) return std::nullopt;
  // Pool blocks are larger than any answer's head: a short answer is read whole.
  const UNS32 ulLen = static_cast<const ST_MESSAGE_DEFAULT*>(a)->stJob.ulLen;
  const std::size_t n = sizeof(ST_MESSAGE_KOPF) + std::min<std::size_t>(std::max<UNS32>(ulLen, 28), keep);
  std::vector<std::uint8_t> answer(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(a) + n);
  QDX_MemFree(a, &err);
  return answer;
}

// The attribute (swAttribut) of an answer.
inline int Attribute(const std::vector<std::uint8_t>& answer) {
  constexpr std::size_t at = offsetof(sysfw::ST_MESSAGE_DEFAULT, stJob.swAttribut);
  return std::int16_t(answer[at] | answer[at + 1] << 8);
}

}  // namespace fuzz_netx
