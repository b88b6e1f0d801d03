// The sysfw part of the board report: start markers, shared status,
// modules, diagnoses and message pools, read from the program's globals.
#include "sim/board/board.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

void Board::ReportSysfw(Json& j) {
#if defined(DRIVE_HAVE_SYSFW)
  j.Begin("sysfw");
  j.UInt("uwStart", sysfw::uwStart);
  j.UInt("ulStatusInt", sysfw::stApi.ulStatusInt);
  j.UInt("uwMotionSync", sysfw::stApi.uwMotionSync);
  j.UInt("uwHardwareCode", sysfw::stApi.uwHardwareCode);
  j.UInt("uwHwRev", sysfw::stApi.uwHwRev);
  UNS32 ulInit = 0;
  j.BeginArray("modules_not_initialised");
  for (UNS32 i = 0; i < sysfw::stModulDirectory.ulCount && i < sysfw::MODUL_DIRECTORY_MAX; ++i) {
    const auto& e = sysfw::stModulDirectory.stModulEntry[i];
    // Every module record begins with its init flags.
    const auto* pst = static_cast<const sysfw::ST_MODUL_DATA*>(e.pvModulData);
    if (pst != nullptr && pst->boModulInit) ++ulInit;
    else j.Str("", e.cName);
  }
  j.EndArray();
  j.UInt("modules", sysfw::stModulDirectory.ulCount);
  j.UInt("modules_initialised", ulInit);
  j.UInt("diag_err_nr", sysfw::DiagGetErrNr());
  j.UInt("diag_error_class", sysfw::DiagGetErrorClass());
  j.UInt("diag_sequence", sysfw::DiagGetSequence());
  sysfw::ST_ERROR_FIFO astErr[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(astErr, 40);
  j.BeginArray("diagnoses");
  for (UNS32 i = 0; i < n; ++i) {
    j.Begin()
        .UInt("number", astErr[i].ulErrorNr)
        .UInt("source", astErr[i].ulModulNr)
        .UInt("code", astErr[i].ulErrorCode)
        .UInt("class", astErr[i].ulErrorClass)
        .UInt("info1", astErr[i].ulInfo1)
        .UInt("info2", astErr[i].ulInfo2)
        .UInt("info3", astErr[i].ulInfo3)
        .End();
  }
  j.EndArray();
  j.Bool("sys_error_record_valid", sysfw::stSysError.ulKennung == sysfw::SYS_ERROR_KENNUNG);
  j.BeginArray("pools");
  for (UNS32 i = 0; i < sysfw::stQdxHeap.uwHeapCnt; ++i) {
    const auto& h = sysfw::stQdxHeap.stSystemHeap[i];
    j.Begin()
        .UInt("block_size", h.ulBlockSize)
        .UInt("blocks", h.pvHeap ? h.pvHeap->ulBlocks : 0)
        .Int("in_use", h.swHeapCnt)
        .Int("peak", sysfw::swHeapPeak[i])
        .End();
  }
  j.EndArray();
  j.Bool("heap_reentry", sysfw::boHeapErr != 0);
  // SystemCommand: its Init, the control processor's greeting and the command block.
  j.Begin("system_command");
  j.Bool("init_done", sysfw::stSyst.boModulInit != 0);
  j.Bool("boP2OK", sysfw::stSyst.boP2OK != 0);
  j.UInt("jobs", sysfw::stSysCounters.ulJobs);
  j.UInt("refusals", sysfw::stSysCounters.ulRefused);
  j.UInt("failed", sysfw::stSysCounters.ulFailed);
  j.UInt("timeouts", sysfw::stSysCounters.ulTimeouts);
  j.UInt("command_blocks", sysfw::stSysCounters.ulCmdBlocks);
  j.UInt("command_blocks_failed", sysfw::stSysCounters.ulCmdFailed);
  j.UInt("pushes", sysfw::stSysCounters.ulPushes);
  j.UInt("pushes_failed", sysfw::stSysCounters.ulPushFailed);
  j.UInt("max_job_us", sysfw::stSyst.ulMaxTime);
  j.End();
  j.End();
#else
  (void)j;
#endif
}

}  // namespace sim
