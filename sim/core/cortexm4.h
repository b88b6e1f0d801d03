// Cortex-M4 core with its NVIC: pre-emption priorities, pending bits,
// software-pended lines, tail-chaining, PRIMASK, fault exceptions. Handlers
// are taken from the program's vector table (an array of function pointers,
// word 0 the initial stack pointer as on the chip) and run nested on the
// context that was executing, like exception frames on the one stack.
#pragma once
#include <array>
#include <cstdint>

#include "sim/core/cpu.h"

namespace sim {

class CortexM4 : public Cpu {
 public:
  static constexpr int kSystemVectors = 16;
  static constexpr int kIrqs = 82;  // vector table of 98 words
  using Handler = void (*)();

  // Exception numbers of the system handlers.
  enum Exception : int {
    kReset = 1,
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvc = 11,
    kDebugMon = 12,
    kPendSv = 14,
    kSysTick = 15
  };

  CortexM4(Scheduler& s, std::string name);

  // The program: its vector table. Reset starts a new main context at
  // the Reset handler (after the caller has restored the program's globals).
  void SetVectorTable(const Handler* table) { m_vectors = table; }
  void Reset(Time delay = 0);

  // Interrupt lines, as a peripheral drives them (level). A rising level sets
  // the pending bit; a level still high when the handler returns pends again.
  void SetIrqLevel(int irq, bool level) {
    std::uint32_t& w = m_level[irq >> 5];
    const std::uint32_t bit = 1u << (irq & 31);
    if (!level) {
      w &= ~bit;
    } else if (!(w & bit)) {
      w |= bit;
      Rise(irq);
    }
  }
  void SetPending(int irq);
  void ClearPending(int irq);
  bool IsPending(int irq) const { return Bit(m_pending, irq); }
  bool IsActive(int irq) const { return Bit(m_active, irq); }
  void Enable(int irq, bool on);
  bool IsEnabled(int irq) const { return Bit(m_enabled, irq); }
  void SetPriority(int irq, std::uint8_t prio) {
    m_prio[irq] = prio;
    m_preempt[irq] = PreemptOf(prio);
    m_bestKnown = false;
    Reconsider();
  }
  std::uint8_t Priority(int irq) const { return m_prio[irq]; }
  // AIRCR PRIGROUP: bits [7:PRIGROUP+1] are the pre-emption priority.
  void SetPriorityGroup(std::uint32_t prigroup) {
    m_prigroup = prigroup & 7;
    for (int i = 0; i < kIrqs; ++i) m_preempt[i] = PreemptOf(m_prio[i]);
    Reconsider();
  }
  std::uint32_t PriorityGroup() const { return m_prigroup; }
  void SetPrimask(bool masked);
  bool Primask() const { return m_primask; }
  // A bench probe called at every write of PRIMASK, once it has taken
  // effect (tests pre-empt code at the boundaries of its masked sections).
  std::function<void(bool masked)> onPrimask;

  // A fault exception raised by the running code (or injected by a test):
  // the handler runs at once, above every interrupt.
  void RaiseFault(Exception e);

  // Costs.
  Time entryLatency = Ns(72);  // 12 cycles at 168 MHz
  Time tailChainLatency = Ns(36);
  void SetHandlerCost(int irq, Time cost) { m_cost[irq] = cost; }

  // Handler entries per line (for reports).
  std::uint64_t Entries(int irq) const { return m_entries[irq]; }
  std::uint64_t resets = 0;

 private:
  // The interrupt logic the base calls (by its kind).
  friend class Cpu;
  bool HasTakeable() const;
  void TakeInterrupts();

