// Ethernet frames of a scripted peer at 10.7.0.2 (or another host) for the
// drive at 10.7.0.10 (or another address): Ethernet, ARP, IPv4, UDP and TCP
// with their checksums, and readers of the drive's frames; little-endian
// fields and a master's EoE mailboxes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "NetX/NetX5x/Driver/Modules/DrvEth.h"

namespace eth_test {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
inline const Bytes kDriveMac{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};  // the board's default identity
inline const Bytes kBroadcastMac(6, 0xFF);
inline const Bytes kPeerIp{10, 7, 0, 2}, kDriveIp{10, 7, 0, 10};

inline std::uint16_t Sum(const Bytes& d, std::uint32_t acc = 0) {
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) acc += std::uint32_t(d[i] << 8 | d[i + 1]);
  if (d.size() & 1) acc += std::uint32_t(d.back() << 8);
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return std::uint16_t(~acc);
}
inline void Be16(Bytes& b, std::size_t o, std::uint16_t v) {
  b[o] = std::uint8_t(v >> 8);
  b[o + 1] = std::uint8_t(v);
}
inline void Be32(Bytes& b, std::size_t o, std::uint32_t v) {
  Be16(b, o, std::uint16_t(v >> 16));
  Be16(b, o + 2, std::uint16_t(v));
}
inline std::uint16_t Rd16(const Bytes& b, std::size_t o) { return std::uint16_t(b[o] << 8 | b[o + 1]); }
inline std::uint32_t Rd32(const Bytes& b, std::size_t o) { return std::uint32_t(Rd16(b, o)) << 16 | Rd16(b, o + 2); }
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Part(const Bytes& b, std::size_t from, std::size_t n) {
  if (from >= b.size()) return {};
  return Bytes(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + n)));
}
inline Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Little-endian fields, as the mailbox protocols and the framed message service carry them.
inline void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, std::uint16_t(v));
  Put16(b, std::uint16_t(v >> 16));
}
inline std::uint16_t Le16(const Bytes& b, std::size_t o) { return std::uint16_t(b[o] | b[o + 1] << 8); }
inline std::uint32_t Le32(const Bytes& b, std::size_t o) {
  return std::uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16) | std::uint32_t(b[o + 3]) << 24;
}
// A CoE object's record in the framed message service's SDO upload and
// download: a reserved word, index, subindex, a reserved half-word, the data's
// length, then the data.
inline Bytes SdoRecord(std::uint16_t index, std::uint16_t sub, const Bytes& data = {}) {
  Bytes r;
  Put32(r, 0);
  Put32(r, index);
  Put16(r, sub);
  Put16(r, 0);
  Put32(r, std::uint32_t(data.size()));
  return Cat(r, data);
}
// A text in a field of `n` bytes, filled up with zeros.
inline Bytes Field(const std::string& s, std::size_t n) {
  Bytes b(s.begin(), s.end());
  b.resize(n, 0);
  return b;
}

inline Bytes Eth(const Bytes& dst, std::uint16_t type, const Bytes& payload) {
  return Cat(Cat(Cat(dst, kPeerMac), {std::uint8_t(type >> 8), std::uint8_t(type)}), payload);
}
inline Bytes Arp(std::uint16_t op, const Bytes& targetIp) {
  Bytes a{0, 1, 8, 0, 6, 4, 0, 0};
  Be16(a, 6, op);
  return Eth(kBroadcastMac, 0x0806, Cat(Cat(Cat(Cat(a, kPeerMac), kPeerIp), Bytes(6, 0)), targetIp));
}
// An IPv4 packet from the peer; fragment: offset in 8-byte units and the more-fragments flag.
inline Bytes Ip(std::uint8_t proto, const Bytes& payload, const Bytes& dst = kDriveIp, std::uint16_t frag = 0,
                std::uint16_t id = 1) {
  Bytes h(20, 0);
  h[0] = 0x45;
  Be16(h, 2, std::uint16_t(20 + payload.size()));
  Be16(h, 4, id);
  Be16(h, 6, frag);
  h[8] = 64;
  h[9] = proto;
  std::copy(kPeerIp.begin(), kPeerIp.end(), h.begin() + 12);
  std::copy(dst.begin(), dst.end(), h.begin() + 16);
  Be16(h, 10, Sum(h));
  const bool bcast = dst[3] == 255;
  return Eth(bcast ? kBroadcastMac : kDriveMac, 0x0800, Cat(h, payload));
}
// Transport checksum over the pseudo header.
inline std::uint16_t L4Sum(std::uint8_t proto, const Bytes& seg, const Bytes& src, const Bytes& dst) {
  Bytes ph = Cat(src, dst);
  ph.push_back(0);
  ph.push_back(proto);
  ph.push_back(std::uint8_t(seg.size() >> 8));
  ph.push_back(std::uint8_t(seg.size()));
  return Sum(Cat(ph, seg));
}
inline Bytes UdpSeg(std::uint16_t sport, std::uint16_t dport, const Bytes& data, const Bytes& dst = kDriveIp) {
  Bytes u(8, 0);
  Be16(u, 0, sport);
  Be16(u, 2, dport);
  Be16(u, 4, std::uint16_t(8 + data.size()));
  u = Cat(u, data);
  Be16(u, 6, L4Sum(17, u, kPeerIp, dst));
  return u;
}
inline Bytes Udp(std::uint16_t sport, std::uint16_t dport, const Bytes& data, const Bytes& dst = kDriveIp) {
  return Ip(17, UdpSeg(sport, dport, data, dst), dst);
}
// A UDP datagram from a host (address and MAC) to the drive.
inline Bytes UdpFrom(const Bytes& hostIp, const Bytes& hostMac, const Bytes& driveIp, std::uint16_t sport,
                     std::uint16_t dport, const Bytes& data) {
  Bytes f = Udp(sport, dport, data, driveIp);
  std::copy(hostMac.begin(), hostMac.end(), f.begin() + 6);
  std::copy(hostIp.begin(), hostIp.end(), f.begin() + 26);
  f[24] = f[25] = 0;
  Be16(f, 24, Sum(Part(f, 14, 20)));
  f[40] = f[41] = 0;  // no UDP checksum
  return f;
}
// An ARP request from a host for the drive's address.
inline Bytes ArpFrom(const Bytes& hostIp, const Bytes& hostMac, const Bytes& driveIp) {
  Bytes a{0, 1, 8, 0, 6, 4, 0, 1};
  a = Cat(Cat(Cat(Cat(a, hostMac), hostIp), Bytes(6, 0)), driveIp);
  Bytes f = Cat(Cat(kBroadcastMac, hostMac), {0x08, 0x06});
  return Cat(f, a);
}
// The payload of a UDP datagram from the drive to a port, empty for other frames.
inline Bytes UdpPayload(const Bytes& f, std::uint16_t dport) {
  if (f.size() < 42 || Rd16(f, 12) != 0x0800 || f[23] != 17 || Rd16(f, 36) != dport) return {};
  return Part(f, 42, Rd16(f, 38) - 8u);
}

