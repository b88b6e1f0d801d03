#include "sim/core/cortexm4.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

CortexM4::CortexM4(Scheduler& s, std::string name) : Cpu(s, std::move(name), Arch::kCortexM4) {}

void CortexM4::Reset(Time delay) {
  m_enabled.fill(0);
  m_pending.fill(0);
  m_active.fill(0);
  Refresh();
  m_prio.fill(0);
  m_preempt.fill(0);
  m_bestKnown = false;
  m_prigroup = 0;
  m_primask = false;
  m_execPrio = 256;
  m_costDue = 0;
  m_halted = false;
  Reconsider();
  ++resets;
  // Peripheral levels stay as the models drive them; the models reset themselves.
  ReleaseContexts();
  Context* ctx = NewContext("main" + std::to_string(resets), [this] {
    if (!m_vectors || !m_vectors[kReset]) {
      std::fprintf(stderr, "sim: %s has no reset vector\n", m_name.c_str());
      std::abort();
    }
    m_vectors[kReset]();
    // Returning from the reset handler: the core locks up; keep time going.
    for (;;) Advance(Ms(1));
  });
  // The old main context, when it is the one executing, parks at its next wait.
  m_running = ctx;
  m_sched.Start(ctx, m_sched.Now() + delay);
}

std::uint8_t CortexM4::PreemptOf(std::uint8_t prio) const {
  // Priority bits [7:4] are implemented; PRIGROUP g splits at bit g+1.
  return static_cast<std::uint8_t>((prio & 0xF0) >> (m_prigroup + 1));
}

int CortexM4::BestPending() const {
  int best = -1;
  int bestPrio = 1 << 16;
  for (int w = 0; w < 3; ++w) {
    std::uint32_t cand = m_cand[w];
    while (cand) {
      int i = w * 32 + __builtin_ctz(cand);
      cand &= cand - 1;
      int p = (m_prio[i] & 0xF0);
      if (p < bestPrio) {
        bestPrio = p;
        best = i;
      }
    }
  }
  return best;
}

bool CortexM4::HasTakeable() const {
  if (m_primask || m_halted || !m_requested) return false;
  const int b = Best();
  return b >= 0 && Preempts(b);
}

void CortexM4::Rise(int irq) {
  const int w = irq >> 5;
  const std::uint32_t bit = 1u << (irq & 31);
  m_pending[w] |= bit;
  // A new candidate keeps the best line and the verdict known; a line
  // already pending, disabled or active changes neither.
  if ((m_enabled[w] & ~m_active[w] & ~m_cand[w]) & bit) Added(irq);
  // A yes wakes the owner's wait; nothing is to be done for a no
  // (InterruptRequested finds the same).
  if (m_verdict > 0) {
    if (m_running) m_sched.Wake(m_running);
  } else if (m_verdict < 0) {
    InterruptRequested();
  }
}

void CortexM4::SetPending(int irq) { Rise(irq); }

void CortexM4::ClearPending(int irq) {
  Put(m_pending, irq, Bit(m_level, irq) && !Bit(m_active, irq));
  Refresh(irq);
}

void CortexM4::Enable(int irq, bool on) {
  Put(m_enabled, irq, on);
  Refresh(irq);
  if (on) InterruptRequest();
}

void CortexM4::SetPrimask(bool masked) {
  m_primask = masked;
  Reconsider();
  // Masked, nothing can be taken (HasTakeable): the verdict is known.
  if (masked) m_verdict = 0;
  if (!masked) InterruptRequest();
  if (onPrimask) onPrimask(masked);
}

void CortexM4::RunHandler(int vector, int prio, Time latency, const Time& cost) {
  int savedPrio = m_execPrio;
  Time savedCost = m_costDue;
  m_execPrio = prio;
  Decide();
  ++interruptsTaken;
  Advance(latency);
  m_costDue = cost;  // as it stands at the entry's end
  Handler h = m_vectors ? m_vectors[vector] : nullptr;
  if (Scheduler::KeepingTrace()) m_sched.MixTraceNow(0x4D34000000000000ULL | std::uint32_t(vector));
  if (onHandler) onHandler(vector - kSystemVectors, true);
  if (h) h();
  if (onHandler) onHandler(vector - kSystemVectors, false);
  m_costDue = savedCost;
  m_execPrio = savedPrio;
  Decide();
}

void CortexM4::TakeInterrupts() {
  bool chained = false;
  while (!m_primask && !m_halted) {
    int irq = Best();
    if (irq < 0) break;
    int prio = PreemptPrio(irq);
    if (prio >= m_execPrio) break;
    Put(m_pending, irq, false);
    Put(m_active, irq, true);
    Taken(irq);
    ++m_entries[irq];
    RunHandler(kSystemVectors + irq, prio, chained ? tailChainLatency : entryLatency, m_cost[irq]);
    Put(m_active, irq, false);
    // A level still asserted pends the line again; pending and enabled, it
    // is a candidate again (while active it was none).
    if (Bit(m_level, irq)) Put(m_pending, irq, true);
    if (Bit(m_pending, irq) && Bit(m_enabled, irq)) Added(irq);
    chained = true;
  }
}

void CortexM4::RaiseFault(Exception e) {
  // Faults run at priority -1 (HardFault) or above all configurable
  // priorities; they are not masked by PRIMASK except HardFault escalation,
  // which this model does not need.
  int prio = (e == kHardFault) ? -1 : (e == kNmi ? -2 : 0);
  if (e != kHardFault && e != kNmi) prio = -1;
  static constexpr Time kNoCost = 0;
  RunHandler(e, prio, entryLatency, kNoCost);
}

}  // namespace sim
