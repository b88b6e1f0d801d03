// The EtherCAT benches' start: the master peer waits (at most 30 s of
// virtual time) until the drive says it is ready, finds the one slave,
// configures its mailboxes and asks for a state (2 PreOp, 3 Boot). Says
// why not under the bench's name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace sim {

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
