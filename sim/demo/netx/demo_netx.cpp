// Demo program for the netX side: a 250 µs counter interrupt wakes a chain of
// three tasks (every task wakes the next one every second run), as the real
// program's periodic tasks do.
#include "demo_netx.h"

#include "platform/netx51/regs.h"
#include "platform/rcx/rX.h"

namespace demo_netx {

DemoCounters stCounters;
static RX_HANDLE ahSignal[3];
static RX_HANDLE hTimer;
static RX_HANDLE hInt;

static void Isr_Timer(RX_HANDLE, void* pvPrm) {
  ++stCounters.ulIsr;
  // The counter value when the handler runs shows the entry latency.
  stCounters.ulLastIsrCount = netx51::Gpio()->aulGpio_counter_cnt[0];
  rX_SigSetSignal(ahSignal[0]);
  Drv_TimReleaseTimerInterrupt(pvPrm);
}

static void ChainTask(void* pvParam) {
  UNS32 n = reinterpret_cast<UNS32>(pvParam);
  static const char* const acNames[3] = {"SIG_A", "SIG_B", "SIG_C"};
  rX_SigCreateSignal(acNames[n], &ahSignal[n], 0);
  rX_SysSetTaskInitialized(nullptr);
  for (;;) {
    rX_SigWaitForSignal(ahSignal[n], RX_INFINITE);
    ++stCounters.aulRuns[n];
    if (n < 2 && (stCounters.aulRuns[n] & 1u) == 0) rX_SigSetSignal(ahSignal[n + 1]);
  }
}

static void StartTask(void*) {
  if (Drv_TimIdentifyTimer("DEMO_Timer", 0, &hTimer) == RX_OK && Drv_TimInitializeTimer(hTimer) == RX_OK &&
      Drv_IntIdentifyInterrupt("DEMO_Timer", 0, &hInt) == RX_OK &&
      Drv_IntInitializeInterrupt(hInt, Isr_Timer, hTimer) == RX_OK && Drv_IntEnableInterrupt(hInt) == RX_OK) {
    Drv_TimStartTimer(hTimer);
    stCounters.boStarted = 1;
  }
  for (;;) {
    rX_SysSleepTask(0);
    ++stCounters.ulStartLoops;
  }
}

static const RX_STATIC_TASK_T atTasks[] = {
    {"Demo A", 8, 8, nullptr, 4096, ChainTask, reinterpret_cast<void*>(0)},
    {"Demo B", 9, 9, nullptr, 4096, ChainTask, reinterpret_cast<void*>(1)},
    {"Demo C", 10, 10, nullptr, 4096, ChainTask, reinterpret_cast<void*>(2)},
    {"Demo Start", 14, 14, nullptr, 4096, StartTask, nullptr},
};
static const RX_HWTIMER_SET_T atTimers[] = {
    {"SYSTIMER", 0, 1000, 1, RX_TIM_CONTINUOUS, 0, 0},
    {"DEMO_Timer", 2, 250, 1, RX_TIM_CONTINUOUS, 0, 0},
};
static const RX_INTERRUPT_SET_T atInts[] = {
    {"SYSTIMER", 1, 25, RX_INT_MODE_TASK, 6, 4096, 1, 1, 0},
    {"DEMO_Timer", 3, 29, RX_INT_MODE_IRQ, 0, 0, 1, 1, 0},
};
const RX_ENTERKERNEL_PARAM_T tKernel = {
    100'000'000, {1, 350}, atTasks, 4, {atTimers, 2, atInts, 2}, {nullptr, 0, nullptr, 0, 0}, nullptr, nullptr, 0, 0, 0,
};

int main() {
  rX_SysEnterKernelExt(&tKernel);
  for (;;) {}
}

}  // namespace demo_netx
