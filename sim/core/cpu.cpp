#include "sim/core/cpu.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/bus.h"
#include "sim/core/cortexm4.h"
#include "sim/core/netx_cpu.h"

namespace sim {

Cpu::Cpu(Scheduler& s, std::string name, Arch arch) : m_sched(s), m_name(std::move(name)), m_arch(arch) {}

Cpu::~Cpu() = default;

bool Cpu::HasTakeable() const {
  if (m_arch == Arch::kCortexM4) return static_cast<const CortexM4*>(this)->HasTakeable();
  return static_cast<const NetxCpu*>(this)->HasTakeable();
}

void Cpu::TakeInterrupts() {
  if (m_arch == Arch::kCortexM4) return static_cast<CortexM4*>(this)->TakeInterrupts();
  static_cast<NetxCpu*>(this)->TakeInterrupts();
}

void Cpu::SetRunning(Context* ctx) { m_running = ctx; }

Context* Cpu::NewContext(const std::string& name, Context::Entry entry, std::size_t stack) {
  m_contexts.push_back(std::make_unique<Context>(m_sched, m_name + "/" + name, std::move(entry), stack));
  m_contexts.back()->SetCpu(this);
  return m_contexts.back().get();
}

void Cpu::ReleaseContexts() {
  const Context* current = m_sched.Current();
  std::erase_if(m_contexts, [current](const std::unique_ptr<Context>& c) { return c.get() != current; });
  if (m_running != current) m_running = nullptr;
  // The last pass's context may be gone (its address may come again).
  m_poll = {};
}

void Cpu::AdvanceTo(Time target) {
  // Advance found an entry due before the target: no second try to pass.
  m_sched.WaitQueued(target);
  for (;;) {
    // A reset abandoned this context while it waited.
    if (m_halted || m_sched.Current() != m_running) Park();
    if (MayTake()) TakeInterrupts();
    if (m_sched.Now() >= target) break;
    m_sched.WaitUntil(target);
  }
}

void Cpu::AfterPass() {
  if (m_halted || m_sched.Current() != m_running) Park();
  if (MayTake()) TakeInterrupts();
}

void Cpu::SetBus(Bus* bus) {
  m_bus = bus;
  // The register addresses this processor resolved were its old bus's.
  Bus::MappingChanged();
}

[[gnu::always_inline]] inline std::uint32_t Cpu::LoopIdleWait(Time now, Time end, std::uint32_t passes) {
  // The next entry is due by the end: Advance would find it first. While
  // only other contexts run before it, the scheduler queues the passes after
  // it at once: the wait ends at a later pass then, or early within one.
  const std::uint32_t pass = loopPassCost;
  m_sched.PollPasses(pass);
  m_sched.WaitQueued(end);
  m_sched.EndPollPasses();
  // Mostly the wait ends at its end with nothing to do after it (one test
  // of three words, as in Advance).
  if (m_sched.Now() == end && !(m_halted | m_requested | (m_sched.Current() != m_running))) [[likely]]
    return passes - 1;
  Time stop = end;
  std::uint32_t taken = passes;
  if (m_sched.Now() > end) [[unlikely]] {
    const Time late = DivFast(m_sched.Now() - now + pass - 1, pass);
    stop = now + late * pass;
    taken = std::uint32_t(late);
  }
  // As in AdvanceTo: the pass an interrupt comes in runs to its end.
  for (;;) {
    if (m_halted || m_sched.Current() != m_running) Park();
    if (MayTake()) TakeInterrupts();
    if (m_sched.Now() >= stop) break;
    m_sched.WaitUntil(stop);
  }
  return taken - 1;
}

std::uint32_t Cpu::LoopIdlePasses() {
  const Time now = m_sched.Now(), ahead = m_sched.NextDue() - now;
  const std::uint32_t pass = loopPassCost;
  // The next entry near (always on the board; LoopIdleFar gives the same
  // passes where it is far but within a pass).
  if ((ahead >> 31) != 0) [[unlikely]]
    return LoopIdleFar();
  std::uint32_t passes = 1;
  if (std::uint32_t(ahead) > pass) {
    // The passes up to the first ending at or after the entry, in 32 bits
    // (their length is at most the distance plus a pass, below 2^32: the
    // pass is below the distance, below 2^31).
    if (pass == 0) [[unlikely]]
      return LoopIdleFar();
    passes = (std::uint32_t(ahead) + pass - 1) / pass;
  }
  return LoopIdleWait(now, now + Time(passes * pass), passes);
}

std::uint32_t Cpu::LoopIdleFar() {
  const Time now = m_sched.Now(), next = m_sched.NextDue(), pass = loopPassCost;
  // The host's own resume is queued while code runs: the queue is never
  // empty here; a pass of 0 would never end.
  if (next == kNever || pass == 0) {
    LoopPass();
    return 0;
  }
  // The passes up to the first ending at or after the next entry (at most
  // 2^31, a wait of about an hour at the usual pass).
  Time passes = DivFast(next - now + pass - 1, pass);
  if (passes > (Time(1) << 31)) passes = Time(1) << 31;
  if (now + passes * pass < next) {
    // Cut short: no entry is due by its end.
    Advance(passes * pass);
    return std::uint32_t(passes - 1);
  }
  return LoopIdleWait(now, now + passes * pass, std::uint32_t(passes));
}

void Cpu::WaitHook() {
  Time dt = waitHookCost;
  if (m_bus) {
    const RegAccesses::LastRead& r = regAccesses.last;
    Context* ctx = m_sched.Current();
    // This pass: exactly one access since the last pass, a read.
    const bool oneRead = ctx == m_poll.ctx && interruptsTaken == m_poll.interrupts &&
                         regAccesses.reads == m_poll.reads + 1 && regAccesses.writes == m_poll.writes;
    const bool same = oneRead && r.cell == m_poll.cell && r.value == m_poll.value;
    m_poll.ctx = ctx;
    m_poll.cell = oneRead ? r.cell : nullptr;
    m_poll.value = r.value;
    if (same && dt > 0 && (dt >> 32) == 0 && Bus::StableCell(r.cell)) {
      // Until the next entry of the queue nothing runs, so the passes before
      // it read the same; the first pass at or after it is the next to see
      // something new. Another context's resume changes nothing the loop
      // reads either: the scheduler goes on with the passes while only
      // contexts run (PollPasses).
      const Time now = m_sched.Now();
      dt = Scheduler::PollEnd(now, dt, m_sched.NextDue()) - now;
      m_sched.PollPasses(std::uint32_t(waitHookCost));
    }
  }
  Advance(dt);
  m_sched.EndPollPasses();
  if (m_bus) {
    m_poll.reads = regAccesses.reads;
    m_poll.writes = regAccesses.writes;
    m_poll.interrupts = interruptsTaken;
  }
}

void Cpu::AfterAccessDue(bool write) {
  if (m_halted) Park();
  if (write && m_costDue) {
    Time c = m_costDue;
    m_costDue = 0;
    Advance(c);
  }
  if (MayTake()) TakeInterrupts();
}

void Cpu::InterruptRequested() {
  if (!m_running) return;
  if (MayTake()) m_sched.Wake(m_running);
}

void Cpu::Park() {
  // The context is abandoned: it never runs again. Another context (a new
  // main context after a reset) takes over the processor.
  for (;;) m_sched.WaitUntil(kNever);
}

}  // namespace sim
