// The sysfw part of the board report: start markers, shared status,
// modules, diagnoses and message pools, read from the program's globals.
#include "sim/board/board.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/System/Data/globdat.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

// sim/board/drivers_report.cpp
void ReportSysfwDrivers(Json& s);
// sim/board/motion_report.cpp
void ReportSysfwMotion(Json& s);

// Reads the firmware's current errors afresh at each call and adds the text of each. The result
// keeps the order of DiagReadCurrentErrors(), on which ReportSysfw() relies when it joins these
// texts to its own read by index. Without sysfw built in, the result is empty.
std::vector<Board::Diagnosis> Board::Diagnoses() const {
  std::vector<Diagnosis> out;
#if defined(DRIVE_HAVE_SYSFW)
  // With no NetX, or with m_demoNetx set, the list is empty and the diagnosis functions are not
  // called.
  if (!netx || m_demoNetx) return out;
  sysfw::ST_ERROR_FIFO astErr[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(astErr, 40);
  for (UNS32 i = 0; i < n; ++i) {
    Diagnosis d{astErr[i].ulErrorNr, astErr[i].ulErrorClass, astErr[i].ulModulNr, astErr[i].ulErrorCode, ""};
    // The buffer starts zeroed, so a text of up to 25 characters is terminated even if
    // DiagGetText() writes no terminator. Trailing blanks are cut below: "ABC   " becomes "ABC".
    UNS08 aubText[26] = {};
    if (sysfw::DiagGetText(d.source, d.code, 0, aubText)) {
      d.text = reinterpret_cast<const char*>(aubText);
      while (!d.text.empty() && d.text.back() == ' ') d.text.pop_back();
    }
    // An entry without a text is kept as well; skipping it would shift the later indexes against
    // the list in ReportSysfw().
    out.push_back(std::move(d));
  }
#endif
  return out;
}

// Adds the object "sysfw" to j, or leaves j untouched when sysfw is not built in. The values are
// read straight from the firmware's globals, so the report shows their state at the moment of the
// call.
void Board::ReportSysfw(Json& j) {
#if defined(DRIVE_HAVE_SYSFW)
  Json& s = j["sysfw"];
  s["uwStart"] = sysfw::uwStart;
  s["ulStatusInt"] = sysfw::stApi.ulStatusInt;
  s["uwMotionSync"] = sysfw::stApi.uwMotionSync;
  s["uwHardwareCode"] = sysfw::stApi.uwHardwareCode;
  s["uwHwRev"] = sysfw::stApi.uwHwRev;
  UNS32 ulInit = 0;
  Json& notInit = s["modules_not_initialised"] = Json::array();
  // The walk stops at the directory's capacity even if the count is larger, so the index stays
  // inside the table.
  for (UNS32 i = 0; i < sysfw::stModulDirectory.ulCount && i < sysfw::MODUL_DIRECTORY_MAX; ++i) {
    const auto& e = sysfw::stModulDirectory.stModulEntry[i];
    // Every module record begins with its init flags.
    const auto* pst = static_cast<const sysfw::ST_MODUL_DATA*>(e.pvModulData);
    // A module without a data record counts as not initialised and is listed by name, just like
    // one whose flag is still clear.
    if (pst != nullptr && pst->boModulInit)
      ++ulInit;
    else
      notInit.push_back(e.cName);
  }
  // This is the directory's own count, not the number of entries walked. With a count above
  // MODUL_DIRECTORY_MAX it exceeds the initialised and the listed modules together.
  s["modules"] = sysfw::stModulDirectory.ulCount;
  s["modules_initialised"] = ulInit;
  s["diag_err_nr"] = sysfw::DiagGetErrNr();
  s["diag_error_class"] = sysfw::DiagGetErrorClass();
  s["diag_sequence"] = sysfw::DiagGetSequence();
  sysfw::ST_ERROR_FIFO astErr[40];
  const UNS32 n = sysfw::DiagReadCurrentErrors(astErr, 40);
  // A second read of the same errors, made for the texts. It can be empty while astErr is not,
  // since Diagnoses() returns early without a NetX; the size check in the loop then gives an empty
  // text.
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
  // The record counts as valid when its marker word matches; its other content is not looked at.
  s["sys_error_record_valid"] = sysfw::stSysError.ulKennung == sysfw::SYS_ERROR_KENNUNG;
  Json& pools = s["pools"] = Json::array();
  for (UNS32 i = 0; i < sysfw::stQdxHeap.uwHeapCnt; ++i) {
    const auto& h = sysfw::stQdxHeap.stSystemHeap[i];
    // A pool without a heap pointer reports 0 blocks instead of following the null. The peak comes
    // from a separate array that shares the pool's index.
    pools.push_back({{"block_size", h.ulBlockSize},
                     {"blocks", h.pvHeap ? h.pvHeap->ulBlocks : 0},
                     {"in_use", h.swHeapCnt},
                     {"peak", sysfw::swHeapPeak[i]}});
  }
  s["heap_reentry"] = sysfw::boHeapErr != 0;
  // SystemCommand: its Init, the control processor's greeting and the command block.
  s["system_command"] = {{"init_done", sysfw::stSyst.boModulInit != 0},
                         {"boP2OK", sysfw::stSyst.boP2OK != 0},
                         {"jobs", sysfw::stSysCounters.ulJobs},
                         {"refusals", sysfw::stSysCounters.ulRefused},
                         {"failed", sysfw::stSysCounters.ulFailed},
                         {"timeouts", sysfw::stSysCounters.ulTimeouts},
                         {"command_blocks", sysfw::stSysCounters.ulCmdBlocks},
                         {"command_blocks_failed", sysfw::stSysCounters.ulCmdFailed},
                         {"pushes", sysfw::stSysCounters.ulPushes},
                         {"pushes_failed", sysfw::stSysCounters.ulPushFailed},
                         {"max_job_us", sysfw::stSyst.ulMaxTime}};
  {
    // The parameter database: its broadcasts, bindings and client slots.
    const sysfw::ST_DTH_COUNTERS& c = sysfw::stDth.stCounters;
    UNS32 ulSlots = 0;
    // A slot is bound when its client module number is not zero, so three such slots among free
    // ones give 3.
    for (const auto& slot : sysfw::stDth.stModulInstance) ulSlots += slot.ulClientModul != 0 ? 1 : 0;
    s["database"] = {{"database_error", sysfw::stDth.boDatabaseErr != 0},
                     {"system_updates", c.ulSystemUpdates},
                     {"updates_sent", c.ulUpdatesSent},
                     {"updates_repeated", c.ulUpdatesRepeated},
                     {"bindings", c.ulBindOk},
                     {"bindings_failed", c.ulBindFailed},
                     {"callbacks", c.ulFctPointers},
                     {"client_slots_bound", ulSlots},
                     {"longest_job_us", sysfw::stDth.stModul.ulMaxTime},
                     {"longest_job", c.swLongestJob}};
  }
  // Both functions add their keys to this same object, so a key they share with the ones above
  // would replace it.
  ReportSysfwDrivers(s);
  ReportSysfwMotion(s);
#else
  (void)j;
#endif
}

}  // namespace sim
