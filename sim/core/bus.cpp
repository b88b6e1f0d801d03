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
constexpr std::uint32_t kIndexShift = 20;
constexpr std::uint32_t kOffsetMask = (1u << kIndexShift) - 1;
constexpr std::uint32_t kMaxWindows = 1u << (32 - kIndexShift);

// What an access needs of its window, found by the handle's index alone: the
// model and its bus (the counts, the processor that takes what the access
// raised). A free port's model stops the program (a handle of no window).
struct Port {
  Device* dev;
  Bus* bus;
  Bus::Window* window;  // nullptr: free
  std::uint32_t spare;  // a power of two in size
};
static_assert(sizeof(Port) == 16, "a port is found by a shift and a mask");

class OutsideAnyWindow final : public Device {
 public:
  std::uint32_t Read(std::uint32_t) override { Stop(); }
  void Write(std::uint32_t, std::uint32_t) override { Stop(); }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void Stop() {
    std::fprintf(stderr, "sim: register access outside any window\n");
    std::abort();
  }
} g_outside;

// All windows of all buses, by handle index. A handle's index has 12 bits,
// so every index lies in the table.
constexpr Port kFreePort{&g_outside, nullptr, nullptr, 0};
alignas(64) std::array<Port, kMaxWindows> g_ports = [] {
  std::array<Port, kMaxWindows> ports{};
  ports.fill(kFreePort);
  return ports;
}();

std::uint32_t HandleOf(const void* cell) {
  std::uint32_t h = 0;
  std::memcpy(&h, cell, 4);
  return h;
}
const Port& PortOf(std::uint32_t h) {
  // The index times the port's size, straight from the handle.
  return *reinterpret_cast<const Port*>(reinterpret_cast<const char*>(g_ports.data()) +
                                        ((h >> (kIndexShift - 4)) & ~std::uint32_t{15}));
}

// The register addresses resolved so far, by call site (linked through
// their next, the last one's points at the end mark): every mapping made or
// removed empties them, so they are resolved again.
platform::PeriphCache g_cachesEnd;
platform::PeriphCache* g_caches = &g_cachesEnd;
}  // namespace

void Bus::MappingChanged() {
  for (platform::PeriphCache* c = g_caches; c != &g_cachesEnd; c = c->next) c->key = 0;
}

Bus::~Bus() {
  MappingChanged();
  for (Window* w : m_windows) {
    g_ports[w->index] = kFreePort;
    delete w;
  }
}

void Bus::Map(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name) {
  std::uint32_t index = 0;
  while (index < kMaxWindows && g_ports[index].window) ++index;
  if (index == kMaxWindows) {
    std::fprintf(stderr, "sim: too many register windows\n");
    std::abort();
  }
  if (bytes > kOffsetMask + 1) {
    std::fprintf(stderr, "sim: register window %s larger than %u bytes\n", name.c_str(), kOffsetMask + 1);
    std::abort();
  }
  auto* w = new Window{base, bytes, dev, std::move(name), std::vector<std::uint32_t>(bytes / 4), this, index};
  g_ports[index] = Port{dev, this, w, 0};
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
[[gnu::noinline]] static void TraceAccess(const void* cell, std::uint32_t value, bool write) {
  const std::uint32_t h = HandleOf(cell);
  const Port& p = PortOf(h);
  if (!p.window) return;  // the access stops the program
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

}  // namespace sim

namespace platform {

// The device behind a register is hardly ever plain memory: GCC's guess of
// RamDevice (a test and a branch round its inlined body) never pays here.
#if defined(__GNUC__) && !defined(__clang__)
#define SIM_NO_GUESSED_DEVICE __attribute__((optimize("no-devirtualize-speculatively")))
#else
#define SIM_NO_GUESSED_DEVICE
#endif

// The bus's counts before the model's access (the model never looks at
// them, and the cell and the count need not be kept across its call); a
// free port's model stops the program. While the trace is kept, the whole
// access goes through its traced form, so the plain one has a single test.

[[gnu::noinline]] PLATFORM_HOST_REGCALL static std::uint32_t TracedRead(const void* cell) {
  const std::uint32_t h = sim::HandleOf(cell);
  const sim::Port& p = sim::PortOf(h);
  sim::Bus& bus = *p.bus;
  ++bus.accesses;
  const std::uint32_t v = p.dev->Read(h & sim::kOffsetMask);
  bus.lastRead = {cell, v};
  sim::TraceAccess(cell, v, false);
  bus.OwnerCpu().AfterAccess(false);
  return v;
}

[[gnu::noinline]] PLATFORM_HOST_REGCALL static void TracedWrite(void* cell, std::uint32_t value) {
  const std::uint32_t h = sim::HandleOf(cell);
  const sim::Port& p = sim::PortOf(h);
  sim::TraceAccess(cell, value, true);
  sim::Bus& bus = *p.bus;
  ++bus.accesses;
  bus.lastRead.cell = nullptr;
  p.dev->Write(h & sim::kOffsetMask, value);
  bus.OwnerCpu().AfterAccess(true);
}

// What is due after a read, handing its value on (so the plain read need
// not keep it).
[[gnu::noinline]] PLATFORM_HOST_REGCALL static std::uint32_t ReadDue(sim::Cpu& cpu, std::uint32_t v) {
  cpu.AfterAccess(false);
  return v;
}

SIM_NO_GUESSED_DEVICE PLATFORM_HOST_REGCALL std::uint32_t HostRegRead(const void* cell) {
  if (sim::Scheduler::KeepingTrace()) [[unlikely]]
    return TracedRead(cell);
  const std::uint32_t h = sim::HandleOf(cell);
  const sim::Port& p = sim::PortOf(h);
  sim::Bus& bus = *p.bus;
  ++bus.accesses;
  bus.lastRead.cell = cell;
  const std::uint32_t v = p.dev->Read(h & sim::kOffsetMask);
  bus.lastRead.value = v;
  // The bus is kept across the call anyway: its processor is the port's.
  sim::Cpu& cpu = bus.OwnerCpu();
  if (cpu.AccessDue(false)) [[unlikely]]
    return ReadDue(cpu, v);
  return v;
}

SIM_NO_GUESSED_DEVICE PLATFORM_HOST_REGCALL void HostRegWrite(void* cell, std::uint32_t value) {
  if (sim::Scheduler::KeepingTrace()) [[unlikely]]
    return TracedWrite(cell, value);
  const std::uint32_t h = sim::HandleOf(cell);
  const sim::Port& p = sim::PortOf(h);
  sim::Bus& bus = *p.bus;
  ++bus.accesses;
  bus.lastRead.cell = nullptr;
  p.dev->Write(h & sim::kOffsetMask, value);
  bus.OwnerCpu().AfterAccess(true);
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
  cache.key = reinterpret_cast<std::uintptr_t>(sim::CurrentCpu()) + 1;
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
