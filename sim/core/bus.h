// A processor's address space as the register layer sees it: windows of
// registers owned by peripheral models. Each window has a host mirror whose
// words are the Reg32 cells the firmware addresses; a cell holds the address
// of its register's record, so an access finds its model in one load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/reg.h"
#include "sim/core/cpu.h"

namespace sim {

// Offsets come from the platform's register records, never as numbers of
// their own: SIM_REG(NX51_SPI_AREA_T, ulSpi_cr0) is the byte offset of a
// register, SIM_REG_ARRAY(NX51_GPIO_AREA_T, aulGpio_cfg) the words of a
// register array (or the blocks of an array of sub-records).
#define SIM_REG(Record, member) static_cast<std::uint32_t>(offsetof(Record, member))
#define SIM_REG_ARRAY(Record, member)                                                  \
  ::sim::RegArray {                                                                    \
    SIM_REG(Record, member), static_cast<std::uint32_t>(sizeof(Record::member[0])),    \
        static_cast<std::uint32_t>(sizeof(Record::member) / sizeof(Record::member[0])) \
  }

// The elements of an array member of a register record.
struct RegArray {
  std::uint32_t first;   // offset of element 0
  std::uint32_t stride;  // bytes per element
  std::uint32_t count;
  constexpr bool Holds(std::uint32_t off) const { return off >= first && off - first < stride * count; }
  // The element off lies in, and where in it.
  constexpr std::uint32_t Index(std::uint32_t off) const { return (off - first) / stride; }
  constexpr std::uint32_t Within(std::uint32_t off) const { return (off - first) % stride; }
  constexpr std::uint32_t At(std::uint32_t i) const { return first + stride * i; }
  constexpr std::uint32_t End() const { return first + stride * count; }
};

// A peripheral model's register interface. Offsets are in bytes from the
// window's base; accesses are 32-bit. An access at an offset the model does
// not implement (reserved, or a register it does not model) is counted, as
// a chip's model on a bench would log it: a firmware that writes a wrong
// register shows in the report and fails the board tests.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t Read(std::uint32_t offset) = 0;
  virtual void Write(std::uint32_t offset, std::uint32_t value) = 0;
  // True where the value read at offset changes only through the model's own
  // events and accesses by its processor's code: no side effect of the read,
  // no dependence on the time between events. A loop that polls such a
  // register may skip passes to the next event (Cpu::WaitHook).
  virtual bool StableRead(std::uint32_t /*offset*/) const { return false; }
  // True where the register holds an address in the program's memory (a DMA
  // buffer, a handler): the trace hash leaves its values out, as the host
  // addresses of the programs differ from build to build.
  virtual bool HoldsAddress(std::uint32_t /*offset*/) const { return false; }
  // Where the register at offset is a plain cell, the word the model keeps
  // it in: a read gives that word as it is and has no other effect
  // (PlainRead), or a write only stores the value there (PlainWrite), and
  // the model looks at the word only when it needs it. The register layer
  // then reads or writes the word itself, without a call of the model (the
  // model's Read and Write still give the same, for the host's accesses).
  // Asked once per register when the window is mapped; the word must stay
  // where it is while the window is.
  virtual const std::uint32_t* PlainRead(std::uint32_t /*offset*/) const { return nullptr; }
  virtual std::uint32_t* PlainWrite(std::uint32_t /*offset*/) { return nullptr; }
  // Accesses at offsets the model does not implement, by offset.
  const std::map<std::uint32_t, std::uint64_t>& UnknownReads() const { return m_unknownReads; }
  const std::map<std::uint32_t, std::uint64_t>& UnknownWrites() const { return m_unknownWrites; }

 protected:
  // A read the model does not implement: counted; it reads as 0. (Out of
  // line and cold, both: the models' access paths that inline them keep no
  // map code and no stack frame for it.)
  [[gnu::noinline, gnu::cold]] std::uint32_t UnknownRead(std::uint32_t offset);
  // A write the model does not implement: counted and dropped.
  [[gnu::noinline, gnu::cold]] void UnknownWrite(std::uint32_t offset);

 private:
  std::map<std::uint32_t, std::uint64_t> m_unknownReads, m_unknownWrites;
};

// Accesses of one window at one offset its model does not implement.
struct UnknownAccess {
  std::string peripheral;  // "<processor> <window>"
  std::uint32_t offset = 0;
  std::uint64_t reads = 0, writes = 0;
};

// Plain memory (vector words, RAM areas that firmware addresses by number).
class RamDevice : public Device {
 public:
  explicit RamDevice(std::uint32_t bytes) : m_words(bytes / 4) {}
  std::uint32_t Read(std::uint32_t off) override { return m_words[off / 4]; }
  void Write(std::uint32_t off, std::uint32_t v) override { m_words[off / 4] = v; }
  bool HoldsAddress(std::uint32_t) const override { return holdsAddresses; }
  // Every word is a plain cell.
  const std::uint32_t* PlainRead(std::uint32_t off) const override { return &m_words[off / 4]; }
  std::uint32_t* PlainWrite(std::uint32_t off) override { return &m_words[off / 4]; }
  // The words may hold addresses of the program (a vector area).
  bool holdsAddresses = false;
  std::uint32_t& Word(std::uint32_t off) { return m_words[off / 4]; }
  void Fill(std::uint32_t v) {
    for (auto& w : m_words) w = v;
  }

