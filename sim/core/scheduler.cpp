#include "sim/core/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/core/cpu.h"
#include "sim/core/stack_pool.h"

#if defined(DRIVE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// A fibre switch saves the callee-saved registers on the current stack,
// stores the stack pointer and continues on the other stack. Unlike
// swapcontext it leaves the signal mask alone (no system call per switch).
// The FPU and SSE control words are the same in every fibre and are not saved.
#if !defined(__i386__)
// cppcheck-suppress preprocessorErrorDirective
#error "the fibre switch is written for the 32-bit x86 host build"
#endif
extern "C" void sim_fibre_switch(void** saveSp, void* loadSp);
asm(R"(
  .text
  .globl sim_fibre_switch
  .type sim_fibre_switch, @function
sim_fibre_switch:
  movl 4(%esp), %eax
  movl 8(%esp), %edx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, (%eax)
  movl %edx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size sim_fibre_switch, .-sim_fibre_switch
)");

namespace sim {

Scheduler* Scheduler::s_active = nullptr;
Cpu* Scheduler::s_activeCpu = nullptr;
bool Scheduler::s_keepTrace = false;

namespace {
#if defined(DRIVE_ASAN)
// Context that performed the last swap (read by the fibre that starts, for
// the sanitizer's stack bounds).
Context* g_switchFrom = nullptr;
#endif

std::vector<const EventKind*>& Kinds() {
  static std::vector<const EventKind*> kinds;
  return kinds;
}
}  // namespace

EventKind::EventKind(const char* name) : m_name(name), m_id(static_cast<std::uint32_t>(Kinds().size())) {
  if (m_id >= kMax) {
    std::fprintf(stderr, "sim: more than %u event kinds (%s)\n", unsigned(kMax), name);
    std::abort();
  }
  Kinds().push_back(this);
}

const std::vector<const EventKind*>& EventKind::All() {
  Other();
  return Kinds();
}

const EventKind& EventKind::Other() {
  static const EventKind other("other");
  return other;
}

Scheduler::Scheduler() {
  m_begin.next = &m_end;
  m_end.prev = &m_begin;
  m_end.t = kNever;
  m_end.seq = ~std::uint64_t(0);
  m_host = std::make_unique<Context>(*this, "host");
  m_current = m_host.get();
  Activate();
}

void Scheduler::Activate() {
  s_active = this;
  s_activeCpu = m_current->m_cpu;
}

Scheduler::~Scheduler() {
  // Events still queued (resumes hold no action).
  for (Slot* s = m_begin.next; s != &m_end; s = s->next) s->action.Drop();
  if (s_active == this) {
    s_active = nullptr;
    s_activeCpu = nullptr;
  }
}

std::size_t Scheduler::QueueLength() const {
  std::size_t n = 0;
  for (const Slot* s = m_begin.next; s != &m_end; s = s->next) ++n;
  return n;
}

namespace {
using timeline::IsNever;
using timeline::LinkAfter;
using timeline::LinkBefore;
using timeline::LinkNewest;

// PollEnd in 32 bits where the next entry is near (always on the board; a
// pass beyond 2^31 below the distance makes it far, and so does kNever).
inline Time NearPollEnd(Time now, std::uint32_t pass, Time next) {
  const Time ahead = next - now;
  if (ahead <= pass) return now + pass;
  if ((ahead >> 31) != 0) return Scheduler::PollEnd(now, pass, next);
  const std::uint32_t n = std::uint32_t(ahead) + pass - 1;
  return now + Time((n / pass) * pass);  // at most n: no wrap
}
}  // namespace

// An entry with an older order number (a wait's end) compares it too.
void Scheduler::Link(Slot* s) {
  if (s->seq + 1 == m_seq) return LinkNewest(s, s->t, &m_begin, &m_end);
  LinkAfter(s, &m_begin, [s](const Slot* p) { return Before(*p, *s); });
}

void Scheduler::Unlink(Slot* s) {
  s->prev->next = s->next;
  s->next->prev = s->prev;
}

void Scheduler::PastFault(Time t) const {
  std::fprintf(stderr, "sim: event scheduled at %.9f s, before the time now (%.9f s)\n", ToSeconds(t),
               ToSeconds(m_now));
  std::abort();
}

Scheduler::Slot& Scheduler::AddSlot() {
  if ((m_slotCount & ((1u << kBlockBits) - 1)) == 0) m_blocks.push_back(std::make_unique<Slot[]>(1u << kBlockBits));
  Slot& s = SlotAt(m_slotCount);
  s.index = m_slotCount++;
  return s;
}

Scheduler::EventId Scheduler::PushAt(Time t, std::uint64_t seq, Slot& slot) {
  CheckNotPast(t);
  // An event placed before a resume held out of the queue: the resume goes
  // into the queue, where the order decides.
  if (m_direct && t == m_now && seq < m_direct->m_slot.seq) [[unlikely]] {
    QueueResume(m_direct);
    m_direct = nullptr;
  }
  m_nextId += 2;
  slot.id = m_nextId;
  slot.t = t;
  slot.seq = seq;
  Link(&slot);
  return (EventId(slot.index) << 32) | m_nextId;
}

int Scheduler::AddSettler(SettleFn fn, void* arg) {
  for (int i = 0; i < kMaxSettlers; ++i) {
    if (m_settlers[i].fn) continue;
    m_settlers[i] = {fn, arg};
    return i;
  }
  std::fprintf(stderr, "sim: more than %d settlers\n", kMaxSettlers);
  std::abort();
}

void Scheduler::RemoveSettler(int index) {
  Disarm(index);
  m_settlers[index] = {};
}

void Scheduler::RunSettlers() {
  // A settler may disarm itself (or arm another) while it runs.
  for (std::uint32_t w = m_armed; w; w &= w - 1) {
    const SettlerSlot& st = m_settlers[__builtin_ctz(w)];
    st.fn(st.arg);
  }
}

void Scheduler::Cancel(EventId id) {
  Slot* slot = Scheduled(id);
  if (!slot) return;
  slot->action.Release();
  Unlink(slot);
  FreeSlot(*slot);
}

bool Scheduler::Retime(EventId id, Time t) {
  Slot* s = Scheduled(id);
  if (!s) return false;
  CheckNotPast(t);
  // It takes the newest order number: it comes after every entry due at t,
  // before every later one. Where its neighbours already stand so, it keeps
  // its place in the list (m_begin is due at 0).
  s->seq = m_seq++;
  if (s->prev->t <= t) {
    Slot* const next = s->next;
    if (t < next->t) {
      s->t = t;
      return true;
    }
    // Later: every entry up to its next one is due by t (the end is not:
    // t is kNever then), so the walk starts after that one.
    Unlink(s);
    s->t = t;
    if (IsNever(t)) [[unlikely]]
      LinkBefore(s, &m_end);
    else
      LinkAfter(s, next, [t](const Slot* p) { return p->t <= t; });
    return true;
  }
  Unlink(s);
  s->t = t;
  LinkNewest(s, t, &m_begin, &m_end);
  return true;
}

void Scheduler::QueueResume(Context* ctx) {
  Slot& slot = ctx->m_slot;
  slot.id = 1;
  Link(&slot);
}

void Scheduler::CancelResume(Context* ctx) {
  if (m_direct == ctx) m_direct = nullptr;
  if (!ctx->m_slot.id) return;
  Unlink(&ctx->m_slot);
  ctx->m_slot.id = 0;
}

void Scheduler::Enter(Context* to) {
  Context* from = m_current;
  m_current = to;
  s_active = this;
  s_activeCpu = to->m_cpu;
  ++m_switches;
  from->SwapTo(to);
  // Back in `from`: whoever switched to us has set m_current already.
}

// The waiting context runs the events due before its own resume (queued
// in its slot) itself, until its resume comes up or another context's
// resume comes first: it hands over to that one then, and comes back when
// whoever runs the loop then takes its resume from the queue.
void Scheduler::LoopUntilResumed(Context* self) {
  // A context's resume taken from the queue (inline: a call would save and
  // restore the loop's registers at every switch): true when we have
  // switched to it and are back, false when its polling loop's next wait
  // was queued instead.
  const auto resumes = [this](Slot& slot) {
    Context* resume = slot.resume;
    if (resume->m_pollPass && resume->m_pollEvents == m_eventsRun && !resume->m_wokenEarly && resume->m_cpu &&
        resume->m_cpu->KeepsPolling(resume)) {
      // A polling loop's pass ends with nothing changed since its wait
      // began: it would read the same and wait for its next passes, as
      // far as the next entry due (our own resume among them). Queue that
      // wait here, with the order number its own wait would take: with
      // the newest order number, its time alone places it.
      const Time t = NearPollEnd(m_now, resume->m_pollPass, NextDue());
      slot.id = 1;
      slot.t = t;
      slot.seq = m_seq++;
      LinkNewest(&slot, t, &m_begin, &m_end);
      ++m_pollsRequeued;
      return false;
    }
    ++m_resumes;
    Enter(resume);
    return true;  // someone took our resume from the queue and switched back to us
  };
  // Our own resume is queued: the head is never the end here.
  for (;;) {
    Slot& slot = *m_begin.next;
    const Time t = slot.t;
    const std::uint64_t seq = slot.seq;
    m_begin.next = slot.next;
    slot.next->prev = &m_begin;
    m_now = t;
    if (Context* resume = slot.resume) {
      slot.id = 0;
      if (resume == self || resumes(slot)) return;
      continue;
    }
    ++m_kindRuns[slot.kind];
    // The action runs from its slot and is gone with its call; the slot is
    // free again after it (its id is void at once: cancelling or retiming it
    // from its own action does nothing, as for an event that has run).
    slot.id = 0;
    ++m_eventsRun;
    m_pos = seq;
    slot.action.Call();
    slot.next = m_free;
    m_free = &slot;
    // The event woke a context whose resume is due next (Wake).
    if (Context* d = m_direct) [[unlikely]] {
      m_direct = nullptr;
      if (d == self) return;
      ++m_resumes;
      Enter(d);
      return;  // someone took our resume from the queue and switched back to us
    }
  }
}

bool Scheduler::WaitUntil(Time t) {
  // (A wait that passes leaves m_wokenEarly alone: it is read only while
  // the context waits, and WaitQueued clears it.)
  if (t < m_now) t = m_now;
  // Nothing else happens before t: let the time pass without a switch.
  if (PassTo(t)) return false;
  return WaitQueued(t);
}

bool Scheduler::WaitQueued(Time t) {
  Context* self = m_current;
  self->m_wokenEarly = false;
  self->m_waiting = true;
  Slot& mine = self->m_slot;
  mine.id = 1;
  mine.t = t;
  mine.seq = m_seq++;
  LinkNewest(&mine, t, &m_begin, &m_end);
  LoopUntilResumed(self);
  self->m_waiting = false;
  // Where it came out: its resume's place (Wake may have moved it).
  m_pos = mine.seq;
  return self->m_wokenEarly;
}

void Scheduler::Wake(Context* ctx) {
  if (!ctx || !ctx->m_waiting || ctx->m_wokenEarly) return;
  ctx->m_wokenEarly = true;
  ctx->m_pollPass = 0;
  Slot& slot = ctx->m_slot;
  const bool queued = slot.id != 0;
  if (queued) {
    Unlink(&slot);
    slot.id = 0;
  }
  // Its wait ends now, after what is already due now.
  slot.t = m_now;
  slot.seq = m_seq++;
  if (queued) {
    // Woken by an event (the current context waits: it runs the event loop)
    // with nothing else due now: its resume is the next entry, whatever the
    // event schedules after this. The loop takes it without the queue.
    // (Nothing queued is due before now: the head is due now or later.)
    if (!m_direct && m_current->m_waiting && m_now < m_begin.next->t) {
      m_direct = ctx;
      return;
    }
    QueueResume(ctx);
  }
}

void Scheduler::SwitchTo(Context* ctx) {
  if (ctx == m_current) return;
  if (m_current->m_waiting) {
    std::fprintf(stderr, "sim: SwitchTo(%s) from an event callback\n", ctx->Name().c_str());
    std::abort();
  }
  Enter(ctx);
}

void Scheduler::Start(Context* ctx, Time t) {
  CancelResume(ctx);
  ctx->m_slot.t = t < m_now ? m_now : t;
  ctx->m_slot.seq = m_seq++;
  QueueResume(ctx);
}

void Scheduler::RunUntil(Time t) {
  if (m_current != m_host.get()) {
    std::fprintf(stderr, "sim: RunUntil called from %s\n", m_current->Name().c_str());
    std::abort();
  }
  Activate();
  WaitUntil(t);
  // The host may change the models' inputs next.
  Settle();
}

// ---------------------------------------------------------------------------

Context::Context(Scheduler& s, std::string name) : m_sched(s), m_name(std::move(name)) {
  m_index = m_sched.m_contextCount++;
  m_slot.resume = this;
}

Context::Context(Scheduler& s, std::string name, Entry entry, std::size_t stackBytes)
    : m_sched(s), m_name(std::move(name)), m_entry(std::move(entry)), m_stackBytes(stackBytes) {
  m_index = m_sched.m_contextCount++;
  m_slot.resume = this;
  // From the pool of stacks: it reads zero like a freshly mapped one.
  m_stack = AcquireStack(m_stackBytes);
  m_stackBottom = m_stack;
  m_stackSize = m_stackBytes;
  // The first switch to the fibre pops four registers and returns into the
  // trampoline as if it had been called with this context as its argument
  // (the argument's slot 16-byte aligned, as the ABI wants at a call).
  auto top = (reinterpret_cast<std::uintptr_t>(m_stack) + m_stackBytes) & ~std::uintptr_t(15);
  auto* sp = reinterpret_cast<void**>(top);
  *--sp = nullptr;  // padding above the argument
  *--sp = nullptr;
  *--sp = nullptr;
  *--sp = this;     // argument (16-byte aligned slot)
  *--sp = nullptr;  // return address of the trampoline (it never returns)
  *--sp = reinterpret_cast<void*>(&Context::Trampoline);
  for (int i = 0; i < 4; ++i) *--sp = nullptr;  // ebp, ebx, esi, edi
  m_sp = sp;
}

// A context that goes while its resume is queued (a processor destroyed
// before its scheduler) leaves the queue.
// Its stack goes with it: frames that never returned leave their red zones
// marked, which are cleared first (the stack goes back to the pool for another context).
Context::~Context() {
  m_sched.CancelResume(this);
  if (m_stack == nullptr) return;
#if defined(DRIVE_ASAN)
  __asan_unpoison_memory_region(m_stack, m_stackBytes);
#endif
  ReleaseStack(m_stack, m_stackBytes);
}

void Context::SetCpu(Cpu* cpu) {
  m_cpu = cpu;
  if (Scheduler::s_active == &m_sched && m_sched.m_current == this) Scheduler::s_activeCpu = cpu;
}

void Context::Trampoline(Context* self) {
#if defined(DRIVE_ASAN)
  const void* oldBottom = nullptr;
  std::size_t oldSize = 0;
  __sanitizer_finish_switch_fiber(nullptr, &oldBottom, &oldSize);
  if (g_switchFrom && !g_switchFrom->m_stackBottom) {
    g_switchFrom->m_stackBottom = oldBottom;
    g_switchFrom->m_stackSize = oldSize;
  }
#endif
  self->m_entry();
  std::fprintf(stderr, "sim: context %s returned\n", self->m_name.c_str());
  std::abort();
}

void Context::SwapTo(Context* to) {
#if defined(DRIVE_ASAN)
  g_switchFrom = this;
  __sanitizer_start_switch_fiber(&m_fakeStack, to->m_stackBottom, to->m_stackSize);
#endif
  sim_fibre_switch(&m_sp, to->m_sp);
#if defined(DRIVE_ASAN)
  const void* oldBottom = nullptr;
  std::size_t oldSize = 0;
  __sanitizer_finish_switch_fiber(m_fakeStack, &oldBottom, &oldSize);
  if (g_switchFrom && !g_switchFrom->m_stackBottom) {
    g_switchFrom->m_stackBottom = oldBottom;
    g_switchFrom->m_stackSize = oldSize;
  }
#endif
}

}  // namespace sim
