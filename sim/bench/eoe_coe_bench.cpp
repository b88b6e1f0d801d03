// The virtual time of CoE object reads over TCP: the whole board (factory-
// new) on a CANopen-over-EtherCAT bus, the master peer in PreOp carrying the
// host's frames over EoE (fragments of 768 bytes), a host at 10.7.0.2 that
// connects to the framed message service (TCP 50001), logs in, fills the
// largest object of the dictionary (0x2201, P-0-1323: a DOMAIN of up to 2048
// bytes behind its 4-byte length) and reads it back. Prints the virtual
// time from the read's request to its whole answer, for each size asked,
// and of a 2-byte object for comparison (docs/speed.md).
// Arguments: the object sizes in bytes (default 256 1024 2048).
#include <cstdio>
#include "sim/report/probe.h"
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/ecat/master.h"
#include "sim/bench/bench_ecat_start.h"
#include "tests/drivers/eoe_fragments.h"
#include "tests/drivers/eth_frames.h"

namespace {

using namespace eth_test;

Bytes Frame(std::int32_t cmd, const Bytes& payload) {
  Bytes h(44, 0);
  for (int i = 0; i < 4; ++i) {
    h[24 + std::size_t(i)] = std::uint8_t(std::uint32_t(cmd) >> (8 * i));
    h[36 + std::size_t(i)] = std::uint8_t(payload.size() >> (8 * i));
  }
  Bytes f;
  Put32(f, 0xBADBADFF);
  Put32(f, std::uint32_t(44 + payload.size()));
  f = Cat(Cat(f, h), payload);
  Put32(f, 0xFFBADBAD);
  return f;
}
constexpr std::int32_t kLogin = 0x10A00000, kUpload = 0x10430000, kDownload = 0x10230000;

// The host: EoE through the master, one TCP connection.
struct Host {
  sim::Board& b;
  sim::EcatMaster& m;
  Bytes collecting, stream;
  std::uint32_t seq = 7000, ack = 0;
  std::uint16_t port = 6100;
  std::uint64_t fragmentsIn = 0, fragmentsOut = 0;

