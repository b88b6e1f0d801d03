// Processor models: interrupt order, handler costs, the wait hook, resets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netx51/asic.h"
#include "platform/netx51/regs.h"
#include "platform/rcx/rX.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/demo/m4/demo_m4.h"

namespace sim {
namespace {

using namespace stm32f4;

// ---- Cortex-M4 -------------------------------------------------------------

struct M4Fixture {
  static inline std::vector<std::string> log;
  static inline volatile bool flag = false;
  static inline Time flagSeenAt = 0;
  static inline Scheduler* sched = nullptr;
};

void TestTim3Handler() {
  TIM3()->SR = ~TIM_SR_UIF;
  M4Fixture::flag = true;
  M4Fixture::log.push_back("tim3");
}

void BusyLoopReset() {
  TIM3()->ARR = 8399;  // 100 µs at 84 MHz
  TIM3()->DIER = TIM_DIER_UIE;
  NvicEnable(TIM3_IRQn);
  TIM3()->CR1 = TIM_CR1_CEN;
  while (!M4Fixture::flag) Platform_WaitHook();
  M4Fixture::flagSeenAt = M4Fixture::sched->Now();
  for (;;) Platform_LoopPass();
}

TEST(CortexM4, BusyLoopWithWaitHookEndsWhenTheInterruptSetsItsFlag) {
  Scheduler s;
  M4Fixture::sched = &s;
  M4Fixture::flag = false;
  M4Fixture::log.clear();
  Stm32Chip chip(s, "none");
  std::array<CortexM4::Handler, 98> table{};
  table[1] = BusyLoopReset;
  table[16 + TIM3_IRQn] = TestTim3Handler;
  chip.PowerOn(table.data());
  s.RunFor(Us(300));
  ASSERT_TRUE(M4Fixture::flag);
  // The update comes after 8400 ticks of 84 MHz; the loop notices within a pass of the hook.
  EXPECT_GE(M4Fixture::flagSeenAt, Us(100));
  EXPECT_LE(M4Fixture::flagSeenAt, Us(100) + Us(1));
}

// Lines in each of the NVIC's three words (6, 40, 70), pended, enabled and
// cleared in turn: each is taken when it is pending, enabled and above the
// running priority, whichever words the others stand in. Of two lines of one
// priority the lower goes first, whichever was pended first.
void WordsLog(const char* what) { M4Fixture::log.push_back(what); }
void WordsIrq6() { WordsLog("6"); }
void WordsIrq70() { WordsLog("70"); }
void WordsIrq40() {
  WordsLog("40 in");
  CortexM4* cpu = CurrentCortexM4();
  cpu->SetPending(70);  // above 40: taken at once
  cpu->Poll();
  WordsLog("40 out");
}
void WordsReset() {
  CortexM4* cpu = CurrentCortexM4();
  cpu->SetPriority(6, 0x30);
  cpu->SetPriority(40, 0x20);
  cpu->SetPriority(70, 0x10);
  cpu->SetPrimask(true);
  for (int irq : {6, 40, 70}) {
    cpu->Enable(irq, true);
    cpu->SetPending(irq);
  }
  cpu->Enable(40, false);
  cpu->ClearPending(6);
  cpu->SetPrimask(false);
  cpu->Poll();
  WordsLog("unmasked");
  cpu->Enable(40, true);
  cpu->SetPending(6);
  cpu->Poll();
  cpu->SetPriority(6, 0x20);
  cpu->SetPrimask(true);
  cpu->SetPending(40);
  cpu->SetPending(6);
  cpu->SetPrimask(false);
  cpu->Poll();
  WordsLog("end");
  for (;;) Platform_LoopPass();
}

TEST(CortexM4, LinesInEveryWordAreTakenByPriorityAsTheirBitsChange) {
  Scheduler s;
  M4Fixture::log.clear();
  Stm32Chip chip(s, "none");
  std::array<CortexM4::Handler, 98> table{};
  table[1] = WordsReset;
  table[16 + 6] = WordsIrq6;
  table[16 + 40] = WordsIrq40;
  table[16 + 70] = WordsIrq70;
  chip.PowerOn(table.data());
  s.RunFor(Us(10));
  EXPECT_EQ(M4Fixture::log, (std::vector<std::string>{"70", "unmasked", "40 in", "70", "40 out", "6", "6", "40 in",
                                                      "70", "40 out", "end"}));
}

TEST(CortexM4, InjectedHandlerCostMakesTheHandlerSeeItsOwnOverrun) {
  BoardConfig cfg;
  cfg.demo = true;
  Board b(cfg);
  b.PowerOn();
  b.RunFor(Ms(1));
  EXPECT_EQ(demo_m4::stCounters.ulOverruns, 0u);
  // 70 µs in a handler of a 62.5 µs interrupt: the flag is set again after the body.
  b.stm->cpu.SetHandlerCost(TIM3_IRQn, Us(70));
  b.RunFor(Ms(1));
  EXPECT_GT(demo_m4::stCounters.ulOverruns, 0u);
}

TEST(CortexM4, PreemptionFollowsPriorityAndTailChains) {
  BoardConfig cfg;
  cfg.demo = true;
  Board b(cfg);
  b.PowerOn();
  b.RunFor(Ms(1) + Us(10));
  // TIM3 (priority 1) pends EXTI1 (2), which pends EXTI3 (4); none is lost.
  EXPECT_EQ(demo_m4::stCounters.ulFast, 16u);
  EXPECT_EQ(demo_m4::stCounters.ulMid, 8u);
  EXPECT_EQ(demo_m4::stCounters.ulSlow, 1u);
}

TEST(CortexM4, ChipResetRestoresGlobalsButNotTheKeptArea) {
  BoardConfig cfg;
  cfg.demo = true;
  Board b(cfg);
  demo_m4::stKept = {0x1234, 0};  // seeded kept area
  b.PowerOn();
  b.RunFor(Ms(2));
  EXPECT_GT(demo_m4::stCounters.ulFast, 30u);
  EXPECT_EQ(demo_m4::stKept.ulResets, 1u);
  b.stm->RequestReset();
  b.RunFor(Us(100));
  EXPECT_LE(demo_m4::stCounters.ulFast, 2u);  // counting again from power-on values
  EXPECT_EQ(demo_m4::stKept.ulResets, 2u);
  EXPECT_EQ(demo_m4::stKept.ulMarker, 0x1234u);
  EXPECT_EQ(b.stm->cpu.resets, 2u);
}

// Each power-on abandons the programs' contexts (the netX's boot and tasks,
// the M4's main context); their stacks go, so that a board powered on again
// and again holds no more than one made once.
TEST(Cpu, PowerOnsReleaseTheContextsOfTheProgramsBefore) {
  BoardConfig cfg;
  cfg.demo = true;
  Board b(cfg);
  std::vector<std::size_t> netx, m4;
  for (int i = 0; i < 4; ++i) {
    b.PowerOn();
    b.RunFor(Ms(5));
    netx.push_back(b.netx->cpu.Contexts());
    m4.push_back(b.stm->cpu.Contexts());
  }
  EXPECT_GT(netx[0], 1u);  // the boot context and the tasks
  EXPECT_EQ(netx[3], netx[0]);
  EXPECT_EQ(m4[3], m4[0]);
  // Resets while the program runs release the contexts before them as well
  // (the one that ran the reset goes at the next).
  for (int i = 0; i < 3; ++i) {
    b.stm->RequestReset();
    b.RunFor(Ms(1));
    EXPECT_LE(b.stm->cpu.Contexts(), m4[0] + 1);
  }
  EXPECT_EQ(b.stm->cpu.resets, 7u);
}

// ---- netX and rcX ----------------------------------------------------------

struct NetxLog {
  static inline std::vector<std::string> log;
  static inline RX_HANDLE queue = nullptr;
  static inline RX_RESULT fullAnswer = 0;
};
alignas(4) static UNS08 abQueueBlock[RX_QUEUE_SIZE];
static void* apvQueueBuffer[2];

void HighTask(void*) {
  void* p = nullptr;
  for (;;) {
    rX_QueWaitForPacket(NetxLog::queue, &p, RX_INFINITE);
    NetxLog::log.push_back("high got " + std::to_string(reinterpret_cast<UNS32>(p)));
  }
}

void LowTask(void*) {
  rX_SysSleepTask(1);
  NetxLog::log.push_back("low posts");
  rX_QueSendPacket(NetxLog::queue, reinterpret_cast<void*>(1), 0xFFFFFFFF);
  NetxLog::log.push_back("low continues");
  // With the scheduler locked the high task takes packet 2 but cannot run:
  // packets 3 and 4 fill the queue of depth 2 and packet 5 is refused.
  rX_SysLockScheduler();
  rX_QueSendPacket(NetxLog::queue, reinterpret_cast<void*>(2), 0xFFFFFFFF);
  rX_QueSendPacket(NetxLog::queue, reinterpret_cast<void*>(3), 0xFFFFFFFF);
  rX_QueSendPacket(NetxLog::queue, reinterpret_cast<void*>(4), 0xFFFFFFFF);
  NetxLog::fullAnswer = rX_QueSendPacket(NetxLog::queue, reinterpret_cast<void*>(5), 0xFFFFFFFF);
  NetxLog::log.push_back("low unlocks");
  rX_SysUnlockScheduler();
  NetxLog::log.push_back("low done");
  for (;;) rX_SysSleepTask(100);
}

const RX_STATIC_TASK_T atTestTasks[] = {
    {"High", 10, 10, nullptr, 4096, HighTask, nullptr},
    {"Low", 20, 20, nullptr, 4096, LowTask, nullptr},
};
const RX_ENTERKERNEL_PARAM_T tTestKernel = {
    100'000'000, {1, 350}, atTestTasks, 2, {nullptr, 0, nullptr, 0}, {nullptr, 0, nullptr, 0, 0}, nullptr,
    nullptr,     0,        0,           0};

void QueueCallback() { rX_QueCreateQueue("Q", abQueueBlock, apvQueueBuffer, 2); }

TEST(Rcx, PostToAMoreUrgentWaitingTaskSwitchesAtOnceAndAFullQueueAnswers0x907) {
  Scheduler s;
  NetxChip chip(s, "none");
  NetxLog::log.clear();
  NetxLog::queue = abQueueBlock;
  RX_ENTERKERNEL_PARAM_T param = tTestKernel;
  param.pfnCallBack = QueueCallback;
  chip.PowerOn([&param] { rX_SysEnterKernelExt(&param); });
  s.RunFor(Ms(5));
  std::vector<std::string> want = {"low posts",  "high got 1", "low continues", "low unlocks",
                                   "high got 2", "high got 3", "high got 4",    "low done"};
  EXPECT_EQ(NetxLog::log, want);
  EXPECT_EQ(NetxLog::fullAnswer, RX_QUE_FULL);
}

// Two tasks wait for one signal, made after some idle tasks: each set readies
// the more urgent waiter, which runs at once. The kernel keeps its tasks in
// priority order up to 32 and in masks up to 64; past them it looks at every
// task.
struct SigLog {
  static inline std::vector<std::string> log;
  static inline RX_HANDLE sig = nullptr;
};
void SigWaiter(void* name) {
  rX_SigWaitForSignal(SigLog::sig, RX_INFINITE);
  SigLog::log.push_back(static_cast<const char*>(name));
  for (;;) rX_SysSleepTask(100);
}
void SigSetter(void*) {
  rX_SysSleepTask(1);
  for (int i = 0; i < 2; ++i) {
    rX_SigSetSignal(SigLog::sig);
    SigLog::log.push_back("set");
  }
  for (;;) rX_SysSleepTask(100);
}
void IdleTask(void*) {
  for (;;) rX_SysSleepTask(100);
}
void SignalCallback() { rX_SigCreateSignal("S", &SigLog::sig, 0); }

TEST(Rcx, ASignalReadiesItsMostUrgentWaiterFirstAmongFewOrManyTasks) {
  for (UNS32 idle : {1u, 40u, 70u}) {
    SCOPED_TRACE(idle);
    std::vector<RX_STATIC_TASK_T> tasks(idle, RX_STATIC_TASK_T{"Idle", 40, 40, nullptr, 4096, IdleTask, nullptr});
    static char later[] = "later", urgent[] = "urgent";
    tasks.push_back({"Later", 6, 6, nullptr, 4096, SigWaiter, later});
    tasks.push_back({"Urgent", 5, 5, nullptr, 4096, SigWaiter, urgent});
    tasks.push_back({"Setter", 30, 30, nullptr, 4096, SigSetter, nullptr});
    Scheduler s;
    NetxChip chip(s, "none");
    SigLog::log.clear();
    RX_ENTERKERNEL_PARAM_T param = tTestKernel;
    param.ptStaticTasks = tasks.data();
    param.ulStaticTasks = static_cast<UNS32>(tasks.size());
    param.pfnCallBack = SignalCallback;
    chip.PowerOn([&param] { rX_SysEnterKernelExt(&param); });
    s.RunFor(Ms(5));
    EXPECT_EQ(SigLog::log, (std::vector<std::string>{"urgent", "set", "later", "set"}));
  }
}

// Two tasks of one priority, the first made readied last: the longest ready
// runs first. The urgent task that readied them yields (a sleep of 0 ticks):
// both run before it goes on.
struct TieLog {
  static inline std::vector<std::string> log;
  static inline RX_HANDLE first = nullptr, second = nullptr;
};
void TieWaiter(void* name) {
  rX_SigWaitForSignal(std::strcmp(static_cast<const char*>(name), "first") == 0 ? TieLog::first : TieLog::second,
                      RX_INFINITE);
  TieLog::log.push_back(static_cast<const char*>(name));
  for (;;) rX_SysSleepTask(100);
}
void TieSetter(void*) {
  rX_SysSleepTask(1);
  rX_SigSetSignal(TieLog::second);
  rX_SigSetSignal(TieLog::first);
  TieLog::log.push_back("set");
  rX_SysSleepTask(0);
  TieLog::log.push_back("setter on");
  for (;;) rX_SysSleepTask(100);
}
void TieCallback() {
  rX_SigCreateSignal("First", &TieLog::first, 0);
  rX_SigCreateSignal("Second", &TieLog::second, 0);
}

TEST(Rcx, TasksOfOnePriorityRunLongestReadyFirstAndAYieldingTaskLast) {
  static char first[] = "first", second[] = "second";
  const RX_STATIC_TASK_T tasks[] = {
      {"First", 10, 10, nullptr, 4096, TieWaiter, first},
      {"Second", 10, 11, nullptr, 4096, TieWaiter, second},
      {"Setter", 5, 5, nullptr, 4096, TieSetter, nullptr},
  };
  Scheduler s;
  NetxChip chip(s, "none");
  TieLog::log.clear();
  RX_ENTERKERNEL_PARAM_T param = tTestKernel;
  param.ptStaticTasks = tasks;
  param.ulStaticTasks = 3;
  param.pfnCallBack = TieCallback;
  chip.PowerOn([&param] { rX_SysEnterKernelExt(&param); });
  s.RunFor(Ms(5));
  EXPECT_EQ(TieLog::log, (std::vector<std::string>{"set", "second", "first", "setter on"}));
}

TEST(NetxCpu, FiqPreemptsIrqAndIrqWaitsForFiq) {
  Scheduler s;
  NetxChip chip(s, "none");
  std::vector<std::string> log;
  NetxCpu& cpu = chip.cpu;
  auto setup = [&] {
    cpu.SetFiqSelect(1u << 10);
    cpu.SetLineHandler(
        5,
        [&] {
          cpu.SetLineLevel(5, false);  // the handler clears its source
          log.push_back("irq5 start");
          cpu.SetLineLevel(10, true);  // the FIQ source fires inside the IRQ handler
          Platform_WaitHook();
          log.push_back("irq5 end");
        },
        20);
    cpu.SetLineHandler(
        6,
        [&] {
          cpu.SetLineLevel(6, false);
          log.push_back("irq6");
        },
        21);
    cpu.SetFiqHandler([&] {
      cpu.SetLineLevel(10, false);
      log.push_back("fiq start");
      cpu.SetLineLevel(6, true);  // an IRQ raised in the FIQ waits for both handlers
      Platform_WaitHook();
      log.push_back("fiq end");
    });
    cpu.EnableLine(5, true);
    cpu.EnableLine(6, true);
    cpu.EnableLine(10, true);
  };
  chip.PowerOn([&] {
    setup();
    for (;;) Platform_LoopPass();
  });
  s.At(Us(10), [&] { cpu.SetLineLevel(5, true); });
  s.RunFor(Us(50));
  std::vector<std::string> want = {"irq5 start", "fiq start", "fiq end", "irq5 end", "irq6"};
  EXPECT_EQ(log, want);
}

TEST(NetxCpu, ARequestClearedAtItsSourceBeforeItIsEnabledDoesNotFire) {
  Scheduler s;
  NetxChip chip(s, "none");
  NetxCpu& cpu = chip.cpu;
  int taken = 0;
  chip.PowerOn([&] {
    cpu.SetLineHandler(
        7,
        [&] {
          cpu.SetLineLevel(7, false);
          ++taken;
        },
        20);
    cpu.SetLineLevel(7, true);   // raised while the line is disabled
    cpu.SetLineLevel(7, false);  // and cleared at the peripheral
    cpu.EnableLine(7, true);
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Us(20));
  EXPECT_EQ(taken, 0);
  s.At(s.Now() + Us(1), [&] { cpu.SetLineLevel(7, true); });
  s.RunFor(Us(20));
  EXPECT_EQ(taken, 1);
}

// The platform's interrupt lock on the netX: lines raised inside it (here
// with time passing inside, where they would otherwise be taken) are taken at
// its restore, the FIQ first; an inner lock's restore takes nothing; inside
// an IRQ handler the lock holds the FIQ off too. The lock and its restore
// let no time pass.
TEST(NetxCpu, AnInterruptRaisedInsideTheLockIsTakenAtItsRestore) {
  Scheduler s;
  NetxChip chip(s, "none");
  NetxCpu& cpu = chip.cpu;
  std::vector<std::string> log;
  Time lockCost = 1;
  chip.PowerOn([&] {
    cpu.SetFiqSelect(1u << 10);
    cpu.SetLineHandler(
        5,
        [&] {
          cpu.SetLineLevel(5, false);
          log.push_back("irq");
        },
        20);
    cpu.SetLineHandler(
        6,
        [&] {
          cpu.SetLineLevel(6, false);
          const UNS32 saved = netx51::NX51_IrqFiqLock();
          cpu.SetLineLevel(10, true);
          Platform_WaitHook();
          log.push_back("irq6 locked");
          netx51::NX51_IrqFiqRestore(saved);
          log.push_back("irq6 end");
        },
        21);
    cpu.SetFiqHandler([&] {
      cpu.SetLineLevel(10, false);
      log.push_back("fiq");
    });
    cpu.EnableLine(5, true);
    cpu.EnableLine(6, true);
    cpu.EnableLine(10, true);

    const Time t0 = s.Now();
    netx51::NX51_IrqFiqRestore(netx51::NX51_IrqFiqLock());
    lockCost = s.Now() - t0;

    const UNS32 outer = netx51::NX51_IrqFiqLock();
    cpu.SetLineLevel(5, true);
    cpu.SetLineLevel(10, true);
    Platform_WaitHook();
    const UNS32 inner = netx51::NX51_IrqFiqLock();
    netx51::NX51_IrqFiqRestore(inner);
    log.push_back("inner restored");
    netx51::NX51_IrqFiqRestore(outer);
    log.push_back("outer restored");
    EXPECT_FALSE(cpu.IrqMasked());
    EXPECT_FALSE(cpu.FiqMasked());

    cpu.SetLineLevel(6, true);
    Platform_WaitHook();
    for (;;) Platform_LoopPass();
  });
  s.RunFor(Us(50));
  EXPECT_EQ(lockCost, 0);
  const std::vector<std::string> want = {"inner restored", "fiq", "irq",     "outer restored",
                                         "irq6 locked",    "fiq", "irq6 end"};
  EXPECT_EQ(log, want);
}

// A register whose value only an event changes; stable or not as the test says.
class FlagDevice : public Device {
 public:
  explicit FlagDevice(bool stable) : m_stable(stable) {}
  std::uint32_t Read(std::uint32_t) override { return value; }
  void Write(std::uint32_t, std::uint32_t v) override { value = v; }
  bool StableRead(std::uint32_t) const override { return m_stable; }
  std::uint32_t value = 0;

 private:
  bool m_stable;
};

// A netX with the flag register mapped at one address, and the cell its
// code reads the flag through.
struct FlagRig {
  static constexpr std::uint32_t kAddress = 0x7F000000u;
  explicit FlagRig(bool stable) : dev(stable) { chip.cpu.GetBus().Map(kAddress, 4, &dev, "flag"); }
  const platform::Reg32& Cell() {
    return *static_cast<const platform::Reg32*>(chip.cpu.GetBus().HostAddress(kAddress));
  }
  Scheduler s;
  NetxChip chip{s, "none"};
  FlagDevice dev;
};

TEST(NetxCpu, APollOfAStableRegisterSkipsPassesButSeesTheChangeAtTheSameInstant) {
  struct Run {
    Time seenAt = 0;
    int passes = 0;
  };
  auto run = [](bool stable) {
    FlagRig rig(stable);
    Scheduler& s = rig.s;
    FlagDevice& dev = rig.dev;
    Run r;
    rig.chip.PowerOn([&] {
      const platform::Reg32& cell = rig.Cell();
      while (cell == 0) {
        ++r.passes;
        Platform_WaitHook();
      }
      r.seenAt = s.Now();
      for (;;) Platform_LoopPass();
    });
    s.At(Us(7) + 3, [] {});  // an event that changes nothing
    s.At(Us(23) + 17, [&] { dev.value = 1; });
    s.RunFor(Us(40));
    return r;
  };
  const Run stepped = run(false), skipped = run(true);
  EXPECT_GT(stepped.seenAt, Us(23));
  EXPECT_EQ(skipped.seenAt, stepped.seenAt);
  EXPECT_GT(stepped.passes, 70);
  EXPECT_LT(skipped.passes, 10);
}

TEST(NetxCpu, AStablePollGoesOnWhileAnotherContextRunsAndEndsAtTheSameInstants) {
  // A second processor's loop passes every 2 µs beside the poll; the poll
  // ends through an event, an event that loop schedules, or an interrupt the
  // loop raises. Skipping the passes changes no instant of either, and the
  // other loop's passes no longer switch to the poll and back.
  enum class End { kEvent, kEventScheduledByTheOther, kInterruptRaisedByTheOther };
  struct Run {
    Time seenAt = 0, handlerAt = 0;
    std::vector<Time> otherPasses;
    std::uint64_t switches = 0, requeued = 0;  // until the poll ended
  };
  auto run = [](bool stable, End end) {
    FlagRig rig(stable);
    Scheduler& s = rig.s;
    NetxChip& chip = rig.chip;
    FlagDevice& dev = rig.dev;
    Run r;
    chip.PowerOn([&] {
      chip.cpu.SetLineHandler(
          7,
          [&] {
            chip.cpu.SetLineLevel(7, false);
            r.handlerAt = s.Now();
            dev.value = 1;
          },
          20);
      chip.cpu.EnableLine(7, true);
      const platform::Reg32& cell = rig.Cell();
      while (cell == 0) Platform_WaitHook();
      r.seenAt = s.Now();
      r.switches = s.Switches();
      r.requeued = s.PollsRequeued();
      for (;;) Platform_LoopPass();
    });
    bool done = false;
    Context other(s, "other", [&] {
      for (;;) {
        r.otherPasses.push_back(s.Now());
        if (!done && s.Now() >= Us(11)) {
          done = true;
          if (end == End::kEventScheduledByTheOther) s.At(s.Now() + Us(5) + 7, [&] { dev.value = 1; });
          if (end == End::kInterruptRaisedByTheOther) chip.cpu.SetLineLevel(7, true);
        }
        s.WaitUntil(s.Now() + Us(2) + 5);
      }
    });
    s.Start(&other, Us(1));
    s.At(Us(7) + 3, [] {});  // an event that changes nothing
    if (end == End::kEvent) s.At(Us(23) + 17, [&] { dev.value = 1; });
    s.RunFor(Us(40));
    return r;
  };
  for (const End end : {End::kEvent, End::kEventScheduledByTheOther, End::kInterruptRaisedByTheOther}) {
    SCOPED_TRACE(static_cast<int>(end));
    const Run stepped = run(false, end), skipped = run(true, end);
    EXPECT_GT(stepped.seenAt, Us(11));
    EXPECT_EQ(skipped.seenAt, stepped.seenAt);
    EXPECT_EQ(skipped.handlerAt, stepped.handlerAt);
    EXPECT_EQ(skipped.otherPasses, stepped.otherPasses);
    EXPECT_GT(stepped.otherPasses.size(), 15u);
    EXPECT_EQ(stepped.requeued, 0u);
    EXPECT_GT(skipped.requeued, 3u);
    EXPECT_LT(skipped.switches * 2, stepped.switches);
  }
}

TEST(NetxCpu, IdleLoopPassesTakenInOneStepSeeEachInterruptAtTheSameInstantAndPass) {
  // A background loop whose pass does nothing unless a handler counted
  // since: one by one, or each idle pass with the passes after it in one
  // step (Platform_LoopIdle). A second context's passes run beside it; the
  // idle passes are carried on over them (no switch back to the loop).
  struct Seen {
    Time at;
    std::uint64_t pass;
    bool operator==(const Seen&) const = default;
  };
  struct Run {
    std::vector<Seen> seen;
    std::vector<Time> handlerAt, otherPasses;
    std::uint64_t calls = 0, requeued = 0;
  };
  auto run = [](bool idleStep) {
    FlagRig rig(false);
    Scheduler& s = rig.s;
    NetxChip& chip = rig.chip;
    Run r;
    volatile int count = 0;
    chip.PowerOn([&] {
      chip.cpu.SetLineHandler(
          7,
          [&] {
            chip.cpu.SetLineLevel(7, false);
            r.handlerAt.push_back(s.Now());
            count = count + 1;
          },
          20);
      chip.cpu.EnableLine(7, true);
      int looked = 0;
      std::uint64_t passes = 0;
      for (;;) {
        ++r.calls;
        ++passes;
        if (count != looked) {
          looked = count;
          r.seen.push_back({s.Now(), passes});
          Platform_LoopPass();
        } else if (idleStep) {
          passes += Platform_LoopIdle();
        } else {
          Platform_LoopPass();
        }
      }
    });
    Context other(s, "other", [&] {
      for (;;) {
        r.otherPasses.push_back(s.Now());
        // Its ninth pass raises the line, from code; it ends after twelve.
        if (r.otherPasses.size() == 9) chip.cpu.SetLineLevel(7, true);
        s.WaitUntil(r.otherPasses.size() < 12 ? s.Now() + Us(5) + 3 : kNever);
      }
    });
    s.Start(&other, Us(1));
    s.At(Us(7) + 3, [] {});  // an event that changes nothing
    // The last interrupt comes after a stretch of more than 2^31 ticks.
    for (const Time t : {Us(23) + 17, Us(61) + 1, Ms(1) + 9, Ms(700) + 5})
      s.At(t, [&] { chip.cpu.SetLineLevel(7, true); });
    s.RunFor(Ms(701));
    r.requeued = s.PollsRequeued();
    return r;
  };
  const Run stepped = run(false), skipped = run(true);
  ASSERT_EQ(stepped.seen.size(), 5u);
  EXPECT_EQ(stepped.requeued, 0u);
  EXPECT_GE(skipped.requeued, 5u);
  EXPECT_EQ(skipped.seen, stepped.seen);
  EXPECT_EQ(skipped.handlerAt, stepped.handlerAt);
  EXPECT_EQ(skipped.otherPasses, stepped.otherPasses);
  EXPECT_GT(stepped.calls, 900u);
  EXPECT_LT(skipped.calls * 20, stepped.calls);
}

TEST(DemoBoard, SameInputsGiveTheSameTrace) {
  Scheduler::KeepTrace(true);
  auto run = [] {
    BoardConfig cfg;
    cfg.demo = true;
    Board b(cfg);
    b.PowerOn();
    b.RunFor(Ms(50));
    return b.sched.TraceHash();
  };
  const std::uint64_t first = run(), second = run();
  Scheduler::KeepTrace(false);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace sim
