// The one timeline of a simulation: an event queue in virtual time and the
// execution contexts (fibres) that firmware code runs in.
//
// Code runs in zero virtual time. Time passes only when a context waits
// (Wait/WaitUntil). The context that waits puts its own resume into the
// queue, runs the event loop itself until its resume comes up, and hands
// over directly to another context whose resume comes up first, so a switch
// costs one fibre swap. Events at the same time run in the order they
// were scheduled, which makes every run of the same inputs identical.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Context;
class Cpu;

// What an event is for, named for the statistics (sim-bench prints events per
// virtual second by kind). Kinds are objects with static storage duration,
// defined where the events are scheduled.
class EventKind {
 public:
  // Kinds a program may define (the scheduler counts runs in a table).
  static constexpr std::uint32_t kMax = 64;
  explicit EventKind(const char* name);
  EventKind(const EventKind&) = delete;
  EventKind& operator=(const EventKind&) = delete;
  const char* Name() const { return m_name; }
  std::uint32_t Id() const { return m_id; }
  // Every kind, by id; kind 0 is "other".
  static const std::vector<const EventKind*>& All();
  static const EventKind& Other();

 private:
  const char* m_name;
  std::uint32_t m_id;
};

// The queue's list operations (on Scheduler's slots; templates, so that
// they come before the slot's definition).
namespace timeline {
// Puts s before p (an entry of the queue or its end).
template <class S>
inline void LinkBefore(S* s, S* p) {
  S* after = p->prev;
  s->prev = after;
  s->next = p;
  p->prev = s;
  after->next = s;
}
// Most entries are due soon: the search starts at the head (begin's next)
// and passes the entries that come before s (first(p); never true for the
// end).
template <class S, class First>
inline void LinkAfter(S* s, S* begin, First first) {
  S* p = begin->next;  // the entry s comes before
  while (first(p)) p = p->next;
  LinkBefore(s, p);
}
// Whether t is kNever, in one test of its two halves.
inline bool IsNever(Time t) { return (std::uint32_t(t) & std::uint32_t(t >> 32)) == ~std::uint32_t(0); }
// An entry with the newest order number comes after every entry due at its
// time, so its time alone places it (inline where events are scheduled,
// retimed and waited for); one that is never due goes last, before the end.
template <class S>
inline void LinkNewest(S* s, Time t, S* begin, S* end) {
  if (IsNever(t)) [[unlikely]]
    return LinkBefore(s, end);
  LinkAfter(s, begin, [t](const S* p) { return p->t <= t; });
}
}  // namespace timeline

class Scheduler {
 public:
  using EventId = std::uint64_t;

  // An event's action: a callable kept in the event's slot without a heap
  // allocation when it is small and trivially copyable (lambdas capturing a
  // few pointers and numbers), on the heap otherwise.
  class Action {
   public:
    static constexpr std::size_t kInlineBytes = 32;
    template <class F>
    void Set(F&& f) {
      using D = std::decay_t<F>;
      if constexpr (sizeof(D) <= kInlineBytes && alignof(D) <= alignof(std::uint64_t) &&
                    std::is_trivially_copyable_v<D> && std::is_trivially_destructible_v<D>) {
        ::new (static_cast<void*>(m_buf)) D(std::forward<F>(f));
        m_call = &CallInline<D>;
        m_drop = nullptr;
      } else {
        D* p = new D(std::forward<F>(f));
        std::memcpy(m_buf, &p, sizeof p);  // NOLINT(bugprone-sizeof-expression): the buffer holds the pointer
        m_call = &CallHeap<D>;
        m_drop = &DropHeap<D>;
      }
    }
    // Runs the action once; it is gone after it (a free slot's, which Set
    // gives a new one before the next Call).
    void Call() { m_call(*this); }
    void Drop() {
      if (m_drop) m_drop(*this);
      m_call = nullptr;
      m_drop = nullptr;
    }
    // Drop, never called, for a slot that is free after it (Set comes before
    // the next Call).
    void Release() {
      if (m_drop) m_drop(*this);
    }

