// The Ethernet driver with lwIP on scripted frames through the Ethernet
// tunnel: ARP, ICMP echo, a UDP datagram on port 40000 answered by the test
// in the place of the Ethernet support module, TCP on port 50001 with a
// second connection refused.
#include "Global/Optionen/EoE.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "tests/drivers/drv_board.h"

namespace {

using namespace sysfw;
using Bytes = std::vector<std::uint8_t>;

const Bytes kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
const Bytes kDriveMac{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const Bytes kPeerIp{10, 7, 0, 2}, kDriveIp{10, 7, 0, 10};

std::uint16_t Sum(const Bytes& d, std::uint32_t acc = 0) {
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) acc += std::uint32_t(d[i] << 8 | d[i + 1]);
  if (d.size() & 1) acc += std::uint32_t(d.back() << 8);
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return std::uint16_t(~acc);
}
void Be16(Bytes& b, std::size_t o, std::uint16_t v) {
  b[o] = std::uint8_t(v >> 8);
  b[o + 1] = std::uint8_t(v);
}
void Be32(Bytes& b, std::size_t o, std::uint32_t v) {
  Be16(b, o, std::uint16_t(v >> 16));
  Be16(b, o + 2, std::uint16_t(v));
}
std::uint16_t Rd16(const Bytes& b, std::size_t o) { return std::uint16_t(b[o] << 8 | b[o + 1]); }
std::uint32_t Rd32(const Bytes& b, std::size_t o) { return std::uint32_t(Rd16(b, o)) << 16 | Rd16(b, o + 2); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Eth(const Bytes& dst, std::uint16_t type, const Bytes& payload) {
  Bytes f = Cat(Cat(dst, kPeerMac), {std::uint8_t(type >> 8), std::uint8_t(type)});
  return Cat(f, payload);
}
Bytes Ip(std::uint8_t proto, const Bytes& payload) {
  Bytes h(20, 0);
  h[0] = 0x45;
  Be16(h, 2, std::uint16_t(20 + payload.size()));
  h[8] = 64;
  h[9] = proto;
  std::copy(kPeerIp.begin(), kPeerIp.end(), h.begin() + 12);
  std::copy(kDriveIp.begin(), kDriveIp.end(), h.begin() + 16);
  Be16(h, 10, Sum(h));
  return Eth(kDriveMac, 0x0800, Cat(h, payload));
}
// Transport checksum over the pseudo header.
std::uint16_t L4Sum(std::uint8_t proto, const Bytes& seg, bool fromDrive = false) {
  Bytes ph = Cat(fromDrive ? kDriveIp : kPeerIp, fromDrive ? kPeerIp : kDriveIp);
  ph.push_back(0);
  ph.push_back(proto);
  ph.push_back(std::uint8_t(seg.size() >> 8));
  ph.push_back(std::uint8_t(seg.size()));
  return Sum(Cat(ph, seg));
}
Bytes Udp(std::uint16_t sport, std::uint16_t dport, const Bytes& data) {
  Bytes u(8, 0);
  Be16(u, 0, sport);
  Be16(u, 2, dport);
  Be16(u, 4, std::uint16_t(8 + data.size()));
  u = Cat(u, data);
  Be16(u, 6, L4Sum(17, u));
  return Ip(17, u);
}
Bytes Tcp(std::uint16_t sport, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const Bytes& data = {}) {
  Bytes t(20, 0);
  Be16(t, 0, sport);
  Be16(t, 2, ETH_TCP_PORT);
  Be32(t, 4, seq);
  Be32(t, 8, ack);
  t[12] = 5 << 4;
  t[13] = flags;
  Be16(t, 14, 8192);
  t = Cat(t, data);
  Be16(t, 16, L4Sum(6, t));
  return Ip(6, t);
}
constexpr std::uint8_t FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16;

struct EthBoard : drv_test::DrvBoard {
  EthBoard() {
    // The tunnel's far side: frames sent by the drive are taken at once.
    poll = [this] {
      UNS08 buf[EOE_MAX_FRAME];
      UNS16 n = 0;
      while (EoE_TunnelTake(buf, &n)) out.emplace_back(buf, buf + n);
      board->sched.After(sim::Us(50), poll);
    };
    board->sched.After(sim::Us(50), poll);
  }
  bool Up() {
    if (!Start()) return false;
    ST_IP_SETTINGS st{{10, 7, 0, 10}, {255, 255, 255, 0}, {10, 7, 0, 1}, 0};
    SGN32 r = 1;
    client->Call([&] { r = stHwIf[4].pfInit(1, &st, nullptr); });
    return r == 0;
  }
  // One frame in through the driver, as the Ethernet support module hands it; the record it fills.
  ST_IP_DATA In(const Bytes& frame, SGN32* result = nullptr) {
    ST_IP_DATA rec{};
    EoE_TunnelDeliver(frame.data(), UNS16(frame.size()));
    SGN32 r = 9;
    client->Call([&] {
      r = stHwIf[4].pfRdFunc(1, 0, sizeof rec, &rec, nullptr, nullptr);
      if (rec.pvData != nullptr) payload.assign(static_cast<UNS08*>(rec.pvData), static_cast<UNS08*>(rec.pvData) + rec.uwDataLen);
    });
    if (result) *result = r;
    RunFor(sim::Ms(1));
    return rec;
  }
  SGN32 Out(UNS08 proto, UNS16 port, const Bytes& data) {
    SGN32 r = 9;
    client->Call([&] {
      ST_IP_DATA rec{proto, 0, port, 0, const_cast<UNS08*>(data.data()), UNS16(data.size()), 0};
      r = stHwIf[4].pfWrFunc(1, 0, sizeof rec, &rec, nullptr, nullptr);
    });
    RunFor(sim::Ms(1));
    return r;
  }
  Bytes Take() {
    if (out.empty()) return {};
    Bytes f = out.front();
    out.erase(out.begin());
    return f;
  }
  std::function<void()> poll;
  std::vector<Bytes> out;
  Bytes payload;
};

TEST(Ethernet, ArpIcmpAndUdpThroughTheTunnel) {
  EthBoard b;
  ASSERT_TRUE(b.Up());
  EXPECT_TRUE(DrvEthUp());
  // ARP: who has the drive's address.
  Bytes arp{0, 1, 8, 0, 6, 4, 0, 1};
  arp = Cat(Cat(Cat(Cat(arp, kPeerMac), kPeerIp), Bytes(6, 0)), kDriveIp);
  SGN32 r = 0;
  b.In(Eth(Bytes(6, 0xFF), 0x0806, arp), &r);
  EXPECT_EQ(r, 0);
  Bytes f = b.Take();
  ASSERT_GE(f.size(), 42u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), kPeerMac);
  EXPECT_EQ(Rd16(f, 12), 0x0806);
  EXPECT_EQ(Rd16(f, 20), 2);  // reply
  EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 28), kDriveMac);
  // ICMP echo.
  Bytes icmp{8, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
  Be16(icmp, 2, Sum(icmp));
  b.In(Ip(1, icmp));
  f = b.Take();
  ASSERT_GE(f.size(), 34u + icmp.size());
  EXPECT_EQ(f[23], 1);
  EXPECT_EQ(f[34], 0);  // echo reply
  EXPECT_EQ(Sum(Bytes(f.begin() + 34, f.begin() + 34 + icmp.size())), 0);
  EXPECT_EQ(Bytes(f.begin() + 42, f.begin() + 46), (Bytes{'p', 'i', 'n', 'g'}));
  // UDP on 40000: the record names protocol, port and payload; the answer goes back to the sender.
  ST_IP_DATA rec = b.In(Udp(5555, ETH_UDP_SCAN_PORT, {'s', 'c', 'a', 'n'}));
  EXPECT_EQ(rec.ubIpProto, ETH_PROTO_UDP);
  EXPECT_EQ(rec.uwPort, ETH_UDP_SCAN_PORT);
  EXPECT_EQ(b.payload, (Bytes{'s', 'c', 'a', 'n'}));
  EXPECT_EQ(b.Out(ETH_PROTO_UDP, ETH_UDP_SCAN_PORT, {'d', 'r', 'i', 'v', 'e'}), 0);
  f = b.Take();
  ASSERT_GE(f.size(), 47u);
  EXPECT_EQ(f[23], 17);
  EXPECT_EQ(Rd16(f, 34), ETH_UDP_SCAN_PORT);
  EXPECT_EQ(Rd16(f, 36), 5555);
  EXPECT_EQ(Bytes(f.begin() + 42, f.begin() + 47), (Bytes{'d', 'r', 'i', 'v', 'e'}));
  // A frame the stack refuses, and bad records.
  b.In(Bytes(10, 0), &r);
  EXPECT_EQ(r, -1);
  b.client->Call([&] {
    EXPECT_EQ(stHwIf[4].pfRdFunc(1, 0, 8, &rec, nullptr, nullptr), -1);
    EXPECT_EQ(stHwIf[4].pfLock(1), -1);
    ST_IP_SETTINGS dhcp{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x4};
    EXPECT_EQ(stHwIf[4].pfInit(1, &dhcp, nullptr), -1);
  });
}

