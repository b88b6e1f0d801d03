// A processor's address space as the register layer sees it: windows of
// registers owned by peripheral models. Each window has a host mirror whose
// words are the Reg32 cells the firmware addresses; a cell holds the handle
// of its window and word, so an access finds its model in constant time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Cpu;

// A peripheral model's register interface. Offsets are in bytes from the
// window's base; accesses are 32-bit.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t Read(std::uint32_t offset) = 0;
  virtual void Write(std::uint32_t offset, std::uint32_t value) = 0;
};

// Plain memory (vector words, RAM areas that firmware addresses by number).
class RamDevice : public Device {
 public:
  explicit RamDevice(std::uint32_t bytes) : m_words(bytes / 4) {}
  std::uint32_t Read(std::uint32_t off) override { return m_words[off / 4]; }
  void Write(std::uint32_t off, std::uint32_t v) override { m_words[off / 4] = v; }
  std::uint32_t& Word(std::uint32_t off) { return m_words[off / 4]; }
  void Fill(std::uint32_t v) { for (auto& w : m_words) w = v; }

 private:
  std::vector<std::uint32_t> m_words;
};

class Bus {
 public:
  explicit Bus(Cpu& cpu) : m_cpu(cpu) {}
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Maps [base, base+bytes) to dev.
  void Map(std::uint32_t base, std::uint32_t bytes, Device* dev, std::string name);
  // Host address of the cell for chip address addr (nullptr when unmapped).
  void* HostAddress(std::uint32_t addr) const;
  std::uint32_t Read(std::uint32_t addr);
  void Write(std::uint32_t addr, std::uint32_t value);
  Cpu& OwnerCpu() { return m_cpu; }
  std::uint64_t accesses = 0;

  struct Window;

 private:
  Window* Find(std::uint32_t addr) const;
  Cpu& m_cpu;
  std::vector<Window*> m_windows;
  mutable Window* m_last = nullptr;  // the window of the last lookup
};

}  // namespace sim
