// Error reporting: ordinary errors as a job to the Diagnostic module, fatal
// errors into a record that survives a restart.
#pragma once
#include "common/ErrorSources.h"
#include "common/types.h"

namespace sysfw {

struct ST_SYS_ERROR {
  UNS32 ulKennung;  // SYS_ERROR_KENNUNG while the record is valid
  UNS32 ulErrCode;
  UNS32 ulInfo1;
  UNS32 ulInfo2;
  UNS32 ulInfo3;
};
static_assert(sizeof(ST_SYS_ERROR) == 20);
constexpr UNS32 SYS_ERROR_KENNUNG = 0x53594552u;  // "SYER"

// In the area the start-up does not clear.
extern ST_SYS_ERROR stSysError;
extern char cMonVersion[12];

UNS32 QDX_SetError(UNS32 ulModulNr, UNS32 ulErrorCode, UNS32 ulErrorClass, UNS32 ulInfo1, UNS32 ulInfo2, UNS32 ulInfo3,
                   UNS32 ulInfo4);
void QDX_SysError(UNS32 ulErrCode, UNS32 ulInfo1, UNS32 ulInfo2, UNS32 ulInfo3);
UNS32 QDX_SystemReset();

// Exception handling and restart (ExceptionHandler).
void QDX_StoppSystemAndRestart(UNS32 ulInfo2, UNS32 ulInfo3, UNS32 ulInfo4);
UNS32 Abort_ExceptionHandler(UNS32 uExceptionCode, void* ptFrame);
UNS32 InstallExceptionHandlers();

}  // namespace sysfw
