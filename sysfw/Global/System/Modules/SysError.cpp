/*
 * Posts errors and reset requests as jobs to other modules and keeps one fatal error over a
 * restart. QDX_SetError and QDX_SystemReset look up their target's directory entry, keep it for
 * later calls, and return 1 once the message is posted and 0 otherwise. QDX_SysError needs neither
 * a module nor memory from the allocator, as it writes straight into stSysError.
 */
#include "Global/System/Modules/SysError.h"

#include "Data/ModulData.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/Utility.h"

namespace sysfw {

// Kept over a restart: the start-up clears everything but this area.
__attribute__((section(".BereichFesteDaten"))) ST_SYS_ERROR stSysError;
__attribute__((section(".BereichFesteDaten"))) char cMonVersion[12];

static ST_MODUL_DIRECTORY_ENTRY* pstDiagEntry;
// Running number of the error jobs; it wraps from 65535 to 0.
static UNS16 uwSetErrorNr;

UNS32 QDX_SetError(UNS32 ulModulNr, UNS32 ulErrorCode, UNS32 ulErrorClass, UNS32 ulInfo1, UNS32 ulInfo2, UNS32 ulInfo3,
                   UNS32 ulInfo4) {
  // A failed lookup is not remembered, so errors raised before the Diagnostic module is registered
  // return 0 and a later call searches again.
  if (pstDiagEntry == nullptr) pstDiagEntry = QDX_GetModulDirEntry(&stModulDirectory, "Diagnostic");
  if (pstDiagEntry == nullptr || pstDiagEntry->pvMessageBox == nullptr) return 0;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DIAGNOSTIC*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DIAGNOSTIC), &ubErr));
  if (pstMsg == nullptr) return 0;
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pstMsg), pstDiagEntry->ulModulNumber, MODUL_NO_CLIENT,
                  uwSetErrorNr++, 40, DIAG_WRITE_FIFO, MODUL_NO_ANSWER);
  ST_ERROR_FIFO& stFifo = pstMsg->unData.stErrorFifo[0];
  stFifo.ulErrorNr = 0;
  stFifo.ulModulNr = ulModulNr;
  stFifo.ulErrorCode = ulErrorCode;
  stFifo.ulErrorClass = ulErrorClass;
  stFifo.ulInfo1 = ulInfo1;
  stFifo.ulInfo2 = ulInfo2;
  stFifo.ulInfo3 = ulInfo3;
  // The FIFO entry has no fourth info field in use here; ulInfo4 travels in ulAddress.
  stFifo.ulAddress = ulInfo4;
  return QDX_PostMessage(QDX_BoxToClient(pstDiagEntry->pvMessageBox), pstMsg) == OS_NO_ERR ? 1 : 0;
}

void QDX_SysError(UNS32 ulErrCode, UNS32 ulInfo1, UNS32 ulInfo2, UNS32 ulInfo3) {
  // The volatile access keeps the compiler from dropping or reordering these writes, which the
  // order of the marker depends on.
  volatile ST_SYS_ERROR* pst = &stSysError;
  if (pst->ulKennung == SYS_ERROR_KENNUNG) return;  // the first fatal error wins
  pst->ulErrCode = ulErrCode;
  pst->ulInfo1 = ulInfo1;
  pst->ulInfo2 = ulInfo2;
  pst->ulInfo3 = ulInfo3;
  // The marker last, so a half-written record is never valid.
  pst->ulKennung = SYS_ERROR_KENNUNG;
  iWaitWithNOPs(4);
}

static ST_MODUL_DIRECTORY_ENTRY* pstDbServerEntry;

UNS32 QDX_SystemReset() {
  // Same lazy lookup as in QDX_SetError, with the reset handed to the DataBaseServer module as a
  // job.
  if (pstDbServerEntry == nullptr) pstDbServerEntry = QDX_GetModulDirEntry(&stModulDirectory, "DataBaseServer");
  if (pstDbServerEntry == nullptr) return 0;
  UNS08 ubErr = 0;
  auto* pstMsg = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DEFAULT), &ubErr));
  if (pstMsg == nullptr) return 0;
  QDX_FillRequest(pstMsg, pstDbServerEntry->ulModulNumber, 0, 0, MODUL_JOB_LEN, 3, MODUL_NO_ANSWER);
  return QDX_PostMessage(QDX_BoxToClient(pstDbServerEntry->pvMessageBox), pstMsg) == OS_NO_ERR ? 1 : 0;
}

}  // namespace sysfw