  bool Send(const Bytes& mbx) {
    for (int i = 0; i < 2000; ++i) {
      if (m.MbxWrite(2, mbx)) return true;
      m.wait(sim::Ms(1));
    }
    return false;
  }
  bool SendFrame(const Bytes& frame) {
    for (const Bytes& mbx : EoeFragments(frame)) {
      if (!Send(mbx)) return false;
      ++fragmentsOut;
    }
    return true;
  }
  // The drive's frames for `t`, or until one passes pred; TCP data acknowledged.
  Bytes Await(const std::function<bool(const Bytes&)>& pred, sim::Time t) {
    for (sim::Time w = 0; w < t; w += sim::Ms(1)) {
      sim::EcatMaster::Mailbox mb;
      if (!m.MbxRead(mb, sim::Ms(1)) || mb.type != 2 || mb.data.size() < 4) continue;
      const std::uint16_t w1 = std::uint16_t(mb.data[0] | mb.data[1] << 8);
      const std::uint16_t w2 = std::uint16_t(mb.data[2] | mb.data[3] << 8);
      if ((w1 & 0xF) == 3) {
        Bytes done{1};
        if (pred(done)) return done;
        continue;
      }
      if ((w1 & 0xF) != 0) continue;
      ++fragmentsIn;
      if ((w2 & 0x3F) == 0) collecting.clear();
      collecting.insert(collecting.end(), mb.data.begin() + 4, mb.data.end());
      if ((w1 & 0x100) == 0) continue;
      Bytes f;
      f.swap(collecting);
      if (IsTcp(f) && Rd16(f, 36) == port) {
        const Bytes d = TcpData(f);
        if (!d.empty() && Rd32(f, 38) == ack) {
          stream = Cat(stream, d);
          ack += std::uint32_t(d.size());
          SendFrame(Tcp(port, seq, ack, ACK));
        }
      }
      if (pred(f)) return f;
    }
    return {};
  }
  bool Start() {
    // The drive's address (Set IP Parameter: IP and mask), then ARP.
    if (!Send(SetIpRequest(0x06, kDriveIp, {255, 255, 255, 0})) ||
        Await([](const Bytes& f) { return f.size() == 1; }, sim::Seconds(5)).empty())
      return false;
    if (!SendFrame(Arp(1, kDriveIp)) ||
        Await([](const Bytes& f) { return Rd16(f, 12) == 0x0806 && Rd16(f, 20) == 2; }, sim::Ms(500)).empty())
      return false;
    if (!SendFrame(Tcp(port, seq, 0, SYN))) return false;
    const Bytes s = Await([&](const Bytes& f) { return IsTcp(f) && (TcpFlags(f) & SYN); }, sim::Ms(500));
    if (s.empty()) return false;
    ack = Rd32(s, 38) + 1;
    seq += 1;
    return SendFrame(Tcp(port, seq, ack, ACK));
  }
  // One request; the whole answer frame's payload and status, or none.
  bool Ask(std::int32_t cmd, const Bytes& payload, std::uint32_t* sta, Bytes* answer) {
    const Bytes f = Frame(cmd, payload);
    // Segments of 512 bytes, each given time to be taken into the drive's window.
    for (std::size_t at = 0; at < f.size(); at += 512) {
      const Bytes part = Part(f, at, 512);
      if (!SendFrame(Tcp(port, seq, ack, PSH | ACK, part))) return false;
      seq += std::uint32_t(part.size());
      if (at + 512 < f.size()) Await([](const Bytes&) { return false; }, sim::Ms(5));
    }
    auto whole = [&] { return stream.size() >= 8 && stream.size() >= Le32(stream, 4) + 12u; };
    Await([&](const Bytes&) { return whole(); }, sim::Seconds(10));
    if (!whole()) return false;
    const std::uint32_t len = Le32(stream, 4);
    *sta = Le32(stream, 8 + 20);
    *answer = Part(stream, 8 + 44, len - 44);
    stream.erase(stream.begin(), stream.begin() + long(len + 12));
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  sim::BoardConfig cfg;
  cfg.identity.busType = 2;
  sim::EcatBenchRig rig(cfg);
  sim::Board& b = rig.board;
  sim::EcatMaster& m = rig.master;
  if (!sim::StartEcatDrive(
          b, m, "eoe-coe-bench",
          [] {
            return sim::probe::sys::uwStart == 3 && sim::probe::sys::stEtcAlM.stModul.boModulInit &&
                   sim::probe::sys::stDth.stModul.boModulInit && sim::probe::sys::stEthSupp.stModul.boModulInit != 0;
          },
          2))
    return 1;
  Host h{b, m};
  std::uint32_t sta = 0;
  Bytes a;
  if (!h.Start() ||
      !h.Ask(kLogin, Cat(Cat(Cat(Field("MAINT_K7", 32), Field("0x27438816", 16)), Field("bench", 32)), Bytes(4, 0)),
             &sta, &a) ||
      sta != 0) {
    std::fprintf(stderr, "eoe-coe-bench: no connection or no login\n");
    return 1;
  }
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::size_t(std::atol(argv[i])));
  if (sizes.empty()) sizes = {256, 1024, 2048};
  auto timedRead = [&](std::uint16_t index, std::size_t* bytes) {
    const sim::Time t0 = b.sched.Now();
    const std::uint64_t in0 = h.fragmentsIn;
    if (!h.Ask(kUpload, SdoRecord(index, 0), &sta, &a) || sta != 0 || a.size() < 16) return -1.0;
    *bytes = Le32(a, 12);
    std::printf("  fragments from the drive %llu\n", static_cast<unsigned long long>(h.fragmentsIn - in0));
    return sim::ToSeconds(b.sched.Now() - t0) * 1000.0;
  };
  std::size_t n = 0;
  const double small = timedRead(0x6041, &n);
  std::printf("read 0x6041 (%zu bytes): %.1f ms virtual\n", n, small);
  for (std::size_t size : sizes) {
    Bytes v;
    Put32(v, std::uint32_t(size));
    for (std::size_t i = 0; i < size; ++i) v.push_back(std::uint8_t(i * 7 + 3));
    if (!h.Ask(kDownload, SdoRecord(0x2201, 0, v), &sta, &a) || sta != 0) {
      std::fprintf(stderr, "eoe-coe-bench: 0x2201 with %zu bytes refused (status 0x%X)\n", size, unsigned(sta));
      continue;
    }
    const double ms = timedRead(0x2201, &n);
    std::printf("read 0x2201 (%zu bytes): %.1f ms virtual%s\n", n, ms,
                n == v.size() && Part(a, 16, n) == v ? "" : " (the data differ)");
  }
  std::fflush(stdout);
  std::_Exit(0);
}
