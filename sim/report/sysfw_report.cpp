// The sysfw part of the board report: start markers, shared status,
// modules, diagnoses and message pools, read from the program's globals.
#include "sim/board/board.h"
#include "sim/report/probe.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/Graphen/DcBusGraph.h"
#include "Global/Graphen/InverterOnGraph.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

#if defined(DRIVE_HAVE_SYSFW)
namespace {
// The start sequence, the DC bus and the controller enable.
void ReportSequences(Json& s, const std::vector<std::uint8_t>* pCells) {
  // The trace is bound once, so the steps, writes and ready time below come from the same record.
  const sysfw::ST_SGRAPH_TRACE& t = probe::sys::SGraphTrace();
  Json& si = s["system_init"];
  si["runs"] = t.ulRuns;
  si["result"] = t.swResult;
  si["started_ms"] = t.ulStartMs;
  // The step is the upper half of the word and the sub-step the lower: 0x00030002 is step 3,
  // sub-step 2.
  si["running_step"] = probe::sys::SGraphStep() >> 16;
  si["running_sub_step"] = probe::sys::SGraphStep() & 0xFFFFu;
  Json& steps = si["steps"] = Json::array();
  // Limited by the count and by the array's size, so a count beyond the array cuts the list short
  // instead of reading past it.
  for (UNS32 i = 0; i < t.uwSteps && i < sysfw::SGRAPH_TRACE_STEPS; ++i) {
    Json st;
    // 0xFFFF marks the end of the sequence, so a consumer of the report has to accept a string as
    // well as a number in this field.
    if (t.astStep[i].uwStep == 0xFFFF)
      st["step"] = "end";
    else
      st["step"] = t.astStep[i].uwStep;
    // Microseconds to milliseconds; the floating-point divisor keeps the fraction, so 1500 becomes
    // 1.5.
    st["at_ms"] = t.astStep[i].ulTimeUs / 1000.0;
    steps.push_back(st);
  }
  Json& writes = si["writes"] = Json::array();
  for (UNS32 i = 0; i < t.uwWrites && i < sysfw::SGRAPH_TRACE_WRITES; ++i) {
    const sysfw::ST_SGRAPH_TRACE_WRITE& w = t.astWrite[i];
    // The recorded run counts from zero and is reported from one.
    writes.push_back({{"run", w.ulRun + 1}, {"id", w.ulId}, {"set", w.uwSet}, {"value", w.ulValue}});
  }
  // The full count, which can exceed the length of the list above when that was cut at
  // SGRAPH_TRACE_WRITES.
  si["writes_total"] = t.uwWrites;
  const sysfw::ST_DC_BUS_STATE dc = probe::sys::DcBusState();
  s["system_ready"] = (probe::sys::SGraphStatus() & 1u) != 0;
  s["system_ready_ms"] = t.ulReadyMs;
  s["dc_bus_ready"] = (dc.uwStatus & 1u) != 0;
  s["dc_bus_ready_ms"] = dc.ulReadyMs;
  s["dc_bus_voltage"] = dc.uwUz;
  s["dc_bus_minimum"] = dc.uwUzMin;
  s["dc_bus_upper_limit"] = dc.uwUzMax;
  const sysfw::ST_RF_STATE rf = probe::sys::RGraphState();
  s["controller_enable"] = {{"on", (rf.uwStatus & 0x100u) != 0},
                            {"requested", (rf.uwControl & 0x100u) != 0},
                            {"mask_on", rf.uwMaskOn},
                            {"mask_off", rf.uwMaskOff},
                            {"fan", rf.boFanOn != 0},
                            {"on_sequences", rf.stCounters.ulOnSequences},
                            {"off_sequences", rf.stCounters.ulOffSequences},
                            {"on_failures", rf.stCounters.ulOnFailures},
                            {"off_failures", rf.stCounters.ulOffFailures}};
  const sysfw::ST_DIAG_LEDS leds = probe::sys::DiagLeds();
  s["leds"] = {{"red", leds.boRed}, {"green", leds.boGreen}};
  // The event history as job 5 lists it, newest first, from the EEPROM's cells.
  Json& history = s["history"] = Json::array();
  // The cells have to cover the whole history area, since the formatter gets a bare pointer and no
  // length. Without an EEPROM, or with a smaller one, the history stays an empty array.
  if (pCells != nullptr && pCells->size() >= sysfw::DIAG_HISTORY_INDEX + sysfw::DIAG_HISTORY_BYTES) {
    sysfw::ST_ERROR_EVENT_STRING astLines[sysfw::DIAG_HISTORY_RECORDS];
    const UNS32 n = probe::sys::DiagFormatHistory(pCells->data() + sysfw::DIAG_HISTORY_INDEX, 1, astLines);
    // Builds the string from a fixed length first, so the field needs no terminating zero. It then
    // cuts at the first zero, if there is one, and drops trailing blanks.
    auto text = [](const UNS08* p, std::size_t len) {
      std::string t(reinterpret_cast<const char*>(p), len);
      t = t.substr(0, t.find('\0'));
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    // At most five lines, however many records were formatted.
    for (UNS32 i = 0; i < n && i < 5; ++i) {
      // 18 bytes of time stamp, then the text.
      history.push_back(text(astLines[i].ubData, 18) + " " + text(astLines[i].ubData + 18, 46));
    }
  }
}
}  // namespace
#endif

// sim/report/drivers_report.cpp
void ReportSysfwDrivers(Json& s);
// sim/report/motion_report.cpp
void ReportSysfwMotion(Json& s);

// Returns the current diagnoses with their texts. The list is empty without sysfw in the build,
// without a netX, or while the netX runs the demo program, whose globals would say nothing about
// diagnoses.
std::vector<Board::Diagnosis> Board::Diagnoses() const {
  std::vector<Diagnosis> out;
#if defined(DRIVE_HAVE_SYSFW)
  if (!netx || m_demoNetx) return out;
  // Capacity for 40 entries, the same number passed to the call; the two have to be changed
  // together.
  sysfw::ST_ERROR_FIFO astErr[40];
  const UNS32 n = probe::sys::DiagReadCurrentErrors(astErr, 40);
  for (UNS32 i = 0; i < n; ++i) {
    // Filled by position, so the order here has to follow the order of Diagnosis's members. The
    // empty text stays if no text is found.
    Diagnosis d{astErr[i].ulErrorNr, astErr[i].ulErrorClass, astErr[i].ulModulNr, astErr[i].ulErrorCode, ""};
    // Zeroed because it is read as a C string below: a text shorter than the buffer then ends in a
    // zero even if none was written.
    UNS08 aubText[26] = {};
    if (probe::sys::DiagGetText(d.source, d.code, 0, aubText)) {
      d.text = reinterpret_cast<const char*>(aubText);
      while (!d.text.empty() && d.text.back() == ' ') d.text.pop_back();
    }
    out.push_back(std::move(d));
  }
#endif
  return out;
}

void Board::ReportSysfw(Json& j) {
#if defined(DRIVE_HAVE_SYSFW)
  Json& s = j["sysfw"];
  s["uwStart"] = probe::sys::uwStart;
  s["ulStatusInt"] = probe::sys::stApi.ulStatusInt;
  s["uwMotionSync"] = probe::sys::stApi.uwMotionSync;
  s["uwHardwareCode"] = probe::sys::stApi.uwHardwareCode;
  s["uwHwRev"] = probe::sys::stApi.uwHwRev;
  UNS32 ulInit = 0;
  Json& notInit = s["modules_not_initialised"] = Json::array();
  for (UNS32 i = 0; i < probe::sys::stModulDirectory.ulCount && i < sysfw::MODUL_DIRECTORY_MAX; ++i) {
    const auto& e = probe::sys::stModulDirectory.stModulEntry[i];
    // Every module record begins with its init flags.
    const auto* pst = static_cast<const sysfw::ST_MODUL_DATA*>(e.pvModulData);
    // A module without a data record counts as not initialised and is listed by name like one
    // whose flag is clear.
    if (pst != nullptr && pst->boModulInit)
      ++ulInit;
    else
      notInit.push_back(e.cName);
  }
  // The directory's own count, not limited to MODUL_DIRECTORY_MAX as the loop above is.
  s["modules"] = probe::sys::stModulDirectory.ulCount;
  s["modules_initialised"] = ulInit;
  s["diag_err_nr"] = probe::sys::DiagGetErrNr();
  s["diag_error_class"] = probe::sys::DiagGetErrorClass();
  s["diag_sequence"] = probe::sys::DiagGetSequence();
  sysfw::ST_ERROR_FIFO astErr[40];
  const UNS32 n = probe::sys::DiagReadCurrentErrors(astErr, 40);
  // Diagnoses reads the list again, and the texts are matched to the entries by index. It can
  // return fewer entries than this read, none at all for the demo program, so the index is checked
  // below and a missing text becomes an empty string.
  const std::vector<Diagnosis> texts = Diagnoses();
  Json& diagnoses = s["diagnoses"] = Json::array();
  for (UNS32 i = 0; i < n; ++i) {
    diagnoses.push_back({{"number", astErr[i].ulErrorNr},
                         {"source", astErr[i].ulModulNr},
                         {"code", astErr[i].ulErrorCode},
                         {"class", astErr[i].ulErrorClass},
                         {"info1", astErr[i].ulInfo1},
                         {"info2", astErr[i].ulInfo2},
                         {"info3", astErr[i].ulInfo3},
                         {"text", i < texts.size() ? texts[i].text : ""}});
  }
  ReportSequences(s, paramEeprom ? &paramEeprom->Cells() : nullptr);
  s["sys_error_record_valid"] = probe::sys::stSysError.ulKennung == sysfw::SYS_ERROR_KENNUNG;
  Json& pools = s["pools"] = Json::array();
  // The same index serves the pool and its peak in swHeapPeak.
  for (UNS32 i = 0; i < probe::sys::stQdxHeap.uwHeapCnt; ++i) {
    const auto& h = probe::sys::stQdxHeap.stSystemHeap[i];
    // A pool whose memory pointer is still null is reported with 0 blocks instead of being
    // dereferenced.
    pools.push_back({{"block_size", h.ulBlockSize},
                     {"blocks", h.pvHeap ? h.pvHeap->ulBlocks : 0},
                     {"in_use", h.swHeapCnt},
                     {"peak", probe::sys::swHeapPeak[i]}});
  }
  s["heap_reentry"] = probe::sys::boHeapErr != 0;
  // SystemCommand: its Init, the control processor's greeting and the command block.
  s["system_command"] = {{"init_done", probe::sys::stSyst.boModulInit != 0},
                         {"boP2OK", probe::sys::stSyst.boP2OK != 0},
                         {"jobs", probe::sys::stSysCounters.ulJobs},
                         {"refusals", probe::sys::stSysCounters.ulRefused},
                         {"failed", probe::sys::stSysCounters.ulFailed},
                         {"timeouts", probe::sys::stSysCounters.ulTimeouts},
                         {"command_blocks", probe::sys::stSysCounters.ulCmdBlocks},
                         {"command_blocks_failed", probe::sys::stSysCounters.ulCmdFailed},
                         {"pushes", probe::sys::stSysCounters.ulPushes},
                         {"pushes_failed", probe::sys::stSysCounters.ulPushFailed},
                         {"max_job_us", probe::sys::stSyst.ulMaxTime}};
  {
    // The parameter database: its broadcasts, bindings and client slots.
    const sysfw::ST_DTH_COUNTERS& c = probe::sys::stDth.stCounters;
    UNS32 ulSlots = 0;
    // A slot is bound when it names a client module; zero means free.
    for (const auto& slot : probe::sys::stDth.stModulInstance) ulSlots += slot.ulClientModul != 0 ? 1 : 0;
    s["database"] = {{"database_error", probe::sys::stDth.boDatabaseErr != 0},
                     {"system_updates", c.ulSystemUpdates},
                     {"updates_sent", c.ulUpdatesSent},
                     {"updates_repeated", c.ulUpdatesRepeated},
                     {"bindings", c.ulBindOk},
                     {"bindings_failed", c.ulBindFailed},
                     {"callbacks", c.ulFctPointers},
                     {"client_slots_bound", ulSlots},
                     {"longest_job_us", probe::sys::stDth.stModul.ulMaxTime},
                     {"longest_job", c.swLongestJob}};
  }
  // Both add their parts to the same sysfw object, so their keys must not clash with those set
  // above.
  ReportSysfwDrivers(s);
  ReportSysfwMotion(s);
#else
  (void)j;
#endif
}

}  // namespace sim
