// An EtherCAT master on the board's EtherCAT port: real frames (Ethernet
// header, EtherCAT header, datagrams with working counters) over a modelled
// 100 Mbit/s wire to the slave controller model and back, with the master's
// own clock (the frame's wire time), and an optional pcap of every frame in
// both directions. The calls are synchronous; where the master waits for the
// slave (SII commands, mailboxes, state changes) it lets board time pass
// through the wait hook.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/ecat/esc.h"
#include "sim/ecat/pcap.h"

namespace sim {

class EcatMaster {
 public:
  enum Cmd : std::uint8_t {
    APRD = 1,
    APWR = 2,
    APRW = 3,
    FPRD = 4,
    FPWR = 5,
    FPRW = 6,
    BRD = 7,
    BWR = 8,
    BRW = 9,
    LRD = 10,
    LWR = 11,
    LRW = 12,
    ARMW = 13,
    FRMW = 14,
  };
  struct Reply {
    std::vector<std::uint8_t> data;
    std::uint16_t wkc = 0;
    bool lost = false;  // the frame did not come back
  };

  EcatMaster(Scheduler& s, EscModel& esc);
  ~EcatMaster();
  // Lets board time pass (set by the owner: the board's RunFor).
  std::function<void(Time)> wait;
  bool OpenPcap(const std::string& path);

  // One datagram in one frame. addr: ADP in the low and ADO in the high half
  // (positional and fixed addressing), or the logical address.
  Reply Exchange(Cmd cmd, std::uint32_t addr, const std::uint8_t* data, std::size_t n);
  Reply Read(Cmd cmd, std::uint16_t adp, std::uint16_t ado, std::size_t n);
  Reply Write(Cmd cmd, std::uint16_t adp, std::uint16_t ado, const std::vector<std::uint8_t>& data);
  // Fixed-address register access to the station the master configured.
  std::uint16_t station = 0x1001;
  std::uint16_t Rd16(std::uint16_t ado, std::uint16_t* wkc = nullptr);
  std::uint32_t Rd32(std::uint16_t ado, std::uint16_t* wkc = nullptr);
  std::uint16_t Wr16(std::uint16_t ado, std::uint16_t v);
  std::uint16_t Wr32(std::uint16_t ado, std::uint32_t v);
  std::uint16_t Wr8(std::uint16_t ado, std::uint8_t v);

  // Scan: counts the slaves (BRD of the type register) and gives the first
  // one its station address.
  int Scan();

  // SII (the emulated EEPROM): a command waits for the PDI, polled every 1 ms
  // up to timeout. Read: 8 bytes at the word address; false when the command
  // failed or timed out.
  bool SiiRead(std::uint32_t wordAddr, std::uint8_t out[8], Time timeout = Ms(50));
  // The same without waiting, for a master that runs as a board event: the
  // command, then one poll per call until the PDI has served it.
  enum class SiiPoll { Busy, Failed, Done };
  void SiiReadStart(std::uint32_t wordAddr);
  SiiPoll SiiReadPoll(std::uint8_t out[8]);
  bool SiiWrite(std::uint32_t wordAddr, std::uint16_t value, Time timeout = Ms(50));
  bool SiiReload(Time timeout = Ms(50));
  // The whole image from word 0 until the end category (at most 4096 words).
  std::vector<std::uint8_t> SiiReadImage();

  // ---- the state machine and its set-up ----
  // The sync managers: the two mailboxes (receive, send) and the two
  // process-data buffers (outputs SM2, inputs SM3). Each is disabled while its
  // registers are written, then enabled (activate bit 0) when `enable`.
  struct SmConfig {
    std::uint16_t start = 0, length = 0;
    std::uint8_t control = 0;
    bool enable = true;
  };
  static constexpr SmConfig kMbxOut{0x1000, 780, 0x26, true};  // master to slave
  static constexpr SmConfig kMbxIn{0x130C, 780, 0x22, true};   // slave to master
  void ConfigureSm(int n, const SmConfig& c);
  void ConfigureMailboxes() {
    ConfigureSm(0, kMbxOut);
    ConfigureSm(1, kMbxIn);
  }
  // The process data: SM2 (outputs, at 0x1618, watchdog trigger) and SM3
  // (inputs, at 0x2218) with FMMU 0 (write) and FMMU 1 (read) mapping them
  // at logical address 0x00010000, outputs first.
  static constexpr std::uint32_t kLogical = 0x00010000;
  void ConfigureProcessData(std::uint16_t outBytes, std::uint16_t inBytes, std::uint16_t outStart = 0x1618,
                            std::uint16_t inStart = 0x2218);
  std::uint16_t outBytes = 0, inBytes = 0;
  // The distributed clock: delay 0, system time offset so that it starts at
  // the master's clock, SYNC0 with the cycle (ns) from the next 1 ms plus
  // `startIn`, activation 0x03 (cyclic unit and SYNC0); a cycle of 0 writes
  // only the cycle (the activation stays 0).
  void ConfigureDc(std::uint32_t cycleNs, std::uint8_t activation = 0x03, std::uint64_t startInNs = 10'000'000);
  // Requests a state (AL control, bit 4 the error acknowledge) and waits up
  // to timeout for AL status to show it or an error flag; returns AL status.
  std::uint16_t RequestState(std::uint16_t control, Time timeout = Ms(300));
  std::uint16_t AlStatus() { return Rd16(0x0130); }
  std::uint16_t AlStatusCode() { return Rd16(0x0134); }
  std::uint16_t AlControl() { return Rd16(0x0120); }

  // ---- the mailboxes ----
  // Writes one mailbox (6-byte header: length, address 0, channel 0, type and
  // counter) into SM0; false when the slave's mailbox is still full (WKC 0).
  // cnt 0..7; -1 takes the next counter (1..7, then 1 again).
  bool MbxWrite(std::uint8_t type, const std::vector<std::uint8_t>& data, int cnt = -1, int lengthField = -1);
  struct Mailbox {
    std::uint16_t length = 0;
    std::uint8_t type = 0, cnt = 0;
    std::vector<std::uint8_t> data;  // `length` bytes after the header
  };
  // Waits up to timeout for SM1 to be full and reads it.
  bool MbxRead(Mailbox& m, Time timeout = Ms(100));
  // The repeat protocol: toggles SM1's repeat request and waits for the
  // slave's acknowledge, then reads the repeated mailbox.
  bool MbxRepeat(Mailbox& m, Time timeout = Ms(100));
  std::uint8_t mbxCnt = 0;

  // ---- cyclic data ----
  // One LRW over the mapped outputs and inputs; the inputs come back in
  // `inputs`. Returns the working counter (3: outputs written and inputs read).
  std::uint16_t Cycle(const std::vector<std::uint8_t>& outputs);
  std::vector<std::uint8_t> inputs;

  // The master's clock (ns, its own oscillator: wire time since its start).
  std::uint64_t ClockNs() const;
  // Frames lost: unanswered while the port has link; those sent before the
  // slave's port had link are counted apart (a master polling a line that
  // is not up yet).
  struct Counters {
    std::uint64_t frames = 0, lost = 0, beforeLink = 0, datagrams = 0, bytes = 0;
  } counters;
  // The port's carrier: the slave's PHY is up.
  bool LinkUp() const { return m_esc.LinkUp(); }

 private:
  void Pcap(const std::uint8_t* f, std::size_t len);
  Scheduler& m_sched;
  EscModel& m_esc;
  PcapFile m_pcap;
  std::uint8_t m_index = 0;
};

}  // namespace sim
