/*
 * Routes CPU exceptions 0, 2 and 3 into one handler that records the fault and resets the chip.
 * The handler hands the exception code and the record's program counter to the shutdown routine,
 * which disables interrupts, stops three timers, writes the error record and resets both XC units
 * before the chip itself.
 */
#include "Global/System/Modules/SysError.h"
#include "platform/netx51/asic.h"
#include "platform/rcx/rX.h"

namespace sysfw {

namespace {
constexpr UNS32 aulExceptions[] = {0, 2, 3};
}

UNS32 InstallExceptionHandlers() {
  for (UNS32 ulException : aulExceptions) {
    const RX_RESULT r = rX_CpuSetExceptionVector(ulException, Abort_ExceptionHandler);
    // The first refused vector ends the installation and its error goes to the caller.
    if (r != RX_OK) return r;
  }
  return 0;
}

UNS32 Abort_ExceptionHandler(UNS32 uExceptionCode, void* ptFrame) {
  const auto* ptRecord = static_cast<const RX_EXCEPTION_RECORD_T*>(ptFrame);
  QDX_StoppSystemAndRestart(66, uExceptionCode, ptRecord != nullptr ? ptRecord->ulPc : 0);
  return 1;
}

void QDX_StoppSystemAndRestart(UNS32 ulInfo2, UNS32 ulInfo3, UNS32 ulInfo4) {
  netx51::NX51_DisableInterrupts();
  static constexpr const char* acTimers[] = {"SYSTIMER", "QDX_Timer", "QDX_SpiTimer"};
  for (const char* szTimer : acTimers) {
    RX_HANDLE hTimer = nullptr;
    if (Drv_TimIdentifyTimer(szTimer, 0, &hTimer) == RX_OK) Drv_TimStopTimer(hTimer);
  }
  // With ulInfo2 of 0 the restart leaves no error record; the exception path passes 66.
  if (ulInfo2 != 0) QDX_SysError(10, ulInfo2, ulInfo3, ulInfo4);
  netx51::NX51_XC_Reset(0, nullptr);
  netx51::NX51_XC_Reset(1, nullptr);
  netx51::NX51_AsicCtrl_SetResetCtrl(netx51::RESET_CTRL_CHIP);
}

}  // namespace sysfw