   private:
    template <class D>
    D* Heap() {
      D* p = nullptr;
      std::memcpy(&p, m_buf, sizeof p);  // NOLINT(bugprone-sizeof-expression): the buffer holds the pointer
      return p;
    }
    // The action's own functions take it in a register (regparm: the call of
    // every event passes nothing on the stack).
    using Fn = void(__attribute__((regparm(1))) *)(Action&);
    template <class D>
    [[gnu::regparm(1)]] static void CallInline(Action& a) {
      (*std::launder(reinterpret_cast<D*>(a.m_buf)))();
    }
    template <class D>
    [[gnu::regparm(1)]] static void CallHeap(Action& a) {
      D* d = a.Heap<D>();
      (*d)();
      delete d;
    }
    template <class D>
    [[gnu::regparm(1)]] static void DropHeap(Action& a) {
      delete a.Heap<D>();
    }
    Fn m_call = nullptr;
    Fn m_drop = nullptr;
    alignas(std::uint64_t) unsigned char m_buf[kInlineBytes];
  };

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Time Now() const { return m_now; }
  std::uint64_t EventsRun() const { return m_eventsRun; }
  // Events run of one kind, resumes of waiting contexts taken from the
  // queue (by another context, so a switch follows), and fibre switches.
  std::uint64_t EventsRun(const EventKind& k) const { return m_kindRuns[k.Id()]; }
  std::uint64_t Resumes() const { return m_resumes; }
  // Waits of polling loops queued again without a switch (PollPasses).
  std::uint64_t PollsRequeued() const { return m_pollsRequeued; }
  std::uint64_t Switches() const { return m_switches; }
  // Entries queued (events and resumes of waiting contexts; for reports).
  std::size_t QueueLength() const;
  // Time of the next entry of the queue (an event or a resume), kNever when empty.
  Time NextDue() const { return m_begin.next->t; }

  // Schedules fn at time t (>= Now(); an earlier time is a fault of the
  // caller and ends the run). Returns an id for Cancel.
  template <class F>
  EventId At(Time t, F&& fn, const EventKind& kind = EventKind::Other()) {
    Slot& slot = NewSlot();
    slot.action.Set(std::forward<F>(fn));
    slot.kind = kind.Id();
    return Push(t, slot);
  }
  template <class F>
  EventId After(Time dt, F&& fn, const EventKind& kind = EventKind::Other()) {
    return At(m_now + dt, std::forward<F>(fn), kind);
  }
  // Takes a scheduled event out of the queue (an id that has run or was
  // cancelled already is ignored).
  void Cancel(EventId id);
  // Moves a scheduled event to time t (>= Now()) with its action and id: it
  // takes the place that Cancel and At would give it, after everything
  // scheduled so far. False (nothing done) when the id has run or was
  // cancelled.
  bool Retime(EventId id, Time t);

  // A model that settles a state change lazily (on the next access) in place
  // of an event takes the change's place in the order of events here, where
  // it would have scheduled it; Reached tells whether an event at (t, mark)
  // would have run by now, as seen by the code executing now.
  std::uint64_t Mark() { return m_seq++; }
  // The order number the next entry, Retime or Mark takes: an entry that
  // took the one before it is the newest of all (a Retime to its own
  // instant would keep its place and its order).
  std::uint64_t NextMark() const { return m_seq; }
  bool Reached(Time t, std::uint64_t mark) const { return ReachedBy(t, mark, m_now, m_pos); }
  // Reached as seen by code that ran at (now, pos), Now() and Position() then.
  static bool ReachedBy(Time t, std::uint64_t mark, Time now, std::uint64_t pos) {
    return t < now || (t == now && mark < pos);
  }
  // The place of the code executing now among the events due now: with
  // Now(), what Reached compares with (a model that works out later what
  // happened now keeps both).
  std::uint64_t Position() const { return m_pos; }
  // Schedules fn at (t, mark), a place taken with Mark() before: the event
  // runs where one scheduled then would have (t >= Now()).
  template <class F>
  EventId AtMark(Time t, std::uint64_t mark, F&& fn, const EventKind& kind = EventKind::Other()) {
    Slot& slot = NewSlot();
    slot.action.Set(std::forward<F>(fn));
    slot.kind = kind.Id();
    return PushAt(t, mark, slot);
  }

