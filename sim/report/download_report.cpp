/*
 * Turns what a firmware download left behind into JSON. ReportDownload is the entry point: it
 * first asks the simulated flash chips and safety processors for their side, then, if sysfw is in
 * the build, adds the firmware's own statistics from the block transfer, the Service module and
 * the Safe module. Parts the board lacks are tested for and leave no key, so a reader must expect
 * missing sections. Both sides are reported independently, which lets the firmware's counts be
 * held against what the simulated devices saw.
 */
#include "sim/report/download_report.h"
#include "sim/report/probe.h"

#include "sim/board/board.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/Safe.h"
#include "Global/System/Modules/ServiceDownload.h"
#endif

namespace sim {

namespace {

void ReportSafetyProcessor(const SafetyProcessor& p, Json& j) {
  // The assignment replaces whatever j held. "list_bytes" is the first element of the stored list,
  // not the container's size, and the test for an empty list keeps that element from being read
  // when there is none.
  j = {{"flash_mode", p.InFlashMode()},     {"flash_mode_entries", p.flashModeEntries},
       {"images_ended", p.imagesEnded},     {"flash_commands", p.flashCommands},
       {"flash_errors", p.flashErrors},     {"programmed_words", p.programmedWords},
       {"errors_waiting", p.errors.size()}, {"version", p.version},
       {"lists_written", p.listsWritten},   {"list_bytes", p.list.empty() ? 0 : p.list[0]}};
}

}  // namespace

void ReportDownload(const Board& b, Json& j) {
  if (b.link) b.link->sysFlash.Report(j["sys_flash"]);
  // The test of p3 stands for both processors, so p3 and p4 have to be created together.
  if (b.link && b.link->p3) {
    ReportSafetyProcessor(*b.link->p3, j["safety_card"]["p3"]);
    ReportSafetyProcessor(*b.link->p4, j["safety_card"]["p4"]);
  }
  if (b.fpgaFlash) b.fpgaFlash->Report(j["fpga_flash"]);
#if defined(DRIVE_HAVE_SYSFW)
  const sysfw::ST_BT_STATS& s = probe::sys::stBtStats;
  static const char* const kCarriers[] = {"none", "serial", "fieldbus"};
  // The index is limited to the three names: 2 gives "fieldbus", while 3 or more falls back to
  // entry 0, "none". The carrier of the last download below is treated the same way.
  j["owner"] = kCarriers[probe::sys::enFwUpdBusId <= 2 ? probe::sys::enFwUpdBusId : 0];
  Json& last = j["last"];
  last["carrier"] = kCarriers[s.ubCarrier <= 2 ? s.ubCarrier : 0];
  last["container"] = s.boContainer != 0;
  last["files"] = s.uwFiles;
  last["result"] = s.swResult;
  last["place"] = s.uwPlace;
  last["controller"] = s.uwController;
  Json& t = last["target_ms"];
  // Makes the value an empty object first, since without this it would stay null when no target
  // took any time.
  t = Json::object();
  // Entry 0 is skipped and so are targets with a time of zero. With 1200 in entry 3 and zeros
  // elsewhere the result is {"3": 1200}.
  for (std::size_t c = 1; c < 8; ++c)
    if (s.aulTargetMs[c] != 0) t[std::to_string(c)] = s.aulTargetMs[c];
  j["blocks"] = s.ulBlocks;
  j["refused"] = s.ulRefused;
  j["downloads"] = s.uwDownloads;
  j["dropped_idle"] = s.ulDropped;
  const sysfw::ST_DOWNLOAD_STATS& d = probe::sys::stServiceDownload.stStats;
  j["service"] = {{"announced", d.ulAnnounced}, {"blocks", d.ulBlocks},     {"bytes", d.ulBytes},
                  {"completed", d.ulCompleted}, {"result", d.swLastResult}, {"place", d.uwLastPlace}};
  // The Safe module's counters are shown under the same condition as the processors themselves, so
  // "safe" and "safety_card" appear together.
  if (b.link && b.link->p3) {
    const sysfw::ST_SAFE_STATS& sf = probe::sys::stSafeStats;
    j["safe"] = {{"usable", sf.boSafeOK != 0},
                 {"p3_ready", sf.boP3OK != 0},
                 {"p4_ready", sf.boP4OK != 0},
                 {"flash_mode", sf.boFlashMode != 0},
                 {"flash_controller", sf.uwFlashController},
                 {"event_blocks", sf.ulEdBlocks},
                 {"commands", sf.ulCommands},
                 {"errors_read", sf.ulErrorsRead},
                 {"lists_stored", sf.ulListsStored},
                 {"lists_refused", sf.ulListsRefused},
                 {"list_store_failures", sf.ulListStoreFailures},
                 {"requests_served", sf.ulRequestsServed},
                 {"requests_dropped", sf.ulRequestsDropped}};
  }
#else
  (void)j;
#endif
}

}  // namespace sim
