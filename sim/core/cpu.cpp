#include "sim/core/cpu.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Cpu::Cpu(Scheduler& s, std::string name) : m_sched(s), m_name(std::move(name)) {}

Cpu::~Cpu() = default;

void Cpu::SetRunning(Context* ctx) { m_running = ctx; }

Context* Cpu::NewContext(const std::string& name, Context::Entry entry, std::size_t stack) {
  m_contexts.push_back(std::make_unique<Context>(m_sched, m_name + "/" + name, std::move(entry), stack));
  m_contexts.back()->SetCpu(this);
  return m_contexts.back().get();
}

void Cpu::Advance(Time dt) {
  Time target = m_sched.Now() + dt;
  for (;;) {
    m_sched.WaitUntil(target);
    // A reset abandoned this context while it waited.
    if (m_halted || m_sched.Current() != m_running) Park();
    if (HasTakeable()) TakeInterrupts();
    if (m_sched.Now() >= target) break;
  }
}

void Cpu::AfterAccess(bool write) {
  if (m_halted) Park();
  if (write && m_costDue) {
    Time c = m_costDue;
    m_costDue = 0;
    Advance(c);
  }
  if (HasTakeable()) TakeInterrupts();
}

void Cpu::InterruptRequest() {
  if (!m_running) return;
  if (HasTakeable()) m_sched.Wake(m_running);
}

void Cpu::Park() {
  // The context is abandoned: it never runs again. Another context (a new
  // main context after a reset) takes over the processor.
  for (;;) m_sched.WaitUntil(kNever);
}

}  // namespace sim