 private:
  std::vector<std::uint32_t> m_words;
};

class Bus {
 public:
  explicit Bus(Cpu& cpu) : m_cpu(cpu) {}
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Maps [base, base+bytes) to dev. Given as its own class, the model's
  // accesses call its members without a virtual call.
  template <class T>
  void Map(std::uint32_t base, std::uint32_t bytes, T* dev, std::string name) {
    static_assert(std::is_base_of_v<Device, T>);
    if constexpr (!std::is_same_v<T, Device>) {
      // Its Device part at its start: the port's model is the model's address.
      if (typeid(*dev) == typeid(T) && static_cast<void*>(static_cast<Device*>(dev)) == static_cast<void*>(dev))
        return MapPort(base, bytes, dev, std::move(name), &PortRead<T>, &PortWrite<T>);
    }
    MapPort(base, bytes, dev, std::move(name), &PortRead<Device>, &PortWrite<Device>);
  }
  // Host address of the cell for chip address addr (nullptr when unmapped).
  void* HostAddress(std::uint32_t addr) const;
  std::uint32_t Read(std::uint32_t addr);
  void Write(std::uint32_t addr, std::uint32_t value);
  Cpu& OwnerCpu() { return m_cpu; }
  // Empties the register layer's address caches: a mapping, or a
  // processor's address space, changed.
  static void MappingChanged();
  // Accesses at offsets the mapped models do not implement, by window and offset.
  std::vector<UnknownAccess> UnknownAccesses() const;
  // The plain cells (Device::PlainRead) whose word is not what their model's
  // Read gives now, each as "<processor> <window> 0x<offset>: ...": a model
  // that works a plain cell's value out, or keeps it elsewhere.
  std::vector<std::string> PlainCellsAstray();
  // The record of the register whose cell is at cell (what the processor's
  // last read holds: Cpu::regAccesses).
  static const void* RegisterOf(const void* cell);
  // Whether the register of a record (the processor's last read's) reads the same until the next event.
  static bool StableCell(const void* reg);

  struct Window;

  // The processor's code's access of a register of model T (its port's entry
  // points while no trace is kept): the processor's counts before the model's
  // call (the model never looks at them), the model, then what the access
  // raised.
  template <class T>
  PLATFORM_HOST_REGCALL static std::uint32_t PortRead(const platform::HostReg& r) {
    Cpu& cpu = *r.cpu;
    ++cpu.regAccesses.reads;
    cpu.regAccesses.last.cell = &r;
    const std::uint32_t v = ModelRead<T>(r.dev, r.offset);
    cpu.regAccesses.last.value = v;
    if (cpu.AccessDue(false)) [[unlikely]]
      return ReadDue(cpu, v);
    return v;
  }
  template <class T>
  PLATFORM_HOST_REGCALL static void PortWrite(const platform::HostReg& r, std::uint32_t value) {
    Cpu& cpu = *r.cpu;
    ++cpu.regAccesses.writes;
    ModelWrite<T>(r.dev, r.offset, value);
    cpu.AfterAccess(true);
  }
  // The same for a plain cell (Device::PlainRead, PlainWrite): its word in
  // place of the model's call.
  PLATFORM_HOST_REGCALL static std::uint32_t PlainReadPort(const platform::HostReg& r) {
    Cpu& cpu = *r.cpu;
    ++cpu.regAccesses.reads;
    const std::uint32_t v = *r.readWord;
    cpu.regAccesses.last = {&r, v};
    if (cpu.AccessDue(false)) [[unlikely]]
      return ReadDue(cpu, v);
    return v;
  }
  PLATFORM_HOST_REGCALL static void PlainWritePort(const platform::HostReg& r, std::uint32_t value) {
    Cpu& cpu = *r.cpu;
    ++cpu.regAccesses.writes;
    *r.writeWord = value;
    cpu.AfterAccess(true);
  }
  // A window's largest size (the trace names a register by 20 bits of its window's).
  static constexpr std::uint32_t kWindowBytes = 1u << 20;
  // The register layer keeps the trace (Scheduler::KeepTrace): the ports'
  // entry points are swapped for the traced ones, or back.
  static void SetTraced(bool on);

 private:
  // The model behind a port, called as its own class (a direct call; the
  // mapping checked its type, so no cast of a Device is checked again) or,
  // given as a Device, through its virtual functions.
  template <class T>
  static std::uint32_t ModelRead(Device* dev, std::uint32_t off) {
    if constexpr (std::is_same_v<T, Device>)
      return dev->Read(off);
    else
      return static_cast<T*>(static_cast<void*>(dev))->T::Read(off);
  }
  template <class T>
  static void ModelWrite(Device* dev, std::uint32_t off, std::uint32_t value) {
    if constexpr (std::is_same_v<T, Device>)
      dev->Write(off, value);
    else
      static_cast<T*>(static_cast<void*>(dev))->T::Write(off, value);
  }
  [[gnu::noinline]] PLATFORM_HOST_REGCALL static std::uint32_t ReadDue(Cpu& cpu, std::uint32_t v);
  void MapPort(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name, platform::HostReadFn read,
               platform::HostWriteFn write);
  Window* Find(std::uint32_t addr) const;
  Cpu& m_cpu;
  std::vector<Window*> m_windows;
  mutable Window* m_last = nullptr;  // the window of the last lookup
};

}  // namespace sim
