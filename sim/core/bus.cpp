#include "sim/core/bus.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/reg.h"
#include "sim/core/cpu.h"

namespace sim {

// Handle in a cell: window index (12 bits) and word index (20 bits).
struct Bus::Window {
  std::uint32_t base;
  std::uint32_t bytes;
  Device* dev;
  std::string name;
  std::vector<std::uint32_t> cells;  // host mirror
  Bus* bus;
};

namespace {
// All windows of all buses, by handle index (nullptr: free). A handle's
// index has 12 bits, so every index lies in the table.
constexpr std::uint32_t kMaxWindows = 4096;
std::array<Bus::Window*, kMaxWindows> g_windows{};
// Changes with every mapping made or removed: register addresses resolved
// before are resolved again. Never 0, the epoch of a cache not yet filled.
std::uint32_t g_mapEpoch = 1;
void MappingChanged() {
  if (++g_mapEpoch == 0) g_mapEpoch = 1;
}
}  // namespace

Bus::~Bus() {
  MappingChanged();
  for (Window* w : m_windows) {
    for (auto& slot : g_windows)
      if (slot == w) slot = nullptr;
    delete w;
  }
}

void Bus::Map(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name) {
  std::uint32_t index = 0;
  while (index < kMaxWindows && g_windows[index]) ++index;
  if (index == kMaxWindows) {
    std::fprintf(stderr, "sim: too many register windows\n");
    std::abort();
  }
  auto* w = new Window{base, bytes, dev, std::move(name), std::vector<std::uint32_t>(bytes / 4), this};
  g_windows[index] = w;
  MappingChanged();
  for (std::uint32_t i = 0; i < w->cells.size(); ++i) w->cells[i] = (index << 20) | i;
  m_windows.push_back(w);
}

Bus::Window* Bus::Find(std::uint32_t addr) const {
  if (m_last && addr - m_last->base < m_last->bytes) return m_last;
  for (Window* w : m_windows)
    if (addr >= w->base && addr - w->base < w->bytes) return m_last = w;
  return nullptr;
}

void* Bus::HostAddress(std::uint32_t addr) const {
  Window* w = Find(addr);
  return w ? &w->cells[(addr - w->base) / 4] : nullptr;
}

std::uint32_t Bus::Read(std::uint32_t addr) {
  if (Window* w = Find(addr)) return w->dev->Read(addr - w->base);
  std::fprintf(stderr, "sim: %s read of unmapped address 0x%08X\n", m_cpu.Name().c_str(), addr);
  std::abort();
}

void Bus::Write(std::uint32_t addr, std::uint32_t value) {
  if (Window* w = Find(addr)) return w->dev->Write(addr - w->base, value);
  std::fprintf(stderr, "sim: %s write of unmapped address 0x%08X\n", m_cpu.Name().c_str(), addr);
  std::abort();
}

std::vector<UnknownAccess> Bus::UnknownAccesses() const {
  std::vector<UnknownAccess> out;
  for (const Window* w : m_windows) {
    std::map<std::uint32_t, UnknownAccess> byOffset;
    for (const auto& [off, n] : w->dev->UnknownReads()) byOffset[off].reads = n;
    for (const auto& [off, n] : w->dev->UnknownWrites()) byOffset[off].writes = n;
    for (auto& [off, u] : byOffset) {
      u.peripheral = m_cpu.Name() + " " + w->name;
      u.offset = off;
      out.push_back(u);
    }
  }
  return out;
}

// Entry points of the register layer (platform/reg.h) ------------------------

[[noreturn, gnu::cold, gnu::noinline]] static void OutsideAnyWindow() {
  std::fprintf(stderr, "sim: register access outside any window\n");
  std::abort();
}

// A register access in the trace (Scheduler::KeepTrace): the window and
// word of its cell, the value and the direction. Reads of a stable register
// are left out (a polling loop's passes over one are taken in steps as long
// as the next entry of the queue allows, Cpu::WaitHook, so how many of them
// the code makes depends on the models' events; what the loop read shows in
// when it goes on), and so are the values of registers that hold addresses.
[[gnu::noinline]] static void TraceAccess(const void* cell, std::uint32_t value, bool write) {
  std::uint32_t h = 0;
  std::memcpy(&h, cell, 4);
  const Bus::Window* w = g_windows[h >> 20];
  const std::uint32_t off = (h & 0xFFFFF) * 4;
  if (!write && w->dev->StableRead(off)) return;
  if (w->dev->HoldsAddress(off)) value = 0;
  if (Scheduler* s = Scheduler::Active())
    s->MixTraceNow((std::uint64_t(h) << 32 | value) ^ (write ? 0x8000000000000000ULL : 0));
}

static Bus::Window* WindowOf(const void* cell, std::uint32_t& word) {
  std::uint32_t h = 0;
  std::memcpy(&h, cell, 4);
  word = h & 0xFFFFF;
  Bus::Window* w = g_windows[h >> 20];
  if (!w) OutsideAnyWindow();
  return w;
}

bool Bus::StableCell(const void* cell) {
  std::uint32_t word = 0;
  const Window* w = WindowOf(cell, word);
  return w->dev->StableRead(word * 4);
}

}  // namespace sim

