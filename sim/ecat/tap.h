// The board's EtherCAT port on a Linux TAP device (drive-sim --ecat-tap):
// every EtherCAT frame a master sends into the device passes the slave
// controller model at the virtual instant it is taken and goes back out of
// the device, as from a slave at the end of the line. The device is polled
// every 250 us of virtual time (a few frames each time); the runner keeps virtual time from running
// ahead of the wall clock, so a master on the host sees the drive's clocks
// at their pace (or slower, where the simulation cannot keep up).
#pragma once
#include <cstdint>
#include <string>

#include "sim/core/scheduler.h"
#include "sim/ecat/esc.h"
#include "sim/ecat/pcap.h"
#include "sim/util/json.h"

namespace sim {

class EcatTap {
 public:
  static constexpr Time kPoll = Us(250);
  static constexpr int kFramesPerPoll = 4;
  EcatTap(Scheduler& s, EscModel& esc);
  ~EcatTap();
  EcatTap(const EcatTap&) = delete;
  EcatTap& operator=(const EcatTap&) = delete;
  // Attaches to (or creates) the TAP device and brings its link up; false
  // with the reason when it cannot.
  bool Open(const std::string& name, std::string* why);
  bool OpenPcap(const std::string& path) { return m_pcap.Open(path); }
  // From now on, every kPoll of virtual time.
  void Start();
  void Report(Json& j) const;

  struct Counters {
    std::uint64_t framesIn = 0, framesOut = 0, notEcat = 0, writeErrors = 0;
  } counters;

 private:
  void Poll();
  Scheduler& m_sched;
  EscModel& m_esc;
  PcapFile m_pcap;
  int m_fd = -1;
  Time m_lastFrame = 0, m_longestGap = 0;  // virtual time between two EtherCAT frames
  std::string m_name;
};

}  // namespace sim
