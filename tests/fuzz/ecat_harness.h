// What the EtherCAT fuzz targets share: the board with the bus option and the
// test master on its port, the drive in PreOp, made once per process and never
// destroyed (the process ends with the board still running: its models
// outlive the static objects they refer to); the mailbox exchanges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"

namespace fuzz_ecat {

inline sim::Board* g_board = nullptr;
inline sim::EcatMaster* g_master = nullptr;

// Powers the board on, waits until `ready` holds, scans the slave, sets up
// its mailboxes and brings it to PreOp; a board that gets nowhere traps.
inline void Up(sim::BoardConfig cfg, bool (*ready)(), sim::Time timeout) {
  cfg.stateDir = "";
  cfg.busOption = true;
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  g_master = new sim::EcatMaster(g_board->sched, *g_board->netx->esc);
  g_master->wait = [](sim::Time t) { g_board->RunFor(t); };
  if (!g_board->RunUntil(ready, timeout) || g_master->Scan() != 1) __builtin_trap();
  g_master->ConfigureMailboxes();
  if (g_master->RequestState(2) != 2) __builtin_trap();
}

// Reads the drive's answers: the first within `first`, further ones while
// they follow within 5 ms, at most `most`.
inline void Drain(sim::Time first, int most) {
  sim::EcatMaster::Mailbox a;
  for (int i = 0; i < most && g_master->MbxRead(a, i == 0 ? first : sim::Ms(5)); ++i) {}
}

// Writes one mailbox of a type with the length in its header, then reads the answers.
inline void Exchange(std::uint8_t type, const std::vector<std::uint8_t>& data, int most) {
  (void)g_master->MbxWrite(type, data);
  // The answer within 200 ms (a database job, a store).
  Drain(sim::Ms(200), most);
}

// An input as a sequence of mailboxes of one type: each a 2-byte
// little-endian length (cut to the mailbox's data size and to what is left)
// and that many bytes; at most 32 of them.
inline void Sequence(std::uint8_t type, const std::uint8_t* data, std::size_t size, int most) {
  std::size_t at = 0;
  for (int n = 0; n < 32 && at + 2 <= size; ++n) {
    std::size_t len = std::size_t(data[at] | data[at + 1] << 8);
    at += 2;
    len = std::min({len, std::size_t(sysfw::MBX_DATA_SIZE), size - at});
    Exchange(type, std::vector<std::uint8_t>(data + at, data + at + len), most);
    at += len;
  }
}

}  // namespace fuzz_ecat
