// The EtherCAT master of a drive-sim run (--ecat-master): a bus peer that
// knows the drive only through its port. It scans the line until the slave
// answers, reads the slave information image (SII) for the mailboxes and
// the protocols, walks the drive from Init through PreOp and SafeOp to Op
// and then runs the cyclic exchange, one frame per millisecond. It runs on
// the board's timeline as a peer of its own (an event each millisecond), so
// it only uses the master's immediate operations and decides from what it
// read; a refusal is acknowledged after a pause and the step tried again.
//
// In PreOp it sets the drive up over the mailbox as a real master does:
//  - SoE: reads the attributes (length, decimals) of the setpoints S-0-0036,
//    S-0-0047, S-0-0080 and the actual values S-0-0040, S-0-0051, S-0-0084,
//    the lists the drive allows in its telegrams (S-0-0187, S-0-0188), the
//    cycle S-0-0002, the encoder resolution S-0-0116 and the operation modes
//    P-0-0032..39; writes S-0-0015 = 7, S-0-0016 (actual values) and S-0-0024
//    (setpoints); the process data's sizes follow from the lists.
//  - CoE: uploads the PDO assignment (0x1C12, 0x1C13) and mapping for the
//    sizes and the place of each object, and the position encoder resolution
//    (0x608F).
// In Op it drives the drive: --ecat-control gives a fixed control word
// (S-0-0134 with bits 14 and 15 as S-0-0135 allows; on CoE the controlword
// walked through the CiA 402 states by the statusword, 0x6060 = 8 holding
// the position), a move (sim/tools/move_plan.h) the enable, the operation
// mode and the setpoints cycle by cycle.
// With an EoE port on a TAP device the master also carries Ethernet over the
// mailbox once the drive is past PreOp's set-up: it gives the drive its
// address with Set IP Parameter, then each millisecond passes the drive's
// frames (fragments put together) to the host and the host's frames to the
// drive in fragments of 768 bytes.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/rigs/frame_tap.h"
#include "sim/ecat/master.h"
#include "sim/ecat/soe_axis.h"
#include "sim/tools/move_plan.h"
#include "sim/util/json.h"

namespace sim {

class Board;

class EcatRun {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // pcap: file for every frame of the port ("" none).
  EcatRun(Board& b, const std::string& pcap);
  bool PcapOk() const { return m_pcapOk; }
  // From now on, each millisecond of virtual time.
  void Start();
  void Step();
  void Report(Json& j) const;

  enum class Phase { Scan, Sii, PreOp, SetUp, SafeOp, Op, Refused };
  Phase phase() const { return m_phase; }
  EcatMaster& master() { return m_master; }
  // The control word the master aims at in Op (default 0): on SoE S-0-0134,
  // bit 14 sent once S-0-0135 shows the drive ready (bits 14-15 not 00), bit
  // 15 once bit 14 went out and the DC link is ready (10 or 11), the other
  // bits at once; on CoE the controlword 0x6040, reached through the CiA 402
  // states as the statusword allows.
  void SetControl(std::uint16_t word) { m_control = word; }
  std::uint16_t ControlSent() const { return m_controlSent; }
  // A move: the master enables the drive and commands it step by step.
  void SetMove(const MovePlan& plan);
  const MoveRunner* move() const { return m_move.get(); }
  // The EoE port on the TAP device NAME; the drive's address and mask as
  // the host writes them (10.7.0.10 = 0x0A07000A). False with the reason
  // when the device cannot be had.
  bool OpenEoeTap(const std::string& name, std::uint32_t ip, std::uint32_t mask, std::string* why);
  bool HasEoeTap() const { return m_eoeTap.IsOpen(); }

