#include "sim/ecat/master_run.h"

#include <algorithm>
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

namespace {
constexpr Time kPause = Ms(200);
constexpr Time kStep = Ms(1);
const char* PhaseText(EcatRun::Phase p) {
  switch (p) {
    case EcatRun::Phase::Start: return "start";
    case EcatRun::Phase::PreOp: return "to PreOp";
    case EcatRun::Phase::SafeOp: return "to SafeOp";
    case EcatRun::Phase::Op: return "to Op";
    default: return "refused";
  }
}
std::string Hex16(std::uint16_t v) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04X", unsigned(v));
  return t;
}
}  // namespace

EcatRun::EcatRun(Board& b, const std::string& pcap) : m_board(b), m_master(b.sched, *b.netx->esc) {
  if (!pcap.empty()) m_pcapOk = m_master.OpenPcap(pcap);
}

void EcatRun::Start() {
  m_board.sched.After(kStep, [this] { Tick(); });
}

void EcatRun::Tick() {
  Step();
  m_board.sched.After(kStep, [this] { Tick(); });
}

bool EcatRun::OpenEoeTap(const std::string& name, std::uint32_t ip, std::uint32_t mask, std::string* why) {
  m_eoeIp = ip;
  m_eoeMask = mask;
  return m_eoeTap.Open(name, why);
}

void EcatRun::Request(std::uint16_t state) {
  m_master.Wr16(0x0120, state);
  m_requested = m_board.Now();
}

void EcatRun::Step() {
#if defined(DRIVE_HAVE_SYSFW)
  const std::uint16_t st = m_master.AlStatus();
  const bool waited = m_board.Now() - m_requested > Seconds(12);
  // A refusal or a forced lowering: acknowledged after a pause, and the
  // step tried again (the drive may still be set up meanwhile).
  auto refused = [&](Phase again) {
    m_refusedCode = m_master.AlStatusCode();
    ++m_attempts;
    ++m_refusedTotal;
    m_pauseUntil = m_board.Now() + kPause;
    m_ack = std::uint16_t(st & 0x0F);
    m_phase = again;
  };
  if (m_board.Now() < m_pauseUntil) return;
  if (m_ack != 0 && (m_master.AlControl() & 0x10) == 0) {
    Request(std::uint16_t(m_ack | 0x10));
    return;
  }
  if (m_ack != 0) {
    if (st != m_ack) {
      if (waited) m_phase = Phase::Refused;
      if (m_phase == Phase::Refused) m_ack = 0;
      return;
    }
    m_ack = 0;
    if (m_phase == Phase::PreOp) {
      m_master.ConfigureMailboxes();
      Request(2);
      return;
    }
    if (m_phase == Phase::SafeOp) {
      SetUpSafeOp();
      return;
    }
    if (m_phase == Phase::Op) {
      Request(8);
      return;
    }
  }
  switch (m_phase) {
    case Phase::Start:
      // The drive's start-up is done and its state machine is ready.
      if (sysfw::uwStart != 3 || !sysfw::stEtcAlM.stModul.boModulInit || !sysfw::stDth.stModul.boModulInit) return;
      if (m_master.Scan() != 1) return;
      m_master.ConfigureMailboxes();
      Request(2);
      m_phase = Phase::PreOp;
      return;
    case Phase::PreOp:
      if (st == 2 && !SoeSetUp()) return;
      if (st == 2) {
        m_attempts = 0;
        m_phase = Phase::SafeOp;
        SetUpSafeOp();
      } else if (st & 0x10) {
        refused(Phase::PreOp);
      } else if (waited) {
        m_phase = Phase::Refused;
      }
      return;
    case Phase::SafeOp:
      if (st == 4) {
        m_attempts = 0;
        Request(8);
        m_phase = Phase::Op;
      } else if (st & 0x10) {
        refused(Phase::SafeOp);
      } else if (waited) {
        m_phase = Phase::Refused;
      }
      break;
    case Phase::Op:
      if (st & 0x10) refused(Phase::Op);
      break;
    default: break;
  }
  // SafeOp and Op: the cyclic exchange.
  if ((m_phase == Phase::SafeOp && st == 4) || m_phase == Phase::Op) {
    std::vector<std::uint8_t> out(m_master.outBytes, 0);
    if (st == 8 && out.size() >= 2 && sysfw::eEthType == sysfw::ETHER_SOE) {
      // Drive enable and drive ON only in the order the drive's status allows.
      const std::uint16_t ready = m_statusSeen & 0xC000;
      std::uint16_t w = std::uint16_t(m_control & 0x3FFF);
      if ((m_control & 0x4000) && ready != 0) w |= 0x4000;
      if ((m_control & 0x8000) && (m_controlSent & 0x4000) && (ready & 0x8000)) w |= 0x8000;
      m_controlSent = w;
      out[0] = std::uint8_t(w);
      out[1] = std::uint8_t(w >> 8);
    } else {
      m_controlSent = 0;
    }
    ++m_cycles;
    if (m_master.Cycle(out) != 3) ++m_cyclesShort;
    const std::vector<std::uint8_t>& in = m_master.inputs;
    m_statusSeen = in.size() >= 2 ? std::uint16_t(in[0] | in[1] << 8) : 0;
  }
  // Ethernet over the mailbox in PreOp and above, once PreOp's set-up is through.
  const bool setUp = sysfw::eEthType != sysfw::ETHER_SOE || m_soeStep >= 3;
  if (m_eoeTap.IsOpen() && m_phase != Phase::Start && (st & 0x0F) >= 2 && setUp) EoeStep();
#endif
}

