#include "sim/core/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if defined(DRIVE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// A fibre switch saves the callee-saved registers on the current stack,
// stores the stack pointer and continues on the other stack. Unlike
// swapcontext it leaves the signal mask alone (no system call per switch).
// The FPU and SSE control words are the same in every fibre and are not saved.
#if !defined(__i386__)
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

namespace {
// Context that performed the last swap (read by the fibre that starts).
Context* g_switchFrom = nullptr;
}  // namespace

Scheduler::Scheduler() {
  m_host = std::make_unique<Context>(*this, "host");
  m_current = m_host.get();
  s_active = this;
}

Scheduler::~Scheduler() {
  if (s_active == this) s_active = nullptr;
}

void Scheduler::MixTrace(std::uint64_t v) {
  // FNV-1a over the 8 bytes of v.
  for (int i = 0; i < 8; ++i) {
    m_hash ^= (v >> (8 * i)) & 0xFF;
    m_hash *= 1099511628211ULL;
  }
}

std::uint32_t Scheduler::NewSlot() {
  if (!m_free.empty()) {
    std::uint32_t s = m_free.back();
    m_free.pop_back();
    return s;
  }
  m_slots.emplace_back();
  return static_cast<std::uint32_t>(m_slots.size() - 1);
}

void Scheduler::Push(Time t, std::uint32_t slot) {
  if (t < m_now) t = m_now;
  m_heap.push_back(Entry{t, m_seq++, slot});
  std::push_heap(m_heap.begin(), m_heap.end(), Later);
}

Scheduler::EventId Scheduler::At(Time t, std::function<void()> fn) {
  std::uint32_t s = NewSlot();
  Slot& slot = m_slots[s];
  slot.fn = std::move(fn);
  slot.resume = nullptr;
  slot.id = (std::uint64_t(s) << 32) | (m_nextId++ & 0xFFFFFFFFULL);
  Push(t, s);
  return slot.id;
}

void Scheduler::Cancel(EventId id) {
  std::uint32_t s = static_cast<std::uint32_t>(id >> 32);
  if (s < m_slots.size() && m_slots[s].id == id) {
    m_slots[s].id = 0;
    m_slots[s].fn = nullptr;
  }
}

void Scheduler::ScheduleResume(Context* ctx, Time t) {
  std::uint32_t s = NewSlot();
  Slot& slot = m_slots[s];
  slot.fn = nullptr;
  slot.resume = ctx;
  slot.gen = ctx->m_gen;
  slot.id = (std::uint64_t(s) << 32) | (m_nextId++ & 0xFFFFFFFFULL);
  Push(t, s);
}

void Scheduler::Enter(Context* to) {
  Context* from = m_current;
  m_current = to;
  s_active = this;
  from->SwapTo(to);
  // Back in `from`: whoever switched to us has set m_current already.
}

void Scheduler::LoopUntilResumed(Context* self) {
  for (;;) {
    if (m_heap.empty()) {
      std::fprintf(stderr, "sim: event queue empty while %s waits\n", self->Name().c_str());
      std::abort();
    }
    std::pop_heap(m_heap.begin(), m_heap.end(), Later);
    Entry e = m_heap.back();
    m_heap.pop_back();
    Slot& slot = m_slots[e.slot];
    if (slot.id == 0) {
      m_free.push_back(e.slot);
      continue;
    }
    Context* resume = slot.resume;
    std::uint64_t gen = slot.gen;
    std::function<void()> fn = std::move(slot.fn);
    slot.id = 0;
    slot.resume = nullptr;
    m_free.push_back(e.slot);
    m_now = e.t;
    if (resume) {
      if (gen != resume->m_gen) continue;  // superseded by a later wake or wait
      MixTrace(e.t ^ (std::uint64_t(resume->m_index) << 56));
      if (resume == self) return;
      Enter(resume);
      return;  // someone popped our resume event and switched back to us
    }
    ++m_eventsRun;
    MixTrace(e.t);
    fn();
  }
}

bool Scheduler::WaitUntil(Time t) {
  Context* self = m_current;
  ++self->m_gen;
  self->m_wokenEarly = false;
  if (t < m_now) t = m_now;
  // Nothing else happens before t: let the time pass without a switch.
  if (m_heap.empty() || m_heap.front().t > t) {
    m_now = t;
    ++self->m_gen;
    return false;
  }
  self->m_waiting = true;
  ScheduleResume(self, t);
  LoopUntilResumed(self);
  self->m_waiting = false;
  ++self->m_gen;
  return self->m_wokenEarly;
}

void Scheduler::Wake(Context* ctx) {
  if (!ctx || !ctx->m_waiting || ctx->m_wokenEarly) return;
  ++ctx->m_gen;
  ctx->m_wokenEarly = true;
  ScheduleResume(ctx, m_now);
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
  ++ctx->m_gen;
  ScheduleResume(ctx, t);
}

void Scheduler::RunUntil(Time t) {
  if (m_current != m_host.get()) {
    std::fprintf(stderr, "sim: RunUntil called from %s\n", m_current->Name().c_str());
    std::abort();
  }
  s_active = this;
  WaitUntil(t);
}

// ---------------------------------------------------------------------------

Context::Context(Scheduler& s, std::string name) : m_sched(s), m_name(std::move(name)) {
  m_index = m_sched.m_contextCount++;
}

Context::Context(Scheduler& s, std::string name, Entry entry, std::size_t stackBytes)
    : m_sched(s), m_name(std::move(name)), m_entry(std::move(entry)), m_stack(stackBytes) {
  m_index = m_sched.m_contextCount++;
  m_stackBottom = m_stack.data();
  m_stackSize = m_stack.size();
  // The first switch to the fibre pops four registers and returns into the
  // trampoline as if it had been called with this context as its argument
  // (the argument's slot 16-byte aligned, as the ABI wants at a call).
  auto top = (reinterpret_cast<std::uintptr_t>(m_stack.data()) + m_stack.size()) & ~std::uintptr_t(15);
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

Context::~Context() = default;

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
  g_switchFrom = this;
#if defined(DRIVE_ASAN)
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
