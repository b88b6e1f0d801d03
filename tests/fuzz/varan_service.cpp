// A VARAN manager's service channel and the boot-strap port UDP 2000 on a
// drive on a VARAN bus (the board with ctlfw, whose drive status the AL
// state machine waits for; the manager cycling every millisecond, the drive
// at its image's 192.168.0.1, two hosts known to it by their ARP
// requests), made once per process. The input is a
// sequence of records, each a kind byte and, for the first three kinds, a
// 2-byte little-endian length (cut to what is left) and that many bytes:
//   kind % 4 == 0  a service-channel mailbox (header and data, cut to the
//                  channel's 90 bytes) with the next counter, its answer awaited
//   kind % 4 == 1  a datagram to port 2000 from the first host
//   kind % 4 == 2  a datagram to port 2000 from the second host
//   kind % 4 == 3  the manager's outputs: the PLL locked (bit 7 of the kind
//                  set) or unlocked, the AL state requested (bits 2-5, 0: as
//                  before), taken by the drive at once; with bit 6 set until
//                  the drive shows the state asked for or an error (at most a
//                  second, as a switch of state takes), without a state until
//                  the port's service is through (at most a second: the
//                  switch to Boot-strap looks for the state every 300 ms)
// At most 32 records, while the input has used less than 1 s of board time
// (so that a run stays short). Each input starts with the PLL locked and
// Init requested (the boot-strap switch is allowed from Init only), the
// state control released first where a host holds it, and a file transfer
// the input before left open ended by the master's FoE error on the channel
// (its next request would be refused, its packets would go on).
//
// An input runs in the harness task (tests/fuzz/netx_task.h): the manager
// exchanges the areas once more at once for each step (outside its 1 ms
// cycles), the task runs the bus option's 1 ms row (the service channel, the
// Ethernet channel) and the AL event check once more, the module tasks they
// woke run, and a further exchange brings the answers to the manager. Board
// time passes only where the drive waits for time (a service, the database,
// a switch of state), a tick at a time.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/varan/manager.h"
#include "tests/drivers/eth_frames.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using fuzz_netx::g_board;

sim::VaranManager* g_manager = nullptr;

const Bytes kDriveIp{192, 168, 0, 1};
struct Host {
  Bytes ip, mac;
  std::uint16_t port;
};
const Host kHosts[2] = {{{192, 168, 0, 2}, {0x02, 0, 0, 0, 0, 0x99}, 5000},
                        {{192, 168, 0, 3}, {0x02, 0, 0, 0, 0, 0x98}, 5001}};
const std::string_view kReleaseText = "Release state control";
const Bytes kRelease(kReleaseText.begin(), kReleaseText.end());
// The channel's mailbox header (length 6, address, channel, FoE) and the
// master's FoE error 0.
const Bytes kFoeError{6, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0};

// The ticks a mailbox's answer, a datagram's answers and a switch of state
// are given (the manager gave them 200 ms, 30 ms and a second).
constexpr int kMailboxTicks = 200;
constexpr int kDatagramTicks = 30;
constexpr int kSwitchTicks = 1000;
// The ticks the drive is given to finish what the input before left running
// (a parameter file read over the channel takes seconds; the client drops a
// mailbox service after 15 s).
constexpr int kLeftTicks = 16000;
// Passes in one step that bring something each (frames out).
constexpr int kMostPasses = 64;

// The bus option's 1 ms row once more, now; under the scheduler lock, as no
// module task interrupts the 1 ms task. The module tasks it woke run when
// the lock ends, before the harness task goes on.
void Pass() {
  rX_SysLockScheduler();
  sysfw::VaranMain(nullptr);
  sysfw::SoE_Async(nullptr);
  rX_SysUnlockScheduler();
}

// The 10 ms row's AL event check once more, now.
void AlPass() {
  rX_SysLockScheduler();
  sysfw::ETC_ALEventCheck(nullptr);
  rX_SysUnlockScheduler();
}