  // Settlers: a model that works out a change lazily, from inputs that other
  // code may change later (a converter's input taken at its sampling instant
  // from the board's state), arms its settler while such a change is to
  // come. Code that changes those inputs calls Settle() first, and the
  // scheduler does when RunUntil returns (the host may change them next). A
  // settler does only what has been reached by then (Reached) and disarms
  // itself when nothing is left to do.
  using SettleFn = void (*)(void*);
  int AddSettler(SettleFn fn, void* arg);
  void RemoveSettler(int index);
  void Arm(int index) { m_armed |= 1u << index; }
  void Disarm(int index) { m_armed &= ~(1u << index); }
  void Settle() {
    if (m_armed) RunSettlers();
  }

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
  // WaitUntil(t) when nothing else is due before t (the time passes without
  // a switch): true then, false (nothing done) otherwise.
  bool PassTo(Time t);
  // PassTo(Now() + dt) (dt small enough not to wrap).
  bool PassFor(Time dt);
  // PassFor for a step of 32 bits (it adds in two instructions).
  bool PassShort(std::uint32_t dt);
  // WaitUntil(t) right after PassTo(t) or PassFor found an entry due first
  // (t >= Now()): the wait without trying to pass again.
  bool WaitQueued(Time t);
  // Marks the wait that the current context starts next as the passes of a
  // polling loop, pass long each, that see nothing new until an event runs
  // (the loop reads one register that only its model's events change). When
  // such a wait ends with no event run since it began, the loop would read
  // the same and wait again; the scheduler queues that next wait itself
  // instead of switching to the context. Ends with the wait (or Wake).
  // A pass is at most about a second (32 bits).
  void PollPasses(std::uint32_t pass);
  void EndPollPasses();
  // Where such a loop's wait ends: at the first of its passes (pass long,
  // from now) at or after next, the time of the next entry of the queue.
  static Time PollEnd(Time now, Time pass, Time next) {
    if (next != kNever && next > now + pass) return now + pass * DivFast(next - now + pass - 1, pass);
    return now + pass;
  }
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

  // Fingerprint of the trace: what the programs see and do. The kernels mix
  // in their task switches; while the trace is kept (KeepTrace), the
  // processors mix in the instant and vector of every interrupt handler
  // entry and the register layer the instant, register, value and direction
  // of every register access by code on a processor. How the models reach
  // those instants (their events, fibre switches) is not part of it.
  std::uint64_t TraceHash() const { return m_hash; }
  void MixTrace(std::uint64_t v) {
    m_hash = (m_hash ^ v) * 0x9E3779B97F4A7C15ULL;
    m_hash ^= m_hash >> 29;
  }
  // The instant now and one more word.
  void MixTraceNow(std::uint64_t v) {
    MixTrace(m_now);
    MixTrace(v);
  }
  // Whether the processors and the register layer mix their part in (for
  // every scheduler of the process; off by default: the register accesses
  // are the board's busiest path).
  static void KeepTrace(bool on);  // in the register layer, which swaps its entry points
  static bool KeepingTrace() { return s_keepTrace; }

  // The scheduler whose context is executing (for the platform layers), and
  // the processor of that context (nullptr for the host context).
  static Scheduler* Active() { return s_active; }
  static Cpu* ActiveCpu() { return s_activeCpu; }
  // Where that processor is kept (the register layer's address caches read it inline).
  static constexpr Cpu* const* ActiveCpuSlot() { return &s_activeCpu; }

