// The simulated STM32F4 of the ctlfw fuzz targets, made once per process:
// its main context runs the target's set-up (the start-up's clocks, pins,
// streams, timers and interrupts, and what the driver does before it reads
// anything of the line, a power-up), then each input as the host hands it
// over, on the same configured chip. What an input changes of the program
// goes back with a snapshot of the program's globals (.data and .bss of the
// ctlfw image) taken at the end of the set-up; the target brings the line to
// rest before it restores it, so that the models are where they were then.
//
// The background loop's passes are 50 us apart here (the drive's loop does
// much more than serve the one driver): the driver polls the same registers
// 25 times less often; its time-outs count 100 ms ticks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wait.h"
#include "sim/core/scheduler.h"
#include "sim/stm32/chip.h"

// The image's section bounds (cmake/FirmwareImage.cmake).
extern "C" char __start_ctlfw_data[] __attribute__((weak));
extern "C" char __stop_ctlfw_data[] __attribute__((weak));
extern "C" char __start_ctlfw_bss[] __attribute__((weak));
extern "C" char __stop_ctlfw_bss[] __attribute__((weak));

namespace fuzz_ctl {

constexpr sim::Time kPass = sim::Us(50);

struct Chip {
  sim::Scheduler s;
  sim::Stm32Chip chip{s, "ctlfw"};
  std::array<sim::CortexM4::Handler, 98> table{};
};
// Made once and never destroyed (its models outlive the static objects they refer to).
inline Chip* g = nullptr;

// The snapshot's copy: no ASan checks, and (clang) no coverage trace of its
// loop, the same every input and dearer than the copy itself. A target's
// model of the line (its encoder, called for every bit) goes without the
// coverage trace and the dynamic type check as well.
#if defined(__clang__)
#define FUZZ_CTL_UNCHECKED __attribute__((no_sanitize("address", "coverage")))
#define FUZZ_CTL_UNCOVERED __attribute__((no_sanitize("coverage", "vptr")))
#else
#define FUZZ_CTL_UNCHECKED __attribute__((no_sanitize("address")))
#define FUZZ_CTL_UNCOVERED
#endif

// The program's globals as the set-up left them. The copies take the red
// zones that ASan puts between globals as well: no checked access, no
// library copy (volatile words; the sections are word-aligned).
class Snapshot {
 public:
  void Take() {
    m_data.resize(std::size_t(__stop_ctlfw_data - __start_ctlfw_data));
    m_bss.resize(std::size_t(__stop_ctlfw_bss - __start_ctlfw_bss));
    Copy(m_data.data(), __start_ctlfw_data, m_data.size());
    Copy(m_bss.data(), __start_ctlfw_bss, m_bss.size());
  }
  void Restore() const {
    Copy(__start_ctlfw_data, m_data.data(), m_data.size());
    Copy(__start_ctlfw_bss, m_bss.data(), m_bss.size());
  }

 private:
  FUZZ_CTL_UNCHECKED static void Copy(char* dst, const char* src, std::size_t n) {
    std::size_t i = 0;
    if (((reinterpret_cast<std::uintptr_t>(dst) | reinterpret_cast<std::uintptr_t>(src)) & 3u) == 0) {
      auto* d = reinterpret_cast<volatile std::uint32_t*>(dst);
      const auto* w = reinterpret_cast<const std::uint32_t*>(src);
      for (; i + 4 <= n; i += 4) d[i / 4] = w[i / 4];
    }
    volatile char* d = dst;
    for (; i < n; ++i) d[i] = src[i];
  }
  std::vector<char> m_data, m_bss;
};
inline Snapshot g_snapshot;

inline std::function<void()> g_setUp, g_work;
inline bool g_ready = false;

// The main context: the set-up, its snapshot, then the inputs; the host,
// waiting for the input's end, goes on as soon as it is there.
inline void Main() {
  g_setUp();
  g_snapshot.Take();
  g_ready = true;
  for (;;) {
    while (!g_work) Platform_WaitHook();
    g_work();
    g_work = nullptr;
    g->s.Wake(g->s.HostContext());
  }
}

// Makes the chip (the handlers the driver needs in `table`), runs the set-up
// on it; a set-up that does not end within `limit` traps.
inline void Up(const std::function<void(std::array<sim::CortexM4::Handler, 98>&)>& handlers,
               std::function<void()> setUp, sim::Time limit) {
  g = new Chip;
  g->chip.cpu.loopPassCost = kPass;
  handlers(g->table);
  g->table[1] = Main;
  g_setUp = std::move(setUp);
  g->chip.cpu.SetVectorTable(g->table.data());
  g->chip.cpu.Reset();
  const sim::Time end = g->s.Now() + limit;
  while (!g_ready && g->s.Now() < end) g->s.RunFor(sim::Us(100));
  if (!g_ready) __builtin_trap();
}

// Runs one input on the chip; one that does not end within `limit` of chip
// time hangs (a fault). The host waits in one step: the main context wakes
// it at the input's end (a host stepping the timeline would cut every long
// pass of the chip into its steps).
inline void Run(std::function<void()> work, sim::Time limit) {
  g_work = std::move(work);
  g->s.RunFor(limit);
  if (g_work) __builtin_trap();
}

}  // namespace fuzz_ctl