// An exchange of the areas; the sync interrupt it raised is taken at the
// task's next kernel call, made here so that the next exchange reads the
// inputs it wrote.
void Exchange() {
  g_manager->CycleNow();
  (void)rX_SysGetSystemTicks();
}

// One step of the drive: an exchange brings the manager's outputs, the rows
// run once more (with the AL event check when `al`), and two exchanges
// bring what they answered to the manager (an exchange reads the inputs
// before its sync).
void Step(bool al) {
  Exchange();
  if (al) AlPass();
  Pass();
  Exchange();
  Exchange();
}

// The counter of the channel's mailboxes (never 0: the client takes a
// mailbox whose counter differs from the last one's).
std::uint8_t g_counter = 0;

// No mailbox service runs and no answer waits for the manager.
bool ChannelIdle() {
  using namespace sysfw;
  return !stVrnMbx.boNewAccReq && !stVrnMbx.boActive && !stEtcMailboxM.boMbxStarted && !stVrnMbx.boAnswerUnsent;
}

// No mailbox service runs and the channel's last mailbox was taken and
// answered or dropped: nothing more comes for it.
bool ChannelDone() { return sysfw::stVrnMbx.ubCntrSave == g_counter && ChannelIdle(); }

// A mailbox with the next counter, then steps until its answer has come
// (the counter in the inputs), the drive is through with it without one, or
// `ticks` passed (a tick after each step that brought neither).
void Mailbox(const Bytes& m, int ticks = kMailboxTicks) {
  g_counter = std::uint8_t(g_counter % 63 + 1);
  g_manager->PutMailbox(m, g_counter);
  for (int waited = 0;;) {
    Step(false);
    if (g_manager->AnswerCounter() == g_counter || ChannelDone() || ++waited > ticks) return;
    rX_SysSleepTask(1);
  }
}

// The Ethernet channel is through: no frame waits for the client, the drive
// takes frames again (the last one handled), no mailbox service runs (an FoE
// mailbox that came as a datagram).
bool EthDone() {
  return g_manager->EthQueued() == 0 && !sysfw::g_tVaranData.boEthRecvDisable && !sysfw::stEtcMailboxM.boMbxStarted;
}

// Ticks of a wait after which the harness looks only every kLongWaitStep
// ticks: a port service that waits that long waits for time (the switch to
// Boot-strap looks for the state every 300 ms), and the board's own 1 ms
// cycles carry its answer meanwhile.
constexpr int kLongWait = 10;
constexpr int kLongWaitStep = 10;

// Steps until the Ethernet channel is through and a step brought no frame
// from the drive, at most `ticks` (a tick after each step that brought none
// while the channel was busy, then kLongWaitStep).
void Settle(int ticks) {
  for (int passes = 0, waited = 0; passes < kMostPasses;) {
    const std::uint64_t out = g_manager->counters.ethOut;
    Step(false);
    if (g_manager->counters.ethOut != out) {
      ++passes;
      continue;
    }
    if (EthDone() || waited >= ticks) return;
    passes = 0;
    const int sleep = waited < kLongWait ? 1 : std::min(kLongWaitStep, ticks - waited);
    waited += sleep;
    rX_SysSleepTask(std::uint32_t(sleep));
  }
}

void Datagram(const Host& h, const Bytes& d) {
  g_manager->SendEth(eth_test::UdpFrom(h.ip, h.mac, kDriveIp, h.port, sysfw::VRN_UDP_PORT, d));
  Settle(kDatagramTicks);
}

// A requested state: steps with the AL event check until the drive shows it
// (or, with `orError`, an error flag), at most `ticks`.
void Switch(std::uint8_t state, bool orError, int ticks) {
  for (int t = 0;; ++t) {
    Step(true);
    if ((g_manager->AlStatus() & 0x0F) == state || (orError && g_manager->ErrorBit()) || t >= ticks) return;
    rX_SysSleepTask(1);
  }
}

