// The EtherCAT benches' rig and start: the board with the bus option and
// no state folder, powered on, and the master peer on its port; the master
// waits (at most 30 s of virtual time) until the drive says it is ready,
// finds the one slave, configures its mailboxes and asks for a state (2
// PreOp, 3 Boot). Says why not under the bench's name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace sim {

// The board and the master peer waiting in the board's time.
struct EcatBenchRig {
  explicit EcatBenchRig(BoardConfig cfg = {}) : board(ForBench(cfg)), master(board.sched, *board.netx->esc) {
    board.PowerOn();
    master.wait = [this](Time t) { board.RunFor(t); };
  }
  EcatBenchRig(const EcatBenchRig&) = delete;
  EcatBenchRig& operator=(const EcatBenchRig&) = delete;

  Board board;
  EcatMaster master;

 private:
  static BoardConfig ForBench(BoardConfig c) {
    c.busOption = true;
    c.stateDir = "";
    return c;
  }
};

inline bool StartEcatDrive(Board& b, EcatMaster& m, const char* bench, const std::function<bool()>& ready,
                           std::uint16_t state) {
  if (!b.RunUntil(ready, Seconds(30)) || m.Scan() != 1) {
    std::fprintf(stderr, "%s: the drive did not start\n", bench);
    return false;
  }
  m.ConfigureMailboxes();
  if (m.RequestState(state, Seconds(2)) != state) {
    std::fprintf(stderr, "%s: %s refused\n", bench, state == 3 ? "Boot" : "PreOp");
    return false;
  }
  return true;
}

}  // namespace sim
