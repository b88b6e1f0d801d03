// The VARAN manager of a drive-sim run (--varan-manager): once the drive's
// client runs it starts the cyclic exchange (1 ms) and requests PreOp,
// SafeOp and Op in turn, each when the last is reached, on the board's
// timeline (an event each millisecond). With a TAP device the manager's
// Ethernet channel is the host's: the host's frames go to the drive (one a
// cycle, at most four waiting), every frame the drive sends goes out of the
// device.
#pragma once
#include <string>

#include "sim/board/frame_tap.h"
#include "sim/util/json.h"
#include "sim/varan/manager.h"

namespace sim {

class Board;

class VaranRun {
 public:
  explicit VaranRun(Board& b);
  // False with the reason when the device cannot be had.
  bool OpenTap(const std::string& name, std::string* why);
  bool HasTap() const { return m_tap.IsOpen(); }
  void Start();
  void Report(Json& j) const;
  VaranManager& manager() { return m_manager; }

 private:
  void Tick();
  Board& m_board;
  VaranManager m_manager;
  FrameTap m_tap;
  std::uint8_t m_target = 0;  // the state requested last (0 none yet)
};

}  // namespace sim
