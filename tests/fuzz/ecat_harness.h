// What the EtherCAT fuzz targets share: the board with the bus option and the
// test master on its port, the drive in PreOp, made once per process and never
// destroyed (the process ends with the board still running: its models
// outlive the static objects they refer to); the mailbox exchanges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"
#include "tests/drivers/eth_frames.h"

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

// Without ctlfw the start waits out its 5 s for the run-up; the database
// serves once its start-up load is through.
inline bool SysfwReady() {
  return sysfw::uwStart == 3 && sysfw::stEtcAlM.stModul.boModulInit &&
         sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING;
}

// The board without ctlfw, the drive in PreOp once the database serves.
inline void UpWithoutStm() {
  sim::BoardConfig cfg;
  cfg.withStm = false;
  Up(cfg, SysfwReady, sim::Seconds(20));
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

// The record of an input at `at`: a 2-byte little-endian length (cut to
// `most` and to what is left) and that many bytes; `at` moves behind it.
// None where fewer than two bytes are left.
inline std::optional<std::vector<std::uint8_t>> TakeRecord(const std::uint8_t* data, std::size_t size, std::size_t& at,
                                                           std::size_t most = SIZE_MAX) {
  if (at + 2 > size) return std::nullopt;
  std::size_t len = std::size_t(data[at] | data[at + 1] << 8);
  at += 2;
  len = std::min({len, most, size - at});
  std::vector<std::uint8_t> bytes(data + at, data + at + len);
  at += len;
  return bytes;
}

// An input as a sequence of mailboxes, each a record cut to the mailbox's
// data size; at most 32 of them, each handed to `send`.
template <class Send>
inline void ForEachMailbox(const std::uint8_t* data, std::size_t size, Send send) {
  std::size_t at = 0;
  for (int n = 0; n < 32; ++n) {
    const auto m = TakeRecord(data, size, at, sysfw::MBX_DATA_SIZE);
    if (!m) break;
    send(*m);
  }
}

// The drive at 10.7.0.10/24 by the master's Set IP Parameter (address and
// mask flagged, every field in its place: MAC, address, mask, gateway, DNS
// server little-endian, DNS name), once the Ethernet support module runs.
inline void SetIp() {
  if (!g_board->RunUntil([] { return sysfw::stEthSupp.stModul.boModulInit != 0; }, sim::Seconds(2))) __builtin_trap();
  (void)g_master->MbxWrite(2, eth_test::SetIpRequest(0x06, eth_test::kDriveIp, {255, 255, 255, 0}));
  // Storing the addresses takes about a second; the result and frames after it.
  Drain(sim::Seconds(3), 8);
}

// Each mailbox of an input written as one of a type, its answers read.
inline void Sequence(std::uint8_t type, const std::uint8_t* data, std::size_t size, int most) {
  ForEachMailbox(data, size, [&](const std::vector<std::uint8_t>& m) { Exchange(type, m, most); });
}

}  // namespace fuzz_ecat
