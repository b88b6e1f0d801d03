// The VARAN manager of a drive-sim run (--varan-manager): once the drive's
// client runs it starts the cyclic exchange (1 ms) and requests PreOp,
// SafeOp and Op in turn, each when the last is reached, on the board's
// timeline (an event each millisecond).
#pragma once
#include "sim/util/json.h"
#include "sim/varan/manager.h"

namespace sim {

class Board;

class VaranRun {
 public:
  explicit VaranRun(Board& b);
  void Start();
  void Report(Json& j) const;
  VaranManager& manager() { return m_manager; }

 private:
  void Tick();
  Board& m_board;
  VaranManager m_manager;
  std::uint8_t m_target = 0;  // the state requested last (0 none yet)
};

}  // namespace sim
