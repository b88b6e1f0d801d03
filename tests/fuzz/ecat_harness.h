// What the EtherCAT fuzz targets share: the board with the bus option and the
// test master on its port, the drive in PreOp, made once per process; the
// mailbox exchanges.
//
// An input runs in the harness task (tests/fuzz/netx_task.h). There the
// master writes a mailbox, the task runs the bus option's 1 ms row once more
// at once (the device loop's mailbox handlers, then the fragments and the
// error requests), the module tasks it woke run, and the master reads the
// answer; passes follow until the drive is quiet again. No board time passes
// for what the services do at once; where one waits for time (a database job,
// a busy partner), the task sleeps one tick at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"
#include "tests/drivers/eth_frames.h"
#include "tests/fuzz/netx_task.h"

namespace fuzz_ecat {

using fuzz_netx::g_board;
using fuzz_netx::Run;
inline sim::EcatMaster* g_master = nullptr;

// The ticks a service may wait for time within one exchange (the master
// waited 200 ms for an answer).
constexpr int kMostTicks = 200;
// Passes in one exchange that bring something each (fragments).
constexpr int kMostPasses = 4096;

using OnAnswer = std::function<void(const sim::EcatMaster::Mailbox&)>;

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
  fuzz_netx::StartTask();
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

// Slot modules that a target's requests reach through the services (set
// once, by the target; tests/fuzz/netx_task.h): each pass runs them too
// where a job waits for them, so that the service's answer does not wait
// for their slot.
inline std::vector<sysfw::ST_MODUL_DIRECTORY_ENTRY*> g_slotModules;

// The target's slot modules by name; a name the directory does not hold as
// a slot module is a fault of the harness.
inline void ServeSlotModules(std::initializer_list<const char*> names) {
  g_slotModules.clear();
  for (const char* name : names) {
    sysfw::ST_MODUL_DIRECTORY_ENTRY* e = fuzz_netx::SlotModule(name);
    if (e == nullptr) __builtin_trap();
    g_slotModules.push_back(e);
  }
}

// The bus option's 1 ms row once more, now; under the scheduler lock, as no
// module task interrupts the 1 ms task. The module tasks it woke run when
// the lock ends, before the harness task goes on.
inline void Pass() {
  rX_SysLockScheduler();
  for (sysfw::ST_MODUL_DIRECTORY_ENTRY* e : g_slotModules) fuzz_netx::ServeSlot(e);
  sysfw::EtherCatmain(nullptr);
  sysfw::SoE_Async(nullptr);
  rX_SysUnlockScheduler();
}

// Each input meets the mailboxes as the change to PreOp leaves them (no
// counter taken yet, nothing queued), so that it does not depend on the one
// before it.
inline void ResetMailboxes() {
  rX_SysLockScheduler();
  sysfw::MailboxReset();
  rX_SysUnlockScheduler();
}

// Reads the send mailbox when the drive has filled it.
inline bool Collect(const OnAnswer& onAnswer) {
  sim::EcatMaster::Mailbox a;
  if (!g_master->MbxRead(a, 0)) return false;
  if (onAnswer) onAnswer(a);
  return true;
}

// The master's mailbox taken, every answer out and read, no service busy.
inline bool Quiet() {
  using namespace sysfw;
  const sim::EscModel& esc = *g_board->netx->esc;
  const bool sm0Full = (esc.Byte(std::uint16_t(netx51::EscSmReg(0) + 5)) & netx51::ESC_SM_STAT_MBX_FULL) != 0;
  return !sm0Full && !stEtcMailboxM.boMbxStarted && stEtcMailboxM.uwMbxProcessState == 0 && IsTxMailboxQueueEmpty() &&
         !boSegmentSend && !stEoeSmReq.boActive && stCoeTransfer.uwSdoStatus != SDO_INFO_FRAGMENTS;
}

// What the next pass moves on without time passing: an answer queued for
// the send mailbox (free again once read), fragments still to queue, a
// request to a slot module the pass serves.
inline bool Pending() {
  using namespace sysfw;
  const bool boFragments = boSegmentSend || stEoeSmReq.boActive || stCoeTransfer.uwSdoStatus == SDO_INFO_FRAGMENTS;
  return !IsTxMailboxQueueEmpty() || (boFragments && !IsTxMailboxQueueFull()) ||
         std::any_of(g_slotModules.begin(), g_slotModules.end(), fuzz_netx::SlotRequestWaiting);
}

// Passes until the drive is quiet; a pass that brings no answer while a
// service waits (for a database job, a partner) is followed by a tick.
inline void Settle(const OnAnswer& onAnswer = {}, int ticks = kMostTicks) {
  for (int passes = 0, waited = 0; passes < kMostPasses; ++passes) {
    Pass();
    if (Collect(onAnswer) || Pending()) continue;
    if (Quiet() || ++waited > ticks) return;
    rX_SysSleepTask(1);
  }
}

// Writes one mailbox of a type with the length in its header (once the drive
// has taken the one before), then takes its answers.
inline void Exchange(std::uint8_t type, const std::vector<std::uint8_t>& data, const OnAnswer& onAnswer = {}) {
  if (!g_master->MbxWrite(type, data)) {
    Settle(onAnswer);
    (void)g_master->MbxWrite(type, data);
  }
  Settle(onAnswer);
}

// The 10 ms row's AL event check once more, now (the AL control event the
// master's write raised is taken there), behind the target's slot modules
// (the AL job's requests to them).
inline void AlPass() {
  rX_SysLockScheduler();
  for (sysfw::ST_MODUL_DIRECTORY_ENTRY* e : g_slotModules) fuzz_netx::ServeSlot(e);
  sysfw::ETC_ALEventCheck(nullptr);
  rX_SysUnlockScheduler();
}

// Requests a state (AL control, bit 4 the error acknowledge) and checks for
// it until AL status shows it or a new error flag, a tick between checks
// while the AL job works, at most `ticks`; returns AL status.
inline std::uint16_t RequestState(std::uint16_t control, int ticks = 300) {
  const std::uint16_t before = g_master->AlStatus();
  g_master->Wr16(netx51::ESC_REG_AL_CONTROL, control);
  std::uint16_t st = before;
  for (int t = 0;; ++t) {
    AlPass();
    st = g_master->AlStatus();
    if ((st & 0x0F) == (control & 0x0F) && (st & 0x10) == 0) return st;
    if ((st & 0x10) != 0 && st != before) return st;
    if (t >= ticks) return st;
    rX_SysSleepTask(1);
  }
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

// Reads the drive's answers from the host: the first within `first`,
// further ones while they follow within 5 ms, at most `most` (the set-up).
inline void Drain(sim::Time first, int most) {
  sim::EcatMaster::Mailbox a;
  for (int i = 0; i < most && g_master->MbxRead(a, i == 0 ? first : sim::Ms(5)); ++i) {}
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

// Each mailbox of an input written as one of a type, its answers taken.
inline void Sequence(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
  ForEachMailbox(data, size, [&](const std::vector<std::uint8_t>& m) { Exchange(type, m); });
}

}  // namespace fuzz_ecat
