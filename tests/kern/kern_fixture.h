// Runs a piece of sysfw inside a task of a small kernel on a netX chip: the
// chip's power-on gives the program fresh globals, the task creates the two
// message pools and a box for every directory entry, starts the tasks of
// the modules under test, then runs the test body.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Data/ModulData.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "platform/rcx/rX.h"
#include "sim/netx/chip.h"

namespace kern_test {

struct Env {
  static inline std::function<void()> body;
  static inline std::vector<const char*> tasks;
  static inline bool done = false;
  static inline void* pvReply = nullptr;  // the test's own box
};

// A request of `size` bytes to module `name`, answer to the test's box.
template <typename T = sysfw::ST_MESSAGE_DEFAULT>
T* NewRequest(const char* name, SGN16 swJob, SGN16 swAttribut = 0, UNS32 size = sizeof(T), UNS32 ulLen = 8) {
  UNS08 err = 0;
  auto* p = static_cast<T*>(sysfw::QDX_MemAlloc(size, &err));
  if (!p) return nullptr;
  sysfw::ST_MODUL_DIRECTORY_ENTRY* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, name);
  sysfw::QDX_FillRequest(reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(p), e ? e->ulModulNumber : 0,
                         sysfw::QDX_BoxToClient(Env::pvReply), 7, ulLen, swJob, swAttribut);
  return p;
}

inline void Post(const char* name, void* msg) {
  sysfw::ST_MODUL_DIRECTORY_ENTRY* e = sysfw::QDX_GetModulDirEntry(&sysfw::stModulDirectory, name);
  sysfw::QDX_PostMessage(sysfw::QDX_BoxToClient(e->pvMessageBox), msg);
}

// Waits for the next message in the test's box (nullptr after ticks ms).
inline sysfw::ST_MESSAGE_DEFAULT* Receive(UNS32 ticks = 50) {
  for (UNS32 i = 0; i < ticks; i++) {
    void* p = sysfw::OSQAccept(Env::pvReply);
    if (p) return static_cast<sysfw::ST_MESSAGE_DEFAULT*>(p);
    rX_SysSleepTask(1);
  }
  return nullptr;
}

inline void Free(void* p) {
  UNS08 err = 0;
  sysfw::QDX_MemFree(p, &err);
}

inline SGN16 InUse(int pool) { return sysfw::stQdxHeap.stSystemHeap[pool].swHeapCnt; }

void TestTask(void*);

class KernTest : public ::testing::Test {
 protected:
  sim::Scheduler s;
  std::unique_ptr<sim::NetxChip> chip;
  // Runs body in the test task (priority 20) with the named module tasks running.
  void Run(std::function<void()> body, std::vector<const char*> tasks = {}, sim::Time span = sim::Ms(500));
};

}  // namespace kern_test
