#include "sim/core/bus.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/reg.h"
#include "sim/core/cpu.h"

namespace sim {

// A window's cells hold its handle: the port index (12 bits) and the byte
// offset in the window (20 bits).
struct Bus::Window {
  std::uint32_t base;
  std::uint32_t bytes;
  Device* dev;
  std::string name;
  std::vector<std::uint32_t> cells;  // host mirror
  Bus* bus;
  std::uint32_t index;  // its port
};

namespace {
constexpr std::uint32_t kIndexShift = platform::kHostPortShift;
constexpr std::uint32_t kOffsetMask = (1u << kIndexShift) - 1;
constexpr std::uint32_t kMaxWindows = platform::kHostPorts;

// A free port's entry points stop the program (a handle of no window).
[[noreturn, gnu::cold, gnu::noinline]] void OutsideAnyWindow() {
  std::fprintf(stderr, "sim: register access outside any window\n");
  std::abort();
}
PLATFORM_HOST_REGCALL std::uint32_t FreeRead(const platform::HostPort&, std::uint32_t, const void*) {
  OutsideAnyWindow();
}
PLATFORM_HOST_REGCALL void FreeWrite(const platform::HostPort&, std::uint32_t, std::uint32_t) { OutsideAnyWindow(); }
constexpr platform::HostPort kFreePort{&FreeRead, &FreeWrite, nullptr, nullptr};

// The window behind each port (nullptr: free) and its entry points while no
// trace is kept.
struct PortWindow {
  Bus::Window* window = nullptr;
  platform::HostReadFn read = nullptr;
  platform::HostWriteFn write = nullptr;
};
std::array<PortWindow, kMaxWindows> g_windows{};
bool g_traced = false;

std::uint32_t HandleOf(const void* cell) {
  std::uint32_t h = 0;
  std::memcpy(&h, cell, 4);
  return h;
}
const platform::HostPort& PortOf(std::uint32_t h) { return platform::HostPortOf(h); }
PLATFORM_HOST_REGCALL std::uint32_t TracedRead(const platform::HostPort& p, std::uint32_t h, const void* cell);
PLATFORM_HOST_REGCALL void TracedWrite(const platform::HostPort& p, std::uint32_t h, std::uint32_t value);

// The register addresses resolved so far, by call site (linked through
// their next, the last one's points at the end mark): every mapping made or
// removed empties them, so they are resolved again.
platform::PeriphCache g_cachesEnd;
platform::PeriphCache* g_caches = &g_cachesEnd;
}  // namespace

void Bus::MappingChanged() {
  for (platform::PeriphCache* c = g_caches; c != &g_cachesEnd; c = c->next) c->key = platform::PeriphCache::kEmpty;
}

Bus::~Bus() {
  MappingChanged();
  for (Window* w : m_windows) {
    platform::g_hostPorts.port[w->index] = kFreePort;
    g_windows[w->index] = PortWindow{};
    delete w;
  }
}

void Scheduler::KeepTrace(bool on) {
  s_keepTrace = on;
  Bus::SetTraced(on);
}

void Bus::SetTraced(bool on) {
  g_traced = on;
  for (std::uint32_t i = 0; i < kMaxWindows; ++i) {
    if (!g_windows[i].window) continue;
    platform::HostPort& p = platform::g_hostPorts.port[i];
    p.read = on ? &TracedRead : g_windows[i].read;
    p.write = on ? &TracedWrite : g_windows[i].write;
  }
}

void Bus::MapPort(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name, platform::HostReadFn read,
                  platform::HostWriteFn write) {
  std::uint32_t index = 0;
  while (index < kMaxWindows && g_windows[index].window) ++index;
  if (index == kMaxWindows) {
    std::fprintf(stderr, "sim: too many register windows\n");
    std::abort();
  }
  if (bytes > kOffsetMask + 1) {
    std::fprintf(stderr, "sim: register window %s larger than %u bytes\n", name.c_str(), kOffsetMask + 1);
    std::abort();
  }
  auto* w = new Window{base, bytes, dev, std::move(name), std::vector<std::uint32_t>(bytes / 4), this, index};
  g_windows[index] = PortWindow{w, read, write};
  platform::g_hostPorts.port[index] =
      platform::HostPort{g_traced ? &TracedRead : read, g_traced ? &TracedWrite : write, dev, this};
  MappingChanged();
  for (std::uint32_t i = 0; i < w->cells.size(); ++i) w->cells[i] = (index << kIndexShift) | (i * 4);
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

// A register access in the trace (Scheduler::KeepTrace): the window and
// word of its cell, the value and the direction. Reads of a stable register
// are left out (a polling loop's passes over one are taken in steps as long
// as the next entry of the queue allows, Cpu::WaitHook, so how many of them
// the code makes depends on the models' events; what the loop read shows in
// when it goes on), and so are the values of registers that hold addresses.
[[gnu::noinline]] static void TraceAccess(std::uint32_t h, std::uint32_t value, bool write) {
  const platform::HostPort& p = PortOf(h);
  const std::uint32_t off = h & kOffsetMask;
  if (!write && p.dev->StableRead(off)) return;
  if (p.dev->HoldsAddress(off)) value = 0;
  // The window's index and the word's, as the trace has always named a register.
  const std::uint32_t reg = (h & ~kOffsetMask) | off / 4;
  if (Scheduler* s = Scheduler::Active())
    s->MixTraceNow((std::uint64_t(reg) << 32 | value) ^ (write ? 0x8000000000000000ULL : 0));
}

bool Bus::StableCell(const void* cell) {
  const std::uint32_t h = HandleOf(cell);
  return PortOf(h).dev->StableRead(h & kOffsetMask);
}

PLATFORM_HOST_REGCALL std::uint32_t Bus::ReadDue(Cpu& cpu, std::uint32_t v) {
  cpu.AfterAccess(false);
  return v;
}

namespace {

// The traced forms of every access: the plain ones, the access mixed into
// the trace (a read after the model's, a write before it).
PLATFORM_HOST_REGCALL std::uint32_t TracedRead(const platform::HostPort& p, std::uint32_t h, const void* cell) {
  Bus& bus = *p.bus;
  ++bus.accesses;
  const std::uint32_t v = p.dev->Read(h & kOffsetMask);
  bus.lastRead = {cell, v};
  TraceAccess(h, v, false);
  bus.OwnerCpu().AfterAccess(false);
  return v;
}

PLATFORM_HOST_REGCALL void TracedWrite(const platform::HostPort& p, std::uint32_t h, std::uint32_t value) {
  TraceAccess(h, value, true);
  Bus& bus = *p.bus;
  ++bus.accesses;
  bus.lastRead.cell = nullptr;
  p.dev->Write(h & kOffsetMask, value);
  bus.OwnerCpu().AfterAccess(true);
}

}  // namespace

}  // namespace sim

namespace platform {

// Every port free until a window is mapped (constant-initialised: firmware
// statics may address a register before main).
constinit HostPortTable g_hostPorts = [] {
  HostPortTable t{};
  for (HostPort& p : t.port) p = sim::kFreePort;
  return t;
}();

PLATFORM_HOST_REGCALL std::uint32_t HostRegRead(const void* cell) {
  const std::uint32_t h = sim::HandleOf(cell);
  const HostPort& p = HostPortOf(h);
  return p.read(p, h, cell);
}

PLATFORM_HOST_REGCALL void HostRegWrite(void* cell, std::uint32_t value) {
  const std::uint32_t h = sim::HandleOf(cell);
  const HostPort& p = HostPortOf(h);
  p.write(p, h, value);
}

// Constant-initialised: firmware statics may resolve a register before main.
constinit sim::Cpu* const* const g_hostCpu = sim::Scheduler::ActiveCpuSlot();

// A call site's first access, or its first after a mapping changed or on
// another processor: resolved and remembered.
PLATFORM_HOST_REGCALL void* HostPeriphResolve(std::uint32_t addr, PeriphCache& cache) {
  void* p = HostPeriphAddress(addr);
  if (!cache.next) {
    cache.next = sim::g_caches;
    sim::g_caches = &cache;
  }
  cache.key = reinterpret_cast<std::uintptr_t>(sim::CurrentCpu());
  cache.cell = p;
  return p;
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