TEST(Ethernet, TcpOneConnectionAtATime) {
  EthBoard b;
  ASSERT_TRUE(b.Up());
  Bytes arp{0, 1, 8, 0, 6, 4, 0, 1};
  b.In(Eth(Bytes(6, 0xFF), 0x0806, Cat(Cat(Cat(Cat(arp, kPeerMac), kPeerIp), Bytes(6, 0)), kDriveIp)));
  b.Take();
  // Handshake.
  b.In(Tcp(6000, 1000, 0, SYN));
  Bytes f = b.Take();
  ASSERT_GE(f.size(), 54u);
  EXPECT_EQ(f[47] & (SYN | ACK), SYN | ACK);
  EXPECT_EQ(Rd32(f, 42), 1001u);
  const std::uint32_t iss = Rd32(f, 38);
  b.In(Tcp(6000, 1001, iss + 1, ACK));
  ST_ETH_STAT st{};
  b.client->Call([&] { stHwIf[4].pfGetStatus(1, sizeof st, &st); });
  EXPECT_EQ(st.uwFlags & 0x5, 0x5);
  EXPECT_EQ(Bytes(st.byRemoteAddr, st.byRemoteAddr + 4), kPeerIp);
  // Data in, acknowledged; an answer out.
  ST_IP_DATA rec = b.In(Tcp(6000, 1001, iss + 1, ACK | PSH, {'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(rec.ubIpProto, ETH_PROTO_TCP);
  EXPECT_EQ(rec.uwPort, ETH_TCP_PORT);
  EXPECT_EQ(b.payload, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  b.out.clear();
  EXPECT_EQ(b.Out(ETH_PROTO_TCP, ETH_TCP_PORT, {'w', 'o', 'r', 'l', 'd'}), 0);
  f = b.Take();
  ASSERT_GE(f.size(), 59u);
  EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 59), (Bytes{'w', 'o', 'r', 'l', 'd'}));
  b.In(Tcp(6000, 1006, iss + 6, ACK));
  // A second connection: refused with a reset, the first stays.
  b.out.clear();
  b.In(Tcp(6001, 5000, 0, SYN));
  f = b.Take();
  ASSERT_GE(f.size(), 54u);
  EXPECT_TRUE(f[47] & RST);
  EXPECT_EQ(stEthCounters.ulTcpRefused, 1u);
  b.client->Call([&] { stHwIf[4].pfGetStatus(1, sizeof st, &st); });
  EXPECT_EQ(st.uwFlags & 0x1, 0x1);
  // The peer closes; a new connection is taken.
  b.In(Tcp(6000, 1006, iss + 6, FIN | ACK));
  b.RunFor(sim::Ms(50));
  b.out.clear();
  b.In(Tcp(6002, 9000, 0, SYN));
  f = b.Take();
  ASSERT_GE(f.size(), 54u);
  EXPECT_EQ(f[47] & (SYN | ACK), SYN | ACK);
  EXPECT_EQ(stEthCounters.ulTcpAccepted, 2u);
}

}  // namespace
