// The rcX kernel services that sysfw uses, as our own layer: tasks with fixed
// priorities (lower number more urgent, pre-emptive), binary signals,
// queues of message pointers, the 1 ms tick, hardware timers and interrupts
// identified by their configured names, GPIO, volumes, exception vectors.
// Every call returns RX_OK or a kernel error code.
//
// Signals are binary: setting a set signal changes nothing; a wait takes it.
// A queue send never blocks: a full queue answers RX_QUE_FULL at once.
// A wait with timeout RX_INFINITE (0) waits without limit.
#pragma once
#include "common/types.h"

typedef UNS32 RX_RESULT;
typedef void* RX_HANDLE;

constexpr RX_RESULT RX_OK = 0;
constexpr RX_RESULT RX_KERNEL_INVALID_PARAMETER = 0x101;
constexpr RX_RESULT RX_KERNEL_NOT_FOUND = 0x102;
constexpr RX_RESULT RX_KERNEL_NO_MEMORY = 0x103;
constexpr RX_RESULT RX_KERNEL_TIMEOUT = 0x104;
constexpr RX_RESULT RX_KERNEL_NOT_INITIALIZED = 0x105;
constexpr RX_RESULT RX_QUE_FULL = 0x907;
constexpr RX_RESULT RX_QUE_EMPTY = 0x908;
constexpr RX_RESULT RX_SEC_ACCESS_FAILED = 0x4701;
constexpr RX_RESULT RX_UART_RX_ERROR = 0x500B;       // receive error (overrun): reset the UART
constexpr RX_RESULT RX_UART_TX_INCOMPLETE = 0x500C;  // not all bytes taken; send the rest later
constexpr RX_RESULT RX_VOL_NOT_FORMATTED = 0x4985;
constexpr RX_RESULT RX_VOL_NOT_FORMATTED_FAT = 0x6181;
constexpr UNS32 RX_INFINITE = 0;
constexpr UNS32 RX_FINITE_NOWAIT = 0xFFFFFFFFu;
// Size of the control block the caller allocates for a queue.
constexpr UNS32 RX_QUEUE_SIZE = 88;

typedef void (*RX_TASK_ENTRY)(void* pvParam);
typedef void (*RX_INT_HANDLER)(RX_HANDLE hInt, void* pvParam);
typedef void (*RX_CALLBACK)(void);
typedef UNS32 (*RX_EXCEPTION_HANDLER)(UNS32 ulException, void* pvRecord);

// Exception record passed to an exception handler.
struct RX_EXCEPTION_RECORD_T {
  UNS32 ulPc;
  UNS32 ulException;
};

// ---- kernel configuration ----
struct RX_STATIC_TASK_T {
  const char* szTaskName;
  UNS32 ulPriority;
  UNS32 ulToken;
  void* pvStack;
  UNS32 ulStackSize;
  RX_TASK_ENTRY fnTask;
  void* pvInput;
};

enum RX_TIMER_MODE_E : UNS32 { RX_TIM_CONTINUOUS = 0, RX_TIM_SINGLE_SHOT = 1 };

struct RX_HWTIMER_SET_T {
  const char* szTimerName;
  UNS32 ulTimerNum;  // 0 system timer, 2.. the netX GPIO counters (2 = counter 0)
  UNS32 ulPeriodUs;
  BOOLEAN fInterrupt;
  RX_TIMER_MODE_E eMode;
  BOOLEAN fExternalTrigger;
  UNS32 ulPrescaler;
};

enum RX_INT_MODE_E : UNS32 { RX_INT_MODE_IRQ = 0, RX_INT_MODE_TASK = 1 };

struct RX_INTERRUPT_SET_T {
  const char* szInterruptName;
  UNS32 ulInterruptNum;  // line of the interrupt controller
  UNS32 ulPriority;
  RX_INT_MODE_E eMode;  // task mode: the handler runs in a kernel task
  UNS32 ulTaskPriority;
  UNS32 ulStackSize;
  BOOLEAN fRisingEdge;
  BOOLEAN fAutoEoi;
  BOOLEAN fReentrant;
};

struct RX_PERIPHERALS_T {
  const RX_HWTIMER_SET_T* ptTimers;
  UNS32 ulTimers;
  const RX_INTERRUPT_SET_T* ptInterrupts;
  UNS32 ulInterrupts;
};

