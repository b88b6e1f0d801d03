// The sysfw part of the board report: start markers, shared status,
// modules, diagnoses and message pools, read from the program's globals.
#include "sim/board/board.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

#if defined(DRIVE_HAVE_SYSFW)
namespace {
// The start sequence, the DC bus and the controller enable.
void ReportSequences(Json& j) {
  const sysfw::ST_SGRAPH_TRACE& t = sysfw::SGraphTrace();
  j.Begin("system_init");
  j.UInt("runs", t.ulRuns);
  j.Int("result", t.swResult);
  j.UInt("started_ms", t.ulStartMs);
  j.UInt("running_step", sysfw::SGraphStep() >> 16).UInt("running_sub_step", sysfw::SGraphStep() & 0xFFFFu);
  j.BeginArray("steps");
  for (UNS32 i = 0; i < t.uwSteps && i < sysfw::SGRAPH_TRACE_STEPS; ++i) {
    j.Begin();
    if (t.astStep[i].uwStep == 0xFFFF) j.Str("step", "end");
    else j.UInt("step", t.astStep[i].uwStep);
    j.Num("at_ms", t.astStep[i].ulTimeUs / 1000.0).End();
  }
  j.EndArray();
  j.End();
  const sysfw::ST_DC_BUS_STATE dc = sysfw::DcBusState();
  j.Bool("system_ready", (sysfw::SGraphStatus() & 1u) != 0);
  j.UInt("system_ready_ms", t.ulReadyMs);
  j.Bool("dc_bus_ready", (dc.uwStatus & 1u) != 0);
  j.UInt("dc_bus_ready_ms", dc.ulReadyMs);
  j.UInt("dc_bus_voltage", dc.uwUz);
  j.UInt("dc_bus_minimum", dc.uwUzMin);
  j.UInt("dc_bus_upper_limit", dc.uwUzMax);
  const sysfw::ST_RF_STATE rf = sysfw::RGraphState();
  j.Begin("controller_enable")
      .Bool("on", (rf.uwStatus & 0x100u) != 0)
      .Bool("requested", (rf.uwControl & 0x100u) != 0)
      .UInt("mask_on", rf.uwMaskOn)
      .UInt("mask_off", rf.uwMaskOff)
      .Bool("fan", rf.boFanOn != 0)
      .UInt("on_sequences", rf.stCounters.ulOnSequences)
      .UInt("off_sequences", rf.stCounters.ulOffSequences)
      .UInt("on_failures", rf.stCounters.ulOnFailures)
      .UInt("off_failures", rf.stCounters.ulOffFailures)
      .End();
}
}  // namespace
#endif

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
  ReportSequences(j);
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
  j.End();
#else
  (void)j;
#endif
}

}  // namespace sim
