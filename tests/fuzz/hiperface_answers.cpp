// A Hiperface encoder's answers as ctlfw's driver reads them on USART3, at
// 9600 baud 8E1 through the RS-485 transceiver: the input sets the encoder's
// type and memory codes, a line fault, the motor type label in its data
// fields, further fields, and answers replaced outright (any length, the
// checksum made to fit or left as given). The driver runs its
// initialisation (type label, serial number, free memory, data block),
// position reads, a data-block read and the type-label chart over the
// label's fields.
//
// Input layout:
//   0   u8  type code
//   1   u8  memory code
//   2   u8  line fault (b % 6: none, checksum, parity, silence, error echo, slow start)
//   3   u8  bit 0: the motor type label in the fields; bits 4-7: the label field with a bad CRC (0: none)
//   4.. records, at most 32:
//       tag u8: bit 0 clear: a data field: number (tag >> 4), size code (tag >> 1 & 7), 16 data bytes
//               bit 0 set: an answer replaced: its number u8, length u8 and that many bytes;
//                          with bit 1 set the last byte becomes the checksum of the others
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Encoder/HwDrv/src/Hiperface.h"
#include "Encoder/HwDrv/src/HiperfaceDrv.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/EncTypeLable.h"
#include "Target/Stm32xxxx/src/Stm32_Init.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/stm32f4.h"
#include "platform/wait.h"
#include "sim/board/encoder_hiperface.h"
#include "sim/core/image.h"
#include "tests/ctlfw/chip_context.h"
#include "tests/encoder/hiperface_line.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Replaced {
  std::uint64_t number;
  Bytes bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ctlfw;
  constexpr std::size_t kHead = 4, kFieldBytes = 16;
  constexpr int kMaxRecords = 32;
  constexpr sim::HiperfaceFault kFaults[] = {sim::HiperfaceFault::None,      sim::HiperfaceFault::Checksum,
                                             sim::HiperfaceFault::Parity,    sim::HiperfaceFault::Silence,
                                             sim::HiperfaceFault::ErrorEcho, sim::HiperfaceFault::SlowStart};
  if (size < kHead) return 0;
  sim::RestoreImage("ctlfw");
  ctlfw_test::HiperfaceLineRig line;
  sim::HiperfaceConfig cfg;
  cfg.typeCode = data[0];
  cfg.memoryCode = data[1];
  const double turns = 7.3;
  line.MakePeer(cfg, [turns](sim::Time) { return turns * 2 * M_PI; });
  line.peer->SetFault(kFaults[data[2] % 6]);
  if ((data[3] & 1) != 0) sim::HiperfaceMotorLabel(*line.peer, (data[3] >> 4) % 12);

  std::vector<Replaced> replaced;
  std::size_t at = kHead;
  for (int n = 0; n < kMaxRecords && at < size; ++n) {
    const std::uint8_t tag = data[at++];
    if ((tag & 1) == 0) {
      if (at + kFieldBytes > size) break;
      line.peer->Create(tag >> 4, (tag >> 1) & 7, Bytes(data + at, data + at + kFieldBytes));
      at += kFieldBytes;
      continue;
    }
    if (at + 2 > size) break;
    Replaced r{data[at], {}};
    const std::size_t len = std::min<std::size_t>(data[at + 1], size - at - 2);
    r.bytes.assign(data + at + 2, data + at + 2 + len);
    at += 2 + len;
    if ((tag & 2) != 0 && !r.bytes.empty()) {
      std::uint8_t x = 0;
      for (std::size_t i = 0; i + 1 < r.bytes.size(); ++i) x ^= r.bytes[i];
      r.bytes.back() = x;
    }
    replaced.push_back(std::move(r));
  }
  line.peer->rewrite = [&replaced](std::uint64_t number, Bytes& a) {
    for (const Replaced& r : replaced)
      if (r.number == number) a = r.bytes;
  };

  std::array<sim::CortexM4::Handler, 98> table{};
  ctlfw_test::RunOnChip(
      line.s, line.chip, table,
      [&line] {
        RCCInit();
        GPIOInit();
        DmaInit();
        PreInitHifaceDrv(stm32f4::USART3(), &stm32f4::DMA1()->S[1], &stm32f4::DMA1()->S[3]);
        uwEncoderDrivers = UNS16(uwEncoderDrivers | (1u << AWG_TYP_HIPERFACE));
        line.Slot(AWG_INIT, nullptr, 4000);
        UNS64 pos = 0;
        line.Slot(AWG_POS, &pos, 200);
        line.Slot(AWG_POS, &pos, 200);
        UNS16 words[4] = {};
        ST_G_BLK b{.ul_address = GDB_POSKORR, .puw_data = words, .uw_size = 4, .uw_offset = 0, .uw_feld = 0};
        line.Slot(AWG_RD_BLK, &b, 1000);
        // The type-label chart over the label's fields.
        ClearMotorList();
        ClearUserList();
        EncMem = {};
        EncMem.uwStart = 1;
        for (int i = 0; i < 8000 && EncMem.uwStart != 0 && EncMem.uwStart != 3; ++i) {
          EncTypeLableDoStep();
          line.Run(1);
        }
      },
      sim::Seconds(30));
  return 0;
}
