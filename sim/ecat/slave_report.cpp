/*
 * Turns the firmware's global records and counters into the slave's part of a run's JSON report.
 * EcatSlaveReport assigns the base object to j first and hangs the sections for the services and
 * the slave controller onto it afterwards, because that assignment replaces whatever j held. For a
 * CoE drive it has CoeReport fill the "coe" section. Without DRIVE_HAVE_SYSFW there are no records
 * to read and j stays as it came.
 */
#include "sim/ecat/slave_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/board/board.h"
#include "sim/report/probe.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/DictCoE/CoeDict.h"
#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/SoeCmdM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ECATS_QDX/SoeSsc.h"
#include "Global/Kommunikation/Profile/StateMachine402.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

#if defined(DRIVE_HAVE_SYSFW)
namespace {
// A CoE drive: its two modules, identity, CiA 402 state and what the SDO
// server and the dictionary module did.
void CoeReport(Json& j) {
  namespace fw = probe::sys;
  const sysfw::ST_COE_SDO_COUNT& c = fw::stCoeSdoCount;
  Json aborts = Json::object();
  // The first slot with a count of zero ends the loop, so the table has to be filled from the
  // front without gaps; a kind behind an empty slot would not show up.
  for (UNS16 i = 0; i < sysfw::COE_ABORT_KINDS && c.aulAbortCount[i] != 0; ++i) {
    char hex[12];
    std::snprintf(hex, sizeof hex, "0x%08X", unsigned(c.aulAbortCode[i]));
    aborts[hex] = c.aulAbortCount[i];
  }
  char status[8];
  std::snprintf(status, sizeof status, "0x%04X", unsigned(fw::stStm402Modul.stStm402.uwStmState));
  char serial[12];
  // Element 3 is reported as sub-index 4, so the array starts at sub-index 1.
  std::snprintf(serial, sizeof serial, "0x%08X", unsigned(fw::ulIdentityObject[3]));
  const sysfw::ST_DICTCOEM& d = fw::stDictCoeM;
  // The software version is cut with strnlen at the array's size, so a text that fills the array
  // without a terminating zero is not read past its end.
  j = {{"dictionary_init", d.stModul.boModulInit != 0},
       {"state_machine_init", fw::stStm402Modul.stModul.boModulInit != 0},
       {"0x100A",
        std::string(fw::strManSoftwareVersion, strnlen(fw::strManSoftwareVersion, sizeof fw::strManSoftwareVersion))},
       {"0x1018:4", serial},
       {"0x6041", status},
       {"0x6061", int(fw::stStm402Modul.stStm402.ubOpModeAct)},
       {"sdo",
        {{"uploads", c.ulUploads},
         {"downloads", c.ulDownloads},
         {"segments", c.ulSegments},
         {"information", c.ulInfo},
         {"aborts", c.ulAborts},
         {"aborts_by_code", aborts},
         {"mailbox_errors", c.ulMbxErrors}}},
       {"dictionary",
        {{"reads", d.ulReads},
         {"writes", d.ulWrites},
         {"stores", d.ulStores},
         {"restores", d.ulRestores},
         {"refused", d.ulRefused}}}};
}
}  // namespace
#endif

