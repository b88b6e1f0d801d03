// Base of the two processor models. A processor owns the context that runs on
// it now; code on it lets time pass only through Advance (wait hook,
// background-loop pass, interrupt entry) or by blocking in its kernel.
// Interrupts are taken at those points and after register accesses. The
// base calls its model's interrupt logic by the model's kind (no virtual
// functions: the calls sit on every time step and register access).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace sim {

class Bus;

class Cpu {
 public:
  // Which model a processor is (the platform layers find theirs, and the
  // base its model's interrupt logic, by it).
  enum class Arch : std::uint8_t { kCortexM4, kNetx };
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  Scheduler& Sched() { return m_sched; }
  const std::string& Name() const { return m_name; }
  Arch GetArch() const { return m_arch; }
  Bus& GetBus() { return *m_bus; }
  Bus* GetBusPtr() const { return m_bus; }
  void SetBus(Bus* bus);

  // The context that owns the processor now.
  Context* Running() const { return m_running; }
  void SetRunning(Context* ctx);
  // A new context on this processor (kept until the processor is destroyed
  // or a reset releases it).
  Context* NewContext(const std::string& name, Context::Entry entry, std::size_t stack = 256 * 1024);
  // A reset abandons every context made before it (none runs again): their
  // stacks go now, but for the one executing (the reset's caller), which goes
  // at the next reset.
  void ReleaseContexts();
  // The contexts it holds (each with its stack).
  std::size_t Contexts() const { return m_contexts.size(); }

  // Time passes for the code now running on this processor (inlined at every
  // call: the interrupt entries' waits mostly pass in it).
  [[gnu::always_inline]] void Advance(Time dt) {
    // Nothing else due before the target: the time passes without a switch,
    // and mostly nothing is to be done after it (one test of three words).
    if (!m_sched.PassFor(dt)) return AdvanceTo(m_sched.Now() + dt);
    if (m_halted | m_requested | (m_sched.Current() != m_running)) AfterPass();
  }
  // One pass of a background loop (loopPassCost): Advance with a step of 32 bits.
  void LoopPass() {
    if (!m_sched.PassShort(loopPassCost)) return AdvanceTo(m_sched.Now() + loopPassCost);
    if (m_halted | m_requested | (m_sched.Current() != m_running)) AfterPass();
  }
  // A background-loop pass that did nothing the passes after it could see
  // (Platform_LoopIdle): until the next entry of the queue runs, nothing
  // changes what they find, so the passes up to the first one ending at or
  // after it are taken in one step, at the same instants as one by one (the
  // entries due by its end run in its wait, as in that pass's). Another
  // context's code changes nothing they find either (it reaches this
  // processor's memory only through the models' events and its code through
  // interrupts), so the scheduler carries the passes on while only other
  // contexts run (PollPasses). Returns the passes taken after this one.
  std::uint32_t LoopIdle() { return LoopIdlePasses(); }
  // One pass of a polling loop (the wait hook): waitHookCost passes. A loop
  // whose passes do nothing but read one stable register (Device::StableRead)
  // with the same result, without an interrupt in between, sees nothing new
  // before the next event: its passes up to the first one at or after that
  // event are taken in one step, at the same instants as one by one.
  void WaitHook();
  // A point where interrupts may be taken without time passing.
  void Poll() {
    if (MayTake()) TakeInterrupts();
  }
  // Whether ctx, waiting in a polling loop, would come out of the wait only to
  // read and wait again: it still owns the processor and no interrupt is due.
  bool KeepsPolling(const Context* ctx) const { return !m_halted && m_running == ctx && !MayTake(); }
  // Called by the register layer after each access by this processor's code.
  void AfterAccess(bool write) {
    if (AccessDue(write)) [[unlikely]]
      AfterAccessDue(write);
  }
  // Whether AfterAccess has anything to do. Mostly not: one test of the
  // verdict and the halt together (the verdict is 0 while nothing is
  // requested, Reconsider), and for a write of the cost.
  bool AccessDue(bool write) const {
    std::uint16_t due = 0;
    std::memcpy(&due, &m_verdict, sizeof due);
    std::uint32_t any = due;
    if (write) any |= static_cast<std::uint32_t>(m_costDue) | static_cast<std::uint32_t>(m_costDue >> 32);
    return any != 0;
  }
  // Models call this whenever an interrupt request may have become takeable
  // (inline: mostly no line is requested, and nothing is to be done).
  void InterruptRequest() {
    if (m_requested) InterruptRequested();
  }

