// The VARAN manager of a drive-sim run (--varan-manager): once the drive's
// client runs it starts the cyclic exchange (1 ms) and requests PreOp,
// SafeOp and Op in turn, each when the last is reached, on the board's
// timeline (an event each millisecond). In PreOp it sets the drive's
// telegrams up over the service channel as the EtherCAT SoE master does
// (sim/ecat/soe_axis.h: the setpoints and actual values in S-0-0024 and
// S-0-0016); in Op it sends the control word S-0-0134 in output word 0
// (--varan-control, bits 14 and 15 as S-0-0135 allows) or runs a move
// (sim/tools/move_plan.h) through it and the setpoints behind it.
// With a TAP device the manager's Ethernet channel is the host's: the host's
// frames go to the drive (one a cycle, at most four waiting), every frame the
// drive sends goes out of the device.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sim/rigs/frame_tap.h"
#include "sim/ecat/soe_axis.h"
#include "sim/tools/move_plan.h"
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
  // The control word S-0-0134 sent in Op (default 0).
  void SetControl(std::uint16_t word) { m_control = word; }
  void SetMove(const MovePlan& plan);
  const MoveRunner* move() const { return m_move.get(); }

 private:
  struct Job {
    VaranManager::Bytes request;  // SoE header and data; empty: a marker
    SoeAxis::Answer done;
    bool sent = false;
    std::uint8_t counter = 0;
    Time sentAt = 0;
  };
  void Tick();
  void MailboxStep();
  void Cyclic();
  Board& m_board;
  VaranManager m_manager;
  FrameTap m_tap;
  std::uint8_t m_target = 0;  // the state requested last (0 none yet)
  std::uint8_t m_counter = 0;
  std::deque<Job> m_jobs;
  bool m_setUpStarted = false, m_setUpDone = false;
  int m_mbxRequests = 0, m_mbxErrors = 0, m_mbxTimeouts = 0;
  SoeAxis m_axis;
  std::uint16_t m_control = 0;
  std::unique_ptr<MoveRunner> m_move;
  MoveCommand m_cmd;
  double m_opS = -1;
};

}  // namespace sim
