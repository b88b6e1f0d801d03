// The Ethernet driver with lwIP on scripted frames through the Ethernet
// tunnel, a task on the netX in the place of the Ethernet support module:
// ARP, ICMP echo, datagrams on ports 40000 and 2000 answered, TCP on port
// 50001 one connection at a time, long writes in segments, the stack's own
// copies of what it keeps, a chip reset, the VARAN tunnel.
#include <algorithm>

#include "tests/drivers/eth_board.h"
#include "tests/drivers/eth_frames.h"

// The stack's clock as the stack calls it.
extern "C" std::uint32_t sys_now(void);

#if defined(DRIVE_ASAN)
// The sanitizer runtime's count of the bytes now allocated.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace eth_test;

// The first frame of a fresh interface is its announcement (gratuitous ARP);
// a board that has answered one ARP request knows the peer.
struct Net : EthBoard {
  explicit Net(drv_test::DrvConfig dc = {}) : EthBoard(std::move(dc)) {}
  void UpAndKnown() {
    ASSERT_TRUE(Up());
    Bytes g = Take();
    ASSERT_GE(g.size(), 42u);
    EXPECT_EQ(Part(g, 0, 6), kBroadcastMac);
    EXPECT_EQ(Rd16(g, 12), 0x0806);
    EXPECT_EQ(Part(g, 28, 4), kDriveIp);
    EXPECT_EQ(Part(g, 38, 4), kDriveIp);
    In(Arp(1, kDriveIp));
    Bytes r = Take();
    ASSERT_GE(r.size(), 42u);
    EXPECT_EQ(Rd16(r, 20), 2);
    out.clear();
  }
  // Handshake from the peer's port; the drive's first sequence number.
  std::uint32_t Connect(std::uint16_t port, std::uint32_t seq) {
    out.clear();
    In(Tcp(port, seq, 0, SYN));
    Bytes f = Take();
    EXPECT_TRUE(IsTcp(f));
    if (!IsTcp(f)) return 0;
    EXPECT_EQ(TcpFlags(f) & (SYN | ACK), SYN | ACK);
    EXPECT_EQ(Rd32(f, 42), seq + 1);
    const std::uint32_t iss = Rd32(f, 38);
    In(Tcp(port, seq + 1, iss + 1, ACK));
    return iss;
  }
};

