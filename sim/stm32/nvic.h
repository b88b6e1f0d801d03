// The NVIC and SCB registers of the Cortex-M4, on the core model.
#pragma once
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"

namespace sim {

class NvicDevice : public Device {
 public:
  explicit NvicDevice(CortexM4& cpu) : m_cpu(cpu) {}
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

 private:
  CortexM4& m_cpu;
};

class ScbDevice : public Device {
 public:
  explicit ScbDevice(CortexM4& cpu) : m_cpu(cpu) {}
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;
  bool HoldsAddress(std::uint32_t off) const override;
  std::uint32_t vtor = 0;
  std::uint32_t cpacr = 0;  // coprocessor access (the FPU: CP10, CP11)
  // AIRCR SYSRESETREQ: the chip reset it requests.
  std::function<void()> onSysReset;

 private:
  CortexM4& m_cpu;
  std::uint32_t m_shp[3] = {};
};

}  // namespace sim
