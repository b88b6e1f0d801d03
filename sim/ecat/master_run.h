// The EtherCAT master of a drive-sim run (--ecat-master): it scans the
// port, sets up the mailboxes, the process data and the distributed clock,
// walks the drive from Init through PreOp and SafeOp to Op and then runs its
// cyclic exchange, one frame per millisecond. It runs on the board's
// timeline as a peer of its own (an event each millisecond), so it only uses
// the master's immediate operations and decides from what it read; a refusal
// is acknowledged after a pause and the step tried again.
#pragma once
#include <cstdint>
#include <string>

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

 private:
  void Tick();
  void Request(std::uint16_t state);
  void SetUpSafeOp();
  // PreOp on an SoE bus: S-0-0015 = 7 and empty S-0-0016 / S-0-0024 written
  // over SoE, one request per step; true when all are answered.
  bool SoeSetUp();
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
};

}  // namespace sim