enum RX_GPIO_MODE_E : UNS32 { RX_GPIO_IN = 0, RX_GPIO_OUT = 1, RX_GPIO_IN_CAPTURE = 2, RX_GPIO_OUT_PWM = 3 };

struct RX_GPIO_SET_T {
  const char* szGpioName;
  UNS32 ulGpioNum;
  RX_GPIO_MODE_E eMode;
  BOOLEAN fInvert;
  UNS32 ulCounter;    // counter for capture or pulse-width output
  UNS32 ulThreshold;  // pulse-width threshold in counter ticks
};

struct RX_UART_SET_T {
  const char* szUartName;
  UNS32 ulUartNum;
  UNS32 ulBaudRate;
};

struct RX_DRIVER_PERIPHERALS_T {
  const RX_UART_SET_T* ptUarts;
  UNS32 ulUarts;
  const RX_GPIO_SET_T* ptGpios;
  UNS32 ulGpios;
  BOOLEAN fSecurityMemory;
};

struct RX_TIMER_TASK_CONFIG_T {
  UNS32 ulPriority;
  UNS32 ulStackSize;
};

struct RX_ENTERKERNEL_PARAM_T {
  UNS32 ulCpuClkRate;
  RX_TIMER_TASK_CONFIG_T tTimerTaskConfig;
  const RX_STATIC_TASK_T* ptStaticTasks;
  UNS32 ulStaticTasks;
  RX_PERIPHERALS_T tPeripherals;
  RX_DRIVER_PERIPHERALS_T tDriverPeripherals;
  RX_CALLBACK pfnCallBack;       // after the kernel has started, before the static tasks run
  RX_CALLBACK pfnEarlyCallback;  // first thing after entering the kernel
  BOOLEAN fMeasureIdlePerformance;
  BOOLEAN fInstructionCache;
  BOOLEAN fDataCache;
};

// ---- start and faults ----
RX_RESULT rX_SysEnterKernelExt(const RX_ENTERKERNEL_PARAM_T* ptParam);
RX_RESULT rX_FltSetFatalVector(RX_CALLBACK fnHandler);
RX_RESULT rX_FltSetDriverFaultVector(RX_CALLBACK fnHandler, UNS32 ulReserved);
RX_RESULT rX_CpuSetExceptionVector(UNS32 ulException, RX_EXCEPTION_HANDLER fnHandler);

// ---- tasks ----
RX_RESULT rX_SysCreateTask(const char* szName, RX_TASK_ENTRY fnEntry, void* pvParam, void* pvStack, UNS32 ulStackSize,
                           UNS32 ulReserved1, UNS32 ulReserved2, UNS32 ulPriority, UNS32 ulToken, UNS32 ulReserved3,
                           RX_HANDLE* phTask);
RX_RESULT rX_SysSetTaskInitialized(RX_HANDLE hTask);
RX_RESULT rX_SysSleepTask(UNS32 ulTicks);
RX_RESULT rX_SysDelayTaskUntil(UNS32 ulTick);
UNS32 rX_SysGetSystemTicks(void);
UNS32 rX_SysGetSystemCycletime(void);
RX_RESULT rX_SysLockScheduler(void);
RX_RESULT rX_SysUnlockScheduler(void);
// The priority of the calling task (0 outside of tasks).
UNS32 rX_SysGetTaskPriority(void);

// ---- signals ----
RX_RESULT rX_SigCreateSignal(const char* szName, RX_HANDLE* phSignal, UNS32 ulReserved);
RX_RESULT rX_SigWaitForSignal(RX_HANDLE hSignal, UNS32 ulTimeout);
RX_RESULT rX_SigSetSignal(RX_HANDLE hSignal);

// ---- memory and queues ----
RX_RESULT rX_MemAllocateMemory(void** ppvMem, UNS32 ulSize);
RX_RESULT rX_QueCreateQueue(const char* szName, void* pvQueueBlock, void* pvBuffer, UNS32 ulDepth);
RX_RESULT rX_QueSendPacket(RX_HANDLE hQueue, void* pvPacket, UNS32 ulTimeout);
RX_RESULT rX_QueWaitForPacket(RX_HANDLE hQueue, void** ppvPacket, UNS32 ulTimeout);
RX_RESULT rX_QuePeekPacket(RX_HANDLE hQueue, void** ppvPacket);
UNS32 rX_QueGetPacketCount(RX_HANDLE hQueue);