// A master's EoE mailbox: its two header words and a fragment behind them.
inline std::uint16_t W1(std::uint16_t type, bool last, std::uint8_t port = 0) {
  return std::uint16_t(type | port << 4 | (last ? 0x100 : 0));
}
inline std::uint16_t W2(std::uint8_t fragNo, std::uint8_t sizeOffset, std::uint8_t frameNo) {
  return std::uint16_t(fragNo | sizeOffset << 6 | frameNo << 12);
}
inline Bytes Fragment(std::uint16_t w1, std::uint16_t w2, const Bytes& data) {
  Bytes b;
  Put16(b, w1);
  Put16(b, w2);
  return Cat(b, data);
}
// An address as the master's Set IP Parameter carries it: a little-endian number.
inline Bytes Rev(Bytes a) {
  std::reverse(a.begin(), a.end());
  return a;
}
// A Set IP Parameter request: every field at its place, valid where flagged.
inline Bytes SetIpRequest(std::uint32_t flags, const Bytes& ip, const Bytes& mask = {}, const Bytes& gw = {}) {
  Bytes b = Fragment(W1(2, true), 0, {});
  Put32(b, flags);
  auto field = [&](std::uint32_t flag, const Bytes& v, std::size_t n) {
    b = Cat(b, (flags & flag) && !v.empty() ? v : Bytes(n, 0));
  };
  field(1, kDriveMac, 6);
  field(2, Rev(ip), 4);
  field(4, Rev(mask), 4);
  field(8, Rev(gw), 4);
  field(16, {}, 4);
  field(32, {}, 32);
  return b;
}

// A SYN carries the maximum segment size 1460.
inline Bytes Tcp(std::uint16_t sport, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
                 const Bytes& data = {}) {
  const bool syn = flags & 2;
  Bytes t(syn ? 24 : 20, 0);
  Be16(t, 0, sport);
  Be16(t, 2, sysfw::ETH_TCP_PORT);
  Be32(t, 4, seq);
  Be32(t, 8, ack);
  t[12] = std::uint8_t((t.size() / 4) << 4);
  t[13] = flags;
  if (syn) {
    t[20] = 2;
    t[21] = 4;
    Be16(t, 22, 1460);
  }
  Be16(t, 14, 16384);
  t = Cat(t, data);
  Be16(t, 16, L4Sum(6, t, kPeerIp, kDriveIp));
  return Ip(6, t);
}
inline constexpr std::uint8_t FIN = 1, SYN = 2, RST = 4, PSH = 8, ACK = 16;

// Offsets in a frame from the drive: IPv4 header at 14, transport at 34.
inline bool IsTcp(const Bytes& f) { return f.size() >= 54 && Rd16(f, 12) == 0x0800 && f[23] == 6; }
inline std::uint8_t TcpFlags(const Bytes& f) { return f[47]; }
inline Bytes TcpData(const Bytes& f) {
  const std::size_t thl = (f[46] >> 4) * 4u;
  return Part(f, 34 + thl, Rd16(f, 16) - 20u - thl);
}
// The drive's transport checksums are right.
inline bool GoodL4(const Bytes& f) {
  const std::size_t len = Rd16(f, 16) - 20u;
  const Bytes pseudo = Cat(Part(f, 26, 8), {0, f[23], std::uint8_t(len >> 8), std::uint8_t(len)});
  return Sum(Cat(pseudo, Part(f, 34, len))) == 0;
}

}  // namespace eth_test