void EcatSlaveReport(Board& board, Json& j) {
#if defined(DRIVE_HAVE_SYSFW)
  namespace fw = probe::sys;
  // Read once, so that state and error flag come from the same moment. The low four bits are the
  // state and bit 4 the error: 0x12 gives al_state 2 with al_error true.
  const std::uint16_t st = board.netx->esc->AlStatus();
  Json errors = Json::array();
  const sysfw::ST_SOE_ERR_COUNT& c = fw::stSoeErrCount;
  // The posted errors sit in a ring and ulPosted counts on past its size, so only the newest
  // SOE_ERR_RECORDS can still be read. With a ring of 16 and 20 posted, i runs from 4 to 19 and
  // the slots are 4 to 15, then 0 to 3: oldest first.
  const std::uint32_t from = c.ulPosted > sysfw::SOE_ERR_RECORDS ? c.ulPosted - sysfw::SOE_ERR_RECORDS : 0;
  for (std::uint32_t i = from; i < c.ulPosted; ++i) {
    const sysfw::ST_SOE_ERR_RECORD& r = c.astPosted[i % sysfw::SOE_ERR_RECORDS];
    errors.push_back({{"class", r.uwErrClass},
                      {"number", r.uwErrNr},
                      {"info1", r.uwInfo1},
                      {"info2", r.uwInfo2},
                      {"info3", r.uwInfo3}});
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", unsigned(fw::ulDevProdCode));
  // This assignment replaces the whole object, so each section below has to come after it.
  j = {{"al_state", st & 0x0F},
       {"al_error", (st & 0x10) != 0},
       {"al_status_code", board.netx->esc->AlStatusCode()},
       {"product_code", code},
       {"transitions", fw::stEtcAlMCount.ulTransitions},
       {"refusals", fw::stEtcAlMCount.ulRefusals},
       {"forced_down", fw::stEtcAlMCount.ulForcedDown},
       {"mailboxes_in", fw::stMbxCount.ulIn},
       {"mailboxes_out", fw::stMbxCount.ulOut},
       {"mailboxes_dropped", fw::stMbxCount.ulDropped},
       {"S-0-0028", fw::stSc.stSoeFormalId.uwMstErrCnt},
       {"S-0-0029", fw::stSc.stSoeFormalId.uwMdtErrCnt},
       {"error_requests", c.ulPosted},
       {"errors", errors}};
  // The "coe" key exists only on a CoE drive; the SoE, FoE and EoE sections below are written for
  // either type.
  if (fw::eEthType == sysfw::ETHER_COE) CoeReport(j["coe"]);
  const sysfw::ST_SOE_SSC_COUNT& sc = fw::stSoeSscCount;
  Json perOp = Json::object();
  // The index is the SoE operation code, 1 for a read and 3 for a write; the other codes keep
  // their number as the key. Codes that never came are left out.
  static const char* const opNames[8] = {"0", "read", "2", "write", "4", "5", "6", "7"};
  for (int i = 0; i < 8; ++i) {
    if (sc.aulRequests[i] != 0) perOp[opNames[i]] = sc.aulRequests[i];
  }
  Json perCode = Json::object();
  for (int i = 0; i < 16; ++i) {
    // An empty slot is skipped and the search goes on, so gaps in this table do no harm, unlike in
    // the abort table of CoeReport.
    if (sc.aulErrCount[i] == 0) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(sc.auwErrCode[i]));
    perCode[hex] = sc.aulErrCount[i];
  }
  char status[8];
  std::snprintf(status, sizeof status, "0x%04X", unsigned(fw::stSc.stSoeFormalId.uwAtStatusWord));
  // "commands" and "notifications" are added to this object further down; assigning it after them
  // would drop them.
  j["soe"] = {{"requests", perOp},
              {"error_responses", perCode},
              {"mailbox_errors", sc.ulMbxErrors},
              {"fragments_in", sc.ulFragmentsIn},
              {"fragments_out", sc.ulFragmentsOut},
              {"S-0-0011", fw::stSc.stSoeFormalId.uwC1D},
              {"S-0-0012", fw::stSc.stSoeFormalId.uwC2D},
              {"S-0-0013", fw::stSc.stSoeFormalId.uwC3D},
              {"S-0-0135", status}};
  // The procedure commands that ran: starts and the acknowledgement now.
  Json cmds = Json::object();
  for (unsigned i = 0; i < sysfw::SOE_CMDS; ++i) {
    const sysfw::ST_SOE_COMMAND_ID& k = fw::stSc.stSoeCommands.astCmd[i];
    // A command is listed once it was started or while its acknowledgement is not zero. The same
    // index i serves the command, its start count and its IDN, so the three have to keep one
    // order.
    if (fw::stEtcCmdM.ulStarts[i] == 0 && k.uwStatus == 0) continue;
    char idn[12];
    std::snprintf(idn, sizeof idn, "S-0-%04u", unsigned(fw::SoE_ProcCmdIdn(std::uint16_t(i))));
    cmds[idn] = {{"starts", fw::stEtcCmdM.ulStarts[i]}, {"acknowledgement", k.uwStatus}};
  }
  j["soe"]["commands"] = cmds;
  j["soe"]["notifications"] = fw::stEtcCmdM.ulNotifications;
  Json e;
  // The controller fills an object of its own, so its keys cannot clash with those already in j.
  board.netx->esc->Report(e);
  j["controller"] = e;
  const sysfw::ST_FOE_COUNT& fc = fw::stFoeCount;
  Json foeErrors = Json::object();
  // Entry 0 is left out. The error's text is the key, so two errors with the same text would share
  // one entry and the later count would stand.
  for (UNS16 i = 1; i < sysfw::FOE_ERRORS; ++i) {
    if (fc.aulErrors[i] != 0) foeErrors[fw::stFoeError[i].cErrText] = fc.aulErrors[i];
  }
  // The numbers are totals over the run, but "running" tells whether a transfer is active at the
  // moment of the report.
  j["foe"] = {{"reads", fc.ulReads},
              {"writes", fc.ulWrites},
              {"firmware_writes", fc.ulFirmwareWrites},
              {"completed", fc.ulCompleted},
              {"packets_out", fc.ulPacketsOut},
              {"handed_over", fc.ulBlocks},
              {"busy_answers", fc.ulBusy},
              {"partner_busy", fc.ulPartnerBusy},
              {"master_errors", fc.ulMasterErrors},
              {"timeouts", fc.ulTimeouts},
              {"errors", foeErrors},
              {"running", fw::stFoeVerw.boActiv != 0}};
  const sysfw::ST_EOE_COUNT& ec = fw::stEoeCount;
  // "last_mailbox_error" and "last_result" hold the latest value; the other entries are counts.
  j["eoe"] = {{"fragments_in", ec.ulFragmentsIn},
              {"frames_in", ec.ulFramesIn},
              {"fragments_out", ec.ulFragmentsOut},
              {"frames_out", ec.ulFramesOut},
              {"frames_dropped", ec.ulFramesDropped},
              {"refused", ec.ulRefused},
              {"last_mailbox_error", ec.uwLastError},
              {"set_ip", ec.ulSetIp},
              {"set_ip_ok", ec.ulSetIpOk},
              {"set_ip_failed", ec.ulSetIpFailed},
              {"last_result", ec.uwLastResult}};
#else
  (void)board;
  (void)j;
#endif
}

}  // namespace sim
