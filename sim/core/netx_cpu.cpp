#include "sim/core/netx_cpu.h"

namespace sim {

NetxCpu::NetxCpu(Scheduler& s, std::string name) : Cpu(s, std::move(name)) {
  m_prio.fill(31);
}

void NetxCpu::SetLineLevel(int line, bool level) {
  bool rising = level && !m_lineLevel[line];
  m_lineLevel[line] = level;
  if (rising) {
    m_pending[line] = true;
    InterruptRequest();
  }
}

void NetxCpu::SetLineHandler(int line, std::function<void()> handler, int priority) {
  m_handlers[line] = std::move(handler);
  m_prio[line] = priority;
}

void NetxCpu::EnableLine(int line, bool on) {
  m_enabled[line] = on;
  if (on) InterruptRequest();
}

void NetxCpu::SetMasks(bool irqMasked, bool fiqMasked) {
  m_irqMask = irqMasked;
  m_fiqMask = fiqMasked;
  InterruptRequest();
}

bool NetxCpu::FiqWanted() const {
  if (m_fiqMask || m_exec == kFiq) return false;
  for (int i = 0; i < kLines; ++i)
    if ((m_fiqSelect >> i) & 1u)
      if (m_pending[i] && m_enabled[i]) return true;
  return false;
}

int NetxCpu::BestIrq() const {
  if (m_irqMask || m_exec != kTask) return -1;
  int best = -1;
  for (int i = 0; i < kLines; ++i) {
    if ((m_fiqSelect >> i) & 1u) continue;
    if (m_pending[i] && m_enabled[i] && (best < 0 || m_prio[i] < m_prio[best])) best = i;
  }
  return best;
}

bool NetxCpu::HasTakeable() const {
  if (m_halted) return false;
  return FiqWanted() || BestIrq() >= 0;
}

void NetxCpu::TakeInterrupts() {
  while (!m_halted) {
    if (FiqWanted()) {
      Level saved = m_exec;
      Time savedCost = m_costDue;
      m_exec = kFiq;
      ++fiqEntries;
      ++interruptsTaken;
      Advance(fiqEntry);
      m_costDue = m_fiqCost;
      // Edge-latched: the request is taken now; a new edge during the
      // handler latches again.
      for (int i = 0; i < kLines; ++i)
        if ((m_fiqSelect >> i) & 1u) m_pending[i] = false;
      if (m_fiqHandler) m_fiqHandler();
      m_costDue = savedCost;
      m_exec = saved;
      continue;
    }
    int line = BestIrq();
    if (line < 0) break;
    m_pending[line] = false;
    ++m_entries[line];
    ++interruptsTaken;
    Time savedCost = m_costDue;
    m_exec = kIrq;
    Advance(irqEntry);
    m_costDue = m_cost[line];
    if (m_handlers[line]) m_handlers[line]();
    m_costDue = savedCost;
    m_exec = kTask;
    // Back at task level: the kernel may switch tasks now.
    if (onReturnToTask) onReturnToTask();
  }
}

}  // namespace sim
