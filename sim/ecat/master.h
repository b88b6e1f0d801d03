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

namespace sim {

class EcatMaster {
 public:
  enum Cmd : std::uint8_t {
    APRD = 1, APWR = 2, APRW = 3, FPRD = 4, FPWR = 5, FPRW = 6, BRD = 7, BWR = 8, BRW = 9,
    LRD = 10, LWR = 11, LRW = 12, ARMW = 13, FRMW = 14,
  };
  struct Reply {
    std::vector<std::uint8_t> data;
    std::uint16_t wkc = 0;
    bool lost = false;  // the frame did not come back (no link)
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
  bool SiiWrite(std::uint32_t wordAddr, std::uint16_t value, Time timeout = Ms(50));
  bool SiiReload(Time timeout = Ms(50));
  // The whole image from word 0 until the end category (at most 4096 words).
  std::vector<std::uint8_t> SiiReadImage();

  // The master's clock (ns, its own oscillator: wire time since its start).
  std::uint64_t ClockNs() const;
  struct Counters {
    std::uint64_t frames = 0, lost = 0, datagrams = 0, bytes = 0;
  } counters;

 private:
  void Pcap(const std::uint8_t* f, std::size_t len);
  Scheduler& m_sched;
  EscModel& m_esc;
  std::FILE* m_pcap = nullptr;
  std::uint8_t m_index = 0;
};

}  // namespace sim
