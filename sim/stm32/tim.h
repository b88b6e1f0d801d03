// STM32F4 timer model: up-counter with prescaler and auto-reload, update
// event with its flag and interrupt. Counts derive from the timer clock; the
// counter's value is computed when read.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

class Stm32Timer : public Device {
 public:
  Stm32Timer(Scheduler& s, CortexM4& cpu, Clock& clock, int irq, std::string name);
  void Reset();
  std::uint32_t Read(std::uint32_t off) override;
  void Write(std::uint32_t off, std::uint32_t v) override;

  std::uint32_t Counter() const;
  std::uint64_t updates = 0;
  // Called at every update event (board wiring, e.g. trigger outputs).
  std::function<void()> onUpdate;

 private:
  void Rebase();
  void ScheduleUpdate();
  void Update();
  void Irq();

  Scheduler& m_sched;
  CortexM4& m_cpu;
  Clock& m_clock;
  int m_irq;
  std::string m_name;
  std::uint32_t m_cr1 = 0, m_dier = 0, m_sr = 0, m_psc = 0, m_arr = 0xFFFF;
  std::uint32_t m_psc_active = 0;
  std::uint32_t m_cnt0 = 0;     // counter value at tick m_c0
  std::uint64_t m_c0 = 0;       // timer-clock cycle of the last rebase
  Scheduler::EventId m_next = 0;
};

}  // namespace sim
