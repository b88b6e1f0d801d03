// The motion modules' part of the sysfw report: the interpolator, the
// command server and the command front end.
#include "sim/util/json.h"
#include "sim/report/probe.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/Ipo/Ipo.h"
#include "Global/Kommando/Command.h"
#include "Global/Kommando/CommandServer.h"
#include "Global/System/Data/globdat.h"
#endif

namespace sim {

// Adds the sections "ipo", "command_server" and "command" to s, each from its module's global
// record plus, for some flags, the shared status word in stApi. Without sysfw in the build s stays
// as it was.
void ReportSysfwMotion(Json& s) {
#if defined(DRIVE_HAVE_SYSFW)
  using namespace probe::sys;
  const sysfw::ST_IPO_MODUL& i = stIpo;
  // The status is asked of the current interpolator through its own function table, so the pointer
  // has to be tested first. With no interpolator selected the entry is 0, which alone does not
  // tell this case from an interpolator that returns 0; "active" comes from the shared status word
  // instead.
  s["ipo"] = {{"initialised", i.ModulData.boModulInit != 0},
              {"variant", i.uwVariant},
              {"status", i.hCurrIpo != nullptr ? i.hCurrIpo->Do->GetStatus(i.hCurrIpo) : 0},
              {"active", (stApi.ulStatusInt & sysfw::STATUS_INT_IPO_RUNNING) != 0},
              {"increments_per_revolution", i.ulEncRes},
              {"jobs", i.stCounters.ulJobs},
              {"starts_rejected", i.stCounters.ulStartsRejected},
              {"last_job", i.stCounters.swLastJob},
              {"last_result", i.stCounters.swLastResult}};
  const sysfw::ST_CMD_SERVER& c = stCmdServer;
  // The "ipo_variant" here is the one held in the server's job record and can be compared with
  // "variant" in the "ipo" section. Whether the reference is valid is a bit of the shared status
  // word, not a field of the server.
  s["command_server"] = {{"initialised", c.ModulData.boModulInit != 0},
                         {"running_job", c.stCounters.swRunJob},
                         {"last_job", c.stCounters.swLastJob},
                         {"last_result", c.stCounters.swLastResult},
                         {"served", c.stCounters.ulServed},
                         {"refused", c.stCounters.ulRefused},
                         {"aborted", c.stCounters.ulAborted},
                         {"failed", c.stCounters.ulFailed},
                         {"ipo_variant", c.stCmdJob.uwIpoVariant},
                         {"reference_valid", (stApi.ulStatusInt & sysfw::STATUS_INT_REFERENCE) != 0},
                         {"longest_job_us", c.ModulData.ulMaxTime}};
  const sysfw::ST_CMD_MODUL& f = stCmd;
  // This module keeps its own served, refused and failed counts, separate from those of the
  // command server above, so the two sets need not agree.
  s["command"] = {{"initialised", f.ModulData.boModulInit != 0}, {"last_job", f.stCounters.swLastJob},
                  {"last_result", f.stCounters.swLastResult},    {"served", f.stCounters.ulServed},
                  {"refused", f.stCounters.ulRefused},           {"failed", f.stCounters.ulFailed}};
#else
  (void)s;
#endif
}

}  // namespace sim
