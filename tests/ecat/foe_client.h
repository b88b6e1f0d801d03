// An FoE client over the test master's mailbox, as a master runs a file
// transfer: read and write requests, data packets answered by
// acknowledges, a busy answer waited out and the packet sent again.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/ecat/ecat_board.h"

struct FoeClient {
  using Bytes = std::vector<std::uint8_t>;
  explicit FoeClient(sim::EcatMaster& m) : master(m) {}

  static constexpr std::uint8_t kRead = 1, kWrite = 2, kData = 3, kAck = 4, kError = 5, kBusy = 6;
  static constexpr std::uint32_t kKey = 0x0004C1D9;

  static void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
  static std::uint32_t Get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
    return v;
  }
  // A packet: op code, reserve, the 32-bit word, then the bytes.
  static Bytes Packet(std::uint8_t op, std::uint32_t word, const Bytes& tail = {}) {
    Bytes b{op, 0};
    Put32(b, word);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
  static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

  struct Answer {
    bool got = false;
    bool mbxError = false;
    std::uint16_t detail = 0;  // of a mailbox error
    std::uint8_t op = 0;
    std::uint32_t word = 0;  // packet number or error code
    std::uint16_t done = 0;  // of a busy answer
    Bytes data;              // behind the word
    std::uint16_t length = 0;
    std::string Text() const { return std::string(data.begin(), std::find(data.begin(), data.end(), 0)); }
  };

  bool Send(const Bytes& b, int lengthField = -1) {
    for (int i = 0; i < 200; ++i) {
      if (master.MbxWrite(4, b, -1, lengthField)) return true;
      master.wait(sim::Ms(1));
    }
    return false;
  }
  Answer Receive(sim::Time wait = sim::Seconds(10)) {
    Answer a;
    sim::EcatMaster::Mailbox m;
    if (!master.MbxRead(m, wait)) return a;
    a.got = true;
    a.length = m.length;
    if (m.type == 0) {
      a.mbxError = true;
      a.detail = std::uint16_t(m.data.size() >= 4 ? m.data[2] | m.data[3] << 8 : 0);
      return a;
    }
    if (m.data.empty()) return a;
    a.op = m.data[0];
    if (a.op == kBusy) {
      a.done = std::uint16_t(m.data.size() >= 4 ? m.data[2] | m.data[3] << 8 : 0);
      return a;
    }
    a.word = Get32(m.data, 2);
    if (m.data.size() > 6) a.data.assign(m.data.begin() + 6, m.data.end());
    return a;
  }
  Answer Exchange(const Bytes& b, int lengthField = -1) {
    if (!Send(b, lengthField)) return {};
    return Receive();
  }

  struct Result {
    bool ok = false;
    std::uint32_t error = 0;  // code of an error answer
    std::string text;
    bool mbxError = false;
    Bytes file;
    std::vector<std::size_t> packets;  // data bytes of each packet received or sent
    int busy10 = 0, busy50 = 0;
    std::uint32_t lastAck = 0;
  };
  static void TakeError(Result& r, const Answer& a) {
    r.mbxError = a.mbxError;
    if (a.op == kError) {
      r.error = a.word;
      r.text = a.Text();
    }
  }

  // A whole read: each data packet acknowledged until one shorter than 768.
  Result Read(const std::string& name, std::uint32_t password = 0) {
    Result r;
    Answer a = Exchange(Packet(kRead, password, Text(name)));
    for (std::uint32_t expect = 1; a.got && a.op == kData; ++expect) {
      if (a.word != expect) return r;
      r.file.insert(r.file.end(), a.data.begin(), a.data.end());
      r.packets.push_back(a.data.size());
      const bool last = a.data.size() < 768;
      if (!Send(Packet(kAck, a.word))) return r;
      if (last) {
        r.ok = true;
        return r;
      }
      a = Receive();
    }
    TakeError(r, a);
    return r;
  }

  // A whole write in packets of `packet` bytes (the last one shorter, an
  // empty one when the file fills its packets); a busy answer is waited
  // out and the packet sent again. `stopAfter` packets: stop there.
  Result Write(const std::string& name, const Bytes& file, std::uint32_t password = kKey,
               std::size_t stopAfter = SIZE_MAX) {
    Result r;
    Answer a = Exchange(Packet(kWrite, password, Text(name)));
    if (!a.got || a.op != kAck || a.word != 0) {
      TakeError(r, a);
      return r;
    }
    std::size_t at = 0;
    for (std::uint32_t no = 1;; ++no) {
      if (no > stopAfter) {
        r.ok = true;
        return r;
      }
      const std::size_t n = std::min<std::size_t>(768, file.size() - at);
      const Bytes chunk(file.begin() + long(at), file.begin() + long(at + n));
      for (int tries = 0;; ++tries) {
        a = Exchange(Packet(kData, no, chunk));
        if (a.op != kBusy || tries > 20000) break;
        (a.done == 10 ? r.busy10 : r.busy50)++;
        master.wait(sim::Ms(1));
      }
      if (a.op != kAck) {
        TakeError(r, a);
        return r;
      }
      r.lastAck = a.word;
      r.packets.push_back(n);
      at += n;
      if (n < 768) {
        r.ok = a.word == no;
        return r;
      }
    }
  }

  sim::EcatMaster& master;
};
