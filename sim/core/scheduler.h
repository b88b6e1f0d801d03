// The one timeline of a simulation: an event queue in virtual time and the
// execution contexts (fibres) that firmware code runs in.
//
// Code runs in zero virtual time. Time passes only when a context waits
// (Wait/WaitUntil). The context that waits runs the event loop itself and
// hands over directly to the next context whose resume event comes up, so a
// switch costs one fibre swap. Events at the same time run in the order they
// were scheduled, which makes every run of the same inputs identical.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Context;
class Cpu;

class Scheduler {
 public:
  using EventId = std::uint64_t;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Time Now() const { return m_now; }
  std::uint64_t EventsRun() const { return m_eventsRun; }

  // Schedules fn at time t (>= Now()). Returns an id for Cancel.
  EventId At(Time t, std::function<void()> fn);
  EventId After(Time dt, std::function<void()> fn) { return At(m_now + dt, std::move(fn)); }
  void Cancel(EventId id);

  // The host's own context (the thread that created the scheduler).
  Context* HostContext() { return m_host.get(); }
  // The context now executing.
  Context* Current() const { return m_current; }

  // Runs the timeline from the host context until time t.
  void RunUntil(Time t);
  void RunFor(Time dt) { RunUntil(m_now + dt); }

  // Called from the current context: lets time pass until t or until the
  // context is woken (Wake) earlier. Returns true when woken early.
  bool WaitUntil(Time t);
  // Makes a waiting context continue now (its wait ends early).
  void Wake(Context* ctx);
  // Switches directly from the current context to ctx at the same instant
  // (task switch on one processor). The current context stays suspended until
  // something switches or wakes it back.
  // Must be called from running code, never from an event callback.
  void SwitchTo(Context* ctx);
  // Lets a context that has not run yet (or one parked in WaitUntil) start or
  // continue at time t.
  void Start(Context* ctx, Time t);

  // Fingerprint of the trace: every event run and every context resume.
  std::uint64_t TraceHash() const { return m_hash; }
  void MixTrace(std::uint64_t v);

  // The scheduler whose context is executing (for the platform layers).
  static Scheduler* Active() { return s_active; }

 private:
  friend class Context;
  struct Entry {
    Time t;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  struct Slot {
    std::function<void()> fn;
    Context* resume = nullptr;
    std::uint64_t gen = 0;
    std::uint64_t id = 0;
  };
  static bool Later(const Entry& a, const Entry& b) {
    return a.t != b.t ? a.t > b.t : a.seq > b.seq;
  }
  std::uint32_t NewSlot();
  void Push(Time t, std::uint32_t slot);
  void ScheduleResume(Context* ctx, Time t);
  // Runs events until ctx's own resume event comes up (or ctx is switched back to).
  void LoopUntilResumed(Context* self);
  void Enter(Context* to);

  Time m_now = 0;
  std::uint64_t m_seq = 0;
  std::uint64_t m_nextId = 1;
  std::uint64_t m_eventsRun = 0;
  std::uint64_t m_hash = 1469598103934665603ULL;
  std::vector<Entry> m_heap;
  std::vector<Slot> m_slots;
  std::vector<std::uint32_t> m_free;
  std::vector<std::uint64_t> m_slotIds;
  std::unique_ptr<Context> m_host;
  Context* m_current = nullptr;
  std::uint32_t m_contextCount = 0;
  static Scheduler* s_active;
};

// An execution context: a fibre with its own stack, or the host context.
// Switching between fibres is a register switch (sim_fibre_switch) with the
// sanitizer's fibre annotations around it.
class Context {
 public:
  using Entry = std::function<void()>;
  // Host context (no stack of its own).
  Context(Scheduler& s, std::string name);
  // A fibre that will run entry when first switched to. The entry must never
  // return while the simulation runs.
  Context(Scheduler& s, std::string name, Entry entry, std::size_t stackBytes = 256 * 1024);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::string& Name() const { return m_name; }
  Cpu* OwnerCpu() const { return m_cpu; }
  void SetCpu(Cpu* cpu) { m_cpu = cpu; }
  bool Waiting() const { return m_waiting; }
  std::uint32_t Index() const { return m_index; }

 private:
  friend class Scheduler;
  static void Trampoline(Context* self);
  void SwapTo(Context* to);

  Scheduler& m_sched;
  std::string m_name;
  Entry m_entry;
  std::vector<char> m_stack;
  void* m_sp = nullptr;  // saved stack pointer while suspended
  Cpu* m_cpu = nullptr;
  std::uint64_t m_gen = 0;     // generation of the valid resume event
  bool m_waiting = false;      // suspended in WaitUntil
  bool m_wokenEarly = false;
  std::uint32_t m_index = 0;
  void* m_fakeStack = nullptr;
  const void* m_stackBottom = nullptr;
  std::size_t m_stackSize = 0;
};

}  // namespace sim
