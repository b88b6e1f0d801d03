#include "sim/ecat/tap.h"

#include <unistd.h>

#include <array>
#include <vector>

#include "sim/rigs/frame_tap.h"

namespace sim {

namespace {
// 100 Mbit/s: 80 ns a byte; preamble, start, FCS and gap come on top.
constexpr std::uint64_t kNsPerByte = 80;
constexpr std::size_t kWireOverhead = 8 + 4 + 12;
std::uint64_t NsOf(Time t) { return std::uint64_t(t) * 10 / 42; }
}  // namespace

EcatTap::EcatTap(Scheduler& s, EscModel& esc) : m_sched(s), m_esc(esc) {}

EcatTap::~EcatTap() {
  if (m_fd >= 0) ::close(m_fd);
}

bool EcatTap::Open(const std::string& name, std::string* why) {
  m_fd = OpenTapDevice(name, why);
  if (m_fd < 0) return false;
  m_name = name;
  return true;
}

void EcatTap::Start() {
  m_sched.After(kPoll, [this] { Poll(); });
}

void EcatTap::Poll() {
  std::array<std::uint8_t, 1536> f{};
  std::vector<std::uint8_t> in;
  // A few frames a poll: a master that answers at once does not hold
  // virtual time at one instant.
  for (int k = 0; k < kFramesPerPoll; ++k) {
    const ssize_t n = ::read(m_fd, f.data(), f.size());
    if (n <= 0) break;
    const auto len = static_cast<std::size_t>(n);
    // Only EtherCAT frames pass; the host's own traffic (IPv6 neighbour
    // discovery and the like) ends here.
    const Time wire = Ns((len + kWireOverhead) * kNsPerByte);
    if (m_pcap.IsOpen()) in.assign(f.begin(), f.begin() + n);
    if (!m_esc.ProcessFrame(f.data(), len, m_sched.Now() + wire)) {
      ++counters.notEcat;
      continue;
    }
    ++counters.framesIn;
    if (m_lastFrame != 0 && m_sched.Now() - m_lastFrame > m_longestGap) m_longestGap = m_sched.Now() - m_lastFrame;
    m_lastFrame = m_sched.Now();
    if (m_pcap.IsOpen()) {
      m_pcap.Write(in.data(), len, NsOf(m_sched.Now()));
      m_pcap.Write(f.data(), len, NsOf(m_sched.Now() + 2 * wire));
    }
    if (::write(m_fd, f.data(), len) == n) {
      ++counters.framesOut;
    } else {
      ++counters.writeErrors;
    }
  }
  m_sched.After(kPoll, [this] { Poll(); });
}

void EcatTap::Report(Json& j) const {
  j = {{"device", m_name},
       {"frames_in", counters.framesIn},
       {"frames_out", counters.framesOut},
       {"not_ecat", counters.notEcat},
       {"write_errors", counters.writeErrors},
       {"longest_gap_us", double(m_longestGap) / double(kTicksPerUs)}};
}

}  // namespace sim
