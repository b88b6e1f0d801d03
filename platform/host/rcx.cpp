// Host side of the rcX API: each call goes to the kernel model of the
// processor that makes it.
#include "platform/rcx/rX.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/cpu.h"
#include "sim/core/netx_cpu.h"
#include "sim/netx/rcx_kernel.h"

namespace {

// Finds the kernel of the processor that is running and aborts if there is none, since a reference
// must be returned. ServiceEntry runs on each call, which is why services with nothing else to do
// still call K().
sim::RcxKernel& K() {
  auto* cpu = sim::CurrentNetxCpu();
  if (!cpu || !cpu->kernel) {
    std::fprintf(stderr, "rcX service called outside the netX processor\n");
    std::abort();
  }
  cpu->kernel->ServiceEntry();
  return *cpu->kernel;
}

}  // namespace

// The null check comes before K(), so such a call returns without entering the kernel model.
RX_RESULT rX_SysEnterKernelExt(const RX_ENTERKERNEL_PARAM_T* p) {
  if (!p) return RX_KERNEL_INVALID_PARAMETER;
  K().Enter(p);
}
RX_RESULT rX_FltSetFatalVector(RX_CALLBACK fn) {
  K().fatalVector = fn;
  return RX_OK;
}
RX_RESULT rX_FltSetDriverFaultVector(RX_CALLBACK fn, UNS32) {
  K().driverFaultVector = fn;
  return RX_OK;
}
// The number indexes exceptionVectors directly, so only 0 to 7 may pass.
RX_RESULT rX_CpuSetExceptionVector(UNS32 n, RX_EXCEPTION_HANDLER fn) {
  if (n >= 8) return RX_KERNEL_INVALID_PARAMETER;
  K().exceptionVectors[n] = fn;
  return RX_OK;
}

// The four arguments between param and prio and the one after token are ignored; values given
// there have no effect on the host.
RX_RESULT rX_SysCreateTask(const char* name, RX_TASK_ENTRY entry, void* param, void*, UNS32, UNS32, UNS32, UNS32 prio,
                           UNS32 token, UNS32, RX_HANDLE* ph) {
  return K().CreateTask(name, entry, param, prio, token, ph);
}
// The handle is not examined, so any value gives RX_OK.
RX_RESULT rX_SysSetTaskInitialized(RX_HANDLE) {
  K();
  return RX_OK;
}
RX_RESULT rX_SysSleepTask(UNS32 ticks) { return K().Sleep(ticks); }
RX_RESULT rX_SysDelayTaskUntil(UNS32 tick) { return K().DelayUntil(tick); }
UNS32 rX_SysGetSystemTicks(void) { return K().Ticks(); }
// A fixed value, which does not follow the parameters given to rX_SysEnterKernelExt.
UNS32 rX_SysGetSystemCycletime(void) {
  K();
  return 1000;
}
// RX_OK comes back whatever the lock state was, so the result does not tell a caller whether the
// scheduler was already locked.
RX_RESULT rX_SysLockScheduler(void) {
  K().LockScheduler();
  return RX_OK;
}
RX_RESULT rX_SysUnlockScheduler(void) {
  K().UnlockScheduler();
  return RX_OK;
}
UNS32 rX_SysGetTaskPriority(void) { return K().CurrentPriority(); }

RX_RESULT rX_SigCreateSignal(const char* name, RX_HANDLE* ph, UNS32) { return K().CreateSignal(name, ph); }
RX_RESULT rX_SigWaitForSignal(RX_HANDLE h, UNS32 timeout) { return K().WaitSignal(h, timeout); }
RX_RESULT rX_SigSetSignal(RX_HANDLE h) { return K().SetSignal(h); }

RX_RESULT rX_MemAllocateMemory(void** pp, UNS32 size) { return K().Allocate(pp, size); }
// Unlike the calls that create tasks and signals, this one has no handle pointer to fill; block
// and buffer come from the caller and are handed on as they are.
RX_RESULT rX_QueCreateQueue(const char* name, void* block, void* buffer, UNS32 depth) {
  return K().CreateQueue(name, block, buffer, depth);
}
// The third argument is dropped here, whereas rX_QueWaitForPacket passes its timeout on to the
// model.
RX_RESULT rX_QueSendPacket(RX_HANDLE q, void* p, UNS32) { return K().Send(q, p); }
RX_RESULT rX_QueWaitForPacket(RX_HANDLE q, void** pp, UNS32 timeout) { return K().Wait(q, pp, timeout); }
RX_RESULT rX_QuePeekPacket(RX_HANDLE q, void** pp) { return K().Peek(q, pp); }
UNS32 rX_QueGetPacketCount(RX_HANDLE q) { return K().Count(q); }

