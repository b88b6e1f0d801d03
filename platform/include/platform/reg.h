// Register layer. Firmware reads and writes chip registers by name through
// records of Reg32 laid out as on the chip. On the real chip Reg32 is a
// volatile word. On the host each access goes to the peripheral model that
// owns the address (reads and writes can have effects) and then lets the
// processor take any interrupt that the access raised.
#pragma once
#include <cstdint>

#if !defined(DRIVE_TARGET)
namespace sim {
class Bus;
class Cpu;
class Device;
}  // namespace sim
#endif

namespace platform {

#if defined(DRIVE_TARGET)

typedef volatile std::uint32_t Reg32;
template <std::uint32_t Addr, typename T>
inline T* Periph() {
  return reinterpret_cast<T*>(Addr);
}

#else

// The host build is 32-bit x86: the entry points of every register access
// take their arguments in registers, not on the stack.
#if defined(__i386__)
#define PLATFORM_HOST_REGCALL __attribute__((regparm(3)))
#else
#define PLATFORM_HOST_REGCALL
#endif

// A register cell holds the address of its register's record: the access's
// entry points, which the simulator sets per model (per register for a plain
// cell, and swaps for traced ones while the trace is kept), the model, the
// processor whose bus maps it (which keeps the counts of its accesses) and
// the register's place. An access is a load of the record and a call.
struct HostReg;
using HostReadFn = std::uint32_t(PLATFORM_HOST_REGCALL*)(const HostReg& reg);
using HostWriteFn = void(PLATFORM_HOST_REGCALL*)(const HostReg& reg, std::uint32_t value);
struct HostReg {
  HostReadFn read;
  HostWriteFn write;
  ::sim::Device* dev;
  ::sim::Cpu* cpu;
  std::uint32_t offset;  // in bytes from the window's base
  // A plain cell's word in its model, where the register layer reads it
  // itself, or writes it (nullptr: the model takes that access).
  const std::uint32_t* readWord;
  std::uint32_t* writeWord;
  // The trace's name of the register: its window's index (12 bits) and its
  // word's index in the window (20 bits).
  std::uint32_t name;
};
PLATFORM_HOST_REGCALL std::uint32_t HostRegRead(const void* cell);
PLATFORM_HOST_REGCALL void HostRegWrite(void* cell, std::uint32_t value);
// Host address of the register window that mirrors chip address addr.
void* HostPeriphAddress(std::uint32_t addr);
// The same, remembered per call site for the processor that resolved it; the
// simulator empties every cache when a mapping changes.
struct PeriphCache {
  std::uintptr_t key = kEmpty;                 // the processor's address
  static constexpr std::uintptr_t kEmpty = 1;  // no processor's (nor the host's null)
  void* cell = nullptr;
  PeriphCache* next = nullptr;  // the caches filled so far
};
// Where the simulator keeps the processor whose code executes now (nullptr
// while the host runs).
extern ::sim::Cpu* const* const g_hostCpu;
PLATFORM_HOST_REGCALL void* HostPeriphResolve(std::uint32_t addr, PeriphCache& cache);
inline void* HostPeriphAddress(std::uint32_t addr, PeriphCache& cache) {
  if (cache.key == reinterpret_cast<std::uintptr_t>(*g_hostCpu)) [[likely]] {
    void* const cell = cache.cell;
    // A filled cache's cell is never null (the analysis is told so).
    if (!cell) __builtin_unreachable();
    return cell;
  }
  return HostPeriphResolve(addr, cache);
}

class Reg32 {
 public:
  // The simulator writes the cell's record; the model behind it holds the value.
  // cppcheck-suppress uninitMemberVar
  Reg32() = default;
  Reg32(const Reg32&) = delete;
  operator std::uint32_t() const { return m_reg->read(*m_reg); }
  Reg32& operator=(std::uint32_t v) {
    m_reg->write(*m_reg, v);
    return *this;
  }
  // A copy reads one register and writes the other (itself too: a read, then a write).
  Reg32& operator=(const Reg32& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    return *this = static_cast<std::uint32_t>(other);
  }
  Reg32& operator|=(std::uint32_t v) { return *this = (static_cast<std::uint32_t>(*this) | v); }
  Reg32& operator&=(std::uint32_t v) { return *this = (static_cast<std::uint32_t>(*this) & v); }
  Reg32& operator^=(std::uint32_t v) { return *this = (static_cast<std::uint32_t>(*this) ^ v); }
  Reg32& operator+=(std::uint32_t v) { return *this = (static_cast<std::uint32_t>(*this) + v); }
  Reg32& operator-=(std::uint32_t v) { return *this = (static_cast<std::uint32_t>(*this) - v); }

 private:
  const HostReg* m_reg;  // the record (one word per register); the model holds the value
};
static_assert(sizeof(Reg32) == 4);

template <std::uint32_t Addr, typename T>
inline T* Periph() {
  static PeriphCache cache;
  return static_cast<T*>(HostPeriphAddress(Addr, cache));
}

#endif

}  // namespace platform
