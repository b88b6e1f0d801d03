// An SDO client over the test master's mailbox, speaking the frames a master
// sends: initiate, segments with toggles, aborts, SDO information.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Global/Kommunikation/DictCoE/CoeDictM.h"
#include "tests/ecat/ecat_board.h"

struct SdoClient {
  using Bytes = std::vector<std::uint8_t>;
  explicit SdoClient(sim::EcatMaster& m) : master(m) {}

  static void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
  }
  static void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, std::uint16_t(v));
    Put16(b, at + 2, std::uint16_t(v >> 16));
  }
  static std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return at + 1 < b.size() ? std::uint16_t(b[at] | b[at + 1] << 8) : 0;
  }
  static std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return Get16(b, at) | std::uint32_t(Get16(b, at + 2)) << 16;
  }

  // The mailbox data of an SDO request (CoE header, command, index, sub-index, 4 bytes).
  static Bytes Request(std::uint8_t cmd, std::uint16_t index, std::uint8_t sub, std::uint32_t data = 0) {
    Bytes b(10, 0);
    Put16(b, 0, 0x2000);
    b[2] = cmd;
    Put16(b, 3, index);
    b[5] = sub;
    Put32(b, 6, data);
    return b;
  }
  // One request out, one answer in (the data after the mailbox header).
  std::optional<sim::EcatMaster::Mailbox> Exchange(const Bytes& req, int lengthField = -1) {
    if (!master.MbxWrite(3, req, -1, lengthField)) return std::nullopt;
    sim::EcatMaster::Mailbox m;
    // A store or restore takes the database seconds. Emergencies the drive
    // sends meanwhile are no answer (counted, skipped).
    for (;;) {
      if (!master.MbxRead(m, sim::Seconds(5))) return std::nullopt;
      if (!IsEmergency(m)) return m;
      ++emergencies;
    }
  }
  static bool IsEmergency(const sim::EcatMaster::Mailbox& m) {
    return m.type == 3 && m.data.size() >= 2 && (m.data[1] >> 4) == 1;
  }
  int emergencies = 0;
  static bool IsAbort(const sim::EcatMaster::Mailbox& m) {
    return m.type == 3 && m.data.size() >= 10 && (m.data[2] & 0xE0) == 0x80;
  }

  struct Result {
    std::uint32_t abort = 0;  // 0: done
    Bytes data;
    std::vector<std::uint8_t> commands;  // command bytes of the answers, in order
    bool mbxError = false;
    std::uint16_t mbxErrorDetail = 0;
  };

  Result Upload(std::uint16_t index, std::uint8_t sub, bool complete = false) {
    Result r;
    auto m = Exchange(Request(complete ? 0x50 : 0x40, index, sub));
    if (!Collect(r, m)) return r;
    const std::uint8_t cmd = m->data[2];
    if (cmd & 0x02) {
      const unsigned n = (cmd & 0x01) ? 4 - ((cmd >> 2) & 3) : 4;
      r.data.assign(m->data.begin() + 6, m->data.begin() + 6 + std::ptrdiff_t(n));
      return r;
    }
    const std::uint32_t size = Get32(m->data, 6);
    r.data.assign(m->data.begin() + 10, m->data.end());
    std::uint8_t toggle = 0;
    while (r.data.size() < size) {
      m = Exchange(Request(std::uint8_t(0x60 | toggle), 0, 0));
      if (!Collect(r, m)) return r;
      const std::uint8_t c = m->data[2];
      std::size_t n = m->length > 10 ? m->length - 3 : 7 - ((c >> 1) & 7);
      r.data.insert(r.data.end(), m->data.begin() + 3, m->data.begin() + 3 + std::ptrdiff_t(n));
      toggle ^= 0x10;
      if (c & 1) break;
    }
    return r;
  }
  std::uint32_t UploadU32(std::uint16_t index, std::uint8_t sub) {
    Result r = Upload(index, sub);
    std::uint32_t v = 0;
    if (r.abort == 0) std::memcpy(&v, r.data.data(), std::min<std::size_t>(4, r.data.size()));
    return r.abort ? 0xDEADBEEF : v;
  }

  // Expedited for up to 4 bytes, else normal, segmented above 764 bytes
  // (`segment` bytes per segment).
  Result Download(std::uint16_t index, std::uint8_t sub, const Bytes& data, bool complete = false,
                  std::size_t segment = 771) {
    Result r;
    const std::uint8_t ca = complete ? 0x10 : 0x00;
    std::optional<sim::EcatMaster::Mailbox> m;
    if (data.size() <= 4) {
      std::uint32_t v = 0;
      std::memcpy(&v, data.data(), data.size());
      m = Exchange(Request(std::uint8_t(0x23 | ca | (4 - data.size()) << 2), index, sub, v));
      Collect(r, m);
      return r;
    }
    Bytes req = Request(std::uint8_t(0x21 | ca), index, sub, std::uint32_t(data.size()));
    const std::size_t first = std::min<std::size_t>(data.size(), 764);
    req.insert(req.end(), data.begin(), data.begin() + std::ptrdiff_t(first));
    m = Exchange(req);
    if (!Collect(r, m) || first == data.size()) return r;
    std::size_t at = first;
    std::uint8_t toggle = 0;
    while (at < data.size()) {
      const std::size_t n = std::min(segment, data.size() - at);
      const bool last = at + n == data.size();
      Bytes s(3, 0);
      Put16(s, 0, 0x2000);
      s[2] = std::uint8_t(toggle | (last ? 1 : 0) | (n < 7 ? (7 - n) << 1 : 0));
      s.insert(s.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
      if (s.size() < 10) s.resize(10, 0);
      m = Exchange(s);
      if (!Collect(r, m)) return r;
      at += n;
      toggle ^= 0x10;
    }
    return r;
  }
  std::uint32_t DownloadU32(std::uint16_t index, std::uint8_t sub, std::uint32_t v, unsigned bytes = 4) {
    Bytes b(bytes);
    std::memcpy(b.data(), &v, bytes);
    return Download(index, sub, b).abort;
  }

  // Takes an answer: false when it is an abort, a mailbox error or missing.
  static bool Collect(Result& r, const std::optional<sim::EcatMaster::Mailbox>& m) {
    if (!m) {
      r.abort = 0xFFFFFFFF;
      return false;
    }
    if (m->type == 0) {
      r.mbxError = true;
      r.mbxErrorDetail = Get16(m->data, 2);
      r.abort = 0xFFFFFFFE;
      return false;
    }
    if (m->data.size() >= 3) r.commands.push_back(m->data[2]);
    if (IsAbort(*m)) {
      r.abort = Get32(m->data, 6);
      return false;
    }
    return true;
  }

  sim::EcatMaster& master;
};

// A CoE board in PreOp with the master's mailboxes set up.
struct CoeBench : EcatBench {
  explicit CoeBench(sim::BoardConfig cfg = Sysfw()) : EcatBench(Coe(cfg)), sdo(*master) {}
  static sim::BoardConfig Coe(sim::BoardConfig c) {
    c.identity.busType = 2;
    return c;
  }
  bool Start() {
    // A factory-new board: once its default image is written (a store waits
    // for the EEPROM until then).
    return Boot() &&
           WaitUntil([] { return sysfw::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING; }, sim::Seconds(10)) &&
           ToPreOp() == 2 && WaitUntil([] { return sysfw::stDictCoeM.stModul.boModulInit != 0; }, sim::Seconds(2));
  }
  // Off and on again (the memories kept in the state folder), back in PreOp.
  bool PowerCycle() {
    board->SaveState();
    board->PowerOn();
    master->mbxCnt = 0;
    return Start();
  }
  SdoClient sdo;
};
