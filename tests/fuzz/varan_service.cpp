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
//                  before), then 5 ms pass (bit 6 set: until the drive shows
//                  the state asked for or an error, at most a second, as a
//                  switch of state takes; without a state 50 ms)
// At most 32 records, while the input has used less than 1 s of board time
// (so that a run stays short). A datagram's answers are awaited while they
// come (the drive quiet for 3 cycles), not a fixed time. Each input starts
// with the PLL locked and Init requested (the boot-strap switch is allowed
// from Init only), the state control released first where a host holds it.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/EtcMbxM.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "NetX/NetX5x/ECAT/EcatMailbox.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/varan/manager.h"
#include "tests/drivers/eth_frames.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

sim::Board* g_board = nullptr;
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

// A frame to the drive, then its answers: board time until the manager has
// handed it over, the service a frame started (a file transfer's packet) is
// done and no frame came back for 3 cycles (at most `limit`).
void Frame(const Bytes& f, sim::Time limit) {
  g_manager->SendEth(f);
  const sim::Time end = g_board->sched.Now() + limit;
  int quiet = 0;
  while (g_board->sched.Now() < end && quiet < 3) {
    const std::uint64_t out = g_manager->counters.ethOut;
    g_board->RunFor(sim::Ms(1));
    const bool idle = g_manager->EthQueued() == 0 && !sysfw::stEtcMailboxM.boMbxStarted;
    quiet = idle && g_manager->counters.ethOut == out ? quiet + 1 : 0;
  }
}

// A state switch: board time until the drive shows the state asked for, or an
// error flag, at most `limit`.
void Switch(std::uint8_t state, sim::Time limit) {
  const sim::Time end = g_board->sched.Now() + limit;
  while (g_board->sched.Now() < end && (g_manager->AlStatus() & 0x0F) != state && !g_manager->ErrorBit())
    g_board->RunFor(sim::Ms(1));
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
  // The AL state machine waits for the control processor's drive status.
  if (!g_board->RunUntil([] { return (sysfw::stSc.stSoeFormalId.uwAtStatusWord & 0xE000) != 0; }, sim::Seconds(20)))
    __builtin_trap();
  g_manager->Start();
  g_board->RunFor(sim::Ms(20));
  if (!g_board->netx->varan->Running()) __builtin_trap();
  for (const Host& h : kHosts) Frame(eth_test::ArpFrom(h.ip, h.mac, kDriveIp), sim::Ms(30));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kChannel = 90, kDatagram = 1472;  // one Ethernet frame
  g_manager->SetPll(true);
  // A host that switched the drive to Boot-strap holds its state control
  // (the manager's requests are not taken) until it releases it: released
  // from both hosts, so that the input starts from Init as every other does.
  if ((g_manager->AlStatus() & 0x0F) == 3) {
    for (const Host& h : kHosts)
      Frame(eth_test::UdpFrom(h.ip, h.mac, kDriveIp, h.port, sysfw::VRN_UDP_PORT, kRelease), sim::Ms(30));
  }
  g_manager->RequestState(1);
  (void)g_manager->WaitState(1, sim::Ms(100));
  std::size_t at = 0;
  const sim::Time end = g_board->sched.Now() + sim::Seconds(1);
  for (int n = 0; n < 32 && at < size && g_board->sched.Now() < end; ++n) {
    const std::uint8_t kind = data[at++];
    if (kind % 4 == 3) {
      g_manager->SetPll((kind & 0x80) != 0);
      const std::uint8_t state = std::uint8_t((kind >> 2) & 0xF);
      if (state != 0) g_manager->RequestState(state);
      if ((kind & 0x40) != 0 && state != 0)
        Switch(state, sim::Seconds(1));
      else
        g_board->RunFor((kind & 0x40) != 0 ? sim::Ms(50) : sim::Ms(5));
      continue;
    }
    const auto record = fuzz_ecat::TakeRecord(data, size, at);
    if (!record) break;
    const Bytes& bytes = *record;
    const std::size_t len = bytes.size();
    if (kind % 4 == 0) {
      (void)g_manager->Mailbox(Bytes(bytes.begin(), bytes.begin() + long(std::min(len, kChannel))), sim::Ms(200));
    } else {
      const Host& h = kHosts[kind % 4 - 1];
      const Bytes d(bytes.begin(), bytes.begin() + long(std::min(len, kDatagram)));
      Frame(eth_test::UdpFrom(h.ip, h.mac, kDriveIp, h.port, sysfw::VRN_UDP_PORT, d), sim::Ms(30));
    }
  }
  return 0;
}
