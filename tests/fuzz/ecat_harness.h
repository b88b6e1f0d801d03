// What the EtherCAT fuzz targets share: the board with the bus option and the
// test master on its port, the drive in PreOp, made once per process and never
// destroyed (the process ends with the board still running: its models
// outlive the static objects they refer to); the mailbox exchanges.
//
// An input runs in the harness task, a task on the netX less urgent than every
// firmware task: it runs only when the firmware has nothing left to do. There
// the master writes a mailbox, the task runs the bus option's 1 ms row once
// more at once (the device loop's mailbox handlers, then the fragments and the
// error requests), the module tasks it woke run, and the master reads the
// answer; passes follow until the drive is quiet again. No board time passes
// for what the services do at once; where one waits for time (a database job,
// a busy partner), the task sleeps one tick at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/DictCoE/CoeSdo.h"
#include "Global/Kommunikation/ECATS_QDX/EoeServ.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#include "NetX/NetX5x/ECAT/EcatDevice.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/board/sysfw_client.h"
#include "sim/ecat/master.h"
#include "tests/drivers/eth_frames.h"

namespace fuzz_ecat {

inline sim::Board* g_board = nullptr;
inline sim::EcatMaster* g_master = nullptr;
inline sim::SysfwClient* g_task = nullptr;

// Below the least urgent firmware task (60).
constexpr std::uint32_t kHarnessPriority = 63;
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
  g_task = new sim::SysfwClient(*g_board, kHarnessPriority);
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

// Runs one input in the harness task (at most a minute of board time: a
// drive that keeps the task from running that long hangs, a fault).
inline void Run(const std::function<void()>& fn) {
  if (!g_task->Call(fn, sim::Seconds(60))) __builtin_trap();
}

// The bus option's 1 ms row once more, now; under the scheduler lock, as no
// module task interrupts the 1 ms task. The module tasks it woke run when
// the lock ends, before the harness task goes on.
inline void Pass() {
  rX_SysLockScheduler();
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
// the send mailbox (free again once read), fragments still to queue.
inline bool Pending() {
  using namespace sysfw;
  const bool boFragments = boSegmentSend || stEoeSmReq.boActive || stCoeTransfer.uwSdoStatus == SDO_INFO_FRAGMENTS;
  return !IsTxMailboxQueueEmpty() || (boFragments && !IsTxMailboxQueueFull());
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

// One request to a module of the directory from the harness task (msg holds
// the whole request; the head's client and server are filled in): the
// answer (its head, job and the first `keep` bytes behind them), none when
// none came within `ticks` ms.
inline std::optional<std::vector<std::uint8_t>> Request(const char* module, const std::vector<std::uint8_t>& msg,
                                                        std::uint32_t ticks, std::size_t keep = 64) {
  using namespace sysfw;
  ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, module);
  if (e == nullptr || msg.size() < sizeof(ST_MESSAGE_DEFAULT)) return std::nullopt;
  UNS08 err = 0;
  auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(msg.size()), &err));
  if (p == nullptr) return std::nullopt;
  std::memcpy(p, msg.data(), msg.size());
  auto* h = reinterpret_cast<ST_MESSAGE_DEFAULT*>(p);
  h->stKopf.ulServerModul = e->ulModulNumber;
  h->stKopf.ulClientModul = g_task->Box();
  QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
  void* a = OSQPend(static_cast<OS_EVENT*>(QDX_ClientToBox(g_task->Box())), ticks, &err);
  if (a == nullptr) return std::nullopt;
  // Pool blocks are larger than any answer's head: a short answer is read whole.
  const UNS32 ulLen = static_cast<const ST_MESSAGE_DEFAULT*>(a)->stJob.ulLen;
  const std::size_t n = sizeof(ST_MESSAGE_KOPF) + std::min<std::size_t>(std::max<UNS32>(ulLen, 28), keep);
  std::vector<std::uint8_t> answer(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(a) + n);
  QDX_MemFree(a, &err);
  return answer;
}

// The attribute (swAttribut) of an answer.
inline int Attribute(const std::vector<std::uint8_t>& answer) {
  return std::int16_t(answer[offsetof(sysfw::ST_MESSAGE_DEFAULT, stJob.swAttribut)] |
                      answer[offsetof(sysfw::ST_MESSAGE_DEFAULT, stJob.swAttribut) + 1] << 8);
}

// The 10 ms row's AL event check once more, now (the AL control event the
// master's write raised is taken there).
inline void AlPass() {
  rX_SysLockScheduler();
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