 private:
  friend class Context;
  // The queue is a list of the scheduled slots sorted by time, then by the
  // order of scheduling, the next one at the head. It is short (a dozen
  // entries on the full board): an insertion walks from the head past the
  // entries due before it and moves nothing, a cancelled or retimed event
  // leaves it at once. A waiting context's resume is a slot of its own.
  // The list begins and ends in slots of their own (m_begin: its next is
  // the head; m_end: never due, kNever and the last order number), so no
  // link is ever null and a walk stops at the end without a test of its own.
  // (The links are apart: gcc would pack their two stores into one with
  // three moves more.)
  struct Slot {
    Action action;
    Slot* next = nullptr;       // the entry due after it (a free slot: the next free one)
    Context* resume = nullptr;  // the context whose wait ends here (nullptr: an event)
    Slot* prev = nullptr;       // the entry due before it (m_begin for the head)
    // The 64-bit members 8-aligned (the 32-bit host aligns them to 4): the
    // sanitizer build checks an access it knows aligned with half the code.
    alignas(8) Time t = 0;
    alignas(8) std::uint64_t seq = 0;
    std::uint32_t id = 0;  // low half of the EventId; 0 when free (a resume: 1 while queued)
    std::uint32_t kind = 0;
    std::uint32_t index = 0;  // the slot's number (high half of the EventId)
  };
  static bool Before(const Slot& a, const Slot& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; }
  // Slots live in blocks that never move, so an event's action runs from its
  // slot while the action schedules others. Their resume is always nullptr.
  static constexpr std::uint32_t kBlockBits = 6;
  Slot& SlotAt(std::uint32_t s) { return m_blocks[s >> kBlockBits][s & ((1u << kBlockBits) - 1)]; }
  // A free slot is taken inline; a new one (a new block) out of line.
  Slot& NewSlot() {
    if (Slot* s = m_free) [[likely]] {
      m_free = s->next;
      return *s;
    }
    return AddSlot();
  }
  [[gnu::noinline]] Slot& AddSlot();
  void FreeSlot(Slot& s) {
    s.id = 0;
    s.next = m_free;
    m_free = &s;
  }
  // The slot of a scheduled event's id (nullptr when the id has run or was cancelled).
  Slot* Scheduled(EventId id) {
    const std::uint32_t s = static_cast<std::uint32_t>(id >> 32);
    if (id == 0 || s >= m_slotCount) return nullptr;
    Slot& slot = SlotAt(s);
    return slot.id == static_cast<std::uint32_t>(id) ? &slot : nullptr;
  }
  // Inline where events are scheduled (the compiler decides where): a call
  // passes the slot on the stack and saves three registers, about a dozen
  // instructions beside the walk.
  EventId Push(Time t, Slot& slot);
  EventId PushAt(Time t, std::uint64_t seq, Slot& slot);
  void RunSettlers();
  void CheckNotPast(Time t) const {
    if (t < m_now) [[unlikely]]
      PastFault(t);
  }
  // An event in the past would run out of order: a fault of the caller (out
  // of line, so that scheduling needs no frame for the message).
  [[noreturn, gnu::cold, gnu::noinline]] void PastFault(Time t) const;
  // Puts a slot (its t and seq set) at its place in the queue.
  void Link(Slot* s);
  void Unlink(Slot* s);
  // Puts a waiting context's resume (its slot's t and seq set) into the queue.
  void QueueResume(Context* ctx);
  void CancelResume(Context* ctx);
  // Runs events until ctx's own resume event comes up (or ctx is switched back to).
  void LoopUntilResumed(Context* self);
  void Enter(Context* to);

