// The EtherCAT master of a drive-sim run (--ecat-master): it scans the
// port, sets up the mailboxes, the process data and the distributed clock,
// walks the drive from Init through PreOp and SafeOp to Op and then runs its
// cyclic exchange, one frame per millisecond. It runs on the board's
// timeline as a peer of its own (an event each millisecond), so it only uses
// the master's immediate operations and decides from what it read; a refusal
// is acknowledged after a pause and the step tried again.
// With an EoE port on a TAP device the master also carries Ethernet over the
// mailbox once the drive is past PreOp's set-up: it gives the drive its
// address with Set IP Parameter, then each millisecond passes the drive's
// frames (fragments put together) to the host and the host's frames to the
// drive in fragments of 768 bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/frame_tap.h"
#include "sim/ecat/master.h"
#include "sim/util/json.h"

namespace sim {

class Board;

// The slave's side of the bus for a report's "ecat" section: AL state and
// code, product code, transitions, mailboxes, S-0-0028/29, error requests,
// the SoE and FoE services, the controller's counters.
void EcatSlaveReport(Board& b, Json& j);

class EcatRun {
 public:
  // pcap: file for every frame of the port ("" none).
  EcatRun(Board& b, const std::string& pcap);
  bool PcapOk() const { return m_pcapOk; }
  // From now on, each millisecond of virtual time.
  void Start();
  void Step();
  void Report(Json& j) const;

  enum class Phase { Start, PreOp, SafeOp, Op, Refused };
  Phase phase() const { return m_phase; }
  EcatMaster& master() { return m_master; }
  // The control word S-0-0134 the master aims at in Op on an SoE bus
  // (default 0). Bit 14
  // is sent once the drive shows it is ready (S-0-0135 bits 14-15 not 00),
  // bit 15 once bit 14 went out and the DC link is ready (10 or 11); the
  // other bits at once.
  void SetControl(std::uint16_t word) { m_control = word; }
  std::uint16_t ControlSent() const { return m_controlSent; }
  // The EoE port on the TAP device NAME; the drive's address and mask as
  // the host writes them (10.7.0.10 = 0x0A07000A). False with the reason
  // when the device cannot be had.
  bool OpenEoeTap(const std::string& name, std::uint32_t ip, std::uint32_t mask, std::string* why);
  bool HasEoeTap() const { return m_eoeTap.IsOpen(); }

 private:
  void Tick();
  void Request(std::uint16_t state);
  void SetUpSafeOp();
  // PreOp on an SoE bus: S-0-0015 = 7 and empty S-0-0016 / S-0-0024 written
  // over SoE, one request per step; true when all are answered.
  bool SoeSetUp();
  void EoeStep();
  Board& m_board;
  EcatMaster m_master;
  bool m_pcapOk = true;
  Phase m_phase = Phase::Start;
  Time m_requested = 0, m_pauseUntil = 0;
  int m_attempts = 0, m_refusedTotal = 0;
  std::uint16_t m_refusedCode = 0;
  std::uint16_t m_ack = 0;  // the state an acknowledge waits for (0 none)
  std::uint64_t m_cycles = 0, m_cyclesShort = 0;
  int m_soeStep = 0;       // SoE writes of the set-up done
  bool m_soeSent = false;  // the current one is in the slave's mailbox
  int m_soeRefused = 0;    // answered with an SoE error
  std::uint16_t m_soeLastError = 0;
  std::uint16_t m_control = 0, m_controlSent = 0, m_statusSeen = 0;
  // ---- the EoE port ----
  FrameTap m_eoeTap;
  std::uint32_t m_eoeIp = 0, m_eoeMask = 0;
  bool m_eoeIpSent = false;
  int m_eoeIpResult = -1;             // the drive's answer to Set IP Parameter (-1 none yet)
  std::vector<std::uint8_t> m_eoeIn;  // a frame of the drive being put together
  bool m_eoeInOk = false;
  std::vector<std::uint8_t> m_eoeOut;  // the host's frame being sent
  std::size_t m_eoeOutAt = 0;
  std::uint8_t m_eoeFrameNo = 0;
  std::uint64_t m_eoeFragmentsOut = 0, m_eoeFragmentsIn = 0, m_eoeBroken = 0;
};

}  // namespace sim