void EcatRun::EoeStep() {
  auto put16 = [](std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  };
  constexpr std::uint8_t kEoe = 2;
  constexpr std::uint16_t kLast = 0x100;
  constexpr std::size_t kFragment = 768;
  if (!m_eoeIpSent) {
    // Set IP Parameter (type 2): flags IP address and subnet mask, each field
    // at its place (MAC, IP, mask), numbers little-endian.
    std::vector<std::uint8_t> req;
    put16(req, 0x0002 | kLast);
    put16(req, 0);
    put16(req, 0x06);
    put16(req, 0);
    req.resize(req.size() + 6, 0);
    put16(req, std::uint16_t(m_eoeIp));
    put16(req, std::uint16_t(m_eoeIp >> 16));
    put16(req, std::uint16_t(m_eoeMask));
    put16(req, std::uint16_t(m_eoeMask >> 16));
    req.resize(62, 0);
    m_eoeIpSent = m_master.MbxWrite(kEoe, req);
    return;
  }
  // The drive's mailboxes: fragments of its frames and the Set IP answer.
  for (int k = 0; k < 4; ++k) {
    EcatMaster::Mailbox m;
    if (!m_master.MbxRead(m, 0)) break;
    if (m.type != kEoe || m.data.size() < 4) continue;
    const std::uint16_t w1 = std::uint16_t(m.data[0] | m.data[1] << 8);
    const std::uint16_t w2 = std::uint16_t(m.data[2] | m.data[3] << 8);
    if ((w1 & 0x0F) == 3) {
      m_eoeIpResult = w2;
      continue;
    }
    if ((w1 & 0x0F) != 0) continue;
    ++m_eoeFragmentsIn;
    const unsigned no = w2 & 0x3F, offset = (w2 >> 6) & 0x3F;
    if (no == 0) {
      m_eoeIn.clear();
      m_eoeInOk = true;
    } else if (!m_eoeInOk || std::size_t(offset) * 32 != m_eoeIn.size()) {
      m_eoeInOk = false;
      ++m_eoeBroken;
      continue;
    }
    m_eoeIn.insert(m_eoeIn.end(), m.data.begin() + 4, m.data.end());
    if ((w1 & kLast) != 0) {
      m_eoeTap.Write(m_eoeIn);
      m_eoeInOk = false;
    }
  }
  // The host's frames, a fragment each time the drive's mailbox is free.
  for (int k = 0; k < 4; ++k) {
    if (m_eoeOutAt >= m_eoeOut.size()) {
      if (!m_eoeTap.Read(m_eoeOut) || m_eoeOut.empty()) break;
      m_eoeOutAt = 0;
      m_eoeFrameNo = std::uint8_t(m_eoeFrameNo % 15 + 1);
    }
    const std::size_t n = std::min(kFragment, m_eoeOut.size() - m_eoeOutAt);
    const bool last = m_eoeOutAt + n >= m_eoeOut.size();
    const std::size_t no = m_eoeOutAt / kFragment;
    const std::size_t sizeOffset = no == 0 ? (m_eoeOut.size() + 31) / 32 : m_eoeOutAt / 32;
    std::vector<std::uint8_t> frag;
    put16(frag, last ? kLast : 0);
    put16(frag, std::uint16_t(no | sizeOffset << 6 | std::size_t(m_eoeFrameNo) << 12));
    frag.insert(frag.end(), m_eoeOut.begin() + std::ptrdiff_t(m_eoeOutAt),
                m_eoeOut.begin() + std::ptrdiff_t(m_eoeOutAt + n));
    if (!m_master.MbxWrite(kEoe, frag)) break;
    ++m_eoeFragmentsOut;
    m_eoeOutAt += n;
  }
}