  // The pre-emption priority of a line, kept per line (PreemptOf its
  // priority under the priority group).
  int PreemptPrio(int irq) const { return m_preempt[irq]; }
  std::uint8_t PreemptOf(std::uint8_t prio) const;
  // A line's level has risen: its pending bit is set.
  void Rise(int irq);
  int BestPending() const;
  // BestPending, kept until the bits or the priorities change.
  int Best() const {
    // Nothing pending, enabled and inactive (Refresh keeps that in m_requested).
    if (!m_requested) return -1;
    if (!m_bestKnown) {
      m_best = BestPending();
      m_bestKnown = true;
    }
    return m_best;
  }
  // Whether line a comes before line b (BestPending's order: the lower
  // priority value, then the lower line).
  bool Before(int a, int b) const {
    const int pa = m_prio[a] & 0xF0, pb = m_prio[b] & 0xF0;
    return pa < pb || (pa == pb && a < b);
  }
  // Sets the candidates (pending, enabled, not active) and m_requested from
  // the bits: of every word, or of the one word a line's change touched.
  void Refresh() {
    for (int w = 0; w < 3; ++w) m_cand[w] = m_pending[w] & m_enabled[w] & ~m_active[w];
    Requested();
  }
  void Refresh(int irq) {
    const int w = irq >> 5;
    m_cand[w] = m_pending[w] & m_enabled[w] & ~m_active[w];
    Requested();
  }
  void Requested() {
    m_requested = (m_cand[0] | m_cand[1] | m_cand[2]) != 0;
    m_bestKnown = false;
    Reconsider();
  }
  // A line that was no candidate becomes one: the best line stays known
  // where it was, and so the verdict.
  void Added(int irq) {
    m_cand[irq >> 5] |= 1u << (irq & 31);
    if (!m_requested) {
      m_best = irq;
      m_bestKnown = true;
    } else if (m_bestKnown && Before(irq, m_best)) {
      m_best = irq;
    }
    m_requested = true;
    Decide();
  }
  // The best line leaves (taken): the verdict is left to the handler's entry.
  void Taken(int irq) {
    m_cand[irq >> 5] &= ~(1u << (irq & 31));
    m_requested = (m_cand[0] | m_cand[1] | m_cand[2]) != 0;
    m_bestKnown = false;
  }
  // The verdict at once where the best line is known (HasTakeable), else
  // left to the next test (Reconsider).
  void Decide() {
    if (m_requested && m_bestKnown)
      m_verdict = static_cast<std::int8_t>(Preempts(m_best));
    else
      Reconsider();
  }
  // Whether the pending line irq would be taken now (HasTakeable's test of the best line).
  bool Preempts(int irq) const { return !m_primask && !m_halted && PreemptPrio(irq) < m_execPrio; }
  // Enters the handler of vector after latency, with cost (as it stands at
  // the entry's end) paid at its first register write (SetHandlerCost; none
  // for the system handlers).
  void RunHandler(int vector, int prio, Time latency, const Time& cost);

  using Mask = std::array<std::uint32_t, 3>;
  static bool Bit(const Mask& m, int i) { return (m[i >> 5] >> (i & 31)) & 1u; }
  static void Put(Mask& m, int i, bool v) {
    if (v)
      m[i >> 5] |= 1u << (i & 31);
    else
      m[i >> 5] &= ~(1u << (i & 31));
  }

  const Handler* m_vectors = nullptr;
  Mask m_enabled{}, m_pending{}, m_active{}, m_level{};
  Mask m_cand{};  // pending, enabled and not active (Refresh)
  std::array<std::uint8_t, kIrqs> m_prio{};
  std::array<std::uint8_t, kIrqs> m_preempt{};  // PreemptOf(m_prio)
  std::array<Time, kIrqs> m_cost{};
  std::array<std::uint64_t, kIrqs> m_entries{};
  std::uint32_t m_prigroup = 0;
  bool m_primask = false;
  int m_execPrio = 256;  // thread mode
  mutable int m_best = -1;
  mutable bool m_bestKnown = false;
};

// The Cortex-M4 whose code is executing now (nullptr otherwise).
inline CortexM4* CurrentCortexM4() {
  Cpu* c = CurrentCpu();
  return c && c->GetArch() == Cpu::Arch::kCortexM4 ? static_cast<CortexM4*>(c) : nullptr;
}

}  // namespace sim