TEST(Ethernet, ArpIcmpAndDatagramsThroughTheTunnel) {
  Net b;
  b.UpAndKnown();
  EXPECT_TRUE(DrvEthUp());
  // ARP: the drive answers for its own address only.
  b.In(Arp(1, kDriveIp));
  Bytes f = b.Take();
  ASSERT_GE(f.size(), 42u);
  EXPECT_EQ(Part(f, 0, 6), kPeerMac);
  EXPECT_EQ(Rd16(f, 20), 2);
  EXPECT_EQ(Part(f, 22, 6), kDriveMac);
  EXPECT_EQ(Part(f, 28, 4), kDriveIp);
  b.In(Arp(1, {10, 7, 0, 77}));
  EXPECT_TRUE(b.out.empty());

  // ICMP echo: answered by the stack, nothing for the support module.
  Bytes icmp = Cat({8, 0, 0, 0, 0x12, 0x34, 0, 1}, Text("ping"));
  Be16(icmp, 2, Sum(icmp));
  Got g = b.In(Ip(1, icmp));
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.rec.pvData, nullptr);
  f = b.Take();
  ASSERT_EQ(f.size(), 34u + icmp.size());
  EXPECT_EQ(Part(f, 0, 6), kPeerMac);
  EXPECT_EQ(f[23], 1);
  EXPECT_EQ(Part(f, 30, 4), kPeerIp);
  EXPECT_EQ(f[34], 0);  // echo reply, same identifier, sequence and data
  EXPECT_EQ(Part(f, 38, 4), (Bytes{0x12, 0x34, 0, 1}));
  EXPECT_EQ(Sum(Part(f, 34, icmp.size())), 0);
  EXPECT_EQ(Part(f, 42, 4), Text("ping"));

  // UDP on port 40000: the record names protocol, port and payload; the
  // support module's answer goes back to the sender's address and port.
  g = b.In(Udp(5555, ETH_UDP_SCAN_PORT, Text("scan")));
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.rec.ubIpProto, ETH_PROTO_UDP);
  EXPECT_EQ(g.rec.uwPort, ETH_UDP_SCAN_PORT);
  EXPECT_EQ(g.rec.boBroadcast, 0u);
  EXPECT_EQ(g.payload, Text("scan"));
  f = b.Take();
  ASSERT_EQ(f.size(), 42u + 10);
  EXPECT_EQ(Part(f, 0, 6), kPeerMac);
  EXPECT_EQ(f[23], 17);
  EXPECT_EQ(Part(f, 30, 4), kPeerIp);
  EXPECT_EQ(Rd16(f, 34), ETH_UDP_SCAN_PORT);
  EXPECT_EQ(Rd16(f, 36), 5555);
  EXPECT_TRUE(GoodL4(f));
  EXPECT_EQ(Part(f, 42, 10), Text("drive:scan"));

  // A broadcast scan: flagged, and answered to all hosts.
  g = b.In(Udp(5556, ETH_UDP_SCAN_PORT, Text("all"), {10, 7, 0, 255}));
  EXPECT_EQ(g.rec.boBroadcast, 1u);
  EXPECT_EQ(g.payload, Text("all"));
  f = b.Take();
  ASSERT_GE(f.size(), 42u);
  EXPECT_EQ(Part(f, 0, 6), kBroadcastMac);
  EXPECT_EQ(Part(f, 30, 4), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(Rd16(f, 36), 5556);

  // Port 2000 on the own address; an answer on a port without a socket is refused.
  g = b.In(Udp(6000, ETH_UDP_CMD_PORT, Text("cmd")));
  EXPECT_EQ(g.rec.uwPort, ETH_UDP_CMD_PORT);
  EXPECT_EQ(g.payload, Text("cmd"));
  EXPECT_EQ(b.Write(ETH_PROTO_UDP, ETH_UDP_CMD_PORT, Text("done")), 0);
  f = b.Take();
  ASSERT_EQ(f.size(), 42u + 4);
  EXPECT_EQ(Rd16(f, 34), ETH_UDP_CMD_PORT);
  EXPECT_EQ(Rd16(f, 36), 6000);
  EXPECT_EQ(Part(f, 42, 4), Text("done"));
  EXPECT_EQ(b.Write(ETH_PROTO_UDP, 41000, Text("x")), -1);
  EXPECT_EQ(b.Write(ETH_PROTO_TCP, ETH_TCP_PORT, Text("x")), -1);  // no connection

  // A runt frame: taken and dropped by the stack. Bad records, what the driver does not do.
  b.out.clear();
  g = b.In(Bytes(10, 0));
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.rec.pvData, nullptr);
  EXPECT_TRUE(b.out.empty());
  b.client->Call([&] {
    ST_HW_IF& hw = stHwIf[HW_IF_ETHERNET];
    ST_IP_DATA rec{};
    EXPECT_EQ(hw.pfRdFunc(1, 0, 8, &rec, nullptr, nullptr), -1);
    EXPECT_EQ(hw.pfRdFunc(1, 0, sizeof rec, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(hw.pfRdFunc(1, 0, sizeof rec, &rec, nullptr, nullptr), -1);  // no frame waits
    EXPECT_EQ(hw.pfWrFunc(1, 0, sizeof rec, &rec, nullptr, nullptr), -1);  // no payload
    ST_ETH_STAT st{};
    EXPECT_EQ(hw.pfGetStatus(1, 5, &st), -1);
    EXPECT_EQ(hw.pfErase(1, nullptr, nullptr), -1);
    EXPECT_EQ(hw.pfSetProt(1, nullptr, nullptr), -1);
    EXPECT_EQ(hw.pfClrProt(1, nullptr, nullptr), -1);
    EXPECT_EQ(hw.pfClrStatus(1, sizeof st, &st), -1);
    EXPECT_EQ(hw.pfLock(1), -1);
    EXPECT_EQ(hw.pfUnLock(1), -1);
    // The address comes from the configuration: DHCP is refused.
    ST_IP_SETTINGS dhcp{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, ETH_BUS_MODE_DHCP};
    EXPECT_EQ(hw.pfInit(1, &dhcp, nullptr), -1);
    EXPECT_EQ(hw.pfInit(1, nullptr, nullptr), -1);
  });
  SGN32 r = 0;
  const ST_ETH_STAT st = b.Status(&r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(st.uwFlags, 0x4);  // an address, no connection
  EXPECT_EQ(Bytes(st.byRemoteAddr, st.byRemoteAddr + 4), Bytes(4, 0));
  EXPECT_EQ(stEthCounters.ulUdpIn, 3u);
  EXPECT_EQ(stEthCounters.ulFramesRefused, 1u);  // the read without a frame
}

TEST(Ethernet, DhcpIsRefusedAtTheFirstInit) {
  EthBoard b;
  EXPECT_FALSE(b.Up(ETH_BUS_MODE_DHCP));
  EXPECT_FALSE(DrvEthUp());
  EXPECT_TRUE(b.out.empty());
}

TEST(Ethernet, TcpOneConnectionAtATime) {
  Net b;
  b.UpAndKnown();
  const std::uint32_t iss = b.Connect(6000, 1000);
  ST_ETH_STAT st = b.Status();
  EXPECT_EQ(st.uwFlags, 0x5);
  EXPECT_EQ(Bytes(st.byRemoteAddr, st.byRemoteAddr + 4), kPeerIp);

  // Data in, handed up and acknowledged; an answer out.
  Got g = b.In(Tcp(6000, 1001, iss + 1, ACK | PSH, Text("hello")));
  EXPECT_EQ(g.rec.ubIpProto, ETH_PROTO_TCP);
  EXPECT_EQ(g.rec.uwPort, ETH_TCP_PORT);
  EXPECT_EQ(g.payload, Text("hello"));
  b.out.clear();
  EXPECT_EQ(b.Write(ETH_PROTO_TCP, ETH_TCP_PORT, Text("world")), 0);
  Bytes f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  EXPECT_EQ(Rd32(f, 42), 1006u);  // "hello" acknowledged with it
  EXPECT_EQ(TcpData(f), Text("world"));
  EXPECT_TRUE(GoodL4(f));
  b.In(Tcp(6000, 1006, iss + 6, ACK));

  // A second connection is reset once established; the first goes on.
  b.out.clear();
  b.In(Tcp(6001, 5000, 0, SYN));
  f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  ASSERT_EQ(TcpFlags(f) & (SYN | ACK), SYN | ACK);
  b.In(Tcp(6001, 5001, Rd32(f, 38) + 1, ACK));
  f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  EXPECT_EQ(Rd16(f, 36), 6001);
  EXPECT_TRUE(TcpFlags(f) & RST);
  EXPECT_EQ(stEthCounters.ulTcpRefused, 1u);
  st = b.Status();
  EXPECT_EQ(st.uwFlags & 0x1, 0x1);
  EXPECT_EQ(Bytes(st.byRemoteAddr, st.byRemoteAddr + 4), kPeerIp);
  g = b.In(Tcp(6000, 1006, iss + 6, ACK | PSH, Text("again")));
  EXPECT_EQ(g.payload, Text("again"));

  // The peer closes: the drive closes too, and the next connection is taken.
  b.out.clear();
  b.In(Tcp(6000, 1011, iss + 6, FIN | ACK));
  b.RunFor(sim::Ms(300));
  f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  EXPECT_TRUE(TcpFlags(f) & FIN);
  EXPECT_EQ(b.Status().uwFlags, 0x4);
  b.In(Tcp(6000, 1012, iss + 7, ACK));
  b.Connect(6002, 9000);
  EXPECT_EQ(stEthCounters.ulTcpAccepted, 2u);
  EXPECT_EQ(b.Status().uwFlags, 0x5);
}

std::uint32_t g_writeDone = 0;
void WriteDone(SGN32 r, UNS32, UNS32 count, void*, void*) { g_writeDone = r == 0 ? count : 0xFFFFFFFF; }

TEST(Ethernet, LongWritesGoInSegmentsAndRefusedFramesAreSentAgain) {
  Net b;
  b.UpAndKnown();
  const std::uint32_t iss = b.Connect(6000, 1000);
  Bytes data(4000);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = std::uint8_t(i * 7);
  b.out.clear();
  g_writeDone = 0;
  ASSERT_EQ(b.Write(ETH_PROTO_TCP, ETH_TCP_PORT, data, false, WriteDone), 0);
  EXPECT_EQ(b.Write(ETH_PROTO_TCP, ETH_TCP_PORT, Text("x")), -1);  // one write at a time
  EXPECT_EQ(b.Status().uwFlags & 0x2, 0x2);
  // One segment per acknowledgement, at most 1460 bytes each.
  Bytes seen;
  std::uint32_t acked = iss + 1;
  for (int seg = 0; seg < 3; seg++) {
    Bytes f = b.Take();
    ASSERT_TRUE(IsTcp(f)) << seg;
    EXPECT_TRUE(b.out.empty());
    const Bytes d = TcpData(f);
    EXPECT_EQ(d.size(), seg < 2 ? 1460u : 1080u);
    EXPECT_EQ(Rd32(f, 38), acked);
    seen = Cat(seen, d);
    acked += std::uint32_t(d.size());
    EXPECT_EQ(g_writeDone, 0u);
    b.In(Tcp(6000, 1001, acked, ACK));
  }
  EXPECT_EQ(seen, data);
  EXPECT_EQ(g_writeDone, 4000u);
  EXPECT_EQ(b.Status().uwFlags & 0x2, 0);

  // The far side holds a frame: the next one is refused at the tunnel and
  // the stack sends it again by itself once the tunnel is free.
  b.hold = true;
  b.out.clear();
  EXPECT_EQ(b.Write(ETH_PROTO_UDP, ETH_UDP_SCAN_PORT, Text("u")), -1);  // no datagram seen yet: no sender
  b.In(Udp(5555, ETH_UDP_SCAN_PORT, Text("scan")));                     // its answer waits in the tunnel
  const UNS32 refused = stEthCounters.ulOutputRefused;
  EXPECT_EQ(b.Write(ETH_PROTO_TCP, ETH_TCP_PORT, Text("later")), 0);
  EXPECT_EQ(stEthCounters.ulOutputRefused, refused + 1);
  b.RunFor(sim::Ms(100));
  b.hold = false;
  b.RunFor(sim::Ms(1));
  ASSERT_EQ(b.out.size(), 1u);  // the datagram's answer
  b.out.clear();
  EXPECT_TRUE(b.RunUntil([&] { return !b.out.empty(); }, sim::Seconds(5)));
  Bytes f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  EXPECT_EQ(TcpData(f), Text("later"));
  EXPECT_EQ(Rd32(f, 38), acked);
  // Unacknowledged, it is sent again after the stack's retransmission time
  // on the kernel's tick, not before.
  b.RunFor(sim::Ms(200));
  EXPECT_TRUE(b.out.empty());
  EXPECT_TRUE(b.RunUntil([&] { return !b.out.empty(); }, sim::Seconds(8)));
  f = b.Take();
  ASSERT_TRUE(IsTcp(f));
  EXPECT_EQ(TcpData(f), Text("later"));
  b.client->Call([] { EXPECT_EQ(sys_now(), rX_SysGetSystemTicks()); });
}

TEST(Ethernet, TheStackKeepsItsOwnCopiesOfQueuedSegmentsAndFragments) {
  Net b;
  b.UpAndKnown();
  const std::uint32_t iss = b.Connect(6000, 1000);
  // A segment ahead of a gap waits in the stack while the tunnel's buffer
  // takes the next frames; the gap filled, both come up as one payload.
  Got g = b.In(Tcp(6000, 1006, iss + 1, ACK | PSH, Text("world")));
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.rec.pvData, nullptr);
  g = b.In(Tcp(6000, 1001, iss + 1, ACK | PSH, Text("hello")));
  EXPECT_EQ(g.rec.ubIpProto, ETH_PROTO_TCP);
  EXPECT_EQ(g.payload, Text("helloworld"));

  // A datagram in two fragments, the second overwriting the buffer of the first.
  Bytes data(2000);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = std::uint8_t(i * 13 + 1);
  const Bytes seg = UdpSeg(5555, ETH_UDP_CMD_PORT, data);
  b.In(Ip(17, Part(seg, 0, 1480), kDriveIp, 0x2000 | 0, 77));
  g = b.In(Ip(17, Part(seg, 1480, seg.size() - 1480), kDriveIp, 1480 / 8, 77));
  EXPECT_EQ(g.rec.uwPort, ETH_UDP_CMD_PORT);
  EXPECT_EQ(g.payload, data);

  // A payload stays valid until the next read, whatever the tunnel's buffer holds meanwhile.
  ST_IP_DATA last{};
  b.lastRec = &last;
  b.In(Udp(5555, ETH_UDP_CMD_PORT, Text("kept")));
  b.lastRec = nullptr;
  b.pause = true;
  b.in.push_back(Udp(5555, ETH_UDP_CMD_PORT, Text("next")));
  b.RunFor(sim::Ms(2));
  ASSERT_TRUE(EthTunnelRxWaiting(ETH_TUNNEL_EOE));
  ASSERT_NE(last.pvData, nullptr);
  EXPECT_EQ(Bytes(static_cast<UNS08*>(last.pvData), static_cast<UNS08*>(last.pvData) + 4), Text("kept"));
  b.pause = false;
  EXPECT_TRUE(b.RunUntil([&] { return !EthTunnelRxWaiting(ETH_TUNNEL_EOE); }, sim::Ms(5)));
  EXPECT_EQ(b.got.back().payload, Text("next"));

#if defined(DRIVE_ASAN)
  // Many frames leave the heap as it was: the stack frees what it took, the
  // driver what it kept.
  b.record = false;
  auto burst = [&](int n) {
    for (int i = 0; i < n; i++) {
      b.In(Udp(5555, ETH_UDP_SCAN_PORT, Text("scan")), sim::Ms(1));
      b.In(Tcp(6000, 1011 + 4u * std::uint32_t(i), iss + 1, ACK | PSH, Text("data")), sim::Ms(1));
      b.out.clear();
    }
  };
  burst(50);
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  burst(200);
  const std::size_t after = __sanitizer_get_current_allocated_bytes();
  EXPECT_LE(after, before + 4096) << before << " -> " << after;
#endif
}

TEST(Ethernet, AChipResetStartsTheStackAfresh) {
  Net b;
  b.UpAndKnown();
  b.Connect(6000, 1000);
  EXPECT_EQ(b.Status().uwFlags, 0x5);
  // The netX restarts: the driver and the stack's own globals start again
  // with the program, the listener is made anew on its port.
  ASSERT_TRUE(b.PowerCycle());
  EXPECT_FALSE(DrvEthUp());
  b.out.clear();
  b.UpAndKnown();
  EXPECT_EQ(b.Status().uwFlags, 0x4);
  b.Connect(6001, 3000);
  EXPECT_EQ(b.Status().uwFlags, 0x5);
  EXPECT_EQ(stEthCounters.ulTcpAccepted, 1u);
}

TEST(Ethernet, TheVaranTunnelPadsShortFrames) {
  drv_test::DrvConfig dc;
  dc.identity.busType = 1;
  Net b(dc);
  ASSERT_TRUE(b.Up());
  EXPECT_EQ(stApi.uwBusTyp, 1);
  b.out.clear();
  b.In(Arp(1, kDriveIp));
  Bytes f = b.Take();
  ASSERT_EQ(f.size(), 60u);  // 42 bytes of ARP, padded
  EXPECT_EQ(Rd16(f, 20), 2);
  EXPECT_EQ(Part(f, 42, 18), Bytes(18, 0));
  EXPECT_EQ(stEovTunnel.stCount.ulFramesOut, 2u);  // the announcement and the answer
  EXPECT_EQ(stEoeTunnel.stCount.ulFramesIn, 0u);
}

}  // namespace
