/*
 * Runs the tasks, signals, packet queues and configured peripherals of an rX kernel in the
 * simulator, each task on its own scheduler context. Enter turns the calling context into the idle
 * one, makes the static tasks and the tick, then loops in IdleBody. A call that must wait records
 * its reason in the Task and goes through BlockCurrent; SetSignal, Send or the tick task ends the
 * wait with MakeReady, which also stores the wait's result. Schedule picks who runs next. The
 * ready and yielded masks repeat flags kept in the tasks, so both must change together.
 */
#include "sim/netx/rcx_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/netx51/regs.h"
#include "sim/netx/gpio.h"
#include "sim/netx/secmem.h"
#include "sim/netx/usbio.h"

namespace sim {

namespace {
const EventKind kKernelTick("rcx kernel tick");
}

// A task's state, including what it is blocked on. The wait fields (blocked, timed, wakeTick, sig,
// queue, packetOut) are filled in before BlockCurrent and count only while the task is not ready.
struct RcxKernel::Task {
  std::string name;
  UNS32 prio = 0, token = 0;
  RX_TASK_ENTRY entry = nullptr;
  void* param = nullptr;
  Context* ctx = nullptr;
  bool ready = false;
  bool yielded = false;
  Blocked blocked = Blocked::None;
  bool timed = false;
  UNS32 wakeTick = 0;
  RX_RESULT result = RX_OK;
  Signal* sig = nullptr;
  Queue* queue = nullptr;
  // Where Send stores a packet handed straight to this waiting task.
  void** packetOut = nullptr;
  // Stamp taken each time the task becomes ready; the smaller one has been ready longer. A
  // pre-empted task keeps its stamp and so its place among its equals.
  std::uint64_t seq = 0;
  std::uint64_t runs = 0;
  // Run time owed since the task last resumed from a block, paid at its next service call.
  Time costDue = 0;
  bool internal = false;
  std::uint64_t bit = 0;        // its bit in the kernel's task masks (0: beyond them)
  std::uint32_t rankBit = 0;    // its bit in m_readyRanks
  std::uint32_t prioRanks = 0;  // the bits of the tasks of its priority
};
struct RcxKernel::Signal {
  std::string name;
  bool set = false;
  std::uint64_t waiters = 0;  // the tasks waiting for it
};
struct RcxKernel::Queue {
  std::string name;
  std::deque<void*> items;
  UNS32 depth = 0;
  std::uint64_t waiters = 0;  // the tasks waiting for a packet
};
struct RcxKernel::Timer {
  const RX_HWTIMER_SET_T* cfg;
};
struct RcxKernel::Interrupt {
  const RX_INTERRUPT_SET_T* cfg;
  RX_INT_HANDLER fn = nullptr;
  void* param = nullptr;
};
struct RcxKernel::Gpio {
  const RX_GPIO_SET_T* cfg;
};

RcxKernel::RcxKernel(NetxCpu& cpu, NetxGpio& gpio) : m_cpu(cpu), m_gpio(gpio), m_arena(new char[kArenaBytes]) {
  m_cpu.kernel = this;
}

RcxKernel::~RcxKernel() {
  // The pending tick event calls back into this object, so it must not outlive it.
  if (m_tickEvent) m_cpu.Sched().Cancel(m_tickEvent);
  if (m_cpu.kernel == this) m_cpu.kernel = nullptr;
}

UNS32 RcxKernel::ClockTicksPerUs() const {
  // Whole ticks only: a rate of 100,000,000 gives 100, which is also the value used without a
  // parameter block or with a rate of 0.
  return m_param && m_param->ulCpuClkRate ? m_param->ulCpuClkRate / 1'000'000u : 100u;
}

void RcxKernel::ServiceEntry() {
  if (onService) onService();
  m_cpu.Poll();
  if (m_current && m_current->costDue && !InInterrupt()) {
    Time c = m_current->costDue;
    // Cleared before time advances, so that a service call made meanwhile does not charge the same
    // cost again.
    m_current->costDue = 0;
    m_cpu.Advance(c);
  }
}

// The tasks of a mask, in the order they were made.
template <class F>
void RcxKernel::ForTasks(std::uint64_t mask, F&& f) const {
  // With more than 64 tasks some have no bit, so the mask is ignored and every task is visited.
  // Callbacks must therefore check the task's own state and not rely on the mask.
  if (m_manyTasks) {
    for (auto& t : m_tasks) f(t.get());
    return;
  }
  while (mask) {
    const auto lo = static_cast<std::uint32_t>(mask);
    // The lowest set bit, found in 32-bit halves. With only bit 35 set, lo is 0 and the upper half
    // is 8, giving 32 + 3 = 35, the task's index in m_tasks.
    const int i = lo ? __builtin_ctz(lo) : 32 + __builtin_ctz(static_cast<std::uint32_t>(mask >> 32));
    mask &= mask - 1;
    f(m_tasks[static_cast<std::size_t>(i)].get());
  }
}

RcxKernel::Task* RcxKernel::Best() const {
  // There are no ranks while there are no tasks or more than 32.
  if (m_byRank.empty()) return BestOfAll();
  // Tasks that have not yielded first; of those the first ready in priority
  // order, and of ready tasks of one priority the longest ready.
  std::uint32_t ready = m_readyRanks & ~m_yieldedRanks;
  if (!ready) ready = m_readyRanks;
  if (!ready) return nullptr;
  Task* best = m_byRank[static_cast<std::size_t>(__builtin_ctz(ready))];
  // The lowest rank gives the priority, the stamp settles ties. With priorities 3, 3, 5 at ranks 0
  // to 2 and all ready, best starts at rank 0 and tied is 0b010, so only rank 1 is compared; the
  // task of priority 5 is not looked at.
  for (std::uint32_t tied = ready & best->prioRanks & ~best->rankBit; tied; tied &= tied - 1) {
    Task* t = m_byRank[static_cast<std::size_t>(__builtin_ctz(tied))];
    if (t->seq < best->seq) best = t;
  }
  return best;
}

// The same order as Best, worked out from the tasks' own fields when there are no rank masks.
RcxKernel::Task* RcxKernel::BestOfAll() const {
  Task* best = nullptr;
  ForTasks(m_readyMask, [&best](Task* x) {
    if (!x->ready) return;
    if (!best) {
      best = x;
      return;
    }
    // Tasks that have not yielded first, then by priority, then the longest ready.
    if (x->yielded != best->yielded ? x->yielded < best->yielded
                                    : (x->prio != best->prio ? x->prio < best->prio : x->seq < best->seq))
      best = x;
  });
  return best;
}

void RcxKernel::Schedule() {
  // Nothing is lost by returning here: UnlockScheduler and the return from an interrupt call
  // Schedule again.
  if (m_lock || InInterrupt()) return;
  Task* b = Best();
  if (!b || b == m_current) return;
  // A current task that is still ready gives way only under the test below, so equals do not take
  // turns by themselves. With no current task (idle) the best one simply starts.
  if (m_current && m_current->ready) {
    // Only a strictly more urgent task (or any task over a yielding one) pre-empts.
    bool beats = (b->yielded < m_current->yielded) || (b->yielded == m_current->yielded && b->prio < m_current->prio);
    if (!beats) return;
  }
  // All bookkeeping comes before SwitchTo, because the other task runs inside that call and it
  // returns only once this context is resumed.
  m_current = b;
  ++m_switches;
  ++b->runs;
  m_cpu.SetRunning(b->ctx);
  m_cpu.Sched().MixTrace(0x7A5C000000000000ULL | b->prio);
  m_cpu.Sched().SwitchTo(b->ctx);
}

// Takes the current task off the processor until MakeReady and a later switch bring it back. The
// caller must have set the reason and any deadline first; without them nothing would wake the
// task.
void RcxKernel::BlockCurrent() {
  Task* self = m_current;
  // The flag and both masks are cleared before Best is asked, or the task could pick itself again.
  self->ready = false;
  m_readyMask &= ~self->bit;
  m_readyRanks &= ~self->rankBit;
  Task* b = Best();
  m_current = b;
  // With no task ready m_current becomes null and the idle context goes on in IdleBody, letting
  // time pass.
  Context* to = b ? b->ctx : m_idle;
  if (b) ++b->runs;
  ++m_switches;
  m_cpu.SetRunning(to);
  m_cpu.Sched().SwitchTo(to);
  // Readied and switched back to.
  // Tests set step costs; the board has none (no lookup then).
  if (taskStepCost.empty()) return;
  auto it = taskStepCost.find(self->prio);
  if (it != taskStepCost.end()) self->costDue = it->second;
}

// Ends any wait and puts the task behind the ready ones of its priority. It does not switch, so it
// can be used from an interrupt handler or in the middle of the tick's loop; callers that want a
// switch call Schedule afterwards.
void RcxKernel::MakeReady(Task* t, RX_RESULT result) {
  // Done while sig and queue still name the object waited for; they are cleared below.
  if (t->sig) t->sig->waiters &= ~t->bit;
  if (t->queue) t->queue->waiters &= ~t->bit;
  m_readyMask |= t->bit;
  m_readyRanks |= t->rankBit;
  t->ready = true;
  t->blocked = Blocked::None;
  t->timed = false;
  t->result = result;
  t->sig = nullptr;
  t->queue = nullptr;
  t->seq = ++m_seq;
}

void RcxKernel::UnlockScheduler() {
  // Locks nest, and only the last unlock schedules. An unlock without a lock leaves the count at
  // 0.
  if (m_lock > 0) --m_lock;
  if (!m_lock) Schedule();
}

UNS32 RcxKernel::CurrentPriority() const { return m_current ? m_current->prio : 0; }

RX_RESULT RcxKernel::CreateTask(const char* name, RX_TASK_ENTRY entry, void* param, UNS32 prio, UNS32 token,
                                RX_HANDLE* ph) {
  if (!entry) return RX_KERNEL_INVALID_PARAMETER;
  auto t = std::make_unique<Task>();
  t->name = name ? name : "";
  t->prio = prio;
  t->token = token;
  t->entry = entry;
  t->param = param;
  Task* raw = t.get();
  // The context keeps the raw pointer, which stays valid when the unique_ptr moves into m_tasks.
  t->ctx = m_cpu.NewContext(t->name, [this, raw] {
    raw->entry(raw->param);
    // A task that returns ends: it never runs again.
    raw->blocked = Blocked::Sleep;
    // The task's timed flag is false here, so the tick passes it over and no deadline wakes it.
    BlockCurrent();
    m_cpu.Park();
  });
  // The masks hold the first 64 tasks; beyond them every task is looked at.
  if (m_tasks.size() < 64)
    raw->bit = std::uint64_t{1} << m_tasks.size();
  else
    m_manyTasks = true;
  MakeReady(raw, RX_OK);
  m_tasks.push_back(std::move(t));
  // Every new task can shift the ranks of the others, so all rank bits are worked out again from
  // the tasks' flags, including the ready state just set.
  Rank();
  // Stored before Schedule, since the new task may pre-empt the caller at once.
  if (ph) *ph = raw;
  // Before the start tasks are only made ready; the first switch comes from IdleBody.
  if (m_started) Schedule();
  return RX_OK;
}

// Gives each task a bit in priority order. Priorities 7, 3, 7 in order of creation get bits 1, 0
// and 2, and both tasks of priority 7 get prioRanks 0b110.
void RcxKernel::Rank() {
  m_byRank.clear();
  m_readyRanks = m_yieldedRanks = 0;
  // The rank masks have 32 bits. Beyond that all rank bits are 0, which makes the mask updates
  // elsewhere do nothing, and the empty m_byRank sends Best to BestOfAll.
  if (m_tasks.size() > 32) {
    for (auto& t : m_tasks) t->rankBit = t->prioRanks = 0;
    return;
  }
  for (auto& t : m_tasks) m_byRank.push_back(t.get());
  std::stable_sort(m_byRank.begin(), m_byRank.end(), [](const Task* a, const Task* b) { return a->prio < b->prio; });
  for (std::size_t r = 0; r < m_byRank.size(); ++r) {
    Task* t = m_byRank[r];
    t->rankBit = 1u << r;
    if (t->ready) m_readyRanks |= t->rankBit;
    if (t->yielded) m_yieldedRanks |= t->rankBit;
  }
  for (Task* t : m_byRank) {
    t->prioRanks = 0;
    for (const Task* u : m_byRank)
      if (u->prio == t->prio) t->prioRanks |= u->rankBit;
  }
}

RX_RESULT RcxKernel::CreateTaskFromHost(const char* name, RX_TASK_ENTRY entry, void* param, UNS32 prio) {
  const bool boStarted = m_started;
  m_started = false;  // no switch now: the host is not a task
  const RX_RESULT r = CreateTask(name, entry, param, prio, 0, nullptr);
  m_started = boStarted;
  return r;
}

RX_RESULT RcxKernel::Sleep(UNS32 ticks) {
  if (!m_current || InInterrupt()) return RX_KERNEL_INVALID_PARAMETER;
  Task* self = m_current;
  if (ticks == 0) {
    // Every other ready task, of any priority, runs before the caller goes on.
    self->yielded = true;
    // Schedule now lets even a less urgent task take over, as Best and the pre-emption test both
    // put yielding tasks last.
    m_yieldedRanks |= self->rankBit;
    bool others = false;
    ForTasks(m_readyMask, [&](Task* t) {
      if (t->ready && t != self) others = true;
    });
    if (others) {
      Schedule();
    } else {
      // Nothing else is ready: the caller would spin until an interrupt
      // readies something; let that time pass.
      m_cpu.Advance(Ms(1));
    }
    self->yielded = false;
    // The rank bit is read afresh: a task made in the meantime may have moved this one to another
    // rank.
    m_yieldedRanks &= ~self->rankBit;
    return RX_OK;
  }
  self->blocked = Blocked::Sleep;
  self->timed = true;
  // The wait ends at the given number of ticks from now, wherever in the current period the call
  // falls. Sleep(1) therefore lasts at most about one period, not at least one.
  self->wakeTick = m_ticks + ticks;
  BlockCurrent();
  return RX_OK;
}

RX_RESULT RcxKernel::DelayUntil(UNS32 tick) {
  if (!m_current) return RX_KERNEL_INVALID_PARAMETER;
  // The signed difference keeps working when the tick count wraps: at 0xFFFFFFF0 a target of 0x10
  // is 32 ticks ahead. A target now or in the past returns at once and so never becomes the
  // yielding Sleep(0).
  if (std::int32_t(tick - m_ticks) <= 0) return RX_OK;
  return Sleep(tick - m_ticks);
}

RX_RESULT RcxKernel::CreateSignal(const char* name, RX_HANDLE* ph) {
  if (!ph) return RX_KERNEL_INVALID_PARAMETER;
  // The handle is the Signal's own address, which stays valid while the vector grows.
  m_signals.push_back(std::make_unique<Signal>());
  m_signals.back()->name = name ? name : "";
  *ph = m_signals.back().get();
  return RX_OK;
}

RX_RESULT RcxKernel::WaitSignal(RX_HANDLE h, UNS32 timeout) {
  auto* s = static_cast<Signal*>(h);
  if (!s || !m_current) return RX_KERNEL_INVALID_PARAMETER;
  if (s->set) {
    // Taking the signal clears it, so one SetSignal lets one wait through.
    s->set = false;
    return RX_OK;
  }
  Task* self = m_current;
  self->blocked = Blocked::Signal;
  self->sig = s;
  s->waiters |= self->bit;
  // A timeout of 0 still blocks, until the next tick gives RX_KERNEL_TIMEOUT. With RX_INFINITE the
  // wake tick below is not looked at.
  self->timed = timeout != RX_INFINITE;
  self->wakeTick = m_ticks + timeout;
  BlockCurrent();
  return self->result;
}

// Wakes one waiter, the most urgent, and of equals the one created first. The signal then stays
// unset, as the wake has used it up. With no waiter it is remembered, and setting it several times
// counts once.
RX_RESULT RcxKernel::SetSignal(RX_HANDLE h) {
  auto* s = static_cast<Signal*>(h);
  if (!s) return RX_KERNEL_INVALID_PARAMETER;
  Task* waiter = nullptr;
  ForTasks(s->waiters, [&](Task* t) {
    if (t->blocked == Blocked::Signal && t->sig == s && (!waiter || t->prio < waiter->prio)) waiter = t;
  });
  if (waiter) {
    MakeReady(waiter, RX_OK);
    Schedule();
  } else {
    s->set = true;
  }
  return RX_OK;
}

RX_RESULT RcxKernel::Allocate(void** pp, UNS32 size) {
  if (!pp) return RX_KERNEL_INVALID_PARAMETER;
  // Rounded up to a multiple of 8, so every block starts at such an offset: 13 bytes take 16.
  std::size_t n = (size + 7u) & ~7u;
  if (m_arenaUsed + n > kArenaBytes) return RX_KERNEL_NO_MEMORY;
  *pp = m_arena.get() + m_arenaUsed;
  std::memset(*pp, 0, n);
  m_arenaUsed += n;
  return RX_OK;
}

// The block's address serves as the queue's handle and the packets are kept in a deque, so neither
// the block nor the buffer is written. Creating a queue on the same block again replaces the
// earlier one.
RX_RESULT RcxKernel::CreateQueue(const char* name, void* block, void* buffer, UNS32 depth) {
  (void)buffer;
  if (!block || depth == 0) return RX_KERNEL_INVALID_PARAMETER;
  auto q = std::make_unique<Queue>();
  q->name = name ? name : "";
  q->depth = depth;
  m_queues[block] = std::move(q);
  return RX_OK;
}

RX_RESULT RcxKernel::Send(RX_HANDLE h, void* packet) {
  auto it = m_queues.find(h);
  if (it == m_queues.end()) return RX_KERNEL_INVALID_PARAMETER;
  Queue* q = it->second.get();
  Task* waiter = nullptr;
  ForTasks(q->waiters, [&](Task* t) {
    if (t->blocked == Blocked::Queue && t->queue == q && (!waiter || t->prio < waiter->prio)) waiter = t;
  });
  // A task waits only while the queue is empty, so handing the packet over directly overtakes
  // none. It is stored before Schedule, as the waiter may return from Wait during that call.
  if (waiter) {
    *waiter->packetOut = packet;
    MakeReady(waiter, RX_OK);
    Schedule();
    return RX_OK;
  }
  // A full queue is reported at once; the sender never blocks.
  if (q->items.size() >= q->depth) return RX_QUE_FULL;
  q->items.push_back(packet);
  return RX_OK;
}

RX_RESULT RcxKernel::Wait(RX_HANDLE h, void** pp, UNS32 timeout) {
  auto it = m_queues.find(h);
  if (it == m_queues.end() || !pp || !m_current) return RX_KERNEL_INVALID_PARAMETER;
  Queue* q = it->second.get();
  if (!q->items.empty()) {
    *pp = q->items.front();
    q->items.pop_front();
    return RX_OK;
  }
  Task* self = m_current;
  self->blocked = Blocked::Queue;
  self->queue = q;
  q->waiters |= self->bit;
  self->packetOut = pp;
  self->timed = timeout != RX_INFINITE;
  self->wakeTick = m_ticks + timeout;
  BlockCurrent();
  // RX_OK when Send has filled in the packet, RX_KERNEL_TIMEOUT when the tick ended the wait; in
  // that case the caller's pointer is left as it was.
  return self->result;
}

// Removes the packet just as Wait does, but never blocks and needs no current task.
RX_RESULT RcxKernel::Peek(RX_HANDLE h, void** pp) {
  auto it = m_queues.find(h);
  if (it == m_queues.end() || !pp) return RX_KERNEL_INVALID_PARAMETER;
  Queue* q = it->second.get();
  if (q->items.empty()) return RX_QUE_EMPTY;
  *pp = q->items.front();
  q->items.pop_front();
  return RX_OK;
}

UNS32 RcxKernel::Count(RX_HANDLE h) {
  auto it = m_queues.find(h);
  return it == m_queues.end() ? 0 : UNS32(it->second->items.size());
}

// ---- configured peripherals ----

RX_RESULT RcxKernel::IdentifyTimer(const char* name, RX_HANDLE* ph) {
  // The configuration tables arrive with Enter, so names cannot be resolved before it.
  if (!m_param || !name || !ph) return RX_KERNEL_INVALID_PARAMETER;
  for (UNS32 i = 0; i < m_param->tPeripherals.ulTimers; ++i) {
    const RX_HWTIMER_SET_T* c = &m_param->tPeripherals.ptTimers[i];
    if (std::strcmp(c->szTimerName, name) == 0) {
      m_timers.push_back(std::make_unique<Timer>(Timer{c}));
      *ph = m_timers.back().get();
      return RX_OK;
    }
  }
  return RX_KERNEL_NOT_FOUND;
}

namespace {
using GpioRegs = netx51::NX51_GPIO_AREA_T;
constexpr RegArray kGpioCtrl = SIM_REG_ARRAY(GpioRegs, aulGpio_counter_ctrl);
constexpr RegArray kGpioMax = SIM_REG_ARRAY(GpioRegs, aulGpio_counter_max);
}  // namespace

RX_RESULT RcxKernel::InitTimer(RX_HANDLE h) {
  auto* t = static_cast<Timer*>(h);
  if (!t) return RX_KERNEL_INVALID_PARAMETER;
  // Timers 2 to 6 are the GPIO block's counters 0 to 4. Other numbers are accepted and left alone.
  if (t->cfg->ulTimerNum < 2 || t->cfg->ulTimerNum > 6) return RX_OK;  // the system timer is the kernel's
  std::uint32_t k = t->cfg->ulTimerNum - 2;
  // Written without the run bit, so the counter stands still while its period is set; StartTimer
  // sets it going.
  m_gpio.Write(kGpioCtrl.At(k), t->cfg->fInterrupt ? netx51::GPIO_COUNTER_CTRL_IRQ_EN : 0);
  // One less than the period in ticks, as the value 0 counts too: 1000 us at 100 ticks per us
  // gives 99,999.
  m_gpio.Write(kGpioMax.At(k), t->cfg->ulPeriodUs * ClockTicksPerUs() - 1);
  return RX_OK;
}

RX_RESULT RcxKernel::StartTimer(RX_HANDLE h, bool run) {
  auto* t = static_cast<Timer*>(h);
  if (!t) return RX_KERNEL_INVALID_PARAMETER;
  if (t->cfg->ulTimerNum < 2 || t->cfg->ulTimerNum > 6) return RX_OK;
  std::uint32_t k = t->cfg->ulTimerNum - 2;
  // Read first so that the interrupt enable set by InitTimer survives starting and stopping.
  std::uint32_t ctrl = m_gpio.Read(kGpioCtrl.At(k));
  m_gpio.Write(kGpioCtrl.At(k), run ? (ctrl | netx51::GPIO_COUNTER_CTRL_RUN) : (ctrl & ~netx51::GPIO_COUNTER_CTRL_RUN));
  return RX_OK;
}

RX_RESULT RcxKernel::ReleaseTimerInterrupt(RX_HANDLE h) {
  auto* t = static_cast<Timer*>(h);
  if (!t) return RX_KERNEL_INVALID_PARAMETER;
  if (t->cfg->ulTimerNum < 2 || t->cfg->ulTimerNum > 6) return RX_OK;
  // Names this counter alone: timer 4 is counter 2, so the value written is 1 << 2 = 4.
  m_gpio.Write(SIM_REG(GpioRegs, ulGpio_irq_raw), 1u << (t->cfg->ulTimerNum - 2));
  return RX_OK;
}

RX_RESULT RcxKernel::IdentifyInterrupt(const char* name, RX_HANDLE* ph) {
  if (!m_param || !name || !ph) return RX_KERNEL_INVALID_PARAMETER;
  for (UNS32 i = 0; i < m_param->tPeripherals.ulInterrupts; ++i) {
    const RX_INTERRUPT_SET_T* c = &m_param->tPeripherals.ptInterrupts[i];
    if (std::strcmp(c->szInterruptName, name) == 0) {
      m_ints.push_back(std::make_unique<Interrupt>(Interrupt{c}));
      *ph = m_ints.back().get();
      return RX_OK;
    }
  }
  return RX_KERNEL_NOT_FOUND;
}

RX_RESULT RcxKernel::InitInterrupt(RX_HANDLE h, RX_INT_HANDLER fn, void* param) {
  auto* in = static_cast<Interrupt*>(h);
  if (!in || !fn) return RX_KERNEL_INVALID_PARAMETER;
  in->fn = fn;
  in->param = param;
  m_cpu.SetLineHandler(
      int(in->cfg->ulInterruptNum), [in] { in->fn(in, in->param); }, int(in->cfg->ulPriority));
  return RX_OK;
}

RX_RESULT RcxKernel::EnableInterrupt(RX_HANDLE h, bool on) {
  auto* in = static_cast<Interrupt*>(h);
  if (!in) return RX_KERNEL_INVALID_PARAMETER;
  m_cpu.EnableLine(int(in->cfg->ulInterruptNum), on);
  return RX_OK;
}

RX_RESULT RcxKernel::IdentifyGpio(const char* name, RX_HANDLE* ph) {
  if (!m_param || !name || !ph) return RX_KERNEL_INVALID_PARAMETER;
  const RX_DRIVER_PERIPHERALS_T& d = m_param->tDriverPeripherals;
  for (UNS32 i = 0; i < d.ulGpios; ++i) {
    if (std::strcmp(d.ptGpios[i].szGpioName, name) == 0) {
      m_gpios.push_back(std::make_unique<Gpio>(Gpio{&d.ptGpios[i]}));
      *ph = m_gpios.back().get();
      return RX_OK;
    }
  }
  return RX_KERNEL_NOT_FOUND;
}

RX_RESULT RcxKernel::InitGpio(RX_HANDLE h) {
  auto* g = static_cast<Gpio*>(h);
  if (!g) return RX_KERNEL_INVALID_PARAMETER;
  const RX_GPIO_SET_T* c = g->cfg;
  std::uint32_t mode = netx51::GPIO_CFG_MODE_INPUT;
  switch (c->eMode) {
    case RX_GPIO_IN: mode = netx51::GPIO_CFG_MODE_INPUT; break;
    case RX_GPIO_OUT: mode = netx51::GPIO_CFG_MODE_OUTPUT; break;
    case RX_GPIO_IN_CAPTURE: mode = netx51::GPIO_CFG_MODE_CAPTURE_RISE; break;
    case RX_GPIO_OUT_PWM: mode = netx51::GPIO_CFG_MODE_PWM; break;
  }
  std::uint32_t cfg =
      mode | (c->ulCounter << netx51::GPIO_CFG_COUNTER_SHIFT) | (c->fInvert ? netx51::GPIO_CFG_INVERT : 0);
  // The threshold goes in before the mode, so the line does not enter PWM mode with an old one.
  if (c->eMode == RX_GPIO_OUT_PWM) m_gpio.Write(SIM_REG_ARRAY(GpioRegs, aulGpio_tc).At(c->ulGpioNum), c->ulThreshold);
  m_gpio.Write(SIM_REG_ARRAY(GpioRegs, aulGpio_cfg).At(c->ulGpioNum), cfg);
  return RX_OK;
}

RX_RESULT RcxKernel::UrtIdentify(const char* name, RX_HANDLE* ph) {
  if (!m_param || !name || !ph) return RX_KERNEL_INVALID_PARAMETER;
  const RX_DRIVER_PERIPHERALS_T& d = m_param->tDriverPeripherals;
  for (UNS32 i = 0; i < d.ulUarts; ++i) {
    if (std::strcmp(d.ptUarts[i].szUartName, name) == 0) {
      // The handle is the table entry itself. It is noted here so that the other UART calls can
      // recognise it before using it as one.
      m_uarts.push_back(&d.ptUarts[i]);
      *ph = const_cast<RX_UART_SET_T*>(&d.ptUarts[i]);
      return RX_OK;
    }
  }
  return RX_KERNEL_NOT_FOUND;
}

namespace {
bool KnownUart(const std::vector<const RX_UART_SET_T*>& v, RX_HANDLE h) {
  for (auto* u : v)
    if (u == h) return true;
  return false;
}
}  // namespace

RX_RESULT RcxKernel::UrtInit(RX_HANDLE h) {
  if (!KnownUart(m_uarts, h) || !usbio) return RX_KERNEL_INVALID_PARAMETER;
  usbio->Configure(static_cast<const RX_UART_SET_T*>(h)->ulBaudRate);
  return RX_OK;
}

RX_RESULT RcxKernel::UrtEnable(RX_HANDLE h, bool on) {
  if (!KnownUart(m_uarts, h) || !usbio) return RX_KERNEL_INVALID_PARAMETER;
  usbio->Enable(on);
  return RX_OK;
}

RX_RESULT RcxKernel::UrtReceiver(RX_HANDLE h, bool on) {
  if (!KnownUart(m_uarts, h) || !usbio) return RX_KERNEL_INVALID_PARAMETER;
  usbio->EnableReceiver(on);
  return RX_OK;
}

RX_RESULT RcxKernel::UrtRecv(RX_HANDLE h, void* data, UNS32 size, UNS32* received) {
  if (!KnownUart(m_uarts, h) || !usbio || !data || !received) return RX_KERNEL_INVALID_PARAMETER;
  std::size_t n = 0;
  const bool ok = usbio->Receive(static_cast<std::uint8_t*>(data), size, &n);
  *received = UNS32(n);
  // The count is stored on an error too, so the caller can see what arrived before it.
  return ok ? RX_OK : RX_UART_RX_ERROR;
}

RX_RESULT RcxKernel::UrtSend(RX_HANDLE h, const void* data, UNS32 size, UNS32* sent) {
  if (!KnownUart(m_uarts, h) || !usbio || !data || !sent) return RX_KERNEL_INVALID_PARAMETER;
  *sent = UNS32(usbio->Send(static_cast<const std::uint8_t*>(data), size));
  // A short send is reported with the number of bytes taken; sending the rest is up to the caller.
  return *sent == size ? RX_OK : RX_UART_TX_INCOMPLETE;
}

RX_RESULT RcxKernel::UrtReset(RX_HANDLE h) {
  if (!KnownUart(m_uarts, h) || !usbio) return RX_KERNEL_INVALID_PARAMETER;
  usbio->ResetPort();
  return RX_OK;
}

// The size must match the area exactly. A simulated access failure comes after the argument
// checks, copies nothing and is not counted as a read.
RX_RESULT RcxKernel::SecGetRawArea(UNS32 area, void* data, UNS32 size) {
  if (m_param && !m_param->tDriverPeripherals.fSecurityMemory) return RX_KERNEL_NOT_INITIALIZED;
  if (!secmem || !data || size != RX_SEC_AREA_BYTES) return RX_KERNEL_INVALID_PARAMETER;
  std::uint8_t* raw = secmem->Area(area);
  if (!raw) return RX_KERNEL_INVALID_PARAMETER;
  if (secmem->failAccess) return RX_SEC_ACCESS_FAILED;
  std::memcpy(data, raw, size);
  ++secmem->reads;
  return RX_OK;
}

RX_RESULT RcxKernel::SecSetRawArea(UNS32 area, const void* data, UNS32 size) {
  if (m_param && !m_param->tDriverPeripherals.fSecurityMemory) return RX_KERNEL_NOT_INITIALIZED;
  if (!secmem || !data || size != RX_SEC_AREA_BYTES) return RX_KERNEL_INVALID_PARAMETER;
  std::uint8_t* raw = secmem->Area(area);
  if (!raw) return RX_KERNEL_INVALID_PARAMETER;
  if (secmem->failAccess) return RX_SEC_ACCESS_FAILED;
  std::memcpy(raw, data, size);
  ++secmem->writes;
  return RX_OK;
}

RX_RESULT RcxKernel::IdentifyVolume(const char* name, RX_HANDLE* ph) {
  // Every failure, null arguments included, is reported as not found.
  if (!name || !ph || !volumePresent || std::strcmp(name, "SYSVOLUME") != 0) return RX_KERNEL_NOT_FOUND;
  *ph = &m_volume;
  return RX_OK;
}

RX_RESULT RcxKernel::MountVolume(RX_HANDLE h) {
  if (h != &m_volume) return RX_KERNEL_INVALID_PARAMETER;
  return volumeFormatted ? RX_OK : RX_VOL_NOT_FORMATTED;
}

RX_RESULT RcxKernel::FormatVolume(RX_HANDLE h) {
  if (h != &m_volume) return RX_KERNEL_INVALID_PARAMETER;
  // Only the flag changes; the files in volumeFiles stay as they are.
  volumeFormatted = true;
  return RX_OK;
}

RX_RESULT RcxKernel::ReadFile(RX_HANDLE h, const char* name, void* data, UNS32 size, UNS32* read) {
  if (h != &m_volume || !name || !read || (!data && size)) return RX_KERNEL_INVALID_PARAMETER;
  *read = 0;
  if (!volumeFormatted) return RX_VOL_NOT_FORMATTED;
  if (!volumeFiles) return RX_KERNEL_NOT_FOUND;
  const auto it = volumeFiles->find(name);
  if (it == volumeFiles->end()) return RX_KERNEL_NOT_FOUND;
  // A longer file is cut to the buffer and still gives RX_OK: with 100 bytes in the file and room
  // for 64, read is 64.
  const std::size_t n = std::min<std::size_t>(size, it->second.size());
  if (n) std::memcpy(data, it->second.data(), n);
  *read = UNS32(n);
  return RX_OK;
}

UNS32 RcxKernel::RaiseException(UNS32 number, UNS32 pc) {
  // With no vector set for the number the result is 0, which a vector may also return.
  if (number >= 8 || !exceptionVectors[number]) return 0;
  RX_EXCEPTION_RECORD_T rec{pc, number};
  return exceptionVectors[number](number, &rec);
}

// ---- start, tick and idle ----

void RcxKernel::StartSystemTimer() {
  // Defaults of a 1000 us period and tick priority 6, used unless the configuration has a timer
  // numbered 0 or a SYSTIMER interrupt in task mode.
  UNS32 periodUs = 1000;
  int line = int(netx51::NX51_IRQ_SYSTIMER);
  for (UNS32 i = 0; m_param && i < m_param->tPeripherals.ulTimers; ++i)
    if (m_param->tPeripherals.ptTimers[i].ulTimerNum == 0) periodUs = m_param->tPeripherals.ptTimers[i].ulPeriodUs;
  UNS32 tickPrio = 6;
  for (UNS32 i = 0; m_param && i < m_param->tPeripherals.ulInterrupts; ++i) {
    const RX_INTERRUPT_SET_T& c = m_param->tPeripherals.ptInterrupts[i];
    if (std::strcmp(c.szInterruptName, "SYSTIMER") == 0) {
      line = int(c.ulInterruptNum);
      if (c.eMode == RX_INT_MODE_TASK) tickPrio = c.ulTaskPriority;
    }
  }
  // The tick runs in task mode: the interrupt only readies the tick task.
  RX_HANDLE h = nullptr;
  CreateTask(
      "rX tick", [](void* p) { static_cast<RcxKernel*>(p)->TickTaskBody(); }, this, tickPrio, tickPrio, &h);
  m_tickTask = static_cast<Task*>(h);
  m_tickTask->internal = true;
  m_cpu.SetLineHandler(
      line,
      [this] {
        m_cpu.SetLineLevel(m_tickLine, false);  // the tick timer's request is acknowledged
        // A flag and not a count: requests that come before the tick task gets to them make one
        // tick. It is set even if the task is not waiting, which then finds it on its next round.
        m_tickPending = true;
        // Only the tick task blocks with this reason. The switch to it follows on the return from
        // the interrupt.
        if (m_tickTask->blocked == Blocked::Yield) MakeReady(m_tickTask, RX_OK);
      },
      0);
  m_cpu.EnableLine(line, true);
  m_tickLine = line;
  m_tickPeriod = Us(periodUs);
  m_tickEvent = m_cpu.Sched().After(
      m_tickPeriod, [this] { SystemTimerFire(); }, kKernelTick);
}

void RcxKernel::SystemTimerFire() {
  // Lowered first, so that raising it is a new edge even if the last request is still standing.
  m_cpu.SetLineLevel(m_tickLine, false);
  m_cpu.SetLineLevel(m_tickLine, true);
  m_tickEvent = m_cpu.Sched().After(
      m_tickPeriod, [this] { SystemTimerFire(); }, kKernelTick);
}

void RcxKernel::TickTaskBody() {
  for (;;) {
    // Checked before blocking, so a request that came while the last tick was handled is taken at
    // once.
    if (!m_tickPending) {
      m_current->blocked = Blocked::Yield;
      BlockCurrent();
    }
    // Cleared before the work, or a request arriving during the loop below would be wiped out.
    m_tickPending = false;
    ++m_ticks;
    for (auto& t : m_tasks) {
      if (!t->timed || t->ready || t->blocked == Blocked::None) continue;
      // The signed difference survives a wrap: a sleep of 10 begun at 0xFFFFFFFB ends at 5. At
      // 0xFFFFFFFF the difference is -6 and the task sleeps on; at 5 it is 0 and the task wakes.
      if (std::int32_t(m_ticks - t->wakeTick) >= 0)
        MakeReady(t.get(), t->blocked == Blocked::Sleep ? RX_OK : RX_KERNEL_TIMEOUT);
    }
  }
}

// Does not return: the caller's context becomes the idle loop. Both callbacks run with no current
// task, so calls that would block are refused there with RX_KERNEL_INVALID_PARAMETER.
void RcxKernel::Enter(const RX_ENTERKERNEL_PARAM_T* param) {
  // Set before the early callback, so that names can already be looked up in it.
  m_param = param;
  m_idle = m_cpu.Sched().Current();
  m_cpu.SetRunning(m_idle);
  if (param->pfnEarlyCallback) param->pfnEarlyCallback();
  for (UNS32 i = 0; i < param->ulStaticTasks; ++i) {
    const RX_STATIC_TASK_T& t = param->ptStaticTasks[i];
    CreateTask(t.szTaskName, t.fnTask, t.pvInput, t.ulPriority, t.ulToken, nullptr);
  }
  StartSystemTimer();
  if (param->pfnCallBack) param->pfnCallBack();
  // Interrupt handlers only ready tasks; this hook makes the switch once the core is back in task
  // code.
  m_cpu.onReturnToTask = [this] { Schedule(); };
  m_started = true;
  IdleBody();
}

void RcxKernel::IdleBody() {
  for (;;) {
    // Comes back when no task is ready, at once or after the last one has blocked. Time then has
    // to advance, or no tick or interrupt would ever ready a task.
    Schedule();
    m_cpu.Advance(Ms(1));
  }
}

std::vector<std::string> RcxKernel::TaskNames() const {
  std::vector<std::string> v;
  for (auto& t : m_tasks) v.push_back(t->name);
  return v;
}

// Of several tasks with one name the first created is found.
RcxKernel::Task* RcxKernel::FindTask(const std::string& name) const {
  for (auto& t : m_tasks)
    if (t->name == name) return t.get();
  return nullptr;
}

std::uint64_t RcxKernel::TaskRuns(const std::string& name) const {
  Task* t = FindTask(name);
  // Counts the switches to the task, not the time it ran; an unknown name gives 0, like a task
  // that has not run yet.
  return t ? t->runs : 0;
}

}  // namespace sim
