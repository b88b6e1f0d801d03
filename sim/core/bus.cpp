#include "sim/core/bus.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/reg.h"
#include "sim/core/cpu.h"

namespace sim {

// A window's cells hold the addresses of its registers' records, one per
// word. Its index (the lowest free one when it was mapped) names its
// registers in the trace.
struct Bus::Window {
  std::uint32_t base;
  std::uint32_t bytes;
  Device* dev;
  std::string name;
  std::vector<std::uint32_t> cells;     // host mirror
  std::vector<platform::HostReg> regs;  // the cells' records (never move)
  Bus* bus;
  std::uint32_t index;
  // Its model's entry points while no trace is kept.
  platform::HostReadFn read;
  platform::HostWriteFn write;
};

namespace {
constexpr std::uint32_t kIndexShift = 20;
constexpr std::uint32_t kOffsetMask = (1u << kIndexShift) - 1;
constexpr std::uint32_t kMaxWindows = 1u << (32 - kIndexShift);

// The window of each index (nullptr: free).
std::array<Bus::Window*, kMaxWindows> g_windows{};
bool g_traced = false;

// The record a cell holds.
const platform::HostReg& RecordOf(const void* cell) {
  const platform::HostReg* r = nullptr;
  std::memcpy(&r, cell, sizeof r);  // NOLINT(bugprone-sizeof-expression): the cell holds the pointer
  return *r;
}
PLATFORM_HOST_REGCALL std::uint32_t TracedRead(const platform::HostReg& r);
PLATFORM_HOST_REGCALL void TracedWrite(const platform::HostReg& r, std::uint32_t value);

// A record's entry points: the traced ones while the trace is kept, else a
// plain cell's or its model's.
void SetEntries(platform::HostReg& r, const Bus::Window& w) {
  r.read = g_traced ? &TracedRead : r.readWord ? &Bus::PlainReadPort : w.read;
  r.write = g_traced ? &TracedWrite : r.writeWord ? &Bus::PlainWritePort : w.write;
}

// The register addresses resolved so far, by call site (linked through
// their next, the last one's points at the end mark): every mapping made or
// removed empties them, so they are resolved again.
platform::PeriphCache g_cachesEnd;
platform::PeriphCache* g_caches = &g_cachesEnd;
}  // namespace

std::uint32_t Device::UnknownRead(std::uint32_t offset) {
  ++m_unknownReads[offset];
  return 0;
}

void Device::UnknownWrite(std::uint32_t offset) { ++m_unknownWrites[offset]; }

void Bus::MappingChanged() {
  for (platform::PeriphCache* c = g_caches; c != &g_cachesEnd; c = c->next) c->key = platform::PeriphCache::kEmpty;
}

Bus::~Bus() {
  MappingChanged();
  for (Window* w : m_windows) {
    g_windows[w->index] = nullptr;
    delete w;
  }
}

void Scheduler::KeepTrace(bool on) {
  s_keepTrace = on;
  Bus::SetTraced(on);
}

void Bus::SetTraced(bool on) {
  g_traced = on;
  for (Window* w : g_windows) {
    if (!w) continue;
    for (platform::HostReg& r : w->regs) SetEntries(r, *w);
  }
}

void Bus::MapPort(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name, platform::HostReadFn read,
                  platform::HostWriteFn write) {
  std::uint32_t index = 0;
  while (index < kMaxWindows && g_windows[index]) ++index;
  if (index == kMaxWindows) {
    std::fprintf(stderr, "sim: too many register windows\n");
    std::abort();
  }
  if (bytes > kOffsetMask + 1) {
    std::fprintf(stderr, "sim: register window %s larger than %u bytes\n", name.c_str(), kOffsetMask + 1);
    std::abort();
  }
  auto* w = new Window{base,  bytes, dev,  std::move(name), std::vector<std::uint32_t>(bytes / 4), {}, this,
                       index, read,  write};
  w->regs.resize(w->cells.size());
  g_windows[index] = w;
  MappingChanged();
  for (std::uint32_t i = 0; i < w->cells.size(); ++i) {
    platform::HostReg& r = w->regs[i];
    r = platform::HostReg{nullptr,
                          nullptr,
                          dev,
                          &m_cpu,
                          i * 4,
                          dev->PlainRead(i * 4),
                          dev->PlainWrite(i * 4),
                          (index << kIndexShift) | i};
    SetEntries(r, *w);
    const platform::HostReg* p = &r;
    std::memcpy(&w->cells[i], &p, sizeof p);  // NOLINT(bugprone-sizeof-expression): the cell holds the pointer
  }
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

std::vector<std::string> Bus::PlainCellsAstray() {
  std::vector<std::string> out;
  for (Window* w : m_windows) {
    for (const platform::HostReg& r : w->regs) {
      if (!r.readWord) continue;
      const std::uint32_t kept = *r.readWord, read = w->dev->Read(r.offset);
      if (kept == read) continue;
      char text[96];
      std::snprintf(text, sizeof text, " 0x%X: the word holds 0x%08X, the model reads 0x%08X", r.offset, kept, read);
      out.push_back(m_cpu.Name() + " " + w->name + text);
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
[[gnu::noinline]] static void TraceAccess(const platform::HostReg& r, std::uint32_t value, bool write) {
  if (!write && r.dev->StableRead(r.offset)) return;
  if (r.dev->HoldsAddress(r.offset)) value = 0;
  if (Scheduler* s = Scheduler::Active())
    s->MixTraceNow((std::uint64_t(r.name) << 32 | value) ^ (write ? 0x8000000000000000ULL : 0));
}

const void* Bus::RegisterOf(const void* cell) { return &RecordOf(cell); }

bool Bus::StableCell(const void* reg) {
  const auto& r = *static_cast<const platform::HostReg*>(reg);
  return r.dev->StableRead(r.offset);
}

PLATFORM_HOST_REGCALL std::uint32_t Bus::ReadDue(Cpu& cpu, std::uint32_t v) {
  cpu.AfterAccess(false);
  return v;
}

namespace {

// The traced forms of every access: the plain ones, the access mixed into
// the trace (a read after the model's, a write before it).
PLATFORM_HOST_REGCALL std::uint32_t TracedRead(const platform::HostReg& r) {
  Cpu& cpu = *r.cpu;
  ++cpu.regAccesses.reads;
  const std::uint32_t v = r.readWord ? *r.readWord : r.dev->Read(r.offset);
  cpu.regAccesses.last = {&r, v};
  TraceAccess(r, v, false);
  cpu.AfterAccess(false);
  return v;
}

PLATFORM_HOST_REGCALL void TracedWrite(const platform::HostReg& r, std::uint32_t value) {
  TraceAccess(r, value, true);
  Cpu& cpu = *r.cpu;
  ++cpu.regAccesses.writes;
  if (r.writeWord)
    *r.writeWord = value;
  else
    r.dev->Write(r.offset, value);
  cpu.AfterAccess(true);
}

}  // namespace

}  // namespace sim

namespace platform {

PLATFORM_HOST_REGCALL std::uint32_t HostRegRead(const void* cell) {
  const HostReg& r = sim::RecordOf(cell);
  return r.read(r);
}

PLATFORM_HOST_REGCALL void HostRegWrite(void* cell, std::uint32_t value) {
  const HostReg& r = sim::RecordOf(cell);
  r.write(r, value);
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
