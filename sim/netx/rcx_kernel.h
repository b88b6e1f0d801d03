// The host model of the rcX kernel: tasks, scheduling, signals, queues, the
// 1 ms tick, and the configured timers, interrupts and GPIO lines. The C API
// in platform/host/rcx.cpp forwards to the kernel of the calling processor.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rcx/rX.h"
#include "sim/core/netx_cpu.h"
#include "sim/core/scheduler.h"

namespace sim {

class NetxGpio;
class NetxSecurityMemory;
class NetxSerialPort;

class RcxKernel {
 public:
  RcxKernel(NetxCpu& cpu, NetxGpio& gpio);
  ~RcxKernel();

  // Starts the kernel from the calling (boot) context; never returns.
  [[noreturn]] void Enter(const RX_ENTERKERNEL_PARAM_T* param);

  struct Task;
  struct Signal;
  struct Queue;
  struct Timer;
  struct Interrupt;
  struct Gpio;

  // Services (see platform/rcx/rX.h for the contract).
  RX_RESULT CreateTask(const char* name, RX_TASK_ENTRY entry, void* param, UNS32 prio, UNS32 token, RX_HANDLE* ph);
  // A task added from outside the processor (a host-side client of the
  // board); it runs from the next scheduling point on.
  RX_RESULT CreateTaskFromHost(const char* name, RX_TASK_ENTRY entry, void* param, UNS32 prio);
  bool Started() const { return m_started; }
  RX_RESULT Sleep(UNS32 ticks);
  RX_RESULT DelayUntil(UNS32 tick);
  UNS32 Ticks() const { return m_ticks; }
  void LockScheduler() { ++m_lock; }
  void UnlockScheduler();
  UNS32 CurrentPriority() const;

  RX_RESULT CreateSignal(const char* name, RX_HANDLE* ph);
  RX_RESULT WaitSignal(RX_HANDLE h, UNS32 timeout);
  RX_RESULT SetSignal(RX_HANDLE h);

  RX_RESULT Allocate(void** pp, UNS32 size);
  RX_RESULT CreateQueue(const char* name, void* block, void* buffer, UNS32 depth);
  RX_RESULT Send(RX_HANDLE q, void* packet);
  RX_RESULT Wait(RX_HANDLE q, void** pp, UNS32 timeout);
  RX_RESULT Peek(RX_HANDLE q, void** pp);
  UNS32 Count(RX_HANDLE q);

  RX_RESULT IdentifyTimer(const char* name, RX_HANDLE* ph);
  RX_RESULT InitTimer(RX_HANDLE h);
  RX_RESULT StartTimer(RX_HANDLE h, bool run);
  RX_RESULT ReleaseTimerInterrupt(RX_HANDLE h);
  RX_RESULT IdentifyInterrupt(const char* name, RX_HANDLE* ph);
  RX_RESULT InitInterrupt(RX_HANDLE h, RX_INT_HANDLER fn, void* param);
  RX_RESULT EnableInterrupt(RX_HANDLE h, bool on);
  RX_RESULT IdentifyGpio(const char* name, RX_HANDLE* ph);
  RX_RESULT InitGpio(RX_HANDLE h);

  RX_RESULT SecGetRawArea(UNS32 area, void* data, UNS32 size);
  RX_RESULT SecSetRawArea(UNS32 area, const void* data, UNS32 size);
  RX_RESULT UrtIdentify(const char* name, RX_HANDLE* ph);
  RX_RESULT UrtInit(RX_HANDLE h);
  RX_RESULT UrtEnable(RX_HANDLE h, bool on);
  RX_RESULT UrtReceiver(RX_HANDLE h, bool on);
  RX_RESULT UrtRecv(RX_HANDLE h, void* data, UNS32 size, UNS32* received);
  RX_RESULT UrtSend(RX_HANDLE h, const void* data, UNS32 size, UNS32* sent);
  RX_RESULT UrtReset(RX_HANDLE h);
  // The chip's USB serial port behind the UART "USBIO" (set by the chip).
  NetxSerialPort* usbio = nullptr;
  // The chip's security memory (set by the chip).
  NetxSecurityMemory* secmem = nullptr;

