// The netX 51 chip of the board: its core, address space, clock, the GPIO
// block, the exception-vector words and the rcX kernel model.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/time.h"
#include "sim/netx/gpio.h"
#include "sim/netx/rcx_kernel.h"

namespace sim {

class NetxChip {
 public:
  NetxChip(Scheduler& s, std::string image, std::int32_t ppm = 0);
  ~NetxChip();

  // Power-on (or chip reset): the program's globals return to their power-on
  // values, the models reset, and the core starts at entry after delay.
  void PowerOn(std::function<void()> entry, Time delay = 0);

  Scheduler& sched;
  std::string image;
  Clock clock;      // 100 MHz system clock
  NetxCpu cpu;
  Bus bus;
  NetxGpio gpio;
  RamDevice vectors{0x40};  // exception vectors 0x00..0x3F
  std::unique_ptr<RcxKernel> kernel;
  std::uint64_t powerOns = 0;

 private:
  std::function<void()> m_entry;
};

}  // namespace sim