namespace platform {

// The device behind a register is hardly ever plain memory: GCC's guess of
// RamDevice (a test and a branch round its inlined body) never pays here.
#if defined(__GNUC__) && !defined(__clang__)
#define SIM_NO_GUESSED_DEVICE __attribute__((optimize("no-devirtualize-speculatively")))
#else
#define SIM_NO_GUESSED_DEVICE
#endif

SIM_NO_GUESSED_DEVICE PLATFORM_HOST_REGCALL std::uint32_t HostRegRead(const void* cell) {
  std::uint32_t word = 0;
  sim::Bus::Window* w = sim::WindowOf(cell, word);
  sim::Bus& bus = *w->bus;
  ++bus.accesses;
  const std::uint32_t v = w->dev->Read(word * 4);
  bus.lastRead = {cell, v, bus.accesses};
  if (sim::Scheduler::KeepingTrace()) sim::TraceAccess(cell, v, false);
  // What Cpu::AfterAccess does after a read, without the call when nothing
  // is due (mostly no interrupt is requested).
  sim::Cpu& cpu = bus.OwnerCpu();
  if (cpu.Halted()) cpu.Park();
  cpu.Poll();
  return v;
}

SIM_NO_GUESSED_DEVICE PLATFORM_HOST_REGCALL void HostRegWrite(void* cell, std::uint32_t value) {
  std::uint32_t word = 0;
  sim::Bus::Window* w = sim::WindowOf(cell, word);
  sim::Bus& bus = *w->bus;
  ++bus.accesses;
  if (sim::Scheduler::KeepingTrace()) sim::TraceAccess(cell, value, true);
  w->dev->Write(word * 4, value);
  bus.OwnerCpu().AfterAccess(true);
}

// A call site's first access, or its first after a mapping changed or on
// another processor: resolved and remembered.
[[gnu::noinline]] PLATFORM_HOST_REGCALL static void* ResolvePeriph(std::uint32_t addr, PeriphCache& cache) {
  void* p = HostPeriphAddress(addr);
  cache.bus = sim::CurrentCpu()->GetBusPtr();
  cache.epoch = sim::g_mapEpoch;
  cache.cell = p;
  return p;
}

PLATFORM_HOST_REGCALL void* HostPeriphAddress(std::uint32_t addr, PeriphCache& cache) {
  // A remembered cell has a bus: a cache not yet filled has epoch 0.
  if (cache.epoch == sim::g_mapEpoch) {
    const sim::Cpu* cpu = sim::CurrentCpu();
    if (cpu && cache.bus == cpu->GetBusPtr()) return cache.cell;
  }
  return ResolvePeriph(addr, cache);
}

void* HostPeriphAddress(std::uint32_t addr) {
  sim::Cpu* cpu = sim::CurrentCpu();
  if (!cpu || !cpu->GetBusPtr()) {
    std::fprintf(stderr, "sim: register 0x%08X addressed outside a processor\n", addr);
    std::abort();
  }
  void* p = cpu->GetBus().HostAddress(addr);
  if (!p) {
    std::fprintf(stderr, "sim: %s addressed unmapped register 0x%08X\n", cpu->Name().c_str(), addr);
    std::abort();
  }
  return p;
}

}  // namespace platform
