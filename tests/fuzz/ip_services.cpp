// The drive's IP services as a host on the Ethernet side reaches them,
// through the EoE tunnel of a drive in PreOp at 10.7.0.10/24 (set once per
// process): the device scan and configuration service on UDP port 40000
// and the framed message service on TCP port 50001. The host at 10.7.0.2
// wraps the input's bytes in correct frames (checksums, sequence numbers,
// the drive's data acknowledged), so the fuzzer works on what the services
// parse. Each input begins on a new connection (no login). The input is a
// sequence of records, each a kind byte and, for the first two kinds, a
// 2-byte little-endian length (cut to what is left) and that many bytes:
//   kind % 4 == 0  a datagram to port 40000 (at most 1472 bytes)
//   kind % 4 == 1  a segment of the connection's stream (at most 1460 bytes)
//   kind % 4 == 2  the connection closed and another opened
//   kind % 4 == 3  a millisecond passes (bit 7 set: 10 ms)
// At most 32 records, while the input has used less than 20 ms of board
// time (a millisecond costs the harness about as much as a datagram: the
// board's own rows and the link run through it; the stack's timers are
// 250 ms apart). What the services do with a frame takes no board time
// (they have no time-outs of their own; a request to the device EEPROM's
// module is served at once, not in its 100 ms slot); the drive's frames are
// answered as they come.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/rcx/rX.h"
#include "tests/drivers/eth_frames.h"
#include "tests/drivers/eoe_fragments.h"
#include "tests/fuzz/ecat_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace eth_test;

constexpr std::uint8_t kEoe = 2;  // mailbox type
constexpr std::size_t kPiece = 768;

// The host's side of the connection, the frame being put together and the
// drive's frames not yet looked at.
struct Peer {
  std::uint16_t port = 6000;
  std::uint32_t seq = 0, ack = 0;
  bool open = false;
  Bytes collecting;
  std::vector<Bytes> frames;
};
Peer g_peer;

// A fragment of a frame from the drive; a complete frame is kept.
void Take(const sim::EcatMaster::Mailbox& m) {
  if (m.type != kEoe || m.data.size() < 4) return;
  const auto w1 = std::uint16_t(m.data[0] | m.data[1] << 8), w2 = std::uint16_t(m.data[2] | m.data[3] << 8);
  if ((w1 & 0xF) != 0) return;  // not a frame fragment
  if ((w2 & 0x3F) == 0) g_peer.collecting.clear();
  g_peer.collecting.insert(g_peer.collecting.end(), m.data.begin() + 4, m.data.end());
  if ((w1 & 0x100) == 0) return;
  g_peer.frames.push_back(std::move(g_peer.collecting));
  g_peer.collecting.clear();
}

// A frame in EoE fragments, each mailbox written once the drive took the last.
void SendFrame(const Bytes& frame) {
  for (const Bytes& m : EoeFragments(frame, kPiece)) fuzz_ecat::Exchange(kEoe, m, Take);
}

// The drive's frames answered until it sends no more: its segments on the
// connection acknowledged, its SYN's sequence number taken.
void React() {
  while (!g_peer.frames.empty()) {
    const Bytes f = std::move(g_peer.frames.front());
    g_peer.frames.erase(g_peer.frames.begin());
    if (!IsTcp(f) || Rd16(f, 36) != g_peer.port) continue;
    const std::uint8_t flags = TcpFlags(f);
    if ((flags & (RST | FIN)) != 0) {
      g_peer.open = false;
      continue;
    }
    if ((flags & SYN) != 0) {
      g_peer.ack = Rd32(f, 38) + 1;
      g_peer.open = true;
      SendFrame(Tcp(g_peer.port, g_peer.seq, g_peer.ack, ACK));
      continue;
    }
    const Bytes d = TcpData(f);
    if (!d.empty() && Rd32(f, 38) == g_peer.ack) {
      g_peer.ack += std::uint32_t(d.size());
      SendFrame(Tcp(g_peer.port, g_peer.seq, g_peer.ack, ACK));
    }
  }
}

// The drive's frames taken and answered, then `ticks` ms pass, the frames
// of each answered as they come.
void Pump(int ticks = 0) {
  fuzz_ecat::Settle(Take);
  React();
  for (int t = 0; t < ticks; ++t) {
    rX_SysSleepTask(1);
    fuzz_ecat::Settle(Take);
    React();
  }
}

void Close() {
  if (g_peer.open) SendFrame(Tcp(g_peer.port, g_peer.seq, g_peer.ack, RST | ACK));
  g_peer.open = false;
  Pump();
}

void Connect() {
  g_peer.port = std::uint16_t(g_peer.port == 60000 ? 6000 : g_peer.port + 1);
  g_peer.seq = 1000u * g_peer.port;
  SendFrame(Tcp(g_peer.port, g_peer.seq, 0, SYN));
  g_peer.seq += 1;
  Pump();
}

// One input in the harness task.
void Input(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kDatagram = 1472;
  fuzz_ecat::ResetMailboxes();
  g_peer.collecting.clear();
  g_peer.frames.clear();
  Close();
  Connect();
  std::size_t at = 0;
  const sim::Time end = fuzz_ecat::g_board->sched.Now() + sim::Ms(20);
  for (int n = 0; n < 32 && at < size && fuzz_ecat::g_board->sched.Now() < end; ++n) {
    const std::uint8_t kind = data[at++];
    if (kind % 4 == 2) {
      Close();
      Connect();
      continue;
    }
    if (kind % 4 == 3) {
      Pump((kind & 0x80) != 0 ? 10 : 1);
      continue;
    }
    const auto record = fuzz_ecat::TakeRecord(data, size, at);
    if (!record) break;
    const Bytes& bytes = *record;
    const std::size_t len = bytes.size();
    if (kind % 4 == 0) {
      SendFrame(Udp(40001, sysfw::ETH_UDP_SCAN_PORT, Part(bytes, 0, std::min(len, kDatagram))));
      Pump();
    } else if (g_peer.open) {
      const Bytes seg = Part(bytes, 0, std::min<std::size_t>(len, sysfw::ETH_TCP_SEGMENT));
      SendFrame(Tcp(g_peer.port, g_peer.seq, g_peer.ack, PSH | ACK, seg));
      g_peer.seq += std::uint32_t(seg.size());
      Pump();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_ecat::UpWithoutStm();
  // The device EEPROM's module answers from its copy in its 100 ms slot.
  fuzz_ecat::ServeSlotModules({"GeraeteSeep"});
  fuzz_ecat::SetIp();
  // The host made known to the drive.
  fuzz_ecat::Run([] {
    SendFrame(Arp(1, kDriveIp));
    Pump();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_ecat::Run([=] { Input(data, size); });
  return 0;
}