bool EcatRun::SoeSetUp() {
#if defined(DRIVE_HAVE_SYSFW)
  if (sysfw::eEthType != sysfw::ETHER_SOE) return true;
  // Flags: write request of the value; IDN; data.
  static const std::vector<std::uint8_t> requests[] = {
      {0x03, 0x40, 15, 0x00, 7, 0},
      {0x03, 0x40, 16, 0x00, 0, 0, 80, 0},
      {0x03, 0x40, 24, 0x00, 0, 0, 80, 0},
  };
  constexpr int kRequests = 3;
  while (m_soeStep < kRequests) {
    if (!m_soeSent) {
      if (!m_master.MbxWrite(5, requests[m_soeStep])) return false;
      m_soeSent = true;
      return false;
    }
    EcatMaster::Mailbox m;
    if (!m_master.MbxRead(m, 0)) return false;
    if (m.type == 5 && m.data.size() >= 6 && (m.data[0] & 0x10)) {
      ++m_soeRefused;
      m_soeLastError = std::uint16_t(m.data[4] | m.data[5] << 8);
    }
    m_soeSent = false;
    ++m_soeStep;
  }
#endif
  return true;
}

void EcatRun::SetUpSafeOp() {
#if defined(DRIVE_HAVE_SYSFW)
  // The process data as the drive's lists give them (the inputs carry
  // S-0-0135 and the outputs S-0-0134 at least; a refused attempt gives the
  // sizes the drive worked out), SYNC0 at S-0-0002.
  const std::uint16_t in = sysfw::stEtcGlob.uwInputByteSize ? sysfw::stEtcGlob.uwInputByteSize : 2;
  const std::uint16_t out = sysfw::stEtcGlob.uwOutputByteSize ? sysfw::stEtcGlob.uwOutputByteSize : 2;
  m_master.ConfigureProcessData(out, in);
  const std::uint16_t us = sysfw::stSc.stSoeDthId.uwSercTime ? sysfw::stSc.stSoeDthId.uwSercTime : 1000;
  m_master.ConfigureDc(1000u * us);
  Request(4);
#endif
}

void EcatRun::Report(Json& j) const {
  EcatSlaveReport(m_board, j);
  Json m = {{"phase", PhaseText(m_phase)},           {"cycles", m_cycles},
            {"cycles_short", m_cyclesShort},         {"frames", m_master.counters.frames},
            {"frames_lost", m_master.counters.lost}, {"refused_attempts", m_refusedTotal},
            {"last_refusal_code", m_refusedCode},    {"soe_setup_writes", m_soeStep},
            {"soe_setup_refused", m_soeRefused},     {"soe_setup_last_error", m_soeLastError},
            {"S-0-0134", Hex16(m_controlSent)},      {"S-0-0135", Hex16(m_statusSeen)}};
  if (m_eoeTap.IsOpen()) {
    Json e;
    m_eoeTap.Report(e);
    e["set_ip_result"] = m_eoeIpResult;
    e["fragments_out"] = m_eoeFragmentsOut;
    e["fragments_in"] = m_eoeFragmentsIn;
    e["fragments_out_of_order"] = m_eoeBroken;
    m["eoe_tap"] = e;
  }
  j["master"] = m;
}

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