// ---- hardware timers by name ----
RX_RESULT Drv_TimIdentifyTimer(const char* szName, UNS32 ulInst, RX_HANDLE* phTimer);
RX_RESULT Drv_TimInitializeTimer(RX_HANDLE hTimer);
RX_RESULT Drv_TimStartTimer(RX_HANDLE hTimer);
RX_RESULT Drv_TimStopTimer(RX_HANDLE hTimer);
RX_RESULT Drv_TimReleaseTimerInterrupt(RX_HANDLE hTimer);

// ---- interrupts by name ----
RX_RESULT Drv_IntIdentifyInterrupt(const char* szName, UNS32 ulInst, RX_HANDLE* phInt);
RX_RESULT Drv_IntInitializeInterrupt(RX_HANDLE hInt, RX_INT_HANDLER fnHandler, void* pvParam);
RX_RESULT Drv_IntEnableInterrupt(RX_HANDLE hInt);
RX_RESULT Drv_IntDisableInterrupt(RX_HANDLE hInt);

// ---- GPIO by name ----
RX_RESULT Drv_GpioIdentifyGpio(const char* szName, UNS32 ulInst, RX_HANDLE* phGpio);
RX_RESULT Drv_GpioInitializeGpio(RX_HANDLE hGpio);

// ---- volumes (FAT) ----
typedef RX_RESULT (*RX_FS_INIT)(RX_HANDLE hVolume);
RX_RESULT Drv_VolIdentifyVolume(const char* szName, RX_HANDLE* phVolume);
RX_RESULT Drv_VolLockVolume(RX_HANDLE hVolume, UNS32 ulTimeout);
RX_RESULT Drv_VolMountVolume(RX_HANDLE hVolume, RX_FS_INIT fnInit);
RX_RESULT Drv_VolUnlockVolume(RX_HANDLE hVolume);
RX_RESULT Mid_FatInitialize(RX_HANDLE hVolume);
RX_RESULT Mid_FatFormat(RX_HANDLE hVolume, const char* szLabel, UNS32 ulReserved);
// Reads a file of the volume from its start, at most ulSize bytes;
// *pulRead the bytes read. RX_KERNEL_NOT_FOUND when there is no such file.
RX_RESULT Mid_FatReadFile(RX_HANDLE hVolume, const char* szName, void* pvData, UNS32 ulSize, UNS32* pulRead);

// ---- security memory ----
// A raw area of the chip's security memory, 32 bytes as the device stores
// them (the driver does not interpret them). Areas 0 and 2 exist.
constexpr UNS32 RX_SEC_AREA_BYTES = 32;
RX_RESULT Drv_SecGetRawArea(UNS32 ulArea, void* pvData, UNS32 ulSize);
RX_RESULT Drv_SecSetRawArea(UNS32 ulArea, const void* pvData, UNS32 ulSize);

// ---- UARTs by configured name ----
// Receive and send never wait: a receive takes what has arrived, a send
// what fits into the transmit buffer (RX_UART_TX_INCOMPLETE when not all).
RX_RESULT Drv_UrtIdentifyUart(const char* szName, UNS32 ulInst, RX_HANDLE* phUart);
RX_RESULT Drv_UrtInitializeUart(RX_HANDLE hUart);  // with its configured settings
RX_RESULT Drv_UrtEnableUart(RX_HANDLE hUart);
RX_RESULT Drv_UrtEnableReceiver(RX_HANDLE hUart, BOOLEAN fEnable);
RX_RESULT Drv_UrtSetTransmit(RX_HANDLE hUart);
RX_RESULT Drv_UrtRecv(RX_HANDLE hUart, void* pvData, UNS32 ulSize, UNS32* pulReceived);
RX_RESULT Drv_UrtSend(RX_HANDLE hUart, const void* pvData, UNS32 ulSize, UNS32* pulSent);
RX_RESULT Drv_UrtResetUart(RX_HANDLE hUart);