void Input(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kChannel = 90, kDatagram = 1472;  // one Ethernet frame
  // What an input before left running (a long mailbox service, the switch
  // to Boot-strap) is waited out, so that every input meets both channels idle.
  for (int t = 0; t < kLeftTicks; ++t) {
    Step(false);
    if (ChannelIdle() && EthDone()) break;
    rX_SysSleepTask(1);
  }
  g_manager->SetPll(true);
  // A host that switched the drive to Boot-strap holds its state control
  // (the manager's requests are not taken) until it releases it: released
  // from both hosts, so that the input starts from Init as every other does.
  if ((g_manager->AlStatus() & 0x0F) == 3) {
    for (const Host& h : kHosts) Datagram(h, kRelease);
  }
  g_manager->RequestState(1);
  Switch(1, false, 100);
  if (sysfw::stFoeVerw.boActiv) Mailbox(kFoeError);
  std::size_t at = 0;
  const sim::Time end = g_board->sched.Now() + sim::Seconds(1);
  for (int n = 0; n < 32 && at < size && g_board->sched.Now() < end; ++n) {
    const std::uint8_t kind = data[at++];
    if (kind % 4 == 3) {
      g_manager->SetPll((kind & 0x80) != 0);
      const std::uint8_t state = std::uint8_t((kind >> 2) & 0xF);
      if (state != 0) g_manager->RequestState(state);
      if ((kind & 0x40) == 0)
        Step(true);
      else if (state != 0)
        Switch(state, true, kSwitchTicks);
      else
        Settle(kSwitchTicks);
      continue;
    }
    const auto record = fuzz_ecat::TakeRecord(data, size, at);
    if (!record) break;
    const Bytes& bytes = *record;
    const std::size_t len = bytes.size();
    if (kind % 4 == 0)
      Mailbox(Bytes(bytes.begin(), bytes.begin() + long(std::min(len, kChannel))));
    else
      Datagram(kHosts[kind % 4 - 1], Bytes(bytes.begin(), bytes.begin() + long(std::min(len, kDatagram))));
  }
}

// A frame to the drive while the board runs (the set-up): board time until
// the manager has handed it over and no frame came back for 3 cycles.
void SetupFrame(const Bytes& f) {
  g_manager->SendEth(f);
  const sim::Time end = g_board->sched.Now() + sim::Ms(30);
  int quiet = 0;
  while (g_board->sched.Now() < end && quiet < 3) {
    const std::uint64_t out = g_manager->counters.ethOut;
    g_board->RunFor(sim::Ms(1));
    quiet = g_manager->EthQueued() == 0 && g_manager->counters.ethOut == out ? quiet + 1 : 0;
  }
}

}  // namespace

// The board is never destroyed: the process ends with it running (its
// models outlive the static objects they refer to).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::BoardConfig cfg;
  cfg.stateDir = "";
  cfg.busOption = true;
  cfg.identity.busType = 1;
  g_board = new sim::Board(cfg);
  g_board->PowerOn();
  g_manager = new sim::VaranManager(g_board->sched, *g_board->netx->varan);
  g_manager->wait = [](sim::Time t) { g_board->RunFor(t); };
  if (!g_board->RunUntil(
          [] {
            return sysfw::uwStart == 3 && sysfw::boBusInitialized && sysfw::stEtcAlM.stModul.boModulInit &&
                   sysfw::stEthSupp.stModul.boModulInit;
          },
          sim::Seconds(10)))
    __builtin_trap();
  // The AL state machine waits for the control processor's drive status;
  // the database serves at once only once its start-up load is through (the
  // first input would wait seconds for it).
  if (!g_board->RunUntil(
          [] {
            return (sysfw::stSc.stSoeFormalId.uwAtStatusWord & 0xE000) != 0 &&
                   sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING;
          },
          sim::Seconds(20)))
    __builtin_trap();
  g_manager->Start();
  g_board->RunFor(sim::Ms(20));
  if (!g_board->netx->varan->Running()) __builtin_trap();
  for (const Host& h : kHosts) SetupFrame(eth_test::ArpFrom(h.ip, h.mac, kDriveIp));
  fuzz_netx::StartTask();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_netx::Run([&] { Input(data, size); });
  return 0;
}