  // The 64-bit members 8-aligned, as in Slot.
  alignas(8) Time m_now = 0;
  alignas(8) std::uint64_t m_seq = 0;
  // Place of the code executing now among the events due now: the order
  // number of the event running, or of the wait a context has come out of.
  alignas(8) std::uint64_t m_pos = 0;
  // The last event's id: odd, so that it never wraps to a free slot's 0.
  std::uint32_t m_nextId = 1;
  alignas(8) std::uint64_t m_eventsRun = 0, m_resumes = 0, m_switches = 0, m_pollsRequeued = 0;
  std::uint64_t m_hash = 1469598103934665603ULL;
  Slot m_begin;  // the list's start (m_begin.next: the next entry due, m_end when none is)
  Slot m_end;    // the list's end (m_end.prev: the last entry)
  std::vector<std::unique_ptr<Slot[]>> m_blocks;
  std::uint32_t m_slotCount = 0;
  Slot* m_free = nullptr;  // free slots, linked by next
  alignas(8) std::array<std::uint64_t, EventKind::kMax> m_kindRuns{};
  static constexpr int kMaxSettlers = 16;
  struct SettlerSlot {
    SettleFn fn = nullptr;
    void* arg = nullptr;
  };
  std::array<SettlerSlot, kMaxSettlers> m_settlers{};
  std::uint32_t m_armed = 0;
  std::unique_ptr<Context> m_host;
  Context* m_current = nullptr;
  // A context woken by an event while nothing else was due at the instant:
  // its resume is the next entry, held out of the queue; the event loop
  // takes it as soon as the event that woke it has run.
  Context* m_direct = nullptr;
  std::uint32_t m_contextCount = 0;
  static Scheduler* s_active;
  static Cpu* s_activeCpu;
  static bool s_keepTrace;
  // Makes this the active scheduler, executing m_current.
  void Activate();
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
  void SetCpu(Cpu* cpu);
  bool Waiting() const { return m_waiting; }
  std::uint32_t Index() const { return m_index; }

 private:
  friend class Scheduler;
  static void Trampoline(Context* self);
  void SwapTo(Context* to);

  Scheduler& m_sched;
  std::string m_name;
  Entry m_entry;
  // The fibre's stack: pages mapped on first touch, zero (none for the host).
  char* m_stack = nullptr;
  std::size_t m_stackBytes = 0;
  void* m_sp = nullptr;  // saved stack pointer while suspended
  Cpu* m_cpu = nullptr;
  // Its resume: where its wait ends (t, then the order of scheduling, seq),
  // an entry of the queue while it waits (id 1), but for a resume held out
  // of the queue (m_direct).
  Scheduler::Slot m_slot;
  bool m_waiting = false;  // suspended in WaitUntil
  bool m_wokenEarly = false;
  // A polling loop's wait (PollPasses): the pass length (0: not one) and
  // the count of events run when it began.
  std::uint32_t m_pollPass = 0;
  alignas(8) std::uint64_t m_pollEvents = 0;  // 8-aligned, as in Scheduler::Slot
  std::uint32_t m_index = 0;
  void* m_fakeStack = nullptr;
  const void* m_stackBottom = nullptr;
  std::size_t m_stackSize = 0;
};

inline Scheduler::EventId Scheduler::Push(Time t, Slot& slot) {
  CheckNotPast(t);
  m_nextId += 2;
  slot.id = m_nextId;
  slot.t = t;
  slot.seq = m_seq++;
  timeline::LinkNewest(&slot, t, &m_begin, &m_end);
  return (EventId(slot.index) << 32) | m_nextId;
}

inline void Scheduler::PollPasses(std::uint32_t pass) {
  m_current->m_pollPass = pass;
  m_current->m_pollEvents = m_eventsRun;
}

inline void Scheduler::EndPollPasses() { m_current->m_pollPass = 0; }

inline bool Scheduler::PassFor(Time dt) {
  const Time t = m_now + dt;
  if (m_begin.next->t <= t) return false;
  m_now = t;
  m_pos = m_seq;
  return true;
}

inline bool Scheduler::PassShort(std::uint32_t dt) {
  const Time t = m_now + dt;
  if (m_begin.next->t <= t) return false;
  m_now = t;
  m_pos = m_seq;
  return true;
}

inline bool Scheduler::PassTo(Time t) {
  if (t < m_now || m_begin.next->t <= t) return false;
  m_now = t;
  m_pos = m_seq;
  return true;
}

}  // namespace sim
