// The framed message service's peer on TCP port 50001, reached through EoE
// on the test master's mailbox: frames (cookies, header, payload), the ID
// records and the login request, and a bench whose scripted TCP peer at
// 10.7.0.2 connects, writes and reads whole answers.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "tests/drivers/eth_frames.h"
#include "tests/drivers/eoe_fragments.h"
#include "tests/ecat/ecat_board.h"

namespace amsg_test {

using namespace eth_test;
using sysfw::stEthSupp;

// A frame: cookies, length, the header (slCmd, ulSize, a marker in ulSrcId) and the payload.
inline Bytes AMsg(std::int32_t cmd, const Bytes& payload, std::uint32_t marker = 7, int sizeField = -1) {
  Bytes h(44, 0);
  h[0] = 0x11;  // carried back unchanged
  auto at = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[o + i] = std::uint8_t(v >> (8 * i));
  };
  at(24, std::uint32_t(cmd));
  at(32, marker);
  at(36, sizeField >= 0 ? std::uint32_t(sizeField) : std::uint32_t(payload.size()));
  Bytes f;
  Put32(f, 0xBADBADFF);
  Put32(f, std::uint32_t(44 + payload.size()));
  f = Cat(Cat(f, h), payload);
  Put32(f, 0xFFBADBAD);
  return f;
}
inline Bytes IdRecord(std::uint32_t id, std::uint16_t element, const Bytes& data = {}, int count = -1) {
  Bytes r;
  Put32(r, 0);
  Put32(r, id);
  Put16(r, 0);
  Put16(r, element);
  Put32(r, count >= 0 ? std::uint32_t(count) : std::uint32_t(data.size()));
  return Cat(r, data);
}
inline Bytes LoginReq(const std::string& user, const std::string& pass, const std::string& conn) {
  Bytes b = Cat(Cat(Field(user, 32), Field(pass, 16)), Field(conn, 32));
  Put32(b, 0);
  return b;
}

struct Answer {
  std::uint32_t sta = 0, cmd = 0, size = 0, marker = 0;
  Bytes payload;
};

// The drive over EoE with one TCP peer at 10.7.0.2.
struct AMsgBench : EcatBench {
  explicit AMsgBench(sim::BoardConfig c = Sysfw()) : EcatBench(c) {}
  static sim::BoardConfig Coe() {
    sim::BoardConfig c = Sysfw();
    c.identity.busType = 2;
    return c;
  }
  bool Start() {
    if (!Boot()) return false;
    master->ConfigureMailboxes();
    if (master->RequestState(2) != 2) return false;
    if (!WaitUntil([] { return stEthSupp.stModul.boModulInit != 0; }, sim::Seconds(2))) return false;
    // The address, then the peer made known by an ARP request.
    if (!Send(SetIpRequest(0x06, kDriveIp, {255, 255, 255, 0}))) return false;
    // Its response once the addresses are stored.
    bool answered = false;
    for (int i = 0; i < 5000 && !answered; ++i) {
      sim::EcatMaster::Mailbox m;
      answered = master->MbxRead(m, sim::Ms(1)) && m.type == 2 && m.data.size() >= 4 && (m.data[0] & 0xF) == 3;
    }
    if (!answered) return false;
    return SendFrame(Arp(1, kDriveIp)) &&
           !Await([](const Bytes& f) { return Rd16(f, 12) == 0x0806 && Rd16(f, 20) == 2; }).empty();
  }
  bool Send(const Bytes& b) {
    for (int i = 0; i < 200; ++i) {
      if (master->MbxWrite(2, b)) return true;
      master->wait(sim::Ms(1));
    }
    return false;
  }
  bool SendFrame(const Bytes& frame) {
    for (const Bytes& m : EoeFragments(frame))
      if (!Send(m)) return false;
    return true;
  }
  // The next frame from the drive that passes pred (fragments put together).
  Bytes Await(const std::function<bool(const Bytes&)>& pred, sim::Time timeout = sim::Ms(300)) {
    for (sim::Time w = 0; w < timeout; w += sim::Ms(1)) {
      sim::EcatMaster::Mailbox m;
      if (!master->MbxRead(m, sim::Ms(1)) || m.type != 2 || m.data.size() < 4) continue;
      const std::uint16_t w1 = Le16(m.data, 0), w2 = Le16(m.data, 2);
      if ((w1 & 0xF) != 0) continue;
      if ((w2 & 0x3F) == 0) collecting.clear();
      collecting.insert(collecting.end(), m.data.begin() + 4, m.data.end());
      if ((w1 & 0x100) == 0) continue;
      Bytes f;
      f.swap(collecting);
      if (IsTcp(f)) OnTcp(f);
      if (pred(f)) return f;
    }
    return {};
  }