 private:
  // One request in the mailbox and what to do with its answer (nullopt: none
  // came, or the mailbox refused it).
  struct MbxJob {
    std::uint8_t type = 0;  // 3 CoE, 5 SoE
    Bytes request;
    std::function<void(const std::optional<Bytes>&)> done;
    bool sent = false;
    Time sentAt = 0;
    Bytes collected;  // SoE fragments of the answer so far
  };
  // A process-data entry: its place in the image and its scale.
  struct Entry {
    std::uint32_t id = 0;  // IDN, or CoE index << 8 | sub-index
    std::size_t offset = 0, bytes = 0;
    int decimals = 0;
  };
  void Tick();
  void Request(std::uint16_t state);
  void Refused(std::uint16_t st, Phase again);
  void SiiStep();
  void MailboxStep();
  void Mailbox(std::uint8_t type, Bytes request, std::function<void(const std::optional<Bytes>&)> done);
  void SdoUpload(std::uint16_t index, std::uint8_t sub, std::function<void(std::optional<std::uint32_t>)> done);
  void SdoDownload(std::uint16_t index, std::uint8_t sub, std::uint32_t value, unsigned bytes);
  void CoeSetUp();
  void CoeMapping(std::uint16_t assign, std::vector<Entry>* list, std::size_t* size);
  void SafeOpSetUp();
  void CyclicStep(std::uint16_t st);
  void CoeOutputs(Bytes& out);
  MoveActual Actual(std::uint16_t st) const;
  void EoeIn(const EcatMaster::Mailbox& m);
  void EoeOut();
  const Entry* Find(const std::vector<Entry>& list, std::uint32_t id) const;
  std::int64_t Value(const Bytes& image, const Entry& e) const;
  void Put(Bytes& image, const Entry* e, std::int64_t v) const;

  Board& m_board;
  EcatMaster m_master;
  bool m_pcapOk = true;
  Phase m_phase = Phase::Scan;
  Time m_requested = 0, m_pauseUntil = 0, m_nextScan = 0;
  int m_refusedTotal = 0;
  std::uint16_t m_refusedCode = 0;
  std::uint16_t m_ack = 0;  // the state an acknowledge waits for (0 none)
  std::uint64_t m_cycles = 0, m_cyclesShort = 0, m_cyclesLostInOp = 0;
  double m_opS = -1;
  // ---- the SII ----
  Bytes m_sii;
  bool m_siiReading = false;
  Time m_siiStarted = 0;
  bool m_soe = false, m_coe = false;
  std::uint16_t m_mbxOutStart = 0x1000, m_mbxOutLen = 780, m_mbxInStart = 0x130C, m_mbxInLen = 780;
  std::uint32_t m_productCode = 0;
  // ---- the mailbox ----
  std::deque<MbxJob> m_jobs;
  bool m_setUpStarted = false, m_setUpDone = false;
  int m_mbxRequests = 0, m_mbxErrors = 0, m_mbxTimeouts = 0, m_emergencies = 0;
  std::uint16_t m_lastError = 0;  // the last SoE error or the low half of an SDO abort
  std::uint32_t m_lastAbort = 0;
  // ---- the process data ----
  SoeAxis m_axis;                  // SoE: the lists, the control word, the setpoints
  std::vector<Entry> m_out, m_in;  // CoE: the objects as mapped
  std::size_t m_outBytes = 2, m_inBytes = 2;
  std::uint16_t m_cycleUs = 1000;
  double m_incPerRev = 65536;
  // ---- the drive ----
  std::uint16_t m_control = 0, m_controlSent = 0, m_statusSeen = 0;
  std::uint8_t m_opModeSent = 0, m_opModeSeen = 0;
  std::int64_t m_targetPositionSent = 0;  // 0x607A as last sent
  std::unique_ptr<MoveRunner> m_move;
  MoveCommand m_cmd;
  std::uint32_t m_targetsSent = 0;                      // profile position targets acknowledged
  std::uint32_t m_setpointRaised = 0;                   // the target whose bit 4 is up
  bool m_profileSet = false, m_profilePending = false;  // 0x6081, 0x6083, 0x6084 for profile position
  Json m_walk = Json::array();                          // the CiA 402 power states seen
  std::uint16_t m_stateSeen = 0xFFFF;
  bool m_wasEnabled = false;  // CiA 402's Operation enabled was reached once
  // ---- the EoE port ----
  FrameTap m_eoeTap;
  std::uint32_t m_eoeIp = 0, m_eoeMask = 0;
  bool m_eoeIpSent = false;
  int m_eoeIpResult = -1;  // the drive's answer to Set IP Parameter (-1 none yet)
  Bytes m_eoeIn;           // a frame of the drive being put together
  bool m_eoeInOk = false;
  Bytes m_eoeOut;  // the host's frame being sent
  std::size_t m_eoeOutAt = 0;
  std::uint8_t m_eoeFrameNo = 0;
  std::uint64_t m_eoeFragmentsOut = 0, m_eoeFragmentsIn = 0, m_eoeBroken = 0;
};

}  // namespace sim
