/*
 * Opens a Linux TAP interface and passes whole Ethernet frames through its descriptor, one frame
 * per read or write call. FrameTap keeps the descriptor from OpenTapDevice; while it is -1, Read
 * and Write return without touching anything. Both calls count their results for Report.
 */
#include "sim/rigs/frame_tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

int OpenTapDevice(const std::string& name, std::string* why) {
  // IFNAMSIZ counts the terminating zero, so the longest name has one character less; the zeroed
  // ifreq supplies that zero after the memcpy.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *why = "a device name of 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
    return -1;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("/dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  ifreq ifr{};
  // Without IFF_NO_PI the kernel puts four bytes of packet information before each frame.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    *why = name + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // The link up (a device made beforehand may be up already).
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Best effort: without a socket or readable flags the descriptor is still returned.
  if (s >= 0) {
    ifreq up{};
    std::memcpy(up.ifr_name, name.c_str(), name.size());
    if (::ioctl(s, SIOCGIFFLAGS, &up) == 0 && !(up.ifr_flags & IFF_UP)) {
      up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
      if (::ioctl(s, SIOCSIFFLAGS, &up) < 0) {
        *why = name + ": the link cannot be brought up: " + std::strerror(errno);
        ::close(s);
        ::close(fd);
        return -1;
      }
    }
    ::close(s);
  }
  return fd;
}

FrameTap::~FrameTap() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FrameTap::Open(const std::string& name, std::string* why) {
  m_fd = OpenTapDevice(name, why);
  if (m_fd < 0) return false;
  m_name = name;
  return true;
}

bool FrameTap::Read(std::vector<std::uint8_t>& frame) {
  if (m_fd < 0) return false;
  frame.resize(1536);
  const ssize_t n = ::read(m_fd, frame.data(), frame.size());
  // An empty queue (EAGAIN) and a real error both end here as no frame.
  if (n <= 0) {
    frame.clear();
    return false;
  }
  frame.resize(static_cast<std::size_t>(n));
  ++counters.framesIn;
  return true;
}

void FrameTap::Write(const std::vector<std::uint8_t>& frame) {
  if (m_fd < 0) return;
  if (::write(m_fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
    ++counters.framesOut;
  } else {
    ++counters.writeErrors;
  }
}

void FrameTap::Report(Json& j) const {
  j = {{"device", m_name},
       {"frames_in", counters.framesIn},
       {"frames_out", counters.framesOut},
       {"write_errors", counters.writeErrors}};
}

}  // namespace sim
