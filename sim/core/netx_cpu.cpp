#include "sim/core/netx_cpu.h"

namespace sim {

NetxCpu::NetxCpu(Scheduler& s, std::string name) : Cpu(s, std::move(name), Arch::kNetx) { m_prio.fill(31); }

void NetxCpu::Rise(int line) {
  const std::uint32_t bit = 1u << line;
  m_lineLevel |= bit;
  m_pending |= bit;
  Refresh();
  // The verdict at once (HasTakeable looks at a few words); only a yes has a
  // wait to end.
  if (!m_requested) return;
  m_verdict = static_cast<std::int8_t>(HasTakeable());
  if (m_verdict && m_running) m_sched.Wake(m_running);
}

void NetxCpu::ClearLine(int line) {
  m_pending &= ~(1u << line);
  Refresh();
}

void NetxCpu::SetLineHandler(int line, std::function<void()> handler, int priority) {
  m_handlers[line] = std::move(handler);
  m_prio[line] = priority;
  Reconsider();
}

void NetxCpu::EnableLine(int line, bool on) {
  m_enabled = on ? (m_enabled | (1u << line)) : (m_enabled & ~(1u << line));
  Refresh();
  if (on) InterruptRequest();
}

void NetxCpu::ResetController() {
  m_enabled = m_pending = 0;
  Refresh();
  m_fiqSelect = 0;
  for (auto& h : m_handlers) h = nullptr;
  SetExec(kTask);
}

void NetxCpu::SetMasks(bool irqMasked, bool fiqMasked) {
  m_irqMask = irqMasked;
  m_fiqMask = fiqMasked;
  Reconsider();
  InterruptRequest();
}

bool NetxCpu::FiqWanted() const {
  if (m_fiqMask || m_exec == kFiq) return false;
  return (m_pending & m_enabled & m_fiqSelect) != 0;
}

int NetxCpu::BestIrq() const {
  if (m_irqMask || m_exec != kTask) return -1;
  std::uint32_t cand = m_pending & m_enabled & ~m_fiqSelect;
  int best = -1;
  while (cand) {
    int i = __builtin_ctz(cand);
    cand &= cand - 1;
    if (best < 0 || m_prio[i] < m_prio[best]) best = i;
  }
  return best;
}

bool NetxCpu::HasTakeable() const {
  if (m_halted || !m_requested) return false;
  // An IRQ line is taken when any is (BestIrq only picks among them).
  return FiqWanted() || (!m_irqMask && m_exec == kTask && (m_pending & m_enabled & ~m_fiqSelect) != 0);
}

void NetxCpu::TakeInterrupts() {
  while (!m_halted) {
    if (FiqWanted()) {
      Level saved = m_exec;
      Time savedCost = m_costDue;
      SetExec(kFiq);
      ++fiqEntries;
      ++interruptsTaken;
      // Edge-latched: the request is taken at the entry's end, with any edge
      // that came during the entry (nothing is taken at the FIQ level
      // meanwhile); a new edge during the handler latches again.
      m_pending &= ~m_fiqSelect;
      Refresh();
      Advance(fiqEntry);
      if (m_pending & m_fiqSelect) [[unlikely]] {
        m_pending &= ~m_fiqSelect;
        Refresh();
      }
      m_costDue = m_fiqCost;
      if (Scheduler::KeepingTrace()) m_sched.MixTraceNow(0x4E58F10000000000ULL);
      if (onHandler) onHandler(-1, true);
      if (m_fiqHandler) m_fiqHandler();
      if (onHandler) onHandler(-1, false);
      m_costDue = savedCost;
      SetExec(saved);
      continue;
    }
    int line = BestIrq();
    if (line < 0) break;
    m_pending &= ~(1u << line);
    Refresh();
    ++m_entries[line];
    ++interruptsTaken;
    Time savedCost = m_costDue;
    SetExec(kIrq);
    Advance(irqEntry);
    m_costDue = m_cost[line];
    if (Scheduler::KeepingTrace()) m_sched.MixTraceNow(0x4E58000000000000ULL | std::uint32_t(line));
    if (onHandler) onHandler(line, true);
    if (m_handlers[line]) m_handlers[line]();
    if (onHandler) onHandler(line, false);
    m_costDue = savedCost;
    SetExec(kTask);
    // Back at task level: the kernel may switch tasks now.
    if (onReturnToTask) onReturnToTask();
  }
}

}  // namespace sim
