#include "sim/ecat/slave_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/board/board.h"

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
  using namespace sysfw;
  const ST_COE_SDO_COUNT& c = stCoeSdoCount;
  Json aborts = Json::object();
  for (UNS16 i = 0; i < COE_ABORT_KINDS && c.aulAbortCount[i] != 0; ++i) {
    char hex[12];
    std::snprintf(hex, sizeof hex, "0x%08X", unsigned(c.aulAbortCode[i]));
    aborts[hex] = c.aulAbortCount[i];
  }
  char status[8];
  std::snprintf(status, sizeof status, "0x%04X", unsigned(stStm402Modul.stStm402.uwStmState));
  char serial[12];
  std::snprintf(serial, sizeof serial, "0x%08X", unsigned(ulIdentityObject[3]));
  const ST_DICTCOEM& d = stDictCoeM;
  j = {{"dictionary_init", d.stModul.boModulInit != 0},
       {"state_machine_init", stStm402Modul.stModul.boModulInit != 0},
       {"0x100A", std::string(strManSoftwareVersion, strnlen(strManSoftwareVersion, sizeof strManSoftwareVersion))},
       {"0x1018:4", serial},
       {"0x6041", status},
       {"0x6061", int(stStm402Modul.stStm402.ubOpModeAct)},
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
  using namespace sysfw;
  const std::uint16_t st = board.netx->esc->AlStatus();
  Json errors = Json::array();
  const ST_SOE_ERR_COUNT& c = stSoeErrCount;
  const std::uint32_t from = c.ulPosted > SOE_ERR_RECORDS ? c.ulPosted - SOE_ERR_RECORDS : 0;
  for (std::uint32_t i = from; i < c.ulPosted; ++i) {
    const ST_SOE_ERR_RECORD& r = c.astPosted[i % SOE_ERR_RECORDS];
    errors.push_back({{"class", r.uwErrClass},
                      {"number", r.uwErrNr},
                      {"info1", r.uwInfo1},
                      {"info2", r.uwInfo2},
                      {"info3", r.uwInfo3}});
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", unsigned(ulDevProdCode));
  j = {{"al_state", st & 0x0F},
       {"al_error", (st & 0x10) != 0},
       {"al_status_code", board.netx->esc->AlStatusCode()},
       {"product_code", code},
       {"transitions", stEtcAlMCount.ulTransitions},
       {"refusals", stEtcAlMCount.ulRefusals},
       {"forced_down", stEtcAlMCount.ulForcedDown},
       {"mailboxes_in", stMbxCount.ulIn},
       {"mailboxes_out", stMbxCount.ulOut},
       {"mailboxes_dropped", stMbxCount.ulDropped},
       {"S-0-0028", stSc.stSoeFormalId.uwMstErrCnt},
       {"S-0-0029", stSc.stSoeFormalId.uwMdtErrCnt},
       {"error_requests", c.ulPosted},
       {"errors", errors}};
  if (eEthType == ETHER_COE) CoeReport(j["coe"]);
  const ST_SOE_SSC_COUNT& sc = stSoeSscCount;
  Json perOp = Json::object();
  static const char* const opNames[8] = {"0", "read", "2", "write", "4", "5", "6", "7"};
  for (int i = 0; i < 8; ++i) {
    if (sc.aulRequests[i] != 0) perOp[opNames[i]] = sc.aulRequests[i];
  }
  Json perCode = Json::object();
  for (int i = 0; i < 16; ++i) {
    if (sc.aulErrCount[i] == 0) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(sc.auwErrCode[i]));
    perCode[hex] = sc.aulErrCount[i];
  }
  char status[8];
  std::snprintf(status, sizeof status, "0x%04X", unsigned(stSc.stSoeFormalId.uwAtStatusWord));
  j["soe"] = {{"requests", perOp},
              {"error_responses", perCode},
              {"mailbox_errors", sc.ulMbxErrors},
              {"fragments_in", sc.ulFragmentsIn},
              {"fragments_out", sc.ulFragmentsOut},
              {"S-0-0011", stSc.stSoeFormalId.uwC1D},
              {"S-0-0012", stSc.stSoeFormalId.uwC2D},
              {"S-0-0013", stSc.stSoeFormalId.uwC3D},
              {"S-0-0135", status}};
  // The procedure commands that ran: starts and the acknowledgement now.
  Json cmds = Json::object();
  for (unsigned i = 0; i < SOE_CMDS; ++i) {
    const ST_SOE_COMMAND_ID& k = stSc.stSoeCommands.astCmd[i];
    if (stEtcCmdM.ulStarts[i] == 0 && k.uwStatus == 0) continue;
    char idn[12];
    std::snprintf(idn, sizeof idn, "S-0-%04u", unsigned(SoE_ProcCmdIdn(std::uint16_t(i))));
    cmds[idn] = {{"starts", stEtcCmdM.ulStarts[i]}, {"acknowledgement", k.uwStatus}};
  }
  j["soe"]["commands"] = cmds;
  j["soe"]["notifications"] = stEtcCmdM.ulNotifications;
  Json e;
  board.netx->esc->Report(e);
  j["controller"] = e;
  const ST_FOE_COUNT& fc = stFoeCount;
  Json foeErrors = Json::object();
  for (UNS16 i = 1; i < FOE_ERRORS; ++i) {
    if (fc.aulErrors[i] != 0) foeErrors[stFoeError[i].cErrText] = fc.aulErrors[i];
  }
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
              {"running", stFoeVerw.boActiv != 0}};
  const ST_EOE_COUNT& ec = stEoeCount;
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
