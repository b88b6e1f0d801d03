#include "sim/stm32/chip.h"

#include "platform/stm32f4/stm32f4.h"
#include "sim/core/image.h"

namespace sim {

Stm32Chip::Stm32Chip(Scheduler& s, std::string imageName, std::int32_t ppm)
    : sched(s),
      image(std::move(imageName)),
      hclk(168'000'000, ppm),
      timclk1(84'000'000, ppm),
      timclk2(168'000'000, ppm),
      cpu(s, "stm32"),
      bus(cpu),
      nvic(cpu),
      scb(cpu),
      tim1(s, cpu, timclk2, stm32f4::TIM1_UP_TIM10_IRQn, "TIM1"),
      tim3(s, cpu, timclk1, stm32f4::TIM3_IRQn, "TIM3"),
      tim4(s, cpu, timclk1, stm32f4::TIM4_IRQn, "TIM4") {
  cpu.SetBus(&bus);
  bus.Map(stm32f4::NVIC_BASE, 0x3F0, &nvic, "NVIC");
  bus.Map(stm32f4::SCB_BASE, 0x30, &scb, "SCB");
  bus.Map(stm32f4::TIM1_BASE, 0x400, &tim1, "TIM1");
  bus.Map(stm32f4::TIM3_BASE, 0x400, &tim3, "TIM3");
  bus.Map(stm32f4::TIM4_BASE, 0x400, &tim4, "TIM4");
}

Stm32Chip::~Stm32Chip() = default;

void Stm32Chip::ResetModels() {
  tim1.Reset();
  tim3.Reset();
  tim4.Reset();
}

void Stm32Chip::PowerOn(const CortexM4::Handler* table, Time delay) {
  ++powerOns;
  m_table = table;
  cpu.SetHalted(true);
  RestoreImage(image);
  ResetModels();
  cpu.SetVectorTable(table);
  cpu.Reset(delay);
}

void Stm32Chip::RequestReset(Time delay) {
  cpu.SetHalted(true);
  sched.After(delay, [this] {
    // Globals return to their power-on values except the kept area.
    RestoreImage(image);
    ResetModels();
    cpu.Reset();
  });
}

}  // namespace sim
