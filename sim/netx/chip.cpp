#include "sim/netx/chip.h"

#include "platform/netx51/regs.h"
#include "sim/core/image.h"

namespace sim {

NetxChip::NetxChip(Scheduler& s, std::string imageName, std::int32_t ppm)
    : sched(s), image(std::move(imageName)), clock(100'000'000, ppm), cpu(s, "netx"), bus(cpu), gpio(s, cpu, clock) {
  cpu.SetBus(&bus);
  bus.Map(0x0000'0000u, 0x40, &vectors, "vectors");
  bus.Map(netx51::NX51_GPIO_BASE, 0x14C, &gpio, "gpio");
}

NetxChip::~NetxChip() = default;

void NetxChip::PowerOn(std::function<void()> entry, Time delay) {
  ++powerOns;
  cpu.SetHalted(true);
  RestoreImage(image);
  gpio.Reset();
  vectors.Fill(0);
  cpu.onReturnToTask = nullptr;
  kernel = std::make_unique<RcxKernel>(cpu, gpio);
  for (int i = 0; i < NetxCpu::kLines; ++i) {
    cpu.EnableLine(i, false);
    cpu.ClearLine(i);
  }
  cpu.SetFiqSelect(0);
  cpu.SetMasks(false, false);
  cpu.SetHalted(false);
  m_entry = std::move(entry);
  Context* boot = cpu.NewContext("boot" + std::to_string(powerOns), [this] {
    m_entry();
    cpu.Park();
  });
  cpu.SetRunning(boot);
  sched.Start(boot, sched.Now() + delay);
}

}  // namespace sim
