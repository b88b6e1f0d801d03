// DMA controller with eight streams. A peripheral raises a request on a
// stream (the channel selection must match); the stream moves one item
// between the peripheral address (a register on the bus) and memory (host
// memory of the program, or a register when the address is mapped),
// counts down, and in circular or double-buffer mode reloads (switching the
// target in double-buffer mode), setting its transfer-complete flag.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"

namespace sim {

class Stm32Dma : public Device {
 public:
  Stm32Dma(CortexM4& cpu, Bus& bus, std::array<int, 8> irqs) : m_cpu(cpu), m_bus(bus), m_irqs(irqs) { Reset(); }
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

  // A peripheral's request on `stream` for request channel `channel`.
  void Request(int stream, int channel);
  bool Enabled(int stream) const { return m_s[stream].cr & 1u; }
  std::uint32_t Remaining(int stream) const { return m_s[stream].ndtr; }
  bool CurrentTarget(int stream) const { return (m_s[stream].cr >> 19) & 1u; }
  std::uint64_t transfers = 0;

 private:
  struct Stream {
    std::uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0x21;
    std::uint32_t reload = 0, pOff = 0, mOff = 0;
  };
  std::uint32_t Load(std::uint32_t addr, std::uint32_t size);
  void Store(std::uint32_t addr, std::uint32_t size, std::uint32_t v);
  void SetFlag(int stream, std::uint32_t bits);
  void Irqs();

  CortexM4& m_cpu;
  Bus& m_bus;
  std::array<int, 8> m_irqs;
  std::array<Stream, 8> m_s{};
  std::uint32_t m_isr[2] = {};  // LISR, HISR
};

}  // namespace sim
