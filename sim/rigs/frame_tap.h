// A Linux TAP device that carries whole Ethernet frames between the host and
// a peer of the board (the EtherCAT master's EoE port, the VARAN manager's
// Ethernet channel): frames are read without blocking when the peer polls
// and written as the peer hands them over. Made when missing, its link up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/util/json.h"

namespace sim {

// Attaches to (or creates) the TAP device NAME without blocking and brings
// its link up; the descriptor, or -1 with the reason.
int OpenTapDevice(const std::string& name, std::string* why);

class FrameTap {
 public:
  FrameTap() = default;
  ~FrameTap();
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;
  bool Open(const std::string& name, std::string* why);
  bool IsOpen() const { return m_fd >= 0; }
  // The next frame the host sent; false when none waits.
  bool Read(std::vector<std::uint8_t>& frame);
  void Write(const std::vector<std::uint8_t>& frame);
  void Report(Json& j) const;

  struct Counters {
    std::uint64_t framesIn = 0, framesOut = 0, writeErrors = 0;
  } counters;

 private:
  int m_fd = -1;
  std::string m_name;
};

}  // namespace sim