  // Costs of waiting code (tests may change them).
  Time waitHookCost = Ns(300);
  std::uint32_t loopPassCost = Us(2);  // at most about a second

  // The processor stops executing (held in reset, or a reset is under way):
  // the calling context parks for good.
  [[noreturn]] void Park();
  bool Halted() const { return m_halted; }
  void SetHalted(bool h) {
    m_halted = h;
    Reconsider();
  }

  // Handler activity for waveforms: (line, entered/left); line -1 is the FIQ
  // on the netX, system exceptions are negative on the M4 (exception - 16).
  std::function<void(int line, bool active)> onHandler;

  // Statistics for the report.
  std::uint64_t interruptsTaken = 0;

  // The register layer's counts of this processor's code's reads and writes
  // on any of its buses, and its last read (the register's record and the
  // value: the wait hook's poll detection, which tells a pass of one read by
  // the counts): kept here, beside the verdict AccessDue tests, so that an
  // access reaches both through the one address in its register's record. A
  // write only counts itself.
  struct RegAccesses {
    std::uint64_t reads = 0, writes = 0;
    std::uint64_t Count() const { return reads + writes; }
    struct LastRead {
      const void* cell = nullptr;
      std::uint32_t value = 0;
    } last;
  } regAccesses;

 protected:
  // Only the models are made and destroyed (never through the base).
  Cpu(Scheduler& s, std::string name, Arch arch);
  ~Cpu();
  // The model's own test whether an interrupt is to be taken now, and its
  // taking of them (CortexM4, NetxCpu).
  bool HasTakeable() const;
  // Advance's wait when other entries come first: until the target, taking
  // interrupts whenever the wait ends early.
  void AdvanceTo(Time target);
  // What Advance does after a pass when the processor is halted, the code no
  // longer owns it, or a request is pending.
  void AfterPass();
  // LoopIdle's passes; where the next entry or the pass is far (beyond 2^31
  // ticks), and the wait for the passes up to end (the count from now).
  std::uint32_t LoopIdlePasses();
  [[gnu::noinline]] std::uint32_t LoopIdleFar();
  std::uint32_t LoopIdleWait(Time now, Time end, std::uint32_t passes);
  void AfterAccessDue(bool write);
  // InterruptRequest while a line is requested: wakes the owner's wait when
  // the request can be taken.
  void InterruptRequested();
  void TakeInterrupts();
  // The models keep m_requested true whenever a line is pending and enabled
  // (and not active): mostly nothing is, and the check after each register
  // access is then one load. While one is but cannot be taken (masked, or
  // below the running handler's priority), the model's verdict is kept until
  // something it looks at changes (Reconsider).
  bool MayTake() const {
    if (!m_requested) return false;
    if (m_verdict < 0) m_verdict = HasTakeable() ? 1 : 0;
    return m_verdict != 0;
  }
  // Not known (-1) while a line is requested, else no (0): the register
  // layer tests it without looking at m_requested.
  void Reconsider() { m_verdict = static_cast<std::int8_t>(-static_cast<int>(m_requested)); }
  bool m_requested = false;
  // The verdict and the halt side by side: AfterAccess tests both in one load.
  mutable std::int8_t m_verdict = 0;
  bool m_halted = false;
  // Extra cost set by a test, paid once after the first register write of the
  // innermost handler (a handler clears its flag first, so the cost falls into
  // its body).
  Time m_costDue = 0;

  Scheduler& m_sched;
  std::string m_name;
  Arch m_arch;
  Bus* m_bus = nullptr;
  Context* m_running = nullptr;
  // What the code did between the last two wait-hook passes.
  struct PollPass {
    Context* ctx = nullptr;
    std::uint64_t reads = 0, writes = 0, interrupts = 0;
    const void* cell = nullptr;  // the one read of the pass (nullptr: not a poll)
    std::uint32_t value = 0;
  } m_poll;
  std::vector<std::unique_ptr<Context>> m_contexts;
};

// The processor whose code is executing now (nullptr when the host runs).
inline Cpu* CurrentCpu() { return Scheduler::ActiveCpu(); }

}  // namespace sim
