// The drivers' and system modules' part of the sysfw report: identity,
// operating hours, Setup and Application states, the binary inputs and
// outputs, the touch probes, the test generator, the oscilloscope, the serial gateway's and the Ethernet driver's counters.
#include <cstdio>
#include "sim/report/probe.h"
#include <cstring>
#include <string>

#include "sim/util/json.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/Kommunikation/ETH_QDX/EthAMsg.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/EoE.h"
#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BetriebsStdZaehler.h"
#include "Global/System/Modules/BinIo.h"
#include "Global/System/Modules/Measure.h"
#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/Secure.h"
#include "Global/System/Modules/Setup.h"
#include "Global/System/Modules/TestGen.h"
#include "Modules/Application.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "NetX/NetX5x/NetX51/Kommunikation/Serial/ExtBusModul.h"
#endif

namespace sim {

// Adds one object per module to s. Most modules are read straight from their global records; the
// binary inputs and outputs, the probes, the test generator and the oscilloscope are asked through
// a state function that fills a local record. Flags are compared with zero so that they appear as
// true or false and not as numbers. Without sysfw in the build s is left unchanged.
void ReportSysfwDrivers(Json& s) {
#if defined(DRIVE_HAVE_SYSFW)
  using namespace probe::sys;
  // The address is read byte by byte in memory order, whatever the element type of the array. On a
  // little-endian host a 16-bit word holding 0x1100 therefore prints as 00:11.
  const auto* pubMac = reinterpret_cast<const UNS08*>(stApi.uwMacAddress);
  // Six pairs of hex digits, five colons and the terminating zero make 12 + 5 + 1 = 18 characters.
  char cMac[18];
  std::snprintf(cMac, sizeof cMac, "%02x:%02x:%02x:%02x:%02x:%02x", pubMac[0], pubMac[1], pubMac[2], pubMac[3],
                pubMac[4], pubMac[5]);
  // The "loaded" flag belongs to the Secure module while the other values come from stApi, so they
  // are printed even when the flag is false.
  s["identity"] = {{"loaded", stSecuModul.stModul.boModulInit != 0},
                   {"mac", cMac},
                   {"hardware_version", stApi.uwHardwareVersion},
                   {"varan_licence", stApi.ulVaranLicenseNr},
                   {"bus_type", stApi.uwBusTyp},
                   {"address_switch", stApi.uwAddressSwitch}};
  const sysfw::ST_BETRIEBS_STD_ZAEHLER& h = stBetriebsStdZaehler;
  // The running total is the hours plus the milliseconds into the current hour: 12 hours and
  // 1800000 ms stand for 12.5 hours.
  s["operating_hours"] = {{"counting", h.boCounting != 0},
                          {"hours", h.ulBetriebsStunden},
                          {"ms_into_hour", h.ulMillisekunden},
                          {"hours_stored", h.ulHoursStored},
                          {"store_failures", h.ulStoreFailures}};
  // Whether setup mode is on is taken from a bit of the shared status word in stApi, not from the
  // Setup module's record, which supplies the other entries.
  s["setup"] = {{"initialised", stSetup.stModul.boModulInit != 0},
                {"setup_mode", (stApi.ulStatusInt & sysfw::STATUS_INT_SETUP) != 0},
                {"watchdog_ms", stSetup.uwTimeoutKommUeberwachung},
                {"saved_operation_mode", stSetup.uwAktBa},
                {"watchdog_expired", stSetup.ulWatchdogExpired},
                {"restores", stSetup.ulRestores}};
  const sysfw::ST_APPLICATION& a = stApplication;
  s["application"] = {{"initialised", a.stModul.boModulInit != 0},
                      {"active", a.boApplStart != 0},
                      {"error", a.boErrorAppl != 0},
                      {"warning", a.boWarningAppl != 0},
                      {"errors_kept", a.uwErrorCnt},
                      {"latest_error", a.ulErrorCode},
                      {"enabled_once", a.stModulGraph.boRFFirst != 0},
                      {"enable_sent", a.stSendOn.ulSent},
                      {"disable_sent", a.stSendOff.ulSent},
                      {"error_reset_sent", a.stSendReset.ulSent}};
  // Both calls fill the same record, so each may write its own half only; if the second cleared
  // the record, the input values would be lost. The braces zero it first, so a field that neither
  // call sets reads as 0.
  sysfw::ST_BIN_IO_STATE io{};
  BinInputState(&io);
  probe::sys::BinOutputState(&io);
  s["binary_io"] = {{"inputs_initialised", io.boInputInit != 0},
                    {"outputs_initialised", io.boOutputInit != 0},
                    {"input_word", io.uwInputWord},
                    {"inputs_in_use", io.uwInUse},
                    {"output_word", io.uwOutputWord},
                    {"outputs_in_use", io.uwOutUse},
                    {"bus_failure_mask", io.boMaskTrue != 0}};
  // Zeroed before the call for the same reason as the binary I/O record, as are the two records
  // after it: nothing undefined can reach the report if the state function leaves a field alone.
  sysfw::ST_MEASURE_STATE ms{};
  MeasureState(&ms);
  // Counters and states are written as arrays of two and the values as an array of four, in the
  // order of the firmware's arrays, so a reader has to address them by position.
  s["probes"] = {{"initialised", ms.boInit != 0},
                 {"status", ms.uwMessStatus},
                 {"control", ms.uwMessControl},
                 {"counters", {ms.auwMessCounter[0], ms.auwMessCounter[1]}},
                 {"states", {ms.auwZustand[0], ms.auwZustand[1]}},
                 {"values", {ms.aslMess[0], ms.aslMess[1], ms.aslMess[2], ms.aslMess[3]}}};
  sysfw::ST_TESTGEN_STATE tg{};
  TestGenState(&tg);
  s["test_generator"] = {{"initialised", tg.boInit != 0}, {"status", tg.uwStatus},  {"error", tg.ubError},
                         {"command", tg.ubCommand},       {"type", tg.ubType},      {"destination", tg.ubDest},
                         {"periods", tg.uwActPeriod},     {"output", tg.slTgResult}};
  sysfw::ST_OSC_STATE osc{};
  OscState(&osc);
  s["oscilloscope"] = {{"initialised", osc.boInit != 0}, {"state", osc.ubState},           {"error", osc.ubErrorCode},
                       {"mode", osc.uwReadMode},         {"period_ticks", osc.uwTimeBase}, {"samples", osc.uwCounter},
                       {"channels", osc.uwChannels}};
  const sysfw::ST_EXTBUS_COUNTERS& g = stExtBusModul.stCount;
  s["gateway"] = {{"frames", g.ulFrames},
                  {"forwarded", g.ulForwarded},
                  {"answers", g.ulAnswers},
                  {"error_replies", g.ulErrorReplies},
                  {"refused", g.ulRefused},
                  {"timeouts", g.ulTimeouts},
                  {"late_answers", g.ulLateAnswers},
                  {"dropped", g.ulDropped}};
  const sysfw::ST_ETH_COUNTERS& e = stEthCounters;
  // Only "up" is asked of the driver at the moment of the report; the frame, UDP and TCP entries
  // are counters. The two EoE entries come from the tunnel's own record and are not part of the
  // driver's counters.
  s["ethernet"] = {{"up", DrvEthUp() != 0},
                   {"frames_in", e.ulFramesIn},
                   {"frames_refused", e.ulFramesRefused},
                   {"frames_out", e.ulFramesOut},
                   {"output_refused", e.ulOutputRefused},
                   {"udp_in", e.ulUdpIn},
                   {"udp_out", e.ulUdpOut},
                   {"tcp_in", e.ulTcpIn},
                   {"tcp_out", e.ulTcpOut},
                   {"tcp_accepted", e.ulTcpAccepted},
                   {"tcp_refused", e.ulTcpRefused},
                   {"eoe_frames_in", stEoeTunnel.stCount.ulFramesIn},
                   {"eoe_frames_out", stEoeTunnel.stCount.ulFramesOut}};
  // The Ethernet support module: its state, the addresses in use and what it served.
  const sysfw::ST_ETH_SUPP& es = stEthSupp;
  const sysfw::ST_ETH_SUPP_COUNT& ec = stEthSuppCount;
  auto addr = [](const UNS08* a) {
    char t[16];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return std::string(t);
  };
  // Joins three records: the module's state and settings, its own counters, and the counters of
  // the TCP messages with their logins. The length of the name is bounded by the size of its
  // array, so a name that fills the array without a terminating zero is still copied whole and
  // nothing beyond it is read.
  s["eth_supp"] = {{"initialised", es.stModul.boModulInit != 0},
                   {"address", addr(es.stIpSettings.byIpAddr)},
                   {"mask", addr(es.stIpSettings.byNetMask)},
                   {"gateway", addr(es.stIpSettings.byDefaultGateway)},
                   {"name", std::string(es.strSystemName, strnlen(es.strSystemName, sizeof es.strSystemName))},
                   {"frames", ec.ulFrames},
                   {"scans", ec.ulScans},
                   {"set_ips", ec.ulSetIps},
                   {"set_ips_refused", ec.ulSetIpRefused},
                   {"changes", ec.ulChanges},
                   {"changes_failed", ec.ulChangeFailed},
                   {"database_writes", ec.ulDbWrites},
                   {"driver_starts", ec.ulDriverStarts},
                   {"logged_in", es.boLoggedIn != 0},
                   {"tcp_frames", stAMsgCount.ulFrames},
                   {"tcp_dropped", stAMsgCount.ulDropped},
                   {"tcp_answers", stAMsgCount.ulAnswers},
                   {"logins", stAMsgCount.ulLogins},
                   {"logins_refused", stAMsgCount.ulLoginsRefused},
                   {"refused_without_login", stAMsgCount.ulLocked}};
  // The VARAN client: the UDP 2000 state, PLL, the emulated AL registers,
  // the service channel and the identification image's requests.
  static constexpr const char* kEmac[] = {"init", "bootstrap_requested", "bootstrap", "data_transfer"};
  const sysfw::VARAN_DATA_T& vd = g_tVaranData;
  const sysfw::ST_VRN_COUNT& vc = stVrnCount;
  const sysfw::ST_SPI_COUNT& sc = stSpiCount;
  // Masking with 3 keeps the index inside the four state names. A value outside 0 to 3 is folded
  // back onto one of them, so 5 would show as "bootstrap_requested". The firmware stores the PLL
  // flag as "unlocked", hence the comparison with zero for "pll_locked". The page and image
  // entries at the end come from the separate SPI counters.
  s["varan"] = {{"udp2000_state", kEmac[vd.enEmacSrvState & 3]},
                {"pll_locked", vd.boPllUnlocked == 0},
                {"al_control", stVrnAlCtrl.uwAlCtrl},
                {"al_status", stVrnAlCtrl.uwAlStat},
                {"al_status_code", stVrnAlCtrl.uwAlStatCode},
                {"syncs", vc.ulSyncs},
                {"output_events", vc.ulOutputEvents},
                {"frame_misses", vc.ulFrameMisses},
                {"mailboxes_in", vc.ulMailboxesIn},
                {"mailboxes_out", vc.ulMailboxesOut},
                {"mailboxes_refused", vc.ulMailboxesRefused},
                {"mailbox_timeouts", vc.ulMailboxTimeouts},
                {"config_clears", vc.ulCfgClears},
                {"pll_locks", vc.ulPllLocks},
                {"pll_unlocks", vc.ulPllUnlocks},
                {"udp2000_frames", vc.ulUdpIn},
                {"udp2000_foe", vc.ulUdpFoe},
                {"udp2000_refused", vc.ulUdpRefused},
                {"udp2000_other_host", vc.ulUdpOtherHost},
                {"page_reads", sc.ulReads},
                {"page_writes", sc.ulWrites},
                {"page_erases", sc.ulErases},
                {"page_requests_unknown", sc.ulUnknown},
                {"image_stores", sc.ulStores},
                {"errors_logged", sc.ulErrorsLogged},
                {"own_data", sc.boOwnDataOk != 0}};
  // Where the access settings came from and what their checks did (counts
  // only: no secret and no digest leaves the drive).
  static constexpr const char* kSources[] = {"not loaded", "built-in", "file", "refused"};
  // These names are matched to the firmware's checks by position alone. Their order must follow
  // the indices of astCheck, and there must be at least ACCESS_CHECKS of them, or the loop below
  // reads past the table.
  static constexpr const char* kChecks[] = {"login", "foe", "set_ip"};
  const sysfw::ST_ACCESS_SETTINGS& acc = stAccessSettings;
  // Starts as an object because the checks are stored under their names, which spares the reader
  // from knowing the firmware's index order.
  Json checks = Json::object();
  for (UNS16 i = 0; i < sysfw::ACCESS_CHECKS; i++) {
    const sysfw::ST_ACCESS_CHECK_STATE& c = acc.astCheck[i];
    checks[kChecks[i]] = {{"passed", c.ulPassed},
                          {"failed", c.ulFailed},
                          {"lockouts", c.ulLockouts},
                          {"refused_while_locked", c.ulRefusedLocked},
                          {"locked", c.boLocked != 0}};
  }
  // The source is folded into the four names by the mask, whereas the reason for a refusal is
  // passed on as its bare number.
  s["access"] = {{"settings", kSources[acc.enSource & 3]}, {"refusal", acc.enRefusal}, {"checks", checks}};
#else
  (void)s;
#endif
}

}  // namespace sim
