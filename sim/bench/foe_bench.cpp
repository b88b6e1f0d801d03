// The virtual time of a 1 MB firmware download over FoE: the whole board
// (factory-new) with the master peer in Boot writes the control processor's
// image as a download file of 1,048,576 bytes in 768-byte packets; the
// FoE server hands it on in blocks of 32,256 bytes to the BlockTransfer
// module, which stages, checks and programs it. Prints the virtual time of
// the transfer (write request to the last acknowledge), of the programming
// after it, the packets, busy answers and blocks (docs/speed.md).
// Argument: the file's size in bytes (default 1,048,576).
#include <algorithm>
#include "sim/report/probe.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Kommunikation/ECATS_QDX/EtcAlM.h"
#include "Global/Kommunikation/ECATS_QDX/FoeServ.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/BlockTransfer.h"
#include "Global/System/Modules/ServiceDownload.h"
#include "Global/System/Modules/SystemCommand.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "sim/board/board.h"
#include "sim/stm32/flash_memory.h"
#include "sim/ecat/master.h"
#include "sim/bench/bench_ecat_start.h"
#include "tools/fwcontainer/container.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kWrite = 2, kData = 3, kAck = 4, kBusy = 6;
constexpr std::uint32_t kKey = 0x0004C1D9;
constexpr std::size_t kPacket = 768;

Bytes Packet(std::uint8_t op, std::uint32_t word, const Bytes& tail) {
  Bytes b(6 + tail.size(), 0);
  b[0] = op;
  for (int i = 0; i < 4; ++i) b[2 + std::size_t(i)] = std::uint8_t(word >> (8 * i));
  std::copy(tail.begin(), tail.end(), b.begin() + 6);
  return b;
}

// One FoE packet and the answer's op code (0 none), busy answers sent again.
std::uint8_t Exchange(sim::EcatMaster& m, const Bytes& b, unsigned* busy) {
  for (int i = 0; i < 100000; ++i) {
    if (!m.MbxWrite(4, b)) {
      m.wait(sim::Ms(1));
      continue;
    }
    sim::EcatMaster::Mailbox a;
    if (!m.MbxRead(a, sim::Seconds(20)) || a.type != 4 || a.data.empty()) return 0;
    if (a.data[0] == 5 && a.data.size() >= 6)
      std::fprintf(stderr, "foe-bench: error 0x%X %s\n", unsigned(a.data[2] | a.data[3] << 8 | a.data[4] << 16),
                   a.data.size() > 6 ? std::string(a.data.begin() + 6, a.data.end()).c_str() : "");
    if (a.data[0] != kBusy) return a.data[0];
    ++*busy;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sim::EcatBenchRig rig;
  sim::Board& b = rig.board;
  sim::EcatMaster& m = rig.master;
  if (!sim::StartEcatDrive(
          b, m, "foe-bench",
          [] {
            return sim::probe::sys::uwStart == 3 && sim::probe::sys::stEtcAlM.stModul.boModulInit &&
                   sim::probe::sys::stSyst.boModulInit && sim::probe::sys::stDth.stModul.boModulInit &&
                   sim::probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING &&
                   (sim::probe::sys::stApi.ulStatusInt & sysfw::STATUS_INT_MODULES_INIT) != 0;
          },
          3))
    return 1;
  // A download file of exactly 1 MB: the header and the image behind it.
  const std::size_t kFile = argc > 1 ? std::size_t(std::atol(argv[1])) : std::size_t(1) << 20;
  fwcontainer::SingleSpec spec;
  spec.name = "Firmware_P2.bin";
  spec.target = fwcontainer::kTargetId;
  Bytes image = sim::CtlFactoryImage();
  std::string why;
  const std::size_t head = fwcontainer::BuildSingle(spec, image, &why).size() - image.size();
  image.resize(kFile - head, 0xFF);
  for (std::size_t i = 0x200; i < image.size(); ++i) image[i] = std::uint8_t(i * 13 + (i >> 8));
  const Bytes file = fwcontainer::BuildSingle(spec, image, &why);
  if (!why.empty() || file.size() != kFile) {
    std::fprintf(stderr, "foe-bench: no download file: %s\n", why.c_str());
    return 1;
  }
  unsigned busy = 0;
  const sim::Time t0 = b.sched.Now();
  const Bytes name(spec.name.begin(), spec.name.end());
  if (Exchange(m, Packet(kWrite, kKey, name), &busy) != kAck) {
    std::fprintf(stderr, "foe-bench: the write request was refused\n");
    return 1;
  }
  std::uint32_t no = 1, refused = 0;
  for (std::size_t at = 0;; at += kPacket, ++no) {
    const std::size_t n = std::min(kPacket, file.size() - at);
    const Bytes chunk(file.begin() + long(at), file.begin() + long(at + n));
    if (Exchange(m, Packet(kData, no, chunk), &busy) != kAck) {
      refused = no;
      break;
    }
    if (n < kPacket) break;
  }
  const sim::Time t1 = b.sched.Now();
  const bool programmed =
      refused == 0 && b.RunUntil([] { return sim::probe::sys::stServiceDownload.stStats.ulCompleted == 1; },
                                 sim::Seconds(600), sim::Ms(10));
  const sim::Time t2 = b.sched.Now();
  // A file the target refuses is refused at its last block, after the whole transfer.
  std::printf("refused_at_packet %u\nblock_transfer_result %d\n", unsigned(refused),
              int(sim::probe::sys::stBtStats.swResult));
  std::printf("file_bytes %zu\npackets %u\nbusy_answers %u\nblocks %u\n", file.size(), unsigned(no), busy,
              unsigned(sim::probe::sys::stFoeCount.ulBlocks));
  std::printf("transfer_ms %.1f\nprogramming_ms %.1f\nprogrammed %d\n", sim::ToSeconds(t1 - t0) * 1000.0,
              sim::ToSeconds(t2 - t1) * 1000.0, programmed ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);
}