// The number after the name is dropped, here and in the interrupt, GPIO and UART calls below, so
// the name alone has to tell two units apart.
RX_RESULT Drv_TimIdentifyTimer(const char* name, UNS32, RX_HANDLE* ph) { return K().IdentifyTimer(name, ph); }
RX_RESULT Drv_TimInitializeTimer(RX_HANDLE h) { return K().InitTimer(h); }
// Start and stop share one model call and differ only in the flag; enabling and disabling an
// interrupt work the same way.
RX_RESULT Drv_TimStartTimer(RX_HANDLE h) { return K().StartTimer(h, true); }
RX_RESULT Drv_TimStopTimer(RX_HANDLE h) { return K().StartTimer(h, false); }
RX_RESULT Drv_TimReleaseTimerInterrupt(RX_HANDLE h) { return K().ReleaseTimerInterrupt(h); }

RX_RESULT Drv_IntIdentifyInterrupt(const char* name, UNS32, RX_HANDLE* ph) { return K().IdentifyInterrupt(name, ph); }
RX_RESULT Drv_IntInitializeInterrupt(RX_HANDLE h, RX_INT_HANDLER fn, void* prm) {
  return K().InitInterrupt(h, fn, prm);
}
RX_RESULT Drv_IntEnableInterrupt(RX_HANDLE h) { return K().EnableInterrupt(h, true); }
RX_RESULT Drv_IntDisableInterrupt(RX_HANDLE h) { return K().EnableInterrupt(h, false); }

RX_RESULT Drv_GpioIdentifyGpio(const char* name, UNS32, RX_HANDLE* ph) { return K().IdentifyGpio(name, ph); }
RX_RESULT Drv_GpioInitializeGpio(RX_HANDLE h) { return K().InitGpio(h); }

RX_RESULT Drv_VolIdentifyVolume(const char* name, RX_HANDLE* ph) { return K().IdentifyVolume(name, ph); }
// Only the handle is tested and no lock state is kept, so the call does not wait for another
// holder.
RX_RESULT Drv_VolLockVolume(RX_HANDLE h, UNS32) {
  K();
  return h ? RX_OK : RX_KERNEL_INVALID_PARAMETER;
}
// The file system's function runs only after a successful mount, and its result then replaces the
// mount's; with a null fn the mount's own result stands.
RX_RESULT Drv_VolMountVolume(RX_HANDLE h, RX_FS_INIT fn) {
  RX_RESULT r = K().MountVolume(h);
  if (r == RX_OK && fn) r = fn(h);
  return r;
}
RX_RESULT Drv_VolUnlockVolume(RX_HANDLE h) {
  K();
  return h ? RX_OK : RX_KERNEL_INVALID_PARAMETER;
}
// Succeeds for any handle without preparing anything; formatting and reading go to the model
// through the two calls below.
RX_RESULT Mid_FatInitialize(RX_HANDLE) {
  K();
  return RX_OK;
}
// The string and the number are ignored, so the volume's handle alone decides what is formatted.
RX_RESULT Mid_FatFormat(RX_HANDLE h, const char*, UNS32) { return K().FormatVolume(h); }
RX_RESULT Mid_FatReadFile(RX_HANDLE h, const char* name, void* p, UNS32 n, UNS32* read) {
  return K().ReadFile(h, name, p, n, read);
}

RX_RESULT Drv_SecGetRawArea(UNS32 a, void* p, UNS32 n) { return K().SecGetRawArea(a, p, n); }
RX_RESULT Drv_SecSetRawArea(UNS32 a, const void* p, UNS32 n) { return K().SecSetRawArea(a, p, n); }

RX_RESULT Drv_UrtIdentifyUart(const char* name, UNS32, RX_HANDLE* ph) { return K().UrtIdentify(name, ph); }
RX_RESULT Drv_UrtInitializeUart(RX_HANDLE h) { return K().UrtInit(h); }
RX_RESULT Drv_UrtEnableUart(RX_HANDLE h) { return K().UrtEnable(h, true); }
RX_RESULT Drv_UrtEnableReceiver(RX_HANDLE h, BOOLEAN on) { return K().UrtReceiver(h, on != 0); }
// Makes the same model call as Drv_UrtEnableUart; the receiver is switched separately through
// Drv_UrtEnableReceiver.
RX_RESULT Drv_UrtSetTransmit(RX_HANDLE h) { return K().UrtEnable(h, true); }
RX_RESULT Drv_UrtRecv(RX_HANDLE h, void* p, UNS32 n, UNS32* got) { return K().UrtRecv(h, p, n, got); }
RX_RESULT Drv_UrtSend(RX_HANDLE h, const void* p, UNS32 n, UNS32* sent) { return K().UrtSend(h, p, n, sent); }
RX_RESULT Drv_UrtResetUart(RX_HANDLE h) { return K().UrtReset(h); }
