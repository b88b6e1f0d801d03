// An SoE client over the test master's mailbox: IDN read and write requests
// as a master sends them (element flags, the IDN with its set, write data in
// fragments), the responses as it reads them (fragments gathered, error
// responses and mailbox errors told apart).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/ecat/ecat_board.h"

struct SoeClient {
  using Bytes = std::vector<std::uint8_t>;
  explicit SoeClient(sim::EcatMaster& m) : master(m) {}

  // Element flags of the SoE header.
  static constexpr std::uint16_t kDataState = 0x0100, kName = 0x0200, kAttribute = 0x0400, kUnit = 0x0800,
                                 kMin = 0x1000, kMax = 0x2000, kValue = 0x4000;
  static constexpr std::uint16_t kRead = 1, kReadRes = 2, kWrite = 3, kWriteRes = 4;
  static constexpr std::uint16_t kIncomplete = 0x0008, kError = 0x0010;

  // The IDN field: P bit, parameter set in bits 12-14, number.
  static std::uint16_t S(unsigned n, unsigned set = 0) { return std::uint16_t((set & 7) << 12 | n); }
  static std::uint16_t P(unsigned n, unsigned set = 0) { return std::uint16_t(0x8000 | (set & 7) << 12 | n); }

  static void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
  }
  static std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return at + 1 < b.size() ? std::uint16_t(b[at] | b[at + 1] << 8) : 0;
  }
  static std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return Get16(b, at) | std::uint32_t(Get16(b, at + 2)) << 16;
  }
  static Bytes Header(std::uint16_t flags, std::uint16_t idn) {
    Bytes b;
    Put16(b, 0, flags);
    Put16(b, 2, idn);
    return b;
  }
  // A list as the master writes it: data bytes in the head, then the elements.
  static Bytes List16(const std::vector<std::uint16_t>& v, std::uint16_t maxBytes = 0) {
    Bytes b;
    Put16(b, 0, std::uint16_t(2 * v.size()));
    Put16(b, 2, maxBytes ? maxBytes : std::uint16_t(2 * v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) Put16(b, 4 + 2 * i, v[i]);
    return b;
  }

  struct Answer {
    bool got = false;  // a response came
    bool mbxError = false;
    std::uint16_t mbxDetail = 0;
    std::uint16_t flags = 0;  // of the last (or only) response
    std::uint16_t idn = 0;
    bool error = false;
    std::uint16_t code = 0;              // of an error response
    Bytes data;                          // the responses' data, fragments joined
    std::vector<std::uint16_t> counts;   // the fragments' counts still to come
    std::vector<std::uint16_t> lengths;  // mailbox length of each response
    std::uint16_t Op() const { return flags & 7; }
    std::uint16_t W(std::size_t at) const { return Get16(data, at); }
  };

  // Writes one mailbox, waiting while the slave's receive mailbox is full.
  bool Send(const Bytes& b, int lengthField = -1) {
    for (int i = 0; i < 200; ++i) {
      if (master.MbxWrite(5, b, -1, lengthField)) return true;
      master.wait(sim::Ms(1));
    }
    return false;
  }
  // Reads responses until one that is not a fragment (or nothing comes).
  Answer Receive() { return Receive(timeout); }
  Answer Receive(sim::Time wait) {
    Answer a;
    sim::EcatMaster::Mailbox m;
    while (master.MbxRead(m, wait)) {
      a.got = true;
      a.lengths.push_back(m.length);
      if (m.type == 0) {
        a.mbxError = true;
        a.mbxDetail = Get16(m.data, 2);
        return a;
      }
      a.flags = Get16(m.data, 0);
      a.idn = Get16(m.data, 2);
      if (a.flags & kError) {
        a.error = true;
        a.code = Get16(m.data, 4);
        return a;
      }
      a.data.insert(a.data.end(), m.data.begin() + 4, m.data.end());
      if (!(a.flags & kIncomplete)) return a;
      a.counts.push_back(a.idn);
    }
    return a;
  }
  Answer Exchange(const Bytes& req, int lengthField = -1) {
    if (!Send(req, lengthField)) return {};
    return Receive();
  }

  Answer Read(std::uint16_t idn, std::uint16_t elements, unsigned drive = 0) {
    return Exchange(Header(std::uint16_t(kRead | (drive & 7) << 5 | elements), idn));
  }
  // Fragments of at most `fragment` data bytes (the last carries the IDN,
  // the others the count still to come); the answer of the last.
  Answer Write(std::uint16_t idn, std::uint16_t elements, const Bytes& data, std::size_t fragment = 770,
               unsigned drive = 0) {
    const std::uint16_t flags = std::uint16_t(kWrite | (drive & 7) << 5 | elements);
    const std::size_t n = data.empty() ? 1 : (data.size() + fragment - 1) / fragment;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      Bytes b = Header(std::uint16_t(flags | kIncomplete), std::uint16_t(n - 1 - i));
      b.insert(b.end(), data.begin() + std::ptrdiff_t(i * fragment), data.begin() + std::ptrdiff_t((i + 1) * fragment));
      if (!Send(b)) return {};
    }
    Bytes b = Header(flags, idn);
    b.insert(b.end(), data.begin() + std::ptrdiff_t((n - 1) * fragment), data.end());
    return Exchange(b);
  }
  Answer Write16(std::uint16_t idn, std::uint16_t v) {
    Bytes b;
    Put16(b, 0, v);
    return Write(idn, kValue, b);
  }
  Answer Write32(std::uint16_t idn, std::uint32_t v) {
    Bytes b;
    Put16(b, 0, std::uint16_t(v));
    Put16(b, 2, std::uint16_t(v >> 16));
    return Write(idn, kValue, b);
  }

  sim::EcatMaster& master;
  sim::Time timeout = sim::Seconds(2);  // for each response
};

// An SoE board in PreOp with the master's mailboxes set up.
struct SoeBench : EcatBench {
  explicit SoeBench(sim::BoardConfig cfg = Sysfw()) : EcatBench(cfg), soe(*master) {}
  bool Start() {
    return Boot() &&
           WaitUntil([] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING; }, sim::Seconds(10)) &&
           ToPreOp() == 2;
  }
  SoeClient soe;
};
