// A board with sysfw on a VARAN bus and the VARAN manager peer on its
// client, with readers of the identification image's pages and entries and
// a scripted IP peer on the client's Ethernet channel.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ETH_QDX/EthSupp.h"
#include "Global/Kommunikation/VARAN_QDX/VaranClient.h"
#include "Global/Optionen/OptIf.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/varan/manager.h"
#include "tests/drivers/eth_frames.h"

namespace varan_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | std::uint32_t(b[at + 3]) << 24;
}
inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
inline std::uint32_t ByteSum(const Bytes& b, std::size_t from, std::size_t n) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += b[from + i];
  return s;
}

// The image as the manager reads it (page 2047, then page 2046).
struct Image {
  Bytes bytes;
  bool MagicOk() const { return Le32(bytes, 0) == sysfw::SPI_IMAGE_MAGIC; }
  bool HeadOk() const { return Le32(bytes, 4) == ByteSum(bytes, 8, 8 + Le32(bytes, 12)); }
  // The entry's byte offset, -1 when the table does not name it.
  int EntryAt(std::uint8_t number) const {
    std::uint32_t addr = 0;
    if (number <= 2) {
      addr = Le32(bytes, 16 + 4u * (number - 1u));
    } else {
      for (std::uint32_t i = 0; i < Le32(bytes, 12) / 4 - 2; ++i)
        if ((Le32(bytes, 24 + 4 * i) >> 24) == number) addr = Le32(bytes, 24 + 4 * i);
      if (addr == 0) return -1;
    }
    const std::uint32_t page = (addr >> 8) & 0xFFFF;
    return int((addr & 0xFF) + (2047 - page) * 256);
  }
  bool EntryOk(std::uint8_t number) const {
    const int at = EntryAt(number);
    if (at < 0) return false;
    const std::uint32_t n = Le32(bytes, std::size_t(at) + 8);
    return Le32(bytes, std::size_t(at)) == ByteSum(bytes, std::size_t(at) + 4, 8 + n);
  }
  Bytes Data(std::uint8_t number) const {
    const auto at = std::size_t(EntryAt(number));
    return Bytes(bytes.begin() + long(at + 12), bytes.begin() + long(at + 12 + Le32(bytes, at + 8)));
  }
  std::string Text(std::uint8_t number, std::size_t from, std::size_t n) const {
    const Bytes d = Data(number);
    return std::string(d.begin() + long(from), d.begin() + long(from + n));
  }
  void Renew(std::uint8_t number) {
    const auto at = std::size_t(EntryAt(number));
    PutLe32(bytes, at, ByteSum(bytes, at + 4, 8 + Le32(bytes, at + 8)));
  }
};

struct VaranBench {
  explicit VaranBench(sim::BoardConfig cfg = Config()) {
    board = std::make_unique<sim::Board>(cfg);
    board->PowerOn();
    MakeManager();
  }
  static sim::BoardConfig Config() {
    sim::BoardConfig c;
    c.withStm = false;
    c.busOption = true;
    c.identity.busType = 1;
    return c;
  }
  // The drive with its control processor: the drive status bits the AL
  // state machine waits for come from it.
  static sim::BoardConfig WithCtlfw() {
    sim::BoardConfig c = Config();
    c.withStm = true;
    return c;
  }
  void MakeManager() {
    manager = std::make_unique<sim::VaranManager>(board->sched, *board->netx->varan);
    manager->wait = [this](sim::Time t) { board->RunFor(t); };
    manager->onEthOut = [this](const Bytes& f) { ethOut.push_back(f); };
  }
  void RunFor(sim::Time t) { board->RunFor(t); }
  bool WaitUntil(const std::function<bool()>& pred, sim::Time timeout) { return board->RunUntil(pred, timeout); }

  // The start over with the client running and the manager exchanging.
  bool Boot() {
    if (!WaitUntil(
            [] {
              return sysfw::uwStart == 3 && sysfw::boBusInitialized && sysfw::stEtcAlM.stModul.boModulInit &&
                     sysfw::stEthSupp.stModul.boModulInit;
            },
            sim::Seconds(10)))
      return false;
    if (board->stm &&
        !WaitUntil([] { return (sysfw::stSc.stSoeFormalId.uwAtStatusWord & 0xE000) != 0; }, sim::Seconds(20)))
      return false;
    manager->Start();
    RunFor(sim::Ms(20));
    return board->netx->varan->Running();
  }
  bool PowerCycle() {
    manager.reset();
    board->PowerCycle();
    MakeManager();
    return Boot();
  }

  std::optional<Image> ReadImage() {
    auto a = manager->ReadPage(2047);
    auto b = manager->ReadPage(2046);
    if (!a || !b) return std::nullopt;
    Image im;
    im.bytes = *a;
    im.bytes.insert(im.bytes.end(), b->begin(), b->end());
    return im;
  }

  sim::SysfwClient& Client() {
    if (!client) client = std::make_unique<sim::SysfwClient>(*board);
    return *client;
  }

  // ---- IP peers on the Ethernet channel ----
  // A frame to the drive; the frames it sent within `after`.
  std::vector<Bytes> Exchange(const Bytes& frame, sim::Time after = sim::Ms(30)) {
    ethOut.clear();
    manager->SendEth(frame);
    RunFor(after);
    return ethOut;
  }

  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::VaranManager> manager;
  std::unique_ptr<sim::SysfwClient> client;
  std::vector<Bytes> ethOut;
};

using eth_test::ArpFrom;
using eth_test::UdpFrom;
using eth_test::UdpPayload;

// A mailbox: header (length, address, channel, type) and data.
inline Bytes Mbx(std::uint8_t type, const Bytes& data, int lengthField = -1) {
  Bytes m(6, 0);
  const std::uint16_t len = lengthField < 0 ? std::uint16_t(data.size()) : std::uint16_t(lengthField);
  m[0] = std::uint8_t(len);
  m[1] = std::uint8_t(len >> 8);
  m[5] = type;
  return eth_test::Cat(m, data);
}
inline Bytes FoePacket(std::uint8_t op, std::uint32_t word, const Bytes& tail = {}) {
  Bytes b{op, 0, 0, 0, 0, 0};
  PutLe32(b, 2, word);
  return eth_test::Cat(b, tail);
}

}  // namespace varan_test