  RX_RESULT IdentifyVolume(const char* name, RX_HANDLE* ph);
  RX_RESULT MountVolume(RX_HANDLE h);
  RX_RESULT FormatVolume(RX_HANDLE h);
  RX_RESULT ReadFile(RX_HANDLE h, const char* name, void* data, UNS32 size, UNS32* read);
  // The files on the volume (set by the chip; the firmware only reads them).
  const std::map<std::string, std::vector<std::uint8_t>>* volumeFiles = nullptr;

  RX_CALLBACK fatalVector = nullptr;
  RX_CALLBACK driverFaultVector = nullptr;
  RX_EXCEPTION_HANDLER exceptionVectors[8] = {};

  // Simulation controls.
  // The volume "SYSVOLUME": present and formatted at power-on as the board says.
  bool volumePresent = true;
  bool volumeFormatted = true;
  // Extra time a task spends after each wake-up before its next kernel call
  // (tests use it to make tasks late); by task priority.
  std::map<UNS32, Time> taskStepCost;
  // Calls a registered exception handler as the CPU would; returns its answer.
  UNS32 RaiseException(UNS32 number, UNS32 pc);

  // Called at the entry of every service: a kernel call is a point where
  // interrupts are taken, and pays a pending step cost.
  void ServiceEntry();
  // A bench probe called at the entry of every service, before interrupts
  // are taken there: a test comes at that boundary of the code under test
  // (as a more urgent context would) or looks at what the caller is doing.
  std::function<void()> onService;
  bool InInterrupt() const { return m_cpu.CurrentLevel() != NetxCpu::kTask; }

  // Inspection.
  std::vector<std::string> TaskNames() const;
  std::uint64_t TaskSwitches() const { return m_switches; }
  Task* FindTask(const std::string& name) const;
  std::uint64_t TaskRuns(const std::string& name) const;

 private:
  enum class Blocked { None, Sleep, Signal, Queue, Yield };
  void Schedule();      // switch to the best ready task if it should run
  void BlockCurrent();  // current task waits; runs others until it is readied
  void MakeReady(Task* t, RX_RESULT result);
  Task* Best() const;
  // Best by looking at every ready task (past 32 tasks).
  [[gnu::noinline]] Task* BestOfAll() const;
  template <class F>
  void ForTasks(std::uint64_t mask, F&& f) const;
  void TickTaskBody();
  [[noreturn]] void IdleBody();
  void StartSystemTimer();
  void SystemTimerFire();
  UNS32 ClockTicksPerUs() const;

  NetxCpu& m_cpu;
  NetxGpio& m_gpio;
  const RX_ENTERKERNEL_PARAM_T* m_param = nullptr;
  std::vector<std::unique_ptr<Task>> m_tasks;
  std::vector<std::unique_ptr<Signal>> m_signals;
  std::map<void*, std::unique_ptr<Queue>> m_queues;
  std::vector<std::unique_ptr<Timer>> m_timers;
  std::vector<std::unique_ptr<Interrupt>> m_ints;
  std::vector<std::unique_ptr<Gpio>> m_gpios;
  std::vector<const RX_UART_SET_T*> m_uarts;
  // The kernel's memory (each block is cleared as it is handed out).
  static constexpr std::size_t kArenaBytes = 256 * 1024;
  std::unique_ptr<char[]> m_arena;
  std::size_t m_arenaUsed = 0;
  Task* m_current = nullptr;
  // The ready tasks by their bits (Task::bit); past 64 tasks the masks are
  // not used, every task is looked at.
  std::uint64_t m_readyMask = 0;
  bool m_manyTasks = false;
  // The ready and the yielding tasks by their places in priority order
  // (Task::rankBit; the first made first among equal priorities), and the
  // tasks in that order. Past 32 tasks the order is not kept (empty).
  std::uint32_t m_readyRanks = 0, m_yieldedRanks = 0;
  std::vector<Task*> m_byRank;
  void Rank();
  Task* m_tickTask = nullptr;
  Context* m_idle = nullptr;
  bool m_tickPending = false;
  bool m_started = false;
  UNS32 m_ticks = 0;
  int m_lock = 0;
  std::uint64_t m_seq = 0;
  std::uint64_t m_switches = 0;
  int m_volume = 0;
  int m_tickLine = 1;
  Time m_tickPeriod = 0;
  Scheduler::EventId m_tickEvent = 0;
};

}  // namespace sim