  // ---- the TCP peer ----
  std::uint16_t port = 6000;
  std::uint32_t seq = 0, ack = 0;
  Bytes stream;  // what the drive sent on the connection
  bool closed = false;
  void OnTcp(const Bytes& f) {
    if (Rd16(f, 36) != port) return;
    const Bytes d = TcpData(f);
    if (!d.empty() && Rd32(f, 38) == ack) {
      stream = Cat(stream, d);
      ack += std::uint32_t(d.size());
      SendFrame(Tcp(port, seq, ack, ACK));
    }
    if (TcpFlags(f) & (FIN | RST)) closed = true;
  }
  bool Connect(std::uint16_t p) {
    port = p;
    seq = 1000u * p;
    stream.clear();
    closed = false;
    if (!SendFrame(Tcp(port, seq, 0, SYN))) return false;
    const Bytes f = Await([&](const Bytes& x) { return IsTcp(x) && Rd16(x, 36) == port && (TcpFlags(x) & SYN); });
    if (f.empty()) return false;
    ack = Rd32(f, 38) + 1;
    seq += 1;
    return SendFrame(Tcp(port, seq, ack, ACK));
  }
  bool Write(const Bytes& d) {
    if (!SendFrame(Tcp(port, seq, ack, PSH | ACK, d))) return false;
    seq += std::uint32_t(d.size());
    return true;
  }
  bool Close() {
    if (!SendFrame(Tcp(port, seq, ack, FIN | ACK))) return false;
    seq += 1;
    RunForFrames(sim::Ms(100));
    return true;
  }
  void RunForFrames(sim::Time t) {
    Await([](const Bytes&) { return false; }, t);
  }
  // The next whole answer on the stream, or none within the time.
  bool Next(Answer& a, sim::Time timeout = sim::Ms(400)) {
    for (sim::Time w = 0;; w += sim::Ms(10)) {
      if (stream.size() >= 8) {
        const std::uint32_t len = Le32(stream, 4);
        if (stream.size() >= len + 12) {
          EXPECT_EQ(Le32(stream, 0), 0xBADBADFFu);
          EXPECT_EQ(Le32(stream, 8 + len), 0xFFBADBADu);
          EXPECT_EQ(stream[8], 0x11);
          a.sta = Le32(stream, 8 + 20);
          a.cmd = Le32(stream, 8 + 24);
          a.marker = Le32(stream, 8 + 32);
          a.size = Le32(stream, 8 + 36);
          a.payload = Part(stream, 8 + 44, len - 44);
          stream.erase(stream.begin(), stream.begin() + long(len + 12));
          return true;
        }
      }
      if (w >= timeout) return false;
      RunForFrames(sim::Ms(10));
    }
  }
  // One request and its answer.
  Answer Ask(std::int32_t cmd, const Bytes& payload, std::uint32_t marker = 7) {
    Answer a;
    EXPECT_TRUE(Write(AMsg(cmd, payload, marker)));
    EXPECT_TRUE(Next(a)) << std::hex << cmd;
    return a;
  }
  Bytes collecting;
};

constexpr std::int32_t kLogin = 0x10A00000, kLogout = 0x10A00002, kRead = 0x10420000, kWrite = 0x10220000;
constexpr std::int32_t kUpload = 0x10430000, kDownload = 0x10230000, kOdList = 0x10430004;
constexpr std::int32_t kObjDescr = 0x10430006, kEntryDescr = 0x10430008;

}  // namespace amsg_test
